// The preview player on real files made at test time, with SDL's dummy audio driver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <filesystem>
#include <cstring>
#include <cstdarg>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "engine/rotation_filters.h"
#include "player/picture_converter.h"
#include "player/player_rules.h"
#include "player/player_session.h"
#include "player_fixtures.h"

using namespace player;
using playertest::EventLog;
using playertest::Fixtures;
using playertest::RecordingOutput;

namespace {

// Runs before main, so the driver is chosen before any session opens a sound device. The final 0
// keeps a driver already set in the environment.
const int kDummyAudio = setenv("SDL_AUDIODRIVER", "dummy", 0);

// A session wired to a recording output and an event log. The session is declared last and so
// destroyed first, while the output, log and counter used by its callback still exist.
struct Harness {
  RecordingOutput output;
  EventLog log;
  std::atomic<int> shownAtSeekDone{0};
  PlayerSession session{&output, [this](uint64_t g, int event, const std::string& text) {
                          // Stored before the event is logged: a test that sees the seek-done
                          // count rise then also finds the picture count that belongs to it.
                          if (event == kEventSeekDone) shownAtSeekDone = output.Count();
                          log.Listener()(g, event, text);
                        }};

  VideoContorl* P() { return session.Player(); }
  bool OpenAndStart(const std::string& path) {
    if (!session.Open(path)) return false;
    // Opening ends with a seek-done of its own, so later waits compare against a count taken
    // beforehand and not against zero.
    return EventLog::WaitUntil([&] { return log.Count(kEventSeekDone) >= 1; }, 5000);
  }
  // Seeks with op and waits for its seek-done; false when refused or it never finishes.
  bool SeekAndWait(const std::function<int()>& op, int timeoutMs = 2000) {
    // Read before op runs, because the event may arrive before op has returned.
    int before = log.Count(kEventSeekDone);
    if (op() != 0) return false;
    return EventLog::WaitUntil([&] { return log.Count(kEventSeekDone) > before; }, timeoutMs,
                               [&] { P()->Position(); });
  }
  // The first picture presented after the last seek finished.
  std::shared_ptr<const VideoImage> NextPicture() {
    // Pictures are numbered from 1. If 12 had been presented when the seek finished, number 13 is
    // the first one after it. When none comes in time, Nth returns null.
    int n = shownAtSeekDone + 1;
    EventLog::WaitUntil([&] { return output.Count() >= n; }, 2000);
    return output.Nth(n);
  }
};

}  // namespace

TEST(PlayerRules, FrameDelayFollowsTheMasterClock) {
  // diff is the video clock minus the master clock, in seconds. A short early frame has its delay
  // doubled, while a long one gets the difference added: 0.2 + 0.15 = 0.35. A late one is cut by
  // the difference but not below zero, so 0.04 - 0.05 gives 0. A difference of 20 s exceeds the
  // limit of 10 passed below and leaves the delay alone.
  struct Case {
    double delay, diff, expected;
  } cases[] = {
      {0.04, 0.0, 0.04},     // in sync
      {0.04, NAN, 0.04},     // no master
      {0.04, -0.05, 0.0},    // video late by more than the threshold: show at once
      {0.04, -0.03, 0.04},   // inside the 0.04 threshold
      {0.04, 0.05, 0.08},    // video early: hold the picture twice as long
      {0.2, 0.15, 0.35},     // long frames early: wait the difference
      {0.2, -0.15, 0.05},    // long frames late
      {0.04, 20.0, 0.04},    // beyond the maximum frame duration: ignored
  };
  for (const Case& c : cases) EXPECT_NEAR(TargetDelay(c.delay, c.diff, 10.0), c.expected, 1e-9) << c.delay << " " << c.diff;
}

TEST(PlayerRules, AudioDeviceSizesFallbacksAndVolume) {
  // The sizes for the four real rates are the next power of two above a thirtieth of a second:
  // 44100 / 30 = 1470 gives 2048, and 96000 / 30 = 3200 gives 4096. A rate of 0 still gets 512.
  EXPECT_EQ(AudioBufferSamples(8000), 512);
  EXPECT_EQ(AudioBufferSamples(44100), 2048);
  EXPECT_EQ(AudioBufferSamples(48000), 2048);
  EXPECT_EQ(AudioBufferSamples(96000), 4096);
  EXPECT_EQ(AudioBufferSamples(0), 512);
  // Pairs of a channel count and the one to try after it. Followed from 8 the chain is 6, 4, 2, 1
  // and then 0, which ends it; 3, 5 and 7 join it at 6.
  const int next[][2] = {{-3, 0}, {0, 0}, {1, 0}, {2, 1}, {3, 6}, {4, 2}, {5, 6}, {6, 4}, {7, 6}, {8, 6}, {64, 6}};
  for (auto& c : next) EXPECT_EQ(NextChannelCount(c[0]), c[1]) << c[0];
  EXPECT_EQ(VolumeFromPercent(0), 0);
  EXPECT_EQ(VolumeFromPercent(-5), 0);
  // 100 percent is 128, so 50 gives 64; values outside 0 to 100 are clamped.
  EXPECT_EQ(VolumeFromPercent(50), 64);
  EXPECT_EQ(VolumeFromPercent(100), 128);
  EXPECT_EQ(VolumeFromPercent(300), 128);
}

