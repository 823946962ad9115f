// End-to-end checks of the video commands and tasks on small videos made here; outputs are
// decoded with ffmpeg and compared by their pixels, durations read with ffprobe.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/messages.h"
#include "services/file_list.h"
#include "test_support.h"
#include "video/video_task.h"
#include "video/video_wm_jobs.h"
#include "watermark/task_runner.h"

namespace fs = std::filesystem;


namespace {

// Checks removing and adding watermarks at two levels: through the command line tool as a child
// process, and through VideoTask objects run inside the test. Command tests make a clip, run the
// tool, find the result by listing the output folder, then decode it and compare mean colours of
// chosen areas with the known background. Task tests use TaskFixture, whose recording sink stands
// where the window would receive progress and finish messages. Frames cuts raw bytes by the two
// sizes here, so they must stay equal to the 320x240 written in the ffmpeg sources.
constexpr int kW = 320, kH = 240;

// A flat blue-grey video with a white box at (100, 80, 60 x 40), optionally with a tone.
void MakeBoxVideo(const std::string& path, double seconds = 3) {
  const auto r = testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                      "color=c=0x3060a0:s=320x240:r=25:d=" + std::to_string(seconds) +
                          ",drawbox=x=100:y=80:w=60:h=40:color=white:t=fill",
                      "-f", "lavfi", "-i", "sine=d=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path});
  // This leaves only the helper. The calling test goes on, and fails later for want of its input.
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

double Duration(const std::string& path) {
  // csv=p=0 prints the bare number, which atof can read directly. A failed probe gives -1, outside
  // the tolerance of each caller.
  const auto r = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
  return r.exitCode == 0 ? std::atof(r.out.c_str()) : -1;
}

// Every frame as RGB24.
std::vector<QImage> Frames(const std::string& path) {
  const auto r = testsupport::Run({"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  std::vector<QImage> frames;
  const size_t size = static_cast<size_t>(kW) * kH * 3;
  // A frame takes 320 * 240 * 3 = 230400 bytes, and an incomplete one at the end is dropped. A
  // video of another size would be cut in the wrong places without an error.
  for (size_t off = 0; off + size <= r.out.size(); off += size) {
    QImage img(reinterpret_cast<const uchar*>(r.out.data() + off), kW, kH, kW * 3, QImage::Format_RGB888);
    // The QImage above only wraps the buffer of r, which is gone once this function returns.
    // copy() gives each frame pixels of its own.
    frames.push_back(img.copy());
  }
  return frames;
}

QColor Mean(const QImage& img, QRect area) {
  double r = 0, g = 0, b = 0;
  int n = 0;
  // QRect's bottom() and right() are the last row and column inside, hence <=. The area must not
  // be empty and must lie within the image, since n divides the sums.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      r += qRed(p);
      g += qGreen(p);
      b += qBlue(p);
      ++n;
    }
  return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

int Distance(QColor a, QColor b) {
  // The largest difference of any one channel, not a sum: (48, 96, 160) against (50, 90, 161)
  // gives 6.
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

std::vector<std::string> OutputsIn(const fs::path& folder) {
  std::vector<std::string> out;
  if (fs::is_directory(folder))
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().string());
  return out;
}

// The same colour as 0x3060a0 in the ffmpeg sources. Comparisons need a tolerance because the YUV
// conversion and the encoding shift values slightly.
const QColor kBackground(0x30, 0x60, 0xa0);

}  // namespace

TEST(VideoRemove, BoxIsRubbedOutAndTheRestStays) {
  testsupport::ScratchDir dir("vremove");
  const std::string in = dir.file("box.mp4");
  MakeBoxVideo(in);
  const auto r = testsupport::Run({testsupport::CliPath(), "video-remove", "--rect", "100,80,60,40", in});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // rfind with position 0 tests for a prefix: the result line must be the first thing printed.
  ASSERT_EQ(r.out.rfind("OK\t" + in + "\t", 0), 0u) << r.out;
  // No output folder was passed, so the result is expected in the folder Kelvora beside the input.
  const auto outputs = OutputsIn(dir.path() / "Kelvora");
  ASSERT_EQ(outputs.size(), 1u);
  const auto frames = Frames(outputs[0]);
  ASSERT_GT(frames.size(), 50u);
  for (size_t i = 0; i < frames.size(); i += 10) {
    // Measures 5 pixels inside the former box. The rebuilt area may differ from the background by
    // 12; the two untouched areas below only by 4.
    EXPECT_LE(Distance(Mean(frames[i], QRect(105, 85, 50, 30)), kBackground), 12) << "frame " << i;
    EXPECT_LE(Distance(Mean(frames[i], QRect(0, 0, 80, 60)), kBackground), 4);
    EXPECT_LE(Distance(Mean(frames[i], QRect(200, 150, 100, 80)), kBackground), 4);
  }
  EXPECT_NEAR(Duration(outputs[0]), 3.0, 0.15);
}

TEST(VideoRemove, EdgeAndEmptyRectanglesAndARange) {
  testsupport::ScratchDir dir("vremove2");
  const std::string in = dir.file("clip.mp4");
  MakeBoxVideo(in, 6);
  // Touching the left and right edges: kept inside the frame, the export still works.
  auto r = testsupport::Run({testsupport::CliPath(), "video-remove", "--rect", "0,10,320,20", "--output-dir", dir.file("edge"), in});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // A rectangle away from the box, range 2 s to 5 s.
  r = testsupport::Run({testsupport::CliPath(), "video-remove", "--rect", "250,180,20,20", "--start", "00:00:02", "--end", "00:00:05",
           "--output-dir", dir.file("plain"), in});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto outputs = OutputsIn(dir.path() / "plain");
  ASSERT_EQ(outputs.size(), 1u);
  // From 2 s to 5 s of the 6 s clip.
  EXPECT_NEAR(Duration(outputs[0]), 3.0, 0.15);
  const auto frames = Frames(outputs[0]);
  ASSERT_FALSE(frames.empty());
  // The first frame shows second 2 of the source. White has red near 255 and the background 48, so
  // 230 tells them apart clearly.
  EXPECT_GT(Mean(frames[0], QRect(110, 90, 40, 20)).red(), 230);  // the box is still there
}

TEST(VideoRemove, RectanglesFollowThePhotoRules) {
  testsupport::ScratchDir dir("vrect");
  const std::string in = dir.file("box.mp4");
  MakeBoxVideo(in, 1);
  struct Case {
    std::string rect;
    int exitCode;  // 2: refused before any work; 1: this video fails; 0: done
  };
  // The refused rows have a zero or negative size, a missing number, or an edge past the int
  // range, such as 5 + 2147483647. 400,10,10,10 and -20,-20,10,10 are well formed but lie wholly
  // outside the 320 x 240 picture, so only the video fails. -5,-5,170,130 reaches to 165,125 and
  // covers the box, which ends at 160,120.
  const std::vector<Case> cases = {
      {"0,0,0,0", 2},     {"10,10,0,30", 2},  {"5,5,1,2147483647", 2}, {"5,5,-1,3", 2}, {"2147483647,0,5,5", 2},
      {"1,2,3", 2},       {"400,10,10,10", 1}, {"-20,-20,10,10", 1},   {"-5,-5,170,130", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect);
    // The rectangle is part of the folder name, so cases do not mix, and the last one can be
    // looked up by name after the loop.
    const std::string out = dir.file("out " + c.rect);
    const auto r = testsupport::Run({testsupport::CliPath(), "video-remove", "--rect", c.rect, "--output-dir", out, in});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // A refused option is reported on stderr with nothing on stdout. A failing video gets its
    // result line on stdout instead.
    if (c.exitCode == 2) {
      EXPECT_NE(r.err.find("--rect '" + c.rect + "'"), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
    } else if (c.exitCode == 1) {
      EXPECT_EQ(r.out.rfind("FAILED\t" + in + "\t", 0), 0u) << r.out;
      EXPECT_NE(r.out.find(c.rect), std::string::npos) << r.out;
    }
    EXPECT_EQ(OutputsIn(out).size(), c.exitCode == 0 ? 1u : 0u);
  }
  // Reaching past the top-left corner: the part inside is used, and the box in it rubbed out.
  const auto outputs = OutputsIn(dir.path() / "out -5,-5,170,130");
  ASSERT_EQ(outputs.size(), 1u);
  const auto frames = Frames(outputs[0]);
  ASSERT_FALSE(frames.empty());
  EXPECT_LE(Distance(Mean(frames[0], QRect(105, 85, 50, 30)), kBackground), 12);
}

TEST(VideoCommands, AnEndOfZeroMeansToTheEndForBothCommands) {
  testsupport::ScratchDir dir("vend");
  const std::string in = dir.file("in.mp4");
  MakeBoxVideo(in, 3);
  QImage logo(32, 16, QImage::Format_ARGB32);
  logo.fill(QColor(255, 0, 0));
  ASSERT_TRUE(logo.save(QString::fromStdString(dir.file("logo.png"))));
  std::ofstream(dir.file("design.json")) << R"({"watermarks": [{"type": "picture", "path": "logo.png",
      "width": 32, "height": 16, "placement": "grid", "cell": 0}]})";
  struct Case {
    const char* command;
    std::vector<std::string> args;
  } cases[] = {
      {"video-remove", {"--rect", "100,80,60,40"}},
      {"video-add", {"--design", dir.file("design.json")}},
  };
  for (const auto& c : cases) {
    const std::string out = dir.file(std::string("out-") + c.command);
    // The order is command, its own options, the range, the output folder and the input last.
    std::vector<std::string> argv = {testsupport::CliPath(), c.command};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    for (const std::string& a : {std::string("--start"), std::string("00:00:01"), std::string("--end"),
                                 std::string("00:00:00"), std::string("--output-dir"), out, in})
      argv.push_back(a);
    const auto r = testsupport::Run(argv);
    ASSERT_EQ(r.exitCode, 0) << c.command << r.out << r.err;
    const auto outputs = OutputsIn(out);
    ASSERT_EQ(outputs.size(), 1u) << c.command;
    EXPECT_NEAR(Duration(outputs[0]), 2.0, 0.3) << c.command;  // from 1 s to the end of 3 s
  }
}

