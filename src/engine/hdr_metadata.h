#pragma once
// The HDR10 data of a video stream: the mastering display and the content light level. Containers
// often carry them (Matroska, some MP4 writers); otherwise they live in the pictures' SEI messages,
// where only a decoder finds them.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
}

struct MCHdrMetadata {
  bool hasDisplay = false;
  AVMasteringDisplayMetadata display{};
  bool hasLight = false;
  AVContentLightMetadata light{};
};

// From the stream's side data, else from its first decoded picture (a second, short-lived reader of
// input->url). Only for PQ and HLG streams; others have none. Never fails: what cannot be read is
// absent.
MCHdrMetadata MCReadHdrMetadata(const AVFormatContext* input, const AVStream* stream);