TEST(PlayerRules, ColourMatrixPerFrame) {
  // Full range decides before the colour space does: the first two rows differ only in range, yet
  // give Jpeg and Bt709. The last row has the first row's range and space, but its pixel format
  // leaves the choice automatic.
  struct Case {
    AVPixelFormat fmt;
    AVColorRange range;
    AVColorSpace space;
    YuvMatrix expected;
  } cases[] = {
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, YuvMatrix::Jpeg},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709, YuvMatrix::Bt709},
      {AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE170M, YuvMatrix::Bt601},
      {AV_PIX_FMT_UYVY422, AVCOL_RANGE_MPEG, AVCOL_SPC_BT470BG, YuvMatrix::Bt601},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_SMPTE240M, YuvMatrix::Bt601},
      {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, AVCOL_SPC_UNSPECIFIED, YuvMatrix::Automatic},
      {AV_PIX_FMT_YUV444P, AVCOL_RANGE_JPEG, AVCOL_SPC_BT709, YuvMatrix::Automatic},
  };
  for (const Case& c : cases) EXPECT_EQ(MatrixForFrame(c.fmt, c.range, c.space), c.expected);
}

TEST(PlayerRules, PictureFitsTheAreaByItsDisplayAspect) {
  // The width limits here: 320 x 1080 / 1920 = 180 rows, which leaves (240 - 180) / 2 = 30 above.
  DisplayRect r = FitPicture(0, 0, 320, 240, 1920, 1080, AVRational{1, 1});
  EXPECT_EQ(r.w, 320);
  EXPECT_EQ(r.h, 180);
  EXPECT_EQ(r.y, 30);
  r = FitPicture(0, 0, 320, 240, 720, 576, AVRational{16, 11});  // anamorphic PAL widescreen
  EXPECT_EQ(r.w, 320);
  // The pixels are wider than high, so 720 columns count as 720 x 16 / 11 = 1047 and the height
  // comes to about 176. The tolerance leaves room for rounding.
  EXPECT_NEAR(r.h, 320 * 576 / (720 * 16.0 / 11), 2);
  // The height limits here: 240 x 120 / 160 = 180 columns, with (320 - 180) / 2 = 70 at the left.
  r = FitPicture(0, 0, 320, 240, 120, 160, AVRational{0, 1});  // portrait, unknown aspect = square
  EXPECT_EQ(r.h, 240);
  EXPECT_EQ(r.w, 180);
  EXPECT_EQ(r.x, 70);
  // The exact height would be 3 x 2 / 4000, far below one pixel; neither side may become zero.
  r = FitPicture(0, 0, 3, 3, 4000, 2, AVRational{1, 1});
  EXPECT_GE(r.w, 1);
  EXPECT_GE(r.h, 1);
}

TEST(PlayerRules, RotationFiltersAndTheirSizes) {
  // w and h are the size of the box around the turned picture, cut to whole pixels. For 30 degrees
  // the width is 1920 x 0.866 + 1080 x 0.5 = 2202.8, so 2202, and the height 1920 x 0.5 + 1080 x
  // 0.866 = 1895.3, so 1895. Half a degree counts as upright and needs no filter.
  struct Case {
    double angle;
    const char* first;
    int w, h;
  } cases[] = {{90, "transpose", 1080, 1920}, {270, "transpose", 1080, 1920}, {180, "hflip", 1920, 1080},
               {45, "rotate", 2121, 2121},    {30, "rotate", 2202, 1895},     {0.5, nullptr, 1920, 1080}};
  for (const Case& c : cases) {
    int w = 0, h = 0;
    auto steps = RotationFilters(c.angle, 1920, 1080, &w, &h);
    if (c.first) {
      ASSERT_FALSE(steps.empty()) << c.angle;
      EXPECT_EQ(steps[0].name, c.first);
    } else {
      EXPECT_TRUE(steps.empty());
    }
    EXPECT_EQ(w, c.w) << c.angle;
    EXPECT_EQ(h, c.h) << c.angle;
  }
  // Callers that do not need the size may pass null for it.
  auto steps = RotationFilters(30, 1920, 1080, nullptr, nullptr);
  EXPECT_EQ(steps[0].options[0].second, "30.000000*PI/180");
}

