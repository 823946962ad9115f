// Logo overlay and music mixing, checked on decoded pictures and samples.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/mc_converter.h"
#include "engine_fixtures.h"

namespace {

using namespace enginetest;
using testsupport::ScratchDir;

// The logo goes to the upper left and lower right corners and is scaled to the picture, whatever
// its own size, here 40x40.
TEST(EngineEffects, LogoInTwoCorners) {
  ScratchDir dir("engine-logo");
  std::string in = dir.file("black.mp4");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=200x100:rate=25:duration=1", "-c:v", "libx264", in}));
  std::string logo = dir.file("logo it's.png");  // a quote in the name must not break the graph
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=white:size=40x40", "-frames:v", "1", logo}));
  MCConvertParam p = ExportParam();
  p.video.logoEnabled = true;
  p.video.logoFile = logo;
  std::string out = dir.file("logo.mp4");
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, p), 0) << conv.GetLastError().text << " " << conv.GetLastError().where;
  int w = 0, h = 0;
  std::string f = GrayFrameAt(out, 0.5, &w, &h);
  ASSERT_EQ(w, 200);
  ASSERT_EQ(h, 100);
  auto at = [&](int x, int y) { return static_cast<int>(static_cast<uint8_t>(f[y * w + x])); };
  // The logo is a tenth of the height (10 px), inset by a tenth of its own height (1 px).
  EXPECT_GT(at(5, 5), 200);
  // With 10 px and a 1 px inset the second logo covers x 189 to 198 and y 89 to 98.
  EXPECT_GT(at(194, 94), 200);
  EXPECT_LT(at(100, 50), 40);
  // The upper right corner must stay black, and so must x = 15 below, just past the first logo's
  // edge at x = 10.
  EXPECT_LT(at(194, 5), 40);
  EXPECT_LT(at(15, 5), 40);
}

TEST(EngineEffects, MusicOnlyInsideTheEffectRange) {
  ScratchDir dir("engine-music");
  std::string in = dir.file("quiet.mkv");
  // The input's own sound is silence, so anything audible in the result is music. The silent
  // source is endless, and -t 4 ends it.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=gray:size=64x48:rate=25:duration=4", "-f", "lavfi", "-i",
                      "anullsrc=r=44100:cl=mono", "-t", "4", "-c:v", "libx264", "-c:a", "flac", in}));
  std::string music = dir.file("music.wav");
  // The music is longer than the video, and the result must still last 4 s.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=10", music}));
  MCConvertParam p = ExportParam();
  p.video.musicFile = music;
  p.video.effectStartUs = 1000000;
  p.video.effectEndUs = 3000000;
  std::string out = dir.file("mixed.mkv");
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, p), 0) << conv.GetLastError().text << " " << conv.GetLastError().where;
  std::vector<int16_t> s = PcmMono(out, 8000);
  ASSERT_NEAR(s.size() / 8000.0, 4.0, 0.2);
  auto peak = [&](double from, double to) {
    int m = 0;
    for (size_t i = static_cast<size_t>(from * 8000); i < static_cast<size_t>(to * 8000) && i < s.size(); ++i)
      m = std::max(m, std::abs(static_cast<int>(s[i])));
    return m;
  };
  // The windows keep 0.1 s to 0.3 s away from the range edges at 1 s and 3 s, where the change
  // need not be exact to the sample.
  EXPECT_LT(peak(0.1, 0.9), 100);
  EXPECT_GT(peak(1.3, 2.7), 2000);
  EXPECT_LT(peak(3.3, 3.9), 100);
}

}  // namespace