TEST(VideoCommands, AStartPastTheEndSaysSoAndGivesTheDuration) {
  testsupport::ScratchDir dir("vstart");
  const std::string in = dir.file("in.mp4");
  MakeBoxVideo(in, 3);
  std::ofstream(dir.file("design.json")) << R"({"watermarks": [{"type": "text", "text": "K"}]})";
  const std::vector<std::string> commandArgs[] = {{"video-remove", "--rect", "100,80,60,40"},
                                                  {"video-add", "--design", dir.file("design.json")}};
  for (const auto& c : commandArgs) {
    std::vector<std::string> argv = {testsupport::CliPath()};
    argv.insert(argv.end(), c.begin(), c.end());
    for (const std::string& a : {std::string("--start"), std::string("00:00:05"), std::string("--output-dir"),
                                 dir.file("out"), in})
      argv.push_back(a);
    const auto r = testsupport::Run(argv);
    // Exit code 1 and not 2: the options are well formed, and the start is wrong only for this 3
    // second file.
    EXPECT_EQ(r.exitCode, 1) << c[0] << r.out << r.err;
    EXPECT_NE(r.out.find("FAILED\t" + in + "\t开始时间超出视频时长（时长 00:00:03）"), std::string::npos) << c[0] << r.out;
    // Both commands write to the same folder, so it has to be empty after each of them.
    EXPECT_TRUE(OutputsIn(dir.path() / "out").empty()) << c[0];
  }
}

