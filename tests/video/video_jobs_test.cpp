/*
 * Pins down the exact values that two watermark jobs and a few helper functions derive from their
 * input. Each job is filled in field by field and then asked for a filter graph, which Describe
 * turns into text for comparison, and for conversion parameters, which are checked one at a time.
 * A job is reused within a test, so later checks depend on the fields set before them. The other
 * tests feed literal times, rectangles and extensions to free functions and compare the results.
 */
#include <gtest/gtest.h>

#include "engine/filter_graph_builder.h"
#include "video/video_task.h"
#include "video/video_wm_jobs.h"

using namespace video;

namespace {

// Finishes a copy, so the caller's builder stays as it was. The input label is fixed to "in"; the
// output label is the caller's and ends the text.
std::string Describe(const FilterGraphBuilder& b, const std::string& out) {
  FilterGraphBuilder copy = b;
  std::string text;
  copy.Finish({"in"}, out, text);
  return text;
}

shell::RangeTime T(int h, int m, int s) {
  shell::RangeTime t;
  t.hour = h;
  t.minute = m;
  t.second = s;
  return t;
}

}  // namespace

TEST(VideoJobs, RemovalChainsOneDelogoPerRectangle) {
  VideoDeleteWMJob job;
  EXPECT_TRUE(job.BuildGraph().Empty());  // no rectangle: no filter at all
  job.regions = {{10, 20, 200, 80}, {1500, 900, 300, 120}};
  EXPECT_EQ(Describe(job.BuildGraph(), "vddelete1"),
            "[in]delogo=x=10:y=20:w=200:h=80:show=0[moviedelete];"
            "[moviedelete]delogo=x=1500:y=900:w=300:h=120:show=0[vddelete1]");
  job.regions.push_back({5, 5, 10, 10});
  // A third rectangle turns vddelete1 from the final label into a link between the second and
  // third filters, so the graph's output needs a new name, here vddelete2.
  const std::string three = Describe(job.BuildGraph(), "vddelete2");
  EXPECT_NE(three.find("[moviedelete]"), std::string::npos);
  EXPECT_NE(three.find("[vddelete1]delogo=x=5:y=5:w=10:h=10:show=0[vddelete2]"), std::string::npos);

  // The picture is always encoded (even without rectangles), the sound copied for a whole video.
  job.quality = {video::OutputQuality::Kind::Small, 0};
  MCConvertParam p = job.MakeParam();
  EXPECT_TRUE(p.video.forceVideoEncode);
  EXPECT_EQ(p.allowStreamCopy, 1);
  EXPECT_EQ(p.videoBitRate, 1000000);
  EXPECT_EQ(p.quality, 0);
  EXPECT_TRUE(p.enableAudio);
  EXPECT_FALSE(p.failOnCopyWriteError);
  EXPECT_TRUE(p.cutRanges.empty());
  // A range of 1 s to 2 s adds one cut range and switches stream copy off.
  job.startUs = 1000000;
  job.endUs = 2000000;
  p = job.MakeParam();
  EXPECT_EQ(p.allowStreamCopy, 0);
  ASSERT_EQ(p.cutRanges.size(), 1u);
}

TEST(VideoJobs, AddingScalesThePictureToTheFrameAndLaysItAtTheCorner) {
  VideoAddWMJob job;
  job.videoWidth = 1280;
  job.videoHeight = 720;
  job.overlayPicture = "/tmp/overlay.png";
  // The expected path goes through QuoteValue as well, so this compares the graph's structure and
  // leaves the quoting rules unchecked. With pattern_type=none FFmpeg takes the picture's name
  // literally, not as a numbered sequence.
  EXPECT_EQ(Describe(job.BuildGraph(), "overlaypic"),
            "movie=filename=" + QuoteValue("/tmp/overlay.png") +
                ":format_opts=pattern_type=none[moviepictrue];[moviepictrue]scale=width=1280:height=720[scalepicture];"
                "[in][scalepicture]overlay=x=0:y=0[overlaypic]");
  MCConvertParam p = job.MakeParam();
  EXPECT_TRUE(p.video.forceVideoEncode);
  EXPECT_TRUE(p.cutRanges.empty());  // no end set: the whole video
  job.startUs = 2000000;
  job.endUs = 5000000;
  p = job.MakeParam();
  ASSERT_EQ(p.cutRanges.size(), 1u);
  EXPECT_EQ(p.cutRanges[0].startUs, 2000000);
  EXPECT_EQ(p.cutRanges[0].endUs, 5000000);
}

