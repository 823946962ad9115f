// Unblending a static semi-transparent logo from videos: the estimate, the export through
// kelvora-cli video-remove --deblend and its refusals. Clips are made here with ffmpeg: moving
// smooth gradients, a logo of a frame and bars at a known opacity laid over them; results are
// decoded again with ffmpeg and compared with the clean clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/error.h>
}

#include "test_support.h"
#include "video/logo_estimator.h"
#include "video/video_mark_detector.h"

namespace {

using testsupport::Run;
using testsupport::ScratchDir;

constexpr int kW = 320, kH = 240;
constexpr int kLogoX = 200, kLogoY = 180, kLogoW = 100, kLogoH = 40;
constexpr int kLogoAlpha = 115;  // of 255: 45 %
// The logo's shape: a frame three pixels wide and upright bars.
const char* kLogoShape = "lt(X,3)+gt(X,96)+lt(Y,3)+gt(Y,36)+between(mod(X,16),6,9)*between(Y,10,29)";

bool InShape(int x, int y) {
  return x < 3 || x > 96 || y < 3 || y > 36 || (x % 16 >= 6 && x % 16 <= 9 && y >= 10 && y <= 29);
}

bool Ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  const auto r = Run(args, 120);
  if (r.exitCode != 0) ADD_FAILURE() << r.err;
  return r.exitCode == 0;
}

struct Clip {
  std::string background;  // lavfi source of the clean picture
  double seconds = 3;
  std::string pixFmt = "yuv420p";
  std::string logoEnable;  // overlay's enable expression; empty: always
};

std::string MovingGradients(double seconds) {
  return "gradients=s=320x240:r=25:d=" + std::to_string(seconds) +
         ":speed=0.15:c0=0x204060:c1=0xd0a070:c2=0x30a030:c3=0x902020:nb_colors=4:seed=7";
}

// clean.mp4 and marked.mp4 in dir.
bool MakeClips(const ScratchDir& dir, const Clip& c) {
  const std::string logo = dir.file("logo.png");
  std::string overlay = "[0][1]overlay=" + std::to_string(kLogoX) + ":" + std::to_string(kLogoY);
  if (!c.logoEnable.empty()) overlay += ":enable='" + c.logoEnable + "'";
  return Ffmpeg({"-f", "lavfi", "-i",
                 "color=c=white:s=" + std::to_string(kLogoW) + "x" + std::to_string(kLogoH) +
                     ",format=rgba,geq=r=255:g=255:b=255:a='if(" + kLogoShape + "," + std::to_string(kLogoAlpha) +
                     ",0)'",
                 "-frames:v", "1", logo}) &&
         Ffmpeg({"-f", "lavfi", "-i", c.background, "-t", std::to_string(c.seconds), "-pix_fmt", c.pixFmt, "-c:v",
                 "libx264", "-crf", "12", dir.file("clean.mp4")}) &&
         Ffmpeg({"-i", dir.file("clean.mp4"), "-i", logo, "-filter_complex", overlay, "-pix_fmt", c.pixFmt, "-c:v",
                 "libx264", "-crf", "12", dir.file("marked.mp4")});
}

// Every decoded picture's luma, whole frames.
std::vector<std::string> Lumas(const std::string& path) {
  const auto r = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<std::string> frames;
  const size_t size = static_cast<size_t>(kW) * kH;
  for (size_t off = 0; r.exitCode == 0 && off + size <= r.out.size(); off += size)
    frames.push_back(r.out.substr(off, size));
  return frames;
}

struct Box {
  int x, y, w, h;
  bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};
const Box kFootprint{kLogoX, kLogoY, kLogoW, kLogoH};

