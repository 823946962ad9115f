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

bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv, 120).exitCode == 0;
}

}  // namespace

TEST(CliMessages, EachFailureSaysWhatWentWrong) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("cli-messages");
  const fs::path d = dir.path();
  auto at = [&](const std::string& name) { return (d / name).string(); };
  const std::string clip = "testsrc=size=64x48:rate=10";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=d=1", at("audio only.mp3")}));
  {
    std::ofstream(at("s.srt")) << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
  }
  ASSERT_TRUE(Ffmpeg({"-i", at("s.srt"), at("subtitles only.mkv")}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", clip, "-t", "1", "-vf", "scale=1:1", "-c:v", "ffv1", at("one pixel.mkv")}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", clip, "-t", "1", "-c:v", "ffv1", at("clip.mkv")}));
  fs::create_directories(d / "folder.mp4");
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), at("photo.jpg")));
  ASSERT_TRUE(wmtest::WriteBytes(at("huge.png"),
                                 wmtest::PatchPngSize(wmtest::EncodeImage(wmtest::Gradient(64, 48), "png"), 60000, 60000)));
  // A file named Kelvora where the default output folder would be made.
  fs::create_directories(d / "blocked");
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), (d / "blocked" / "photo.jpg").string()));
  ASSERT_TRUE(fs::copy_file(at("clip.mkv"), d / "blocked" / "clip.mkv"));
  ASSERT_TRUE(wmtest::WriteBytes((d / "blocked" / "Kelvora").string(), "a file"));
  const std::string design = at("design.json");
  std::ofstream(design) << R"({"watermarks": [{"type": "text", "text": "x", "x": 1, "y": 1, "width": 40, "height": 20}]})";
  const std::string out = at("out");

  struct Case {
    std::string what;
    std::vector<std::string> args;  // after kelvora-cli
    int exitCode;
    std::string says;     // in the FAILED line (exit 1) or on stderr (exit 2)
    std::string notSays;  // what it said before
  };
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {testsupport::CliPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = testsupport::Run(argv, 120);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::string said = c.exitCode == 2 ? r.err : r.out;
    if (c.exitCode == 2) EXPECT_TRUE(r.out.empty()) << r.out;
    if (c.exitCode == 1) EXPECT_EQ(r.out.rfind("FAILED\t", 0), 0u) << r.out;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(said.find(c.notSays), std::string::npos) << said;
  }
  // Nothing was written next to the sources: the default folder is never used for '' or a refusal.
  EXPECT_FALSE(fs::exists(d / "Kelvora"));
  EXPECT_TRUE(fs::is_regular_file(d / "blocked" / "Kelvora"));
}