TEST(PlayerOutput, FullRangeFramesUseTheJpegMatrix) {
  // The same Y value means a different grey in full and limited range.
  auto grey = [](AVColorRange range) {
    FramePtr f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 16;
    f->height = 16;
    f->color_range = range;
    av_frame_get_buffer(f.get(), 0);
    // Filled row by row, because linesize may be larger than the 16 visible bytes.
    for (int y = 0; y < 16; ++y) memset(f->data[0] + y * f->linesize[0], 16, 16);
    // In 4:2:0 the chroma planes are half as wide and high; 128 is neutral, so the picture is a
    // pure grey.
    for (int y = 0; y < 8; ++y) {
      memset(f->data[1] + y * f->linesize[1], 128, 8);
      memset(f->data[2] + y * f->linesize[2], 128, 8);
    }
    PictureConverter c;
    VideoImage img;
    EXPECT_EQ(c.Convert(f.get(), DisplayRect{0, 0, 16, 16}, img), 0);
    // The first byte of pixel (8, 8) is enough, as the channels of a grey are equal.
    return std::make_pair(static_cast<int>(img.pixels[8 * img.stride + 8 * 4]), c.LastMatrix());
  };
  auto full = grey(AVCOL_RANGE_JPEG);
  auto limited = grey(AVCOL_RANGE_MPEG);
  EXPECT_EQ(full.second, YuvMatrix::Jpeg);
  EXPECT_NEAR(full.first, 16, 3);  // 16 of 255 stays dark grey
  EXPECT_NEAR(limited.first, 0, 3);  // 16 is black in limited range
}

TEST(PlayerOutput, BitmapSubtitlesAreClippedToThePicture) {
  // A rectangle hanging past the canvas on every side: only its visible part is blended.
  uint8_t bitmap[40 * 40];
  memset(bitmap, 1, sizeof bitmap);
  // The entries not listed are zero; the bitmap uses index 1 throughout, opaque white.
  uint32_t palette[256] = {0, 0xFFFFFFFFu};
  AVSubtitleRect rect{};
  rect.type = SUBTITLE_BITMAP;
  rect.x = -10;
  rect.y = 90;
  rect.w = 40;
  rect.h = 40;
  rect.nb_colors = 2;
  rect.data[0] = bitmap;
  rect.linesize[0] = 40;
  rect.data[1] = reinterpret_cast<uint8_t*>(palette);
  AVSubtitleRect* rects[] = {&rect};
  AVSubtitle sub{};
  sub.num_rects = 1;
  sub.rects = rects;
  VideoImage img;
  img.width = 50;
  img.height = 50;
  img.stride = 200;
  // Starts all zero, so a byte of 255 can only come from the blend.
  img.pixels.assign(200 * 50, 0);
  PictureConverter::BlendBitmapSubtitle(sub, 100, 100, img);
  int white = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) white += img.pixels[y * 200 + x * 4] == 255;
  EXPECT_EQ(white, 15 * 5);  // canvas (0..30, 90..100) scaled by one half
}

TEST(PlayerSeek, EveryFileFinishesEverySeek) {
  const playertest::Media& m = Fixtures();
  struct File {
    std::string path;
    bool ramp;  // pictures whose brightness tells their frame number
  } files[] = {{m.av, true}, {m.audioOnly, false}, {m.mp3Cover, false}, {m.shortVideo, true}};
  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    Harness h;
    ASSERT_TRUE(h.OpenAndStart(f.path));
    const int64_t duration = h.P()->Duration();
    // Holds for the short video too: its duration is that of the 6 s of sound, not of the 2 s of
    // picture.
    ASSERT_GT(duration, 5000000);
    // Seek to the very end.
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(duration); }));
    if (f.ramp) {
      auto pic = h.NextPicture();
      ASSERT_TRUE(pic);
      // Frames count from 0: 2 s at 25 fps end with frame 49 and 6 s with frame 149. For the short
      // video this shows that a seek past its pictures still presents the last one.
      double expectedLast = f.path == m.shortVideo ? 49 : 149;
      // One step of 8-bit luma is 1 / 1.4 = 0.7 frames, so brightness cannot name a frame exactly;
      // hence the tolerance.
      EXPECT_NEAR(playertest::RampFrame(*pic), expectedLast, 1.5);
    }
    // +10 s near the end stays inside the file.
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(duration - 1000000); }));
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekBy(10000000); }));
    // -10 s at 0:03 lands at the start.
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(3000000); }));
    // Only av has a picture at 3 s, frame 3 x 25 = 75; the short video's pictures have ended by
    // then.
    if (f.ramp && f.path == m.av) {
      auto pic = h.NextPicture();
      ASSERT_TRUE(pic);
      EXPECT_NEAR(playertest::RampFrame(*pic), 75, 1.5);
    }
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekBy(-10000000); }));
    if (f.ramp) {
      auto pic = h.NextPicture();
      ASSERT_TRUE(pic);
      EXPECT_NEAR(playertest::RampFrame(*pic), 0, 1.5);
    }
  }
}