// Mean squared luma difference over the frames [from, to) inside (or outside) box.
double MeanSquare(const std::vector<std::string>& a, const std::vector<std::string>& b, const Box& box, bool inside,
                  size_t from = 0, size_t to = SIZE_MAX) {
  double sum = 0;
  size_t n = 0;
  for (size_t f = from; f < std::min({a.size(), b.size(), to}); ++f)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (box.Contains(x, y) != inside) continue;
        const double d = static_cast<unsigned char>(a[f][y * kW + x]) - static_cast<unsigned char>(b[f][y * kW + x]);
        sum += d * d;
        ++n;
      }
  return n ? sum / n : 1e9;
}

double Psnr(double meanSquare) { return 10 * std::log10(255.0 * 255.0 / std::max(meanSquare, 1e-6)); }

// The one video video-remove wrote into outDir; empty when none.
std::string OnlyOutput(const std::string& outDir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(outDir, ec)) found.push_back(e.path().string());
  return found.size() == 1 ? found[0] : std::string();
}

testsupport::CommandResult Remove(const std::string& in, const std::string& outDir, std::vector<std::string> extra) {
  std::vector<std::string> argv = {testsupport::CliPath(), "video-remove"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"--output-dir", outDir, in});
  return Run(argv, 300);
}

// A rectangle one pixel around the logo, as a user draws it.
const std::string kRect = std::to_string(kLogoX - 1) + "," + std::to_string(kLogoY - 1) + "," +
                          std::to_string(kLogoW + 2) + "," + std::to_string(kLogoH + 2);

}  // namespace

// The opacity estimated from the luma plane matches the logo's, in each kind of stored picture.
TEST(VideoDeblend, EstimateRecoversTheLogosOpacityOverAMovingBackground) {
  for (const char* fmt : {"yuv420p", "yuv444p", "yuv420p10le"}) {
    SCOPED_TRACE(fmt);
    ScratchDir dir("deblend-estimate");
    ASSERT_TRUE(MakeClips(dir, {MovingGradients(2), 2, fmt, ""}));
    std::shared_ptr<MCUnblendPlan> plan;
    MCErrorInfo error;
    video::LogoEstimateReport report;
    const video::DelogoRect rect{kLogoX - 1, kLogoY - 1, kLogoW + 2, kLogoH + 2};
    ASSERT_EQ(video::EstimateLogo(dir.file("marked.mp4"), {rect}, 0, 0, &plan, &error, &report), 0) << error.text;
    ASSERT_EQ(plan->areas.size(), 3u);  // one per plane
    ASSERT_EQ(report.opacity.size(), 3u);
    const MCUnblendArea& luma = plan->areas[0];
    ASSERT_EQ(luma.plane, 0);
    double shapeSum = 0, shapeN = 0, offError = 0, offN = 0;
    for (int j = 0; j < luma.h; ++j)
      for (int i = 0; i < luma.w; ++i) {
        const int lx = luma.x + i - kLogoX, ly = luma.y + j - kLogoY;
        const float a = report.opacity[0][j * luma.w + i];
        const bool inLogo = lx >= 0 && ly >= 0 && lx < kLogoW && ly < kLogoH && InShape(lx, ly);
        // Pixels next to a shape edge mix both under the codec's blur: judged neither way.
        bool nearEdge = false;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int x = lx + dx, y = ly + dy;
            const bool other = x >= 0 && y >= 0 && x < kLogoW && y < kLogoH && InShape(x, y);
            nearEdge |= other != inLogo;
          }
        if (nearEdge) continue;
        if (inLogo) {
          shapeSum += a;
          ++shapeN;
        } else {
          offError += std::fabs(a);
          ++offN;
        }
      }
    ASSERT_GT(shapeN, 100);
    EXPECT_NEAR(shapeSum / shapeN, kLogoAlpha / 255.0, 0.04);
    EXPECT_LT(offError / offN, 0.03);
    EXPECT_GE(report.framesUsed[0], video::kMinEstimateFrames);
  }
}