TEST(VideoRemove, DamagedOrMissingInputsFailWithoutLeavingFiles) {
  testsupport::ScratchDir dir("vbad");
  std::ofstream(dir.file("broken.mp4")) << std::string(5000, 'x');
  // Both files go in one run. Each must get its own FAILED line, so the first failure may not end
  // the batch.
  const auto r = testsupport::Run({testsupport::CliPath(), "video-remove", "--rect", "1,1,10,10", dir.file("broken.mp4"),
                      dir.file("missing.mkv")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("FAILED\t" + dir.file("broken.mp4")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED\t" + dir.file("missing.mkv")), std::string::npos) << r.out;
  EXPECT_TRUE(OutputsIn(dir.path() / "Kelvora").empty());
  EXPECT_EQ(testsupport::Run({testsupport::CliPath(), "video-remove", dir.file("broken.mp4")}).exitCode, 2);  // no --rect
}

TEST(VideoAdd, PictureInTheBottomRightCellOfEveryFrame) {
  testsupport::ScratchDir dir("vadd");
  // The overlay picture goes through a data folder whose name holds every awkward character.
  const std::string data = dir.file("dátá o'brien [x];y,z:w\\q");
  const std::string in = dir.file("plain.mp4");
  ASSERT_EQ(testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3060a0:s=320x240:r=25:d=2", "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", in})
                .exitCode,
            0);
  QImage logo(64, 32, QImage::Format_ARGB32);
  logo.fill(QColor(255, 0, 0));
  ASSERT_TRUE(logo.save(QString::fromStdString(dir.file("logo.png"))));
  std::ofstream(dir.file("design.json")) << R"({"watermarks": [{"type": "picture", "path": "logo.png",
      "width": 64, "height": 32, "placement": "grid", "cell": 8, "opacity": 100}]})";

  // env sets the data folder for the child process alone; the test's own environment stays as it
  // is.
  const auto r = testsupport::Run({"env", "KELVORA_DATA_DIR=" + data, testsupport::CliPath(), "video-add", "--design",
                      dir.file("design.json"), "--output-dir", dir.file("out"), in});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto outputs = OutputsIn(dir.path() / "out");
  ASSERT_EQ(outputs.size(), 1u);
  const auto frames = Frames(outputs[0]);
  // Two seconds at 25 fps are 50 frames; the margin allows for a few missing at the end.
  ASSERT_GT(frames.size(), 40u);
  // Cell 8 of a 320 x 240 frame with a 64 x 32 box: (320 - 64 - 3, 240 - 32 - 2) = (253, 206).
  const QRect logoBox(253, 206, 64, 32);
  for (size_t i = 0; i < frames.size(); ++i) {
    // Four pixels are left out on each side, because scaled chroma and compression blur the logo's
    // edge into the background.
    const QColor inside = Mean(frames[i], logoBox.adjusted(4, 4, -4, -4));
    // The logo is pure red, while the background has red 48 and blue 160. Checking red and blue
    // together shows that the logo covers the area opaquely.
    ASSERT_GT(inside.red(), 200) << "frame " << i;
    ASSERT_LT(inside.blue(), 80) << "frame " << i;
    // This area ends at column 239 and row 189, clear of the logo that starts at 253, 206.
    ASSERT_LE(Distance(Mean(frames[i], QRect(0, 0, 240, 190)), kBackground), 4) << "frame " << i;
  }
  EXPECT_TRUE(OutputsIn(fs::path(data) / "tqrx").empty());  // overlays are not left behind
}