TEST(PlayerSeek, ASecondRequestIsRefusedUntilTheFirstIsServed) {
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().av));
  int before = h.log.Count(kEventSeekDone);
  EXPECT_EQ(h.P()->SeekTo(2000000), 0);
  // The first request is still waiting to be served, so this one is turned down with -1 and is not
  // queued. Once the first has finished, the same target is accepted.
  EXPECT_EQ(h.P()->SeekTo(4000000), -1);
  ASSERT_TRUE(EventLog::WaitUntil([&] { return h.log.Count(kEventSeekDone) > before; }, 2000));
  EXPECT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(4000000); }));
}

TEST(PlayerSeek, SeekWhilePausedShowsTheNewPositionAndStaysPaused) {
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().av));
  h.P()->TogglePause();
  ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(4000000); }));
  auto pic = h.NextPicture();
  ASSERT_TRUE(pic);
  // 4 s x 25 fps = frame 100. The picture must change although playback is paused, and the pause
  // must survive the seek.
  EXPECT_NEAR(playertest::RampFrame(*pic), 100, 1.5);
  EXPECT_TRUE(h.P()->IsPaused());
}

TEST(PlayerSeek, ALongWayFromAKeyFrameShowsTheKeyFrameFirstThenTheTarget) {
  // One key frame, at 0: a seek far from it shows that picture while the player decodes its way to
  // the target; a seek close to it does not. Paused, so nothing else is presented meanwhile.
  const struct {
    int64_t targetUs;
    double keyFrame;  // the interim picture's frame number, or -1 for none
    double target;
  } cases[] = {{5800000, 0, 145}, {200000, -1, 5}, {3000000, 0, 75}};
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().oneKeyFrame));
  ASSERT_TRUE(h.NextPicture());
  h.P()->TogglePause();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targetUs);
    // Lets a picture still on its way arrive, so that the count taken next stands still until the
    // seek.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int before = h.output.Count();
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(c.targetUs); }));
    // The number of pictures out when the seek finished. The interim key frame is presented before
    // that moment and the target after it, so a far seek adds exactly one here and a near seek
    // none.
    const int atDone = h.shownAtSeekDone;
    if (c.keyFrame < 0) {
      EXPECT_EQ(atDone, before);
    } else {
      ASSERT_EQ(atDone, before + 1);
      auto interim = h.output.Nth(atDone);
      ASSERT_TRUE(interim);
      EXPECT_NEAR(playertest::RampFrame(*interim), c.keyFrame, 1.5);
      // The interim picture carries its own time, not that of the seek target.
      EXPECT_NEAR(interim->ptsS, c.keyFrame / 25.0, 0.05);
    }
    auto pic = h.NextPicture();
    ASSERT_TRUE(pic);
    EXPECT_NEAR(playertest::RampFrame(*pic), c.target, 1.5);
    EXPECT_TRUE(h.P()->IsPaused());
  }
}

TEST(PlayerPlayback, EndOfFilePausesOnTheLastPictureAtTheDuration) {
  for (const std::string& path :
       {Fixtures().av, Fixtures().subPastEnd, Fixtures().bitmapSubPastEnd, Fixtures().audioOnly}) {
    SCOPED_TRACE(path);
    Harness h;
    ASSERT_TRUE(h.OpenAndStart(path));
    int64_t duration = h.P()->Duration();
    // Starts one second before the end, so that the end is reached by playing and not by the seek
    // itself.
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(duration - 1000000); }));
    ASSERT_TRUE(EventLog::WaitUntil([&] { return h.P()->IsPaused(); }, 4000, [&] { h.P()->Position(); }));
    EXPECT_EQ(h.P()->Position(), duration);
  }
}

TEST(PlayerPlayback, PauseStopsTheClockAndStepShowsOneFrame) {
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().av));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  h.P()->TogglePause();
  // A picture already under way may still be shown after the pause; the position and count are
  // read once that has settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int64_t a = h.P()->Position();
  int shown = h.output.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(h.P()->Position(), a);
  EXPECT_EQ(h.output.Count(), shown);
  EXPECT_TRUE(h.P()->IsPaused());
  auto before = h.output.Last();
  h.P()->Step();
  ASSERT_TRUE(EventLog::WaitUntil([&] { return h.output.Count() > shown; }, 1000));
  // 200 ms are five frame times at 25 fps, so a step that let playback run on would show up as
  // extra pictures.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(h.output.Count(), shown + 1);
  EXPECT_NEAR(playertest::RampFrame(*h.output.Last()), playertest::RampFrame(*before) + 1, 1.5);
  EXPECT_TRUE(h.P()->IsPaused());
  h.P()->TogglePause();
  EXPECT_FALSE(h.P()->IsPaused());
  // Resuming must move the clock again, by at least 0.3 s.
  EXPECT_TRUE(EventLog::WaitUntil([&] { return h.P()->Position() > a + 300000; }, 2000));
}