// The export gives back the picture under the logo far better than delogo, leaves everything
// outside the rectangle as it was, and keeps to the time range's rules.
TEST(VideoDeblend, ExportBeatsDelogoInTheFootprintAndKeepsTheRest) {
  ScratchDir dir("deblend-export");
  ASSERT_TRUE(MakeClips(dir, {MovingGradients(4), 4, "yuv420p", ""}));
  const auto clean = Lumas(dir.file("clean.mp4"));
  const auto marked = Lumas(dir.file("marked.mp4"));
  ASSERT_EQ(clean.size(), 100u);

  const auto delogo = Remove(dir.file("marked.mp4"), dir.file("delogo"), {"--rect", kRect});
  ASSERT_EQ(delogo.exitCode, 0) << delogo.out << delogo.err;
  const auto plain = Lumas(OnlyOutput(dir.file("delogo")));

  const auto r = Remove(dir.file("marked.mp4"), dir.file("deblend"), {"--deblend", "--rect", kRect});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto out = Lumas(OnlyOutput(dir.file("deblend")));
  ASSERT_EQ(out.size(), clean.size());
  const double left = Psnr(MeanSquare(marked, clean, kFootprint, true));
  const double rubbed = Psnr(MeanSquare(plain, clean, kFootprint, true));
  const double given = Psnr(MeanSquare(out, clean, kFootprint, true));
  EXPECT_GT(given, rubbed + 5) << "left in " << left << " dB, delogo " << rubbed << " dB";
  EXPECT_GT(given, 40);
  // Outside the rectangle: the input as it was, within the re-encoding's tolerance.
  const Box rect{kLogoX - 1, kLogoY - 1, kLogoW + 2, kLogoH + 2};
  EXPECT_GT(Psnr(MeanSquare(out, marked, rect, false)), 42);

  // --keep-outside with a range: the logo is gone within it and still there before it.
  const auto ranged = Remove(dir.file("marked.mp4"), dir.file("ranged"),
                             {"--deblend", "--rect", kRect, "--start", "00:00:02", "--keep-outside"});
  ASSERT_EQ(ranged.exitCode, 0) << ranged.out << ranged.err;
  const auto part = Lumas(OnlyOutput(dir.file("ranged")));
  ASSERT_EQ(part.size(), clean.size());
  EXPECT_GT(Psnr(MeanSquare(part, marked, kFootprint, true, 0, 50)), 40);  // before: as it was
  EXPECT_GT(Psnr(MeanSquare(part, clean, kFootprint, true, 50)), 38);      // in the range: given back

  // Two rectangles that overlap over the logo: each pixel unblended once.
  const auto halves = Remove(dir.file("marked.mp4"), dir.file("halves"),
                             {"--deblend", "--rect", "199,179,60,42", "--rect", "240,179,61,42"});
  ASSERT_EQ(halves.exitCode, 0) << halves.out << halves.err;
  EXPECT_GT(Psnr(MeanSquare(Lumas(OnlyOutput(dir.file("halves"))), clean, kFootprint, true)), 40);
}

