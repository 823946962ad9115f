// What kelvora-cli says when a photo, video or argument cannot be used: one table, each row the
// message that must be there and the misleading one that was there before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wm_test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs the command-line tool on inputs it must refuse or fail on and checks that each message
// gives the real cause. One test builds a scratch folder of awkward files, then starts the tool
// once per table row and compares the exit code, a phrase that must appear and one that must not.
// The table embeds paths, so the files are made first; rows share output folders, and the checks
// after the loop read what the rows left there. Ffmpeg puts its quiet, overwrite-without-asking
// options before the caller's arguments and reduces the run to whether it exited with 0.
bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv, 120).exitCode == 0;
}

}  // namespace

// Set-up steps use ASSERT because a missing input would make rows fail for the wrong reason; row
// checks use EXPECT so one bad message does not hide the others.
TEST(CliMessages, EachFailureSaysWhatWentWrong) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("cli-messages");
  const fs::path d = dir.path();
  auto at = [&](const std::string& name) { return (d / name).string(); };
  // The generated picture has no end of its own, so each use needs -t 1. That gives ten frames and
  // the length of 1 second that the out-of-range messages quote.
  const std::string clip = "testsrc=size=64x48:rate=10";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=d=1", at("audio only.mp3")}));
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // ffmpeg reads it.
    std::ofstream(at("s.srt")) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
  }
  ASSERT_TRUE(Ffmpeg({"-i", at("s.srt"), at("subtitles only.mkv")}));
  // This is a real video stream whose frames are a single pixel, so the refusal has to come from
  // the size and not from the format.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", clip, "-t", "1", "-vf", "scale=1:1", "-c:v", "ffv1", at("one pixel.mkv")}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", clip, "-t", "1", "-c:v", "ffv1", at("clip.mkv")}));
  // A directory with a video's extension; it serves as the input, a later merge input and the
  // title picture.
  fs::create_directories(d / "folder.mp4");
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), at("photo.jpg")));
  // The picture encoded here is 64 x 48 and only the patched size says 60000 x 60000, so the
  // expected message has to quote the claimed size.
  ASSERT_TRUE(wmtest::WriteBytes(at("huge.png"),
                                 wmtest::PatchPngSize(wmtest::EncodeImage(wmtest::Gradient(64, 48), "png"), 60000, 60000)));
  // A file named Kelvora where the default output folder would be made.
  fs::create_directories(d / "blocked");
  // These rows pass no --output-dir, so the output folder would be made beside the source. They
  // need their own copies in a folder where that name is taken.
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), (d / "blocked" / "photo.jpg").string()));
  ASSERT_TRUE(fs::copy_file(at("clip.mkv"), d / "blocked" / "clip.mkv"));
  ASSERT_TRUE(wmtest::WriteBytes((d / "blocked" / "Kelvora").string(), "a file"));
  const std::string design = at("design.json");
  std::ofstream(design) << R"({"watermarks": [{"type": "text", "text": "x", "x": 1, "y": 1, "width": 40, "height": 20}]})";
  const std::string out = at("out");
  // The file exists and is not empty but holds no container, which separates invalid data from a
  // missing file.
  ASSERT_TRUE(wmtest::WriteBytes(at("damaged.mkv"), QByteArray(3000, 'j')));
  // Only the segment rows write here, which lets the check after the loop count the files.
  fs::create_directories(d / "segs");
  // A data folder that cannot be made: its parent is a file.
  const std::string noDataFolder = "KELVORA_DATA_DIR=" + (d / "photo.jpg" / "Kelvora").string();
  // A file size limit stands in for a full disk (the write fails the same way, with another errno).
  const std::vector<std::string> fullDisk = {"bash", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$@\"", "bash"};
  // Qt warns about this on stderr wherever a command asks for its runtime folder.
  unsetenv("XDG_RUNTIME_DIR");

  // One run of the tool and what it must and must not say.
  struct Case {
    std::string what;
    std::vector<std::string> args;  // after kelvora-cli
    int exitCode;
    std::string says;     // in the FAILED line (exit 1), on stderr (exit 2, or an engine command)
    // Must not be empty: an empty string is found at position 0 of any text, so the row would
    // fail.
    std::string notSays;  // what it said before
    // It also covers a success that warns: the segment row with one good range exits with 0 and
    // still has its message on stderr.
    bool engine = false;  // an engine command: a failure is said on stderr, not in a result line
    // Words placed before the tool's path. The limit prefix ends with an extra "bash" that the
    // shell takes as $0, so "$@" starts at the tool itself.
    std::vector<std::string> prefix = {};  // runs the tool under these (a limit, an environment)
  };
  // Engine rows with a faulty second file forbid the path of clip.mkv followed by a colon, because
  // clip.mkv is the good input and must not be blamed. Each merge, title and cut row names its own
  // output file, so no row meets another's result.
  const std::vector<Case> cases = {
      {"folder named like a video", {"video-remove", "--rect", "1,1,5,5", "--output-dir", out, at("folder.mp4")}, 1,
       "是一个文件夹", "文件不存在"},
      {"audio only", {"video-add", "--design", design, "--output-dir", out, at("audio only.mp3")}, 1,
       "没有视频流（只有音频）", "无法识别该文件格式"},
      {"subtitles only", {"video-remove", "--rect", "1,1,5,5", "--output-dir", out, at("subtitles only.mkv")}, 1,
       "没有视频流（只有字幕）", "无法识别该文件格式"},
      {"1 x 1 video, add", {"video-add", "--design", design, "--output-dir", out, at("one pixel.mkv")}, 1,
       "视频画面太小（1 x 1）", "发生未知错误"},
      {"1 x 1 video, remove", {"video-remove", "--rect", "0,0,1,1", "--output-dir", out, at("one pixel.mkv")}, 1,
       "视频画面太小（1 x 1）", "发生未知错误"},
      {"a photo to video-remove", {"video-remove", "--rect", "1,1,5,5", "--output-dir", out, at("photo.jpg")}, 1,
       "不是视频文件", "无效参数"},
      {"X out of range, video", {"video-remove", "--rect", "2147483647,0,5,5", at("clip.mkv")}, 2, "X 和 Y", "W 和 H"},
      {"X out of range, photo", {"photo-remove", "--rect", "2147483647,0,5,5", at("photo.jpg")}, 2, "X 和 Y", "W 和 H"},
      {"photo too large, add", {"photo-add", "--design", design, "--output-dir", out, at("huge.png")}, 1,
       "图片太大：60000 x 60000 像素", "无法识别该文件格式"},
      {"photo too large, remove", {"photo-remove", "--rect", "1,1,5,5", "--output-dir", out, at("huge.png")}, 1,
       "图片太大：60000 x 60000 像素", "无法识别该文件格式"},
      {"file named Kelvora, photo-add", {"photo-add", "--design", design, (d / "blocked" / "photo.jpg").string()}, 1,
       "已有同名文件", "导出路径的文件夹已不存在"},
      {"file named Kelvora, photo-remove", {"photo-remove", "--rect", "1,1,5,5", (d / "blocked" / "photo.jpg").string()},
       1, "已有同名文件", "导出路径的文件夹已不存在"},
      {"file named Kelvora, video-remove", {"video-remove", "--rect", "1,1,5,5", (d / "blocked" / "clip.mkv").string()},
       1, "已有同名文件", "导出路径的文件夹已不存在"},
      {"file named Kelvora, video-add", {"video-add", "--design", design, (d / "blocked" / "clip.mkv").string()}, 1,
       "已有同名文件", "导出路径的文件夹已不存在"},
      {"empty output folder, photo-add", {"photo-add", "--design", design, "--output-dir", "", at("photo.jpg")}, 2,
       "--output-dir must not be empty", "OK"},
      {"empty output folder, photo-remove", {"photo-remove", "--rect", "1,1,5,5", "--output-dir", "", at("photo.jpg")}, 2,
       "--output-dir must not be empty", "OK"},
      {"empty output folder, video-add", {"video-add", "--design", design, "--output-dir", "", at("clip.mkv")}, 2,
       "--output-dir must not be empty", "OK"},
      {"empty output folder, video-remove", {"video-remove", "--rect", "1,1,5,5", "--output-dir", "", at("clip.mkv")}, 2,
       "--output-dir must not be empty", "OK"},
      // A failure names the file at fault, not the first input.
      {"merge, missing later input", {"merge", at("m1.mkv"), at("clip.mkv"), at("missing.mkv")}, 1,
       at("missing.mkv") + ": 未找到对应文件或文件夹", at("clip.mkv") + ":", true},
      {"merge, damaged later input", {"merge", at("m2.mkv"), at("clip.mkv"), at("damaged.mkv")}, 1,
       at("damaged.mkv") + ": 检测到无效数据输入", at("clip.mkv") + ":", true},
      {"merge, folder as later input", {"merge", at("m3.mkv"), at("clip.mkv"), at("folder.mp4")}, 1,
       at("folder.mp4") + ": 是一个文件夹", at("clip.mkv") + ":", true},
      {"title, folder as picture", {"title", at("clip.mkv"), at("t1.mkv"), "--picture", at("folder.mp4"), "--duration", "1"},
       1, at("folder.mp4") + ": 是一个文件夹", at("clip.mkv") + ":", true},
      {"title, damaged picture", {"title", at("clip.mkv"), at("t2.mkv"), "--picture", at("damaged.mkv"), "--duration", "1"},
       1, at("damaged.mkv") + ": 检测到无效数据输入", at("clip.mkv") + ":", true},
      {"title, missing picture", {"title", at("clip.mkv"), at("t3.mkv"), "--picture", at("none.png"), "--duration", "1"},
       1, at("none.png") + ": 未找到对应文件或文件夹", at("clip.mkv") + ":", true},
      {"convert into a missing folder", {"convert", at("clip.mkv"), at("no folder/c.mkv")}, 1,
       at("no folder/c.mkv") + ": 输出文件夹不存在", at("clip.mkv") + ":", true},
      {"cut starting past the end", {"cut", at("clip.mkv"), at("c1.mkv"), "--start", "10"}, 1,
       at("clip.mkv") + ": 开始时间 10 秒不在视频内（视频长 1 秒）", "无效数据", true},
      {"segment, one range past the end", {"segment", at("clip.mkv"), "--range", "0-0.5", "--range", "5-6", "--output-dir",
       at("segs")}, 0, at("clip.mkv") + ": 片段 5-6 秒不在视频内（视频长 1 秒），未写出", "无效数据", true},
      {"segment, every range past the end", {"segment", at("clip.mkv"), "--range", "5-6", "--output-dir", at("segs")}, 1,
       at("clip.mkv") + ": 片段 5-6 秒不在视频内（视频长 1 秒）", "无效数据", true},
      {"title lasting 0", {"title", at("clip.mkv"), at("t4.mkv"), "--picture", at("photo.jpg"), "--duration", "0"}, 2,
       "--duration must be longer than 0", "usage:"},
      {"photo into a full disk", {"photo-remove", "--rect", "1,1,5,5", "--output-dir", out, at("photo.jpg")}, 1,
       "无法写入输出文件", "Unknown error", false, fullDisk},
      {"data folder that cannot be made, video-add", {"video-add", "--design", design, "--output-dir", out, at("clip.mkv")},
       1, "无法写入水印图片到 " + (d / "photo.jpg" / "Kelvora").string(), "OK", false, {"env", noDataFolder}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The order is prefix, tool, arguments; with an empty prefix the tool is the program started.
    std::vector<std::string> argv = c.prefix;
    argv.push_back(testsupport::CliPath());
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = testsupport::Run(argv, 120);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // The audio-only row exits with 1 and is no engine command, so stdout is searched; a usage
    // error or an engine row is searched on stderr.
    const std::string said = c.exitCode == 2 || c.engine ? r.err : r.out;
    // A refused command line must leave stdout empty, since scripts read results from there.
    if (c.exitCode == 2) EXPECT_TRUE(r.out.empty()) << r.out;
    // rfind with position 0 can match only at the start, so this tests that the output begins with
    // the FAILED field.
    if (c.exitCode == 1 && !c.engine) EXPECT_EQ(r.out.rfind("FAILED\t", 0), 0u) << r.out;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find(c.notSays), std::string::npos) << said;
    // The variable was unset above, so a warning from Qt would show up here in whichever row lets
    // it through.
    EXPECT_EQ(r.err.find("XDG_RUNTIME_DIR"), std::string::npos) << r.err;
  }
  // The range inside the video was written all the same, and is the half second asked for.
  std::vector<fs::path> segments;
  for (const auto& e : fs::directory_iterator(d / "segs")) segments.push_back(e.path());
  // Three ranges were asked for in two rows and only 0-0.5 lies inside the clip. The ASSERT also
  // guards the index below.
  ASSERT_EQ(segments.size(), 1u);
  // csv=p=0 drops the section name, leaving a bare number that stod can parse.
  const auto probed = testsupport::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                        segments[0].string()});
  ASSERT_EQ(probed.exitCode, 0) << probed.err;
  // At 10 frames a second one frame lasts 0.1 s, so the tolerance admits a cut that is one frame
  // off, but not two.
  EXPECT_NEAR(std::stod(probed.out), 0.5, 0.15) << probed.out;
  // Nothing was written next to the sources: the default folder is never used for '' or a refusal.
  EXPECT_FALSE(fs::exists(d / "Kelvora"));
  // The file in the way must still be a file, neither deleted nor replaced by a folder.
  EXPECT_TRUE(fs::is_regular_file(d / "blocked" / "Kelvora"));
}