TEST(PlayerPlayback, VolumeZeroMutesAndFiftyGivesSixtyFour) {
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().audioOnly));
  EXPECT_TRUE(h.P()->HasAudio());
  EXPECT_FALSE(h.P()->HasVideo());
  h.P()->SetVolume(0);
  EXPECT_TRUE(h.P()->Muted());
  h.P()->SetVolume(50);
  EXPECT_FALSE(h.P()->Muted());
  EXPECT_EQ(h.P()->Volume(), 64);
  // Sound only: the picture area is cleared to black.
  EXPECT_TRUE(EventLog::WaitUntil([&] { return h.output.Count() >= 1; }, 1000));
  // Last() is also null before anything was presented, so the wait above for a first Present is
  // what makes this check mean something.
  EXPECT_EQ(h.output.Last(), nullptr);
}

TEST(PlayerPlayback, ATurnedVideoShowsUprightWithItsSubtitleInside) {
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().rotatedSub));
  int w = 0, h2 = 0;
  h.P()->VideoSize(&w, &h2);
  // The file stores 160 x 120; the reported size has the quarter turn already applied.
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h2, 160);
  // Wait for a picture with the subtitle's white letters on the blue picture.
  auto whitePixels = [&](const VideoImage& img) {
    int n = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.pixels.data() + y * img.stride + x * 4;
        // The blue background is high in one channel only, so asking for all three picks out the
        // letters.
        n += p[0] > 200 && p[1] > 200 && p[2] > 200;
      }
    return n;
  };
  std::shared_ptr<const VideoImage> pic;
  EXPECT_TRUE(EventLog::WaitUntil(
      [&] {
        pic = h.output.Last();
        return pic && whitePixels(*pic) > 20;
      },
      3000));
  ASSERT_TRUE(pic);
  EXPECT_LT(pic->width, pic->height);  // portrait, as the phone held it
  // A 3:4 portrait in the 320 x 240 area is limited by the height and fills all 240 rows.
  EXPECT_EQ(pic->height, 240);
}

TEST(PlayerPlayback, BitmapSubtitlesShowOverThePicture) {
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().bitmapSubPastEnd));
  auto whiteRows = [](const VideoImage& img) {
    int rows = 0;
    for (int y = 0; y < img.height; ++y) {
      int n = 0;
      for (int x = 0; x < img.width; ++x) {
        const uint8_t* p = img.pixels.data() + y * img.stride + x * 4;
        n += p[0] > 200 && p[1] > 200 && p[2] > 200;
      }
      // Counts a row once however many white pixels it has, which measures the bar's height.
      rows += n > 0;
    }
    return rows;
  };
  std::shared_ptr<const VideoImage> pic;
  ASSERT_TRUE(EventLog::WaitUntil(
      [&] {
        pic = h.output.Last();
        return pic && whiteRows(*pic) > 0;
      },
      3000));
  // The 64 x 16 bar on the 160 x 120 canvas, scaled with the picture to 320 x 240: 32 rows.
  EXPECT_NEAR(whiteRows(*pic), 32, 2);
}

