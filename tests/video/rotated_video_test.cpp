// The video commands on phone videos, whose pictures are stored sideways with a display rotation:
// sizes, rectangles and watermark places are those of the upright picture a player shows. Outputs
// are judged by ffprobe and by their decoded pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};
const Rgb kBackground{0x30, 0x60, 0xa0};

int Distance(Rgb a, Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

struct Box {
  int x, y, w, h;
  Box Inset(int d) const { return {x + d, y + d, w - 2 * d, h - 2 * d}; }
};

// One decoded picture, RGB24 at the size it is shown.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  Rgb Mean(Box b) const {
    long r = 0, g = 0, bl = 0, n = 0;
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x) {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        r += static_cast<unsigned char>(rgb[at]);
        g += static_cast<unsigned char>(rgb[at + 1]);
        bl += static_cast<unsigned char>(rgb[at + 2]);
        ++n;
      }
    return n ? Rgb{static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(bl / n)} : Rgb{};
  }
};

// Every picture of path as ffmpeg shows it (display rotation applied).
std::vector<Picture> ShownPictures(const std::string& path) {
  int w = 0, h = 0;
  if (!testsupport::ShownVideoSize(path, &w, &h)) return {};
  const auto r = testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                                   "rgb24", "-"});
  std::vector<Picture> pictures;
  const size_t size = static_cast<size_t>(w) * h * 3;
  for (size_t off = 0; r.exitCode == 0 && off + size <= r.out.size(); off += size)
    pictures.push_back({w, h, r.out.substr(off, size)});
  return pictures;
}

// Width, height and display rotation of the first video stream as ffprobe reads them.
struct StreamFacts {
  int width = 0, height = 0;
  bool rotated = false;
};
StreamFacts ProbeStream(const std::string& path) {
  const auto r = testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                   "stream=width,height:stream_side_data=rotation", "-of", "default=nw=1", path});
  StreamFacts f;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("width=", 0) == 0) f.width = std::atoi(line.c_str() + 6);
    if (line.rfind("height=", 0) == 0) f.height = std::atoi(line.c_str() + 7);
    if (line.rfind("rotation=", 0) == 0 && std::atoi(line.c_str() + 9) != 0) f.rotated = true;
  }
  return f;
}

std::vector<std::string> OutputsIn(const fs::path& folder) {
  std::vector<std::string> out;
  if (fs::is_directory(folder))
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().string());
  return out;
}

// How each rotation tag is stored: the upright picture, and the filter that turns it into the stored
// one (the opposite of the turn ffmpeg applies when showing it).
struct Rotation {
  int tag;
  int uprightW, uprightH;
  const char* toStored;
};
const Rotation kRotations[] = {
    {90, 240, 320, "transpose=clock"}, {180, 320, 240, "hflip,vflip"}, {270, 240, 320, "transpose=cclock"}};

// A 1-second phone video whose upright picture is the background with white boxes, stored turned
// and tagged so that players turn it back.
bool MakePhoneVideo(const std::string& path, const Rotation& rot, const std::vector<Box>& boxes) {
  std::string source = "color=c=0x3060a0:s=" + std::to_string(rot.uprightW) + "x" + std::to_string(rot.uprightH) +
                       ":r=25:d=1";
  for (const Box& b : boxes)
    source += ",drawbox=x=" + std::to_string(b.x) + ":y=" + std::to_string(b.y) + ":w=" + std::to_string(b.w) +
              ":h=" + std::to_string(b.h) + ":color=white:t=fill";
  const std::string stored = path + ".stored.mp4";
  const auto r = testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-vf",
                                   rot.toStored, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                   stored});
  if (r.exitCode != 0) return false;
  const bool ok = testsupport::MakeRotatedCopy(stored, path, rot.tag);
  fs::remove(stored);
  return ok;
}

}  // namespace

// A rectangle given in upright pixels (for the portrait videos one that reaches below the stored
// picture's height) rubs out the box there; the box beside it stays; the output is upright.
namespace {

// The one output in outDir: upright at W x H without rotation data; its pictures as shown.
std::vector<Picture> UprightOutput(const std::string& outDir, int W, int H) {
  const auto outputs = OutputsIn(outDir);
  EXPECT_EQ(outputs.size(), 1u);
  if (outputs.size() != 1) return {};
  const StreamFacts out = ProbeStream(outputs[0]);
  EXPECT_EQ(out.width, W);
  EXPECT_EQ(out.height, H);
  EXPECT_FALSE(out.rotated);
  auto frames = ShownPictures(outputs[0]);
  EXPECT_GT(frames.size(), 20u);
  return frames;
}

}  // namespace