TEST(VideoTime, NormalisingOnATwoHourVideo) {
  // The limit is 7200 s. An end of 2:10:00 is cut to 2:00:00. Equal times move the start back one
  // second, except at zero, where the end moves to 0:00:01 instead. A start of 1:30 after an end
  // of 1:00 becomes 1:00, and the end becomes 1:01.
  struct Case {
    shell::RangeTime s, e, wantS, wantE;
  } cases[] = {
      {T(0, 0, 0), T(1, 30, 0), T(0, 0, 0), T(1, 30, 0)},
      {T(0, 0, 0), T(2, 10, 0), T(0, 0, 0), T(2, 0, 0)},
      {T(0, 5, 0), T(0, 5, 0), T(0, 4, 59), T(0, 5, 0)},
      {T(0, 1, 30), T(0, 1, 0), T(0, 1, 0), T(0, 1, 1)},
      {T(0, 0, 0), T(0, 0, 0), T(0, 0, 0), T(0, 0, 1)},
      {T(1, 0, 0), T(1, 0, 0), T(0, 59, 59), T(1, 0, 0)},  // borrow through minutes into hours
  };
  for (const auto& c : cases) {
    VideoTimeSetting t{c.s, c.e};
    NormaliseTimeSetting(t, 2 * 3600);
    EXPECT_EQ(t.start, c.wantS) << c.s.hour << ":" << c.s.minute << ":" << c.s.second;
    EXPECT_EQ(t.end, c.wantE) << c.e.hour << ":" << c.e.minute << ":" << c.e.second;
  }
  // The start lies after the end, so with a known duration it would have been changed.
  VideoTimeSetting untouched{T(0, 9, 0), T(0, 1, 0)};
  NormaliseTimeSetting(untouched, 0);  // no duration known: nothing happens
  EXPECT_EQ(untouched.start, T(0, 9, 0));
}

TEST(VideoTime, MicrosecondsBeyondThirtyTwoBits) {
  int64_t start = 0, end = 0;
  RangeMicroseconds({T(1, 0, 0), T(1, 0, 10)}, T(2, 0, 0), &start, &end);
  // 3600 s is 3,600,000,000 microseconds, more than a signed 32-bit integer holds; the LL suffix
  // keeps the expected product in 64 bits too.
  EXPECT_EQ(start, 3600LL * 1000000);
  EXPECT_EQ(end, 3610LL * 1000000);
  RangeMicroseconds({T(0, 0, 5), T(0, 0, 0)}, T(0, 1, 2), &start, &end);  // end unset: the file's end
  EXPECT_EQ(end, 62LL * 1000000);
}

TEST(VideoRects, PreviewRectanglesLandStrictlyInsideTheFrame) {
  // Preview area 640 x 360 showing a 1920 x 1080 video (scale 3).
  EXPECT_EQ(PreviewRectToVideo(10, 20, 100, 50, 640, 360, 1920, 1080), (DelogoRect{30, 60, 300, 150}));
  // One pixel stays free on each side: the full frame starts at 1 and ends at 1919, giving a width
  // of 1918. In the next case 1800 + 120 reaches 1920, so the width is cut to 119.
  EXPECT_EQ(PreviewRectToVideo(0, 0, 640, 360, 640, 360, 1920, 1080), (DelogoRect{1, 1, 1918, 1078}));
  EXPECT_EQ(PreviewRectToVideo(600, 300, 40, 60, 640, 360, 1920, 1080), (DelogoRect{1800, 900, 119, 179}));
  EXPECT_FALSE(PreviewRectToVideo(10, 10, 0, 50, 640, 360, 1920, 1080).has_value());
  EXPECT_FALSE(PreviewRectToVideo(10, 10, 50, 0, 640, 360, 1920, 1080).has_value());
  // Starting beyond the right or bottom edge of a 240 x 320 frame: nothing of it is inside.
  EXPECT_FALSE(PreviewRectToVideo(250, 10, 50, 50, 240, 320, 240, 320).has_value());
  EXPECT_FALSE(PreviewRectToVideo(10, 330, 50, 50, 240, 320, 240, 320).has_value());
  // The right limit in a 240-pixel frame is 239, so a start at 239 leaves no width and gives no
  // rectangle, while a start at 200 keeps 39 of its 50 pixels.
  EXPECT_FALSE(PreviewRectToVideo(239, 10, 50, 50, 240, 320, 240, 320).has_value());
  EXPECT_EQ(PreviewRectToVideo(200, 10, 50, 50, 240, 320, 240, 320), (DelogoRect{200, 10, 39, 50}));
}

TEST(VideoDestination, ExtensionRule) {
  // The .rmvb match is case-sensitive, so .RMVB is kept. The empty, one-letter and two-letter
  // extensions here become .mp4.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{".rmvb", ".mp4"}, {".RMVB", ".RMVB"}, {"", ".mp4"},   {".rm", ".mp4"},
               {".m", ".mp4"},    {".dv", ".mp4"},     {".mov", ".mov"}, {".mkv", ".mkv"}};
  for (const auto& c : cases) EXPECT_EQ(VideoOutputExtension(c.in), QString(c.out)) << c.in;
}