// A moving camera over a still picture: what passes under the logo is not what the ring around it
// shows. In a zoom the pixels between the logo's strokes come closer (delogo reaches about 25 dB
// there); in a pan over large shapes the frames before and after show the very picture under the
// logo beside it (estimated from the ring alone: about 36.5 dB).
TEST(VideoDeblend, AMovingCameraOverAStillPictureIsGivenBack) {
  const struct {
    const char* name;
    std::string picture;  // lavfi, 25 frames a second for 3 s
    double minPsnr;
  } cases[] = {
      {"zoom",
       "mandelbrot=s=640x480:r=25:start_scale=2:end_scale=2,"
       "zoompan=z='1+on*0.01':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=320x240:fps=25",
       36},
      // The picture is drawn once and looped.
      {"pan",
       "color=s=960x480:r=25:d=0.04,format=yuv444p,"
       "geq=lum='128+70*sin(X/60)*cos(Y/45)+30*sin(X/3.1+Y/4.3)*sin(X/5.7-Y/2.9)':"
       "cb='128+30*sin(Y/90)':cr='128+30*cos(X/80)',loop=loop=74:size=1,setpts=N/25/TB,crop=320:240:'n*6':'n*3'",
       39.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir(std::string("deblend-") + c.name);
    ASSERT_TRUE(MakeClips(dir, {c.picture, 3, "yuv420p", ""}));
    const auto r = Remove(dir.file("marked.mp4"), dir.file("deblend"), {"--deblend", "--rect", kRect});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_GT(Psnr(MeanSquare(Lumas(OnlyOutput(dir.file("deblend"))), Lumas(dir.file("clean.mp4")), kFootprint, true)),
              c.minPsnr);
  }
}

// A page that no longer wants the answer stops the work: both end early and say so, with no plan
// and no marks.
TEST(VideoDeblend, AStopRequestEndsEstimateAndDetection) {
  ScratchDir dir("deblend-stop");
  ASSERT_TRUE(MakeClips(dir, {MovingGradients(2), 2, "yuv420p", ""}));
  const std::atomic<bool> stop{true};
  std::shared_ptr<MCUnblendPlan> plan;
  MCErrorInfo error;
  const video::DelogoRect rect{kLogoX - 1, kLogoY - 1, kLogoW + 2, kLogoH + 2};
  EXPECT_EQ(video::EstimateLogo(dir.file("marked.mp4"), {rect}, 0, 0, &plan, &error, nullptr, &stop), AVERROR_EXIT);
  EXPECT_FALSE(plan);
  std::vector<video::VideoMark> marks{video::VideoMark{}};
  EXPECT_EQ(video::DetectVideoMarks(dir.file("marked.mp4"), &marks, &error, nullptr, nullptr, &stop), AVERROR_EXIT);
  EXPECT_TRUE(marks.empty());
}

// What cannot be unblended fails with a message saying why, and writes nothing.
TEST(VideoDeblend, InputsThatCannotBeUnblendedFailClearly) {
  ScratchDir dir("deblend-bad");
  ASSERT_TRUE(MakeClips(dir, {"color=c=0x406080:s=320x240:r=25", 2, "yuv420p", ""}));
  std::filesystem::rename(dir.file("marked.mp4"), dir.file("static.mp4"));
  ASSERT_TRUE(Ffmpeg({"-i", dir.file("static.mp4"), "-frames:v", "4", "-c", "copy", dir.file("short.mp4")}));
  {
    std::ofstream damaged(dir.file("damaged.mp4"), std::ios::binary);
    std::ifstream whole(dir.file("static.mp4"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    damaged << bytes.substr(0, 64) << std::string(4000, '\x5a');
  }
  struct Case {
    const char* file;
    const char* says;
  } cases[] = {
      {"static.mp4", "无法把水印和背景分开"},  // nothing moves under the logo
      {"short.mp4", "视频太短"},
      {"damaged.mp4", "damaged.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string outDir = dir.file(std::string("out-") + c.file);
    const auto r = Remove(dir.file(c.file), outDir, {"--deblend", "--rect", kRect});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(OnlyOutput(outDir), "");
  }
}

namespace {

struct Found {
  int x = 0, y = 0, w = 0, h = 0;
  bool hasSpan = false;
  double start = 0, end = 0;
};

// The marks of kelvora-cli detect's one JSON line (a flat reading: the keys are ours and simple).
std::vector<Found> ParseMarks(const std::string& line) {
  std::vector<Found> marks;
  const size_t list = line.find("\"marks\":[");
  if (list == std::string::npos) return marks;
  size_t at = list;
  while ((at = line.find('{', at + 1)) != std::string::npos) {
    const size_t close = line.find('}', at);
    const std::string o = line.substr(at, close - at);
    auto number = [&](const char* key, double* v) {
      const size_t k = o.find(std::string("\"") + key + "\":");
      if (k == std::string::npos) return false;
      *v = std::stod(o.substr(k + std::strlen(key) + 3));
      return true;
    };
    Found f;
    double v = 0;
    if (number("x", &v)) f.x = static_cast<int>(v);
    if (number("y", &v)) f.y = static_cast<int>(v);
    if (number("width", &v)) f.w = static_cast<int>(v);
    if (number("height", &v)) f.h = static_cast<int>(v);
    f.hasSpan = number("start", &f.start) && number("end", &f.end);
    marks.push_back(f);
    at = close;
  }
  return marks;
}

double IoU(const Found& f, const Box& b) {
  const int ix = std::max(0, std::min(f.x + f.w, b.x + b.w) - std::max(f.x, b.x));
  const int iy = std::max(0, std::min(f.y + f.h, b.y + b.h) - std::max(f.y, b.y));
  const double inter = static_cast<double>(ix) * iy;
  return inter / (f.w * f.h + b.w * b.h - inter);
}

}  // namespace

const std::string kFixedCamera =
    "smptehdbars=s=320x240:r=25[a];gradients=s=120x90:r=25:speed=0.1:seed=3,format=rgb24[b];"
    "[a][b]overlay=x='-120+t*160':y=160[out0]";

const std::string kRays =
    "color=s=640x480:r=25:d=0.04,format=gray,"
    "geq=lum='110+24*gt(sin(10*atan2(Y-240,X-320)),0)+40*sin(hypot(X-320,Y-240)/9)',"
    "loop=loop=74:size=1,setpts=N/25/TB,zoompan=z='1+on*0.01':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=320x240:fps=25";

// detect on videos: the logo's box (also over a fixed camera's scene), nothing where there is none
// or nothing moves, the span of a logo shown part of the time, the upright picture's pixels for a
// turned video.
TEST(VideoDetect, FindsTheStaticLogoItsSpanAndNothingElse) {
  const std::string gradients = MovingGradients(3);
  struct Case {
    const char* name;
    Clip clip;
    bool useClean;
    int rotate;
    std::vector<Box> want;
    double startS, endS;  // 0, 0: the whole time
  } cases[] = {
      {"logo", {gradients, 3, "yuv420p", ""}, false, 0, {kFootprint}, 0, 0},
      {"none", {gradients, 3, "yuv420p", ""}, true, 0, {}, 0, 0},
      {"still", {"color=c=0x406080:s=320x240:r=25", 2, "yuv420p", ""}, false, 0, {}, 0, 0},
      // A fixed camera over colour bars: only a block passing through changes the picture.
      {"fixed camera", {kFixedCamera, 3, "yuv420p", ""}, false, 0, {kFootprint}, 0, 0},
      {"fixed camera, none", {kFixedCamera, 3, "yuv420p", ""}, true, 0, {}, 0, 0},
      // A zoom into rays and rings: the rays last too and join the logo's edges, and their centre
      // stays a knot of lasting edges.
      {"zoom with lasting lines", {kRays, 3, "yuv420p", ""}, false, 0, {kFootprint}, 0, 0},
      {"zoom with lasting lines, none", {kRays, 3, "yuv420p", ""}, true, 0, {}, 0, 0},
      {"part", {gradients, 3, "yuv420p", "between(t,1,2.2)"}, false, 0, {kFootprint}, 1.0, 2.24},
      // Stored 320 x 240, shown as 240 x 320 with the stored bottom-right logo at the top right.
      {"turned", {gradients, 3, "yuv420p", ""}, false, 90, {{kLogoY, kW - kLogoX - kLogoW, kLogoH, kLogoW}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir sub(std::string("detect-") + c.name);
    ASSERT_TRUE(MakeClips(sub, c.clip));
    std::string file = sub.file(c.useClean ? "clean.mp4" : "marked.mp4");
    if (c.rotate) {
      ASSERT_TRUE(testsupport::MakeRotatedCopy(file, sub.file("turned.mp4"), c.rotate));
      file = sub.file("turned.mp4");
    }
    const auto r = testsupport::Run({testsupport::CliPath(), "detect", file}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::vector<Found> marks = ParseMarks(r.out);
    ASSERT_EQ(marks.size(), c.want.size()) << r.out;
    for (size_t k = 0; k < marks.size(); ++k) {
      EXPECT_GE(IoU(marks[k], c.want[k]), 0.7) << r.out;
      EXPECT_EQ(marks[k].hasSpan, c.endS > 0) << r.out;
      if (c.endS > 0) {
        // To the frame (25 per second): the first frame showing it, the first one after.
        EXPECT_NEAR(marks[k].start, c.startS, 0.001) << r.out;
        EXPECT_NEAR(marks[k].end, c.endS, 0.001) << r.out;
      }
    }
  }
}

// Without rectangles --deblend uses what detect finds: a logo shown part of the time is given back
// there and the other frames are left as they were; a video without one is refused, nothing written.
TEST(VideoDetect, DeblendWithoutRectanglesUsesTheFoundLogoOrSaysThereIsNone) {
  ScratchDir dir("detect-deblend");
  ASSERT_TRUE(MakeClips(dir, {MovingGradients(3), 3, "yuv420p", "between(t,1,2.2)"}));
  const auto clean = Lumas(dir.file("clean.mp4"));
  const auto marked = Lumas(dir.file("marked.mp4"));
  const auto r = Remove(dir.file("marked.mp4"), dir.file("out"), {"--deblend"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto out = Lumas(OnlyOutput(dir.file("out")));
  ASSERT_EQ(out.size(), clean.size());
  EXPECT_GT(Psnr(MeanSquare(out, clean, kFootprint, true, 25, 56)), 40);  // 1.0 s to 2.2 s
  // Before and after: as they were (the logo absent there, so also the clean picture).
  EXPECT_GT(Psnr(MeanSquare(out, marked, kFootprint, true, 0, 25)), 42);
  EXPECT_GT(Psnr(MeanSquare(out, marked, kFootprint, true, 56)), 42);

  // The same as a broadcast recording: a transport stream whose clock starts at 600 s, its one
  // group of pictures holding the whole logo span (a seek there lands on any packet).
  ASSERT_TRUE(Ffmpeg({"-i", dir.file("marked.mp4"), "-c", "copy", "-output_ts_offset", "600", "-f", "mpegts",
                      dir.file("marked.ts")}));
  const auto ts = Remove(dir.file("marked.ts"), dir.file("ts"), {"--deblend"});
  ASSERT_EQ(ts.exitCode, 0) << ts.out << ts.err;
  EXPECT_NE(ts.out.find("1.00-2.24"), std::string::npos) << ts.out;
  const auto fromTs = Lumas(OnlyOutput(dir.file("ts")));
  ASSERT_EQ(fromTs.size(), clean.size());
  EXPECT_GT(Psnr(MeanSquare(fromTs, clean, kFootprint, true, 25, 56)), 40);

  const auto none = Remove(dir.file("clean.mp4"), dir.file("none"), {"--deblend"});
  EXPECT_NE(none.exitCode, 0);
  EXPECT_NE((none.out + none.err).find("没有找到水印"), std::string::npos) << none.out << none.err;
  EXPECT_EQ(OnlyOutput(dir.file("none")), "");

  // A damaged video: an error beside no marks, exit status 1.
  {
    std::ofstream damaged(dir.file("damaged.mp4"), std::ios::binary);
    damaged << std::string(3000, '\x11');
  }
  const auto bad = testsupport::Run({testsupport::CliPath(), "detect", dir.file("damaged.mp4")}, 60);
  EXPECT_EQ(bad.exitCode, 1) << bad.out << bad.err;
  EXPECT_NE(bad.out.find("\"error\""), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("\"marks\":[]"), std::string::npos) << bad.out;
}