// video-add starts Qt's GUI module (fonts) only for designs with text: the text must still reach
// every frame, as the picture of the test above does without the module.
TEST(VideoAdd, TextOfADesignIsDrawnOnEveryFrame) {
  testsupport::ScratchDir dir("vaddtext");
  const std::string in = dir.file("plain.mp4");
  ASSERT_EQ(testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x3060a0:s=320x240:r=25:d=1", "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", in})
                .exitCode,
            0);
  // The reference size equals the frame size, so the box of the text is expected at the same
  // pixels in the video.
  std::ofstream(dir.file("design.json")) << R"({"reference": {"width": 320, "height": 240},
      "watermarks": [{"type": "text", "text": "WWWW", "font": {"height": -40, "weight": 700, "color": "#FFFFFF"},
      "x": 20, "y": 20, "width": 200, "height": 60, "opacity": 100}]})";
  const auto r = testsupport::Run({testsupport::CliPath(), "video-add", "--design", dir.file("design.json"),
                                   "--output-dir", dir.file("out"), in});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto outputs = OutputsIn(dir.path() / "out");
  ASSERT_EQ(outputs.size(), 1u);
  const auto frames = Frames(outputs[0]);
  ASSERT_GT(frames.size(), 20u);
  for (size_t i = 0; i < frames.size(); ++i) {
    // White strokes in the box (the blue background has no pixel near white); below it nothing changes.
    int white = 0;
    for (int y = 20; y < 80; ++y)
      for (int x = 20; x < 220; ++x) {
        const QColor c = frames[i].pixelColor(x, y);
        // Adds 1 for a near white pixel. The background fails on red and green, so only strokes
        // count.
        white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
      }
    // The box holds 200 * 60 = 12000 pixels. More than 400 white ones show that strokes were
    // drawn, without depending on the exact shape of the font.
    ASSERT_GT(white, 400) << "frame " << i;
    ASSERT_LE(Distance(Mean(frames[i], QRect(0, 120, 320, 120)), kBackground), 4) << "frame " << i;
  }
}

namespace {

// Runs tasks without a window. Tasks receive a plain pointer to sink, and the default handler
// captures this, so a fixture must stay in place and outlive the tasks it made.
struct TaskFixture {
  TaskFixture() {
    sink.SetHandler([this](const platform::RecordingSink::Record& r) -> platform::LResult {
      if (r.msg == platform::kMsgTaskFinished) {
        // The finish message carries a plain FileItem pointer in wParam and the result in lParam.
        // The pointer is valid here because items still holds the record.
        auto* item = reinterpret_cast<shell::FileItem*>(r.wParam);
        finishedPath = item->path;
        finishedResult = r.lParam;
        if (onFinished) onFinished();
      }
      return 0;
    });
  }
  std::shared_ptr<video::VideoTask> Make(const std::string& in, const std::string& out) {
    auto item = shell::FileItem::Make(QString::fromStdString(in), 1);
    item->width = kW;
    item->height = kH;
    item->outputPath = QString::fromStdString(out);
    auto job = std::make_unique<video::VideoDeleteWMJob>();
    // Exactly the white box that MakeBoxVideo draws.
    job->regions = {{100, 80, 60, 40}};
    job->inputPath = in;
    job->outputPath = out;
    // The largest possible end stands for no end limit, so the whole clip is exported.
    job->endUs = INT64_MAX;
    job->fileItem = item;
    // Keeps the record reachable for the tests, which read its state and recognise messages by its
    // address. The index follows the order of the Make calls.
    items.push_back(item);
    return std::make_shared<video::VideoTask>(std::move(job), &sink);
  }
  platform::RecordingSink sink;
  std::vector<shell::FileItemPtr> items;
  QString finishedPath;
  // A value that the tests do not expect from a task (those are 1, 0 and -1), so a finish message
  // that did not arrive is noticed.
  platform::LParam finishedResult = 99;
  std::function<void()> onFinished;
};

}  // namespace