TEST(PlayerFailures, DamagedAndUnreadableFiles) {
  {
    Harness h;
    // Open accepts the file, since it exists; that it cannot be played is found out later and
    // arrives as one error event with a text.
    ASSERT_NE(h.session.Open(Fixtures().truncated), 0u);
    EXPECT_TRUE(EventLog::WaitUntil([&] { return h.log.Count(kEventError) == 1; }, 3000));
    EXPECT_FALSE(h.log.LastText(kEventError).empty());
  }
  {
    // A FIFO would block the read thread beyond any interrupt: refused at once.
    testsupport::ScratchDir dir("player-fifo");
    std::string fifo = dir.file("never delivers.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Harness h;
    // Refusal is the returned 0 itself, with no event to wait for; a missing file is turned away
    // in the same way.
    EXPECT_EQ(h.session.Open(fifo), 0u);
    EXPECT_EQ(h.session.Open(dir.file("missing.mp4")), 0u);
  }
}

TEST(PlayerLifecycle, CloseInEveryStateLeavesNoThread) {
  const std::string& av = Fixtures().av;
  {
    // Libraries start process-wide helpers once; only what a player leaves behind counts.
    Harness warmUp;
    ASSERT_TRUE(warmUp.OpenAndStart(av));
  }
  const int threadsBefore = playertest::ThreadCount();
  // Each entry brings a freshly opened session to one point of its life, where the loop below
  // closes it and times the closing.
  std::function<void(Harness&)> states[] = {
      [](Harness&) {},                                                // during the open
      [](Harness& h) { EventLog::WaitUntil([&] { return h.log.Count(kEventReady); }, 2000); },
      [](Harness& h) {  // playing
        EventLog::WaitUntil([&] { return h.log.Count(kEventSeekDone); }, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      },
      [](Harness& h) {                                                // seek requested
        EventLog::WaitUntil([&] { return h.log.Count(kEventSeekDone); }, 2000);
        h.P()->SeekTo(3000000);
      },
      [](Harness& h) {  // paused
        EventLog::WaitUntil([&] { return h.log.Count(kEventSeekDone); }, 2000);
        h.P()->TogglePause();
      },
      [](Harness& h) {  // at the end
        EventLog::WaitUntil([&] { return h.log.Count(kEventSeekDone); }, 2000);
        h.P()->SeekTo(h.P()->Duration());
        EventLog::WaitUntil([&] { return h.P()->IsPaused(); }, 3000, [&] { h.P()->Position(); });
      },
  };
  for (auto& state : states) {
    Harness h;
    // Open returns without waiting for playback, so the empty first state closes while the file is
    // still being opened.
    ASSERT_NE(h.session.Open(av), 0u);
    state(h);
    auto start = std::chrono::steady_clock::now();
    h.session.Close();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 1000);  // a hang shows here; the 200 ms goal is measured in bench/player
    EXPECT_EQ(h.session.Player(), nullptr);
  }
  // Polled, because a thread that has ended can stay listed for a moment.
  EXPECT_TRUE(EventLog::WaitUntil([&] { return playertest::ThreadCount() <= threadsBefore; }, 1000))
      << playertest::ThreadCount() << " threads, " << threadsBefore << " before";
}

TEST(PlayerStress, RandomOperationSequences) {
  const playertest::Media& m = Fixtures();
  const std::string files[] = {m.av, m.audioOnly, m.mp3Cover, m.shortVideo, m.rotatedSub, m.truncated};
  // The fixed seed gives the same operations in each run; only the timing between the threads
  // differs.
  std::mt19937 rng(20261215);
  RecordingOutput output;
  EventLog log;
  PlayerSession session(&output, log.Listener());
  for (int i = 0; i < 200; ++i) {
    int op = static_cast<int>(rng() % 8);
    // Fetched anew each round, as Open and Close change which player there is; it is null while
    // nothing is open.
    VideoContorl* p = session.Player();
    switch (op) {
      case 0: session.Open(files[rng() % 6]); break;
      case 1: session.Close(); break;
      // Targets go up to 7 s, which is past the end of these files, so out-of-range seeks are part
      // of the mix.
      case 2: if (p) p->SeekTo(static_cast<int64_t>(rng() % 7000000)); break;
      // Gives -10 s, 0 or +10 s. The cast comes before the subtraction because rng() is unsigned
      // and 0 - 1 would wrap to a huge number.
      case 3: if (p) p->SeekBy((static_cast<int64_t>(rng() % 3) - 1) * 10000000); break;
      case 4: if (p) p->TogglePause(); break;
      case 5: if (p) p->Step(); break;
      case 6: if (p) p->Position(); break;
      default: std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 30)); break;
    }
  }
  session.Close();
  // There is no result to compare: the test passes when it gets here without a crash or a hang.
  SUCCEED();
}

TEST(PlayerPlayback, PausedSeekToTheEndReportsTheDuration) {
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().av));
  h.P()->TogglePause();
  const int64_t duration = h.P()->Duration();
  ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(duration); }));
  // The last picture starts at 149 / 25 = 5.96 s, so a position taken from that picture would fall
  // short. It must be the full duration, reached without leaving the pause.
  EXPECT_TRUE(EventLog::WaitUntil([&] { return h.P()->Position() == duration; }, 2000, [&] { h.P()->Position(); }))
      << h.P()->Position();
  EXPECT_TRUE(h.P()->IsPaused());
}