TEST(RotatedVideo, RemoveTakesUprightRectangles) {
  testsupport::ScratchDir dir("vrot-remove");
  for (const Rotation& rot : kRotations) {
    SCOPED_TRACE(rot.tag);
    const int W = rot.uprightW, H = rot.uprightH;
    const Box gone{20, H - 70, 40, 30}, kept{W - 90, 20, 40, 30};
    const std::string in = dir.file("phone" + std::to_string(rot.tag) + ".mp4");
    ASSERT_TRUE(MakePhoneVideo(in, rot, {gone, kept}));
    const StreamFacts stored = ProbeStream(in);
    ASSERT_TRUE(stored.rotated);
    const auto shown = ShownPictures(in);
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown[0].width, W);  // the fixture shows upright with its boxes in place
    ASSERT_GT(shown[0].Mean(gone.Inset(4)).r, 230);
    ASSERT_GT(shown[0].Mean(kept.Inset(4)).r, 230);

    const Box rect{gone.x - 10, gone.y - 10, gone.w + 20, gone.h + 20};
    if (rot.tag != 180) ASSERT_GT(rect.y + rect.h, stored.height);  // valid only in the upright picture
    const std::string outDir = dir.file("out" + std::to_string(rot.tag));
    const auto r = testsupport::Run({testsupport::CliPath(), "video-remove", "--rect",
                                     std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
                                         std::to_string(rect.w) + "," + std::to_string(rect.h),
                                     "--output-dir", outDir, in});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<Picture> frames;
    ASSERT_NO_FATAL_FAILURE(frames = UprightOutput(outDir, W, H));
    for (size_t i = 0; i < frames.size(); i += 5) {
      ASSERT_EQ(frames[i].width, W);
      EXPECT_LE(Distance(frames[i].Mean(gone.Inset(4)), kBackground), 12) << "frame " << i;
      EXPECT_GT(frames[i].Mean(kept.Inset(4)).r, 230) << "frame " << i;
      EXPECT_LE(Distance(frames[i].Mean({0, 60, W, H - 150}), kBackground), 4) << "frame " << i;
    }
  }
}

// A picture placed in the bottom-right cell lands in the bottom-right corner of the upright output.
TEST(RotatedVideo, AddPlacesTheGridCellOnTheUprightPicture) {
  testsupport::ScratchDir dir("vrot-add");
  // A 64 x 32 red picture, made by ffmpeg.
  ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x32",
                              "-frames:v", "1", dir.file("logo.png")})
                .exitCode,
            0);
  std::ofstream(dir.file("design.json")) << R"({"watermarks": [{"type": "picture", "path": "logo.png",
      "width": 64, "height": 32, "placement": "grid", "cell": 8, "opacity": 100}]})";
  for (const Rotation& rot : kRotations) {
    SCOPED_TRACE(rot.tag);
    const int W = rot.uprightW, H = rot.uprightH;
    const std::string in = dir.file("phone" + std::to_string(rot.tag) + ".mp4");
    ASSERT_TRUE(MakePhoneVideo(in, rot, {}));
    const std::string outDir = dir.file("out" + std::to_string(rot.tag));
    const auto r = testsupport::Run({testsupport::CliPath(), "video-add", "--design", dir.file("design.json"),
                                     "--output-dir", outDir, in});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<Picture> frames;
    ASSERT_NO_FATAL_FAILURE(frames = UprightOutput(outDir, W, H));
    // Cell 8 with a 64 x 32 box: (W - 64 - 3, H - 32 - 2), as on unrotated videos.
    const Box logo{W - 67, H - 34, 64, 32};
    for (size_t i = 0; i < frames.size(); i += 5) {
      ASSERT_EQ(frames[i].width, W);
      const Rgb inside = frames[i].Mean(logo.Inset(4));
      EXPECT_GT(inside.r, 200) << "frame " << i;
      EXPECT_LT(inside.b, 80) << "frame " << i;
      EXPECT_LE(Distance(frames[i].Mean({0, 0, W, H - 40}), kBackground), 4) << "frame " << i;
      EXPECT_LE(Distance(frames[i].Mean({0, H - 40, W - 80, 40}), kBackground), 4) << "frame " << i;
    }
  }
}

// A rectangle that fits only the stored picture (it starts beyond the upright width) fails that
// video before any output is made; a landscape video of the same batch, where it fits, is done.
TEST(RotatedVideo, RemoveRefusesRectanglesOutsideTheUprightPicture) {
  testsupport::ScratchDir dir("vrot-outside");
  const std::string portrait = dir.file("portrait.mp4"), landscape = dir.file("landscape.mp4");
  ASSERT_TRUE(MakePhoneVideo(portrait, kRotations[0], {}));
  ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "color=c=0x3060a0:s=320x240:r=25:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                              "-pix_fmt", "yuv420p", landscape})
                .exitCode,
            0);
  const std::string outDir = dir.file("out");
  const auto r = testsupport::Run({testsupport::CliPath(), "video-remove", "--rect", "250,10,50,50", "--output-dir",
                                   outDir, portrait, landscape});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("FAILED\t" + portrait + "\t去水印区域 250,10,50,50 超出视频画面（240 x 320）\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("OK\t" + landscape + "\t"), std::string::npos) << r.out;
  const auto outputs = OutputsIn(outDir);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(ProbeStream(outputs[0]).width, 320);
}