TEST(VideoTask, ProgressFinishAndStops) {
  testsupport::ScratchDir dir("vtask");
  const std::string in = dir.file("in.mp4");
  MakeBoxVideo(in, 2);

  {  // A full run: progress never repeats a percentage, ends with 1.
    TaskFixture f;
    auto task = f.Make(in, dir.file("done.mp4"));
    EXPECT_TRUE(task->Run());
    EXPECT_EQ(f.finishedResult, 1);
    const auto progress = f.sink.Records(platform::kMsgTaskProgress);
    // Percentages from 0 to 100 are 101 values at most.
    EXPECT_LE(progress.size(), 101u);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_NE(progress[i].lParam, progress[i - 1].lParam);
    EXPECT_TRUE(fs::exists(dir.file("done.mp4")));
    EXPECT_EQ(f.items[0]->state, static_cast<int>(shell::FileState::Finished));
  }
  {  // Stopping a queued task: one 22572 with -1 and the record itself.
    TaskFixture f;
    watermark::TaskRunner runner;
    // With a single worker the second task has to wait behind the first, which keeps it queued
    // when it is stopped.
    runner.SetMaxWorkers(1);
    auto first = f.Make(in, dir.file("first.mp4"));
    // This input does not exist. A task stopped in the queue has no need to open it, and must
    // report -1 all the same.
    auto queued = f.Make(in + "x", dir.file("never.mp4"));
    runner.AddTask("a", first);
    runner.AddTask("b", queued);
    runner.StopTask("b");
    runner.StopAll(true);
    const auto finished = f.sink.Records(platform::kMsgTaskFinished);
    bool sawQueued = false;
    for (const auto& r : finished)
      if (reinterpret_cast<shell::FileItem*>(r.wParam) == f.items[1].get()) {
        EXPECT_EQ(r.lParam, -1);
        sawQueued = true;
      }
    EXPECT_TRUE(sawQueued);
    EXPECT_FALSE(fs::exists(dir.file("never.mp4")));
  }
  {  // The file removed from the list during its export: -1, nothing left behind.
    TaskFixture f;
    auto task = f.Make(in, dir.file("removed.mp4"));
    auto item = f.items[0];
    // Replaces the fixture's own handler, so this one has to store the result itself.
    f.sink.SetHandler([&](const platform::RecordingSink::Record& r) -> platform::LResult {
      // The task and the test share this item. Changing its state from inside a progress message
      // imitates the user removing the file in the middle of the export.
      if (r.msg == platform::kMsgTaskProgress) item->state = static_cast<int>(shell::FileState::Stopped);
      if (r.msg == platform::kMsgTaskFinished) f.finishedResult = r.lParam;
      return 0;
    });
    EXPECT_FALSE(task->Run());
    EXPECT_EQ(f.finishedResult, -1);
  }
  {  // Stopped while running: reported 0 and no partial output stays.
    TaskFixture f;
    auto task = f.Make(in, dir.file("stopped.mp4"));
    f.sink.SetHandler([&](const platform::RecordingSink::Record& r) -> platform::LResult {
      // Stops the task from within its own progress message, so the export has certainly begun and
      // is not yet reported as finished.
      if (r.msg == platform::kMsgTaskProgress) task->Stop();
      if (r.msg == platform::kMsgTaskFinished) f.finishedResult = r.lParam;
      return 0;
    });
    // Run returns true here although the task was stopped, and false when the file was removed.
    // The message tells the cases apart as well: 0 here, -1 there.
    EXPECT_TRUE(task->Run());
    EXPECT_EQ(f.finishedResult, 0);
    EXPECT_FALSE(fs::exists(dir.file("stopped.mp4")));
  }
}