namespace {

// FFmpeg's error lines while a test runs, counted instead of printed.
std::atomic<int> ffmpegErrorLines{0};
void CountFfmpegLine(void*, int level, const char* fmt, va_list) {
  // FFmpeg may log one line in several pieces; only the piece whose format ends in a newline
  // counts, so a line counts once. fmt[0] is tested first because an empty format has no last
  // character to look at.
  if (level <= AV_LOG_ERROR && fmt && fmt[0] && fmt[std::strlen(fmt) - 1] == '\n') ++ffmpegErrorLines;
}

// The time of the last video packet that lies wholly inside path, read by ffprobe.
double LastWholeVideoPacketS(const std::string& path) {
  const auto r = testsupport::Run({"ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                                   "packet=pts_time,pos,size", "-of", "csv=p=0", path});
  const auto fileBytes = static_cast<long long>(std::filesystem::file_size(path));
  // Stays -1 when no packet qualifies.
  double last = -1;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    double pts = 0;
    long long size = 0, pos = 0;
    // ffprobe prints the fields in its own order, pts_time, size, pos, whatever order was asked
    // for. A packet that runs past the end of the file is passed over. The maximum is needed
    // because packets come in decoding order, where a later one can have an earlier time.
    if (std::sscanf(line.c_str(), "%lf,%lld,%lld", &pts, &size, &pos) == 3 && pos + size <= fileBytes)
      last = std::max(last, pts);
  }
  return last;
}

}  // namespace

TEST(PlayerPlayback, ACutOffFileStopsAtItsLastPictureAndSaysSoOnce) {
  struct Case {
    std::string path;
    bool cutOff;
  } cases[] = {{Fixtures().av, false}, {Fixtures().cutOff, true}};
  av_log_set_callback(CountFfmpegLine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const double lastS = LastWholeVideoPacketS(c.path);
    // Keeps the target one second before the last picture, used below, above zero.
    ASSERT_GT(lastS, 1.0);
    Harness h;
    ASSERT_TRUE(h.OpenAndStart(c.path));
    const int64_t stated = h.P()->Duration();
    if (c.cutOff) ASSERT_GT(stated, (lastS + 3) * 1e6);  // the index promises more than the file holds
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(static_cast<int64_t>((lastS - 1.0) * 1e6)); }));
    ASSERT_TRUE(EventLog::WaitUntil([&] { return h.P()->IsPaused(); }, 5000, [&] { h.P()->Position(); }));
    // Taken once the end is reached; if the count is the same a second later, the player has
    // stopped trying to read.
    const int linesAtEnd = ffmpegErrorLines.load();
    // It stays on its last picture, quietly: nothing is read past the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(ffmpegErrorLines.load(), linesAtEnd);
    EXPECT_TRUE(h.P()->IsPaused());
    const int64_t position = h.P()->Position();
    // For the cut-off file this means that Duration() itself was corrected to where the data ends,
    // not just the position.
    EXPECT_EQ(position, h.P()->Duration());
    if (c.cutOff) {
      EXPECT_NEAR(position / 1e6, lastS, 0.3);
      auto shown = h.output.Last();
      ASSERT_TRUE(shown);
      EXPECT_NEAR(shown->ptsS, lastS, 0.3);
      EXPECT_EQ(h.log.Count(kEventEndsEarly), 1);
    } else {
      EXPECT_EQ(position, stated);
      EXPECT_EQ(h.log.Count(kEventEndsEarly), 0);
    }
    // Played again from the start it ends there again, and says nothing more.
    ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(position - 500000); }));
    // The seek left the player paused at half a second before the end, so this resumes it.
    h.P()->TogglePause();
    ASSERT_TRUE(EventLog::WaitUntil([&] { return h.P()->IsPaused(); }, 5000, [&] { h.P()->Position(); }));
    EXPECT_EQ(h.P()->Position(), position);
    EXPECT_EQ(h.log.Count(kEventEndsEarly), c.cutOff ? 1 : 0);
  }
  av_log_set_callback(av_log_default_callback);
}

TEST(PlayerPlayback, ASeekPastTheDataOfACutOffFileStillLetsALaterPlayReachItsEnd) {
  const std::string& path = Fixtures().cutOff;
  const double lastS = LastWholeVideoPacketS(path);
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(path));
  const int64_t stated = h.P()->Duration();
  // Half a second before the stated end lies well beyond the data of the halved file. The seek
  // must finish all the same, and gets a longer limit for it.
  ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(stated - 500000); }, 4000));
  ASSERT_TRUE(EventLog::WaitUntil([&] { return h.P()->IsPaused(); }, 5000, [&] { h.P()->Position(); }));
  EXPECT_EQ(h.P()->Position(), h.P()->Duration());
  // The duration has dropped from the stated one to the end of the data, with 0.3 s of tolerance.
  EXPECT_LE(h.P()->Duration() / 1e6, lastS + 0.3);
  EXPECT_EQ(h.log.Count(kEventEndsEarly), 1);
  // Seeks still reach what the file holds, and playing on stops at its last picture.
  ASSERT_TRUE(h.SeekAndWait([&] { return h.P()->SeekTo(static_cast<int64_t>((lastS - 1.0) * 1e6)); }));
  h.P()->TogglePause();
  ASSERT_TRUE(EventLog::WaitUntil([&] { return h.P()->IsPaused(); }, 5000, [&] { h.P()->Position(); }));
  EXPECT_NEAR(h.P()->Position() / 1e6, lastS, 0.3);
  EXPECT_EQ(h.P()->Position(), h.P()->Duration());
  // Still one event, although the end was reached twice.
  EXPECT_EQ(h.log.Count(kEventEndsEarly), 1);
}

TEST(PlayerPlayback, WithoutASoundDeviceThePicturePlaysAndTheOwnerIsTold) {
  // A driver SDL does not have: no device can be opened, as on a machine without sound.
  setenv("SDL_AUDIODRIVER", "kelvora-no-such-driver", 1);
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(Fixtures().av));
  EXPECT_FALSE(h.P()->HasAudio());
  EXPECT_EQ(h.log.Count(kEventNoSound), 1);
  // The pictures go on at their pace, following the clock as a file without sound does.
  auto first = h.NextPicture();
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  auto later = h.output.Last();
  ASSERT_TRUE(later);
  // 0.8 s at 25 fps are 20 frames; the tolerance of 6 allows for uneven sleeping and the coarse
  // reading of brightness.
  EXPECT_NEAR(playertest::RampFrame(*later) - playertest::RampFrame(*first), 20, 6);
  // A file without sound has nothing to miss.
  Harness silent;
  // The driver is still the missing one, but this file has no sound stream, so there is nothing to
  // report.
  ASSERT_TRUE(silent.OpenAndStart(Fixtures().rotatedSub));
  EXPECT_EQ(silent.log.Count(kEventNoSound), 0);
  // Puts the dummy driver back for the session below and for tests that follow in the same
  // process.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Harness sound;
  ASSERT_TRUE(sound.OpenAndStart(Fixtures().av));
  EXPECT_TRUE(sound.P()->HasAudio());
  EXPECT_EQ(sound.log.Count(kEventNoSound), 0);
}

