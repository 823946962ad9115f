// The media probe against ffprobe's view of the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/mc_converter.h"
#include "engine/media_probe.h"
#include "engine_fixtures.h"

namespace {

using namespace enginetest;
using testsupport::ScratchDir;

TEST(EngineProbe, AgreesWithFfprobe) {
  ScratchDir dir("engine-probe");
  std::string in = dir.file("clip.mkv");
  // Channels, sample rate, size and frame rate are fixed here because the checks below compare
  // them exactly.
  ASSERT_TRUE(MakeClip(in, 2, "160x120", 25, {"-ac", "2", "-ar", "48000", "-c:v", "libx264", "-c:a", "aac"}));
  MCMediaProbe probe;
  auto info = probe.Open(in);
  ASSERT_TRUE(info.has_value());
  ProbeResult p = FfProbe(in);
  EXPECT_NEAR(info->duration, ToDouble(&p.format, "duration"), 0.01);
  EXPECT_EQ(info->formatName, "matroska,webm");
  EXPECT_TRUE(info->hasVideo);
  EXPECT_TRUE(info->hasAudio);
  EXPECT_FALSE(info->hasSubtitle);
  EXPECT_EQ(info->width, 160);
  EXPECT_EQ(info->height, 120);
  EXPECT_EQ(info->audioSampleRate, 48000);
  EXPECT_EQ(info->audioChannels, 2);
  // The rate is a fraction, so 25/1 gives 25; the max keeps a zero denominator from dividing by
  // zero.
  EXPECT_EQ(info->frameRate.num / std::max(1, info->frameRate.den), 25);
  EXPECT_EQ(info->fileSize, static_cast<int64_t>(std::filesystem::file_size(in)));
  EXPECT_EQ(info->resolutionText, u"160x120");
}

TEST(EngineProbe, RawAacDurationFromItsFrames) {
  ScratchDir dir("engine-probe-aac");
  std::string in = dir.file("tone.aac");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2:sample_rate=44100", "-c:a", "aac", in}));
  // Raw AAC has no header that states its length, so ffprobe reads through the file and counts its
  // packets, one per AAC frame.
  auto r = testsupport::Run({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets",
                             "-of", "csv=p=0", in});
  // atoi gives 0 for empty or unreadable output, which the next check turns into a failure.
  int frames = std::atoi(r.out.c_str());
  ASSERT_GT(frames, 0);
  MCMediaProbe probe;
  auto info = probe.Open(in);
  ASSERT_TRUE(info.has_value());
  // 1024 / 44100 s is 23219.95 microseconds, rounded up to 23220 for each frame, so 88 frames
  // would give 2.04336 s. Over that many frames the rounding adds about 4 microseconds, and the
  // tolerance of 1 microsecond therefore tells rounding per frame from rounding the total.
  EXPECT_NEAR(info->duration, frames * 23220 / 1e6, 1e-6);  // ceil(1024 / 44100 s) per frame
}

TEST(EngineProbe, RotationAndMediaInfoFallback) {
  ScratchDir dir("engine-probe-rot");
  std::string clip = dir.file("clip.mp4");
  ASSERT_TRUE(MakeClip(clip, 1, "64x48", 25, {"-c:v", "libx264", "-an"}));
  std::string phone = dir.file("phone.mp4");
  // Stream copy leaves the pictures as they are; just the rotation tag is added.
  ASSERT_TRUE(Ffmpeg({"-i", clip, "-c", "copy", "-metadata:s:v:0", "rotate=90", phone}));
  MCMediaProbe p1;
  auto info = p1.Open(phone);
  ASSERT_TRUE(info.has_value());
  // The count comes first because operator[] would insert an empty entry for a missing key and
  // hide the real cause. Here any non-zero angle will do; the exact value is tested in
  // RotatedVideosReportTheUprightSize.
  ASSERT_EQ(info->videoMetadata.count("rotate"), 1u);
  EXPECT_NE(std::atof(info->videoMetadata["rotate"].c_str()), 0.0);

  // A raw stream has no container duration and no bit rate; the library supplies both.
  std::string raw = dir.file("clip.h264");
  ASSERT_TRUE(Ffmpeg({"-i", clip, "-c", "copy", raw}));
  MCMediaProbe p2;
  auto rawInfo = p2.Open(raw);
  ASSERT_TRUE(rawInfo.has_value());
  // The skip stands after the rotation checks and the raw open, so those still run where the
  // library is not installed.
  if (!MediaInfoAvailable()) GTEST_SKIP() << "libmediainfo.so.0 not installed";
  EXPECT_NEAR(rawInfo->duration, 1.0, 0.1);
  EXPECT_GT(rawInfo->videoBitRate, 0);
}

// Phone videos store their pictures sideways with a display rotation: width and height are the
// picture as a player shows it (ffmpeg's own decoding is the judge), the stored size comes apart.
TEST(EngineProbe, RotatedVideosReportTheUprightSize) {
  ScratchDir dir("engine-probe-upright");
  const std::string clip = dir.file("clip.mp4");
  ASSERT_TRUE(MakeClip(clip, 1, "320x240", 25, {"-c:v", "libx264", "-preset", "ultrafast", "-an"}));
  struct Case {
    int tag;
    int shownW, shownH;
  };
  // A quarter turn either way swaps width and height, while 180 degrees keeps them. That case
  // shows that the swap depends on the angle and not on the mere presence of a rotation.
  const Case cases[] = {{90, 240, 320}, {180, 320, 240}, {270, 240, 320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string rotated = dir.file("rot" + std::to_string(c.tag) + ".mp4");
    ASSERT_TRUE(testsupport::MakeRotatedCopy(clip, rotated, c.tag));
    int shownW = 0, shownH = 0;
    ASSERT_TRUE(testsupport::ShownVideoSize(rotated, &shownW, &shownH));
    ASSERT_EQ(shownW, c.shownW);  // the fixture really is turned
    ASSERT_EQ(shownH, c.shownH);
    const ProbeResult p = FfProbe(rotated);
    const Fields* v = p.Stream("video");
    ASSERT_NE(v, nullptr);

    MCMediaProbe probe;
    auto info = probe.Open(rotated);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, shownW);
    EXPECT_EQ(info->height, shownH);
    // ffprobe's width and height are the stored ones, before rotation, so they are compared with
    // the coded size and not with the shown one.
    EXPECT_EQ(info->codedWidth, ToDouble(v, "width"));
    EXPECT_EQ(info->codedHeight, ToDouble(v, "height"));
    EXPECT_EQ(info->resolutionText, Utf8ToUtf16(std::to_string(shownW) + "x" + std::to_string(shownH)));
    // ffprobe gives the matrix angle counter-clockwise; the probe keeps degrees clockwise.
    const int clockwise = (360 - static_cast<int>(ToDouble(v, "rotation"))) % 360;
    ASSERT_EQ(info->videoMetadata.count("rotate"), 1u);
    // For example, an ffprobe rotation of -90 gives (360 + 90) % 360 = 90 and one of 90 gives 270;
    // the modulo also brings -180 and 180 to the same 180.
    EXPECT_EQ(std::atoi(info->videoMetadata["rotate"].c_str()), clockwise);
  }
  // Without a rotation both sizes are the stored one.
  MCMediaProbe probe;
  auto plain = probe.Open(clip);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->width, 320);
  EXPECT_EQ(plain->height, 240);
  EXPECT_EQ(plain->codedWidth, 320);
  EXPECT_EQ(plain->codedHeight, 240);
}

TEST(EngineProbe, UnreadableFilesGiveNoRecord) {
  ScratchDir dir("engine-probe-bad");
  std::string empty = dir.file("empty.mp4");
  std::ofstream(empty).close();
  std::string text = dir.file("notes.mkv");
  std::ofstream(text) << "not a video at all";
  // Four ways to fail: no such file, a file of zero bytes, text under a media extension, and a
  // folder.
  for (const std::string& f : {dir.file("missing.mp4"), empty, text, dir.path().string()}) {
    // A new probe for each path, so an error text left by the previous one cannot satisfy the
    // check.
    MCMediaProbe probe;
    EXPECT_FALSE(probe.Open(f).has_value()) << f;
    EXPECT_FALSE(probe.LastError().text.empty()) << f;
  }
}

}  // namespace
