#pragma once
// The first picture of a file's video stream, for thumbnails: one demuxer and one decoder, bounded
// work, the picture scaled down to BGRA. No Qt, so callers wrap the pixels themselves.
#include <cstdint>
#include <string>
#include <vector>

struct MCPicture {
  int width = 0;
  int height = 0;
  int strideBytes = 0;        // bytes per row of bgra
  std::vector<uint8_t> bgra;  // width x height pixels, B G R A per pixel, as stored
  int rotationDeg = 0;        // clockwise turn a player applies to show it upright
};

// Decodes the first picture of path's (UTF-8) video stream and scales it to fit maxSide x maxSide
// (never up). Gives up after a few hundred packets. 0 with *picture filled, or a negative AVERROR
// code with *picture left empty. Any thread.
int MCReadFirstPicture(const std::string& path, int maxSide, MCPicture* picture);