namespace {

// Mean of (B + G + R) / 3 over r of a picture presented into an area of the video's own size.
double MeanLevel(const VideoImage& image, int x0, int y0, int w, int h) {
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const uint8_t* p = &image.pixels[static_cast<size_t>(y) * image.stride + static_cast<size_t>(x) * 4];
      sum += (p[0] + p[1] + p[2]) / 3.0;
    }
  return sum / (w * h);
}

// Builds a one-filter chain. The labels given to AddFilter and to Finish must match, since they
// tie the filter to the graph's input and output. The text from Finish is not used here; the
// builder itself goes to SetPreviewFilter.
FilterGraphBuilder DelogoChain(int x, int y, int w, int h) {
  FilterGraphBuilder b;
  b.AddFilter({"in"}, "delogo",
              {{"x", std::to_string(x)}, {"y", std::to_string(y)}, {"w", std::to_string(w)}, {"h", std::to_string(h)}},
              {"out"});
  std::string text;
  b.Finish({"in"}, "out", text);
  return b;
}

}  // namespace

TEST(PlayerPreview, AnExtraChainRedrawsThePausedPictureAndClearingItRestoresIt) {
  testsupport::ScratchDir dir("preview");
  const std::string flat = dir.file("flat.mp4");
  // Grey with a white box at (200, 40, 60 x 40).
  ASSERT_TRUE(playertest::Ffmpeg({"-f", "lavfi", "-i", "color=c=0x808080:s=320x240:r=25:d=2", "-vf",
                                  "drawbox=x=200:y=40:w=60:h=40:color=white:t=fill", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", flat}));
  Harness h;
  ASSERT_TRUE(h.OpenAndStart(flat));
  ASSERT_TRUE(EventLog::WaitUntil([&] { return h.output.Count() >= 3; }, 2000));
  h.P()->TogglePause();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(h.P()->IsPaused());
  auto paused = h.output.Last();
  // The video is as large as the output's default area of 320 x 240, so its coordinates can be
  // used on the presented picture unscaled.
  ASSERT_EQ(paused->width, 320);
  // Measured 5 pixels inside the box on each side, away from edges softened by colour conversion
  // or the filter.
  EXPECT_GT(MeanLevel(*paused, 205, 45, 50, 30), 230);

  // The steps build on each other: clearing follows a chain that removed the box, so it proves the
  // restoring, and the last one leaves its chain set for the playing check at the end. The
  // rectangle (196, 36, 68 x 48) surrounds the box with a margin of 4 pixels, so the filter fills
  // it from the grey around it.
  struct Step {
    const char* what;
    FilterGraphBuilder chain;
    bool boxGone;
  } steps[] = {
      {"around the box", DelogoChain(196, 36, 68, 48), true},
      {"cleared", FilterGraphBuilder(), false},
      {"outside the picture: shown unchanged", DelogoChain(400, 300, 20, 20), false},
      {"again", DelogoChain(196, 36, 68, 48), true},
  };
  for (Step& s : steps) {
    SCOPED_TRACE(s.what);
    const int shown = h.output.Count();
    h.P()->SetPreviewFilter(s.chain);
    ASSERT_TRUE(EventLog::WaitUntil([&] { return h.output.Count() > shown; }, 2000));
    auto pic = h.output.Last();
    // The same paused picture, drawn again.
    EXPECT_TRUE(h.P()->IsPaused());
    // Equal times show that this is the paused picture drawn again and not the next one.
    EXPECT_DOUBLE_EQ(pic->ptsS, paused->ptsS);
    if (s.boxGone)
      EXPECT_NEAR(MeanLevel(*pic, 205, 45, 50, 30), 128, 12);
    else
      EXPECT_GT(MeanLevel(*pic, 205, 45, 50, 30), 230);
    // Away from the chain's rectangle nothing changes.
    EXPECT_NEAR(MeanLevel(*pic, 20, 120, 120, 100), MeanLevel(*paused, 20, 120, 120, 100), 1.0);
  }
  // Playing on, every picture passes the chain.
  h.P()->TogglePause();
  const int shown = h.output.Count();
  // Waits for four more pictures, so the one measured comes from playing on and not from the
  // redraw while paused.
  ASSERT_TRUE(EventLog::WaitUntil([&] { return h.output.Count() > shown + 3; }, 3000));
  EXPECT_NEAR(MeanLevel(*h.output.Last(), 205, 45, 50, 30), 128, 12);
}
