// kelvora-cli probe and cut as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "engine_fixtures.h"

namespace {

using namespace enginetest;
using testsupport::CliPath;

using testsupport::ScratchDir;

class EngineCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir("engine-cli");
    ASSERT_TRUE(MakeClip(dir->file("in.mp4"), 3, "160x120", 25,
                         {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac"}));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static ScratchDir* dir;
};
ScratchDir* EngineCli::dir = nullptr;

TEST_F(EngineCli, UsageErrorsExitWithTwo) {
  const std::string in = dir->file("in.mp4");
  const std::vector<std::vector<std::string>> cases = {
      {"cut"},
      {"cut", in},
      {"cut", in, dir->file("a.mp4"), "--start"},
      {"cut", in, dir->file("a.mp4"), "--start", "1:2:3:4"},
      {"cut", in, dir->file("a.mp4"), "--end", "00:61:00"},
      {"cut", in, dir->file("a.mp4"), "--start", "00:00:02", "--end", "00:00:01"},
      {"cut", in, dir->file("a.mp4"), "--speed", "2"},
      {"cut", in, dir->file("a.mp4"), "extra"},
      {"probe"},
      {"convert", in},
      {"convert", in, dir->file("a.mp4"), "--speed", "0.1"},
      {"convert", in, dir->file("a.mp4"), "--speed", "fast"},
      {"reverse", in},
      {"reverse", in, dir->file("a.mp4"), "--speed", "2"},
      {"merge", dir->file("a.mp4")},
      {"merge", dir->file("a.mp4"), in, "--gap", "1"},
      {"segment", in},
      {"segment", in, "--range", "00:00:02-00:00:01"},
      {"segment", in, "--range", "2"},
      {"title", in, dir->file("a.mp4"), "--duration", "2"},
      {"title", in, dir->file("a.mp4"), "--picture", in},
      {"title", in, dir->file("a.mp4"), "--picture", in, "--duration", "x"},
      {"pad-audio", in},
      {"pad-audio", in, dir->file("a.mp4"), dir->file("b.mp4")},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {CliPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::Run(argv, 60);
    EXPECT_EQ(r.exitCode, 2) << args.size() << " " << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir->file("a.mp4")));
  }
}

TEST_F(EngineCli, CutRangeWithAwkwardPaths) {
  const std::string names[] = {"with space.mp4", "it's \"quoted\".mkv", "colon:name.mov", "水印 视频.mp4",
                               "semi;[bracket],x=1.mp4"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::string in = dir->file("src " + name);
    std::filesystem::copy_file(dir->file("in.mp4"), in, std::filesystem::copy_options::overwrite_existing);
    std::string out = dir->file("out " + name);
    auto r = testsupport::Run({CliPath(), "cut", in, out, "--start", "00:00:01", "--end", "00:00:02"}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");  // no progress bar when stderr is not a terminal
    ProbeResult p = FfProbe(out);
    ASSERT_TRUE(p.ok);
    EXPECT_NEAR(ToDouble(&p.format, "duration"), 1.0, 0.15);
  }
}

TEST_F(EngineCli, CutFailuresExitWithOneAndKeepFiles) {
  // A missing input: the user-facing text and where it failed.
  auto r = testsupport::Run({CliPath(), "cut", dir->file("missing.mp4"), dir->file("m.mp4")}, 60);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("未找到对应文件或文件夹"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MCDeMuxerBase::InitDeMuxer"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir->file("m.mp4")));

  // Outputs that cannot be written.
  for (const std::string& out : {dir->file("no such folder/out.mp4"), dir->file("out.unknownext")}) {
    r = testsupport::Run({CliPath(), "cut", dir->file("in.mp4"), out}, 60);
    EXPECT_EQ(r.exitCode, 1) << out;
    EXPECT_NE(r.err.find("MCMuxerBase::"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }

  // An existing output is never overwritten.
  std::string keep = dir->file("keep.mp4");
  std::ofstream(keep) << "earlier output";
  r = testsupport::Run({CliPath(), "cut", dir->file("in.mp4"), keep}, 60);
  EXPECT_EQ(r.exitCode, 1);
  std::ifstream f(keep);
  std::string content((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(content, "earlier output");

  // A truncated input fails without leaving a half-written output.
  std::string whole;
  {
    std::ifstream src(dir->file("in.mp4"), std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(src), {});
  }
  std::string cut = dir->file("truncated.mp4");
  std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 3);
  r = testsupport::Run({CliPath(), "cut", cut, dir->file("t-out.mp4")}, 60);
  if (r.exitCode != 0) EXPECT_FALSE(std::filesystem::exists(dir->file("t-out.mp4")));
  else EXPECT_TRUE(FfProbe(dir->file("t-out.mp4")).ok);
}

TEST_F(EngineCli, EngineCommandsKeepExistingFilesAndNameTheFailure) {
  const std::string in = dir->file("in.mp4");
  const std::string keep = dir->file("kept.mkv");
  const std::string missing = dir->file("missing.mp4");
  const std::string fresh = dir->file("fresh.mkv");
  struct Case {
    std::vector<std::string> onExisting;  // writes onto keep
    std::vector<std::string> onMissing;   // reads a missing input, writes fresh
  };
  const Case cases[] = {
      {{"convert", in, keep}, {"convert", missing, fresh}},
      {{"reverse", in, keep}, {"reverse", missing, fresh}},
      {{"merge", keep, in, in}, {"merge", fresh, in, missing}},
      {{"title", in, keep, "--picture", in, "--duration", "1"}, {"title", missing, fresh, "--picture", in, "--duration", "1"}},
      {{"pad-audio", in, keep}, {"pad-audio", missing, fresh}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.onExisting[0]);
    std::ofstream(keep) << "earlier output";
    std::vector<std::string> argv = {CliPath()};
    argv.insert(argv.end(), c.onExisting.begin(), c.onExisting.end());
    auto r = testsupport::Run(argv, 120);
    EXPECT_EQ(r.exitCode, 1);
    std::ifstream f(keep);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "earlier output");

    argv = {CliPath()};
    argv.insert(argv.end(), c.onMissing.begin(), c.onMissing.end());
    r = testsupport::Run(argv, 120);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("未找到对应文件或文件夹"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(fresh));
  }
  // Segments: a missing input writes nothing into the folder.
  std::filesystem::create_directory(dir->file("segs"));
  auto r = testsupport::Run({CliPath(), "segment", missing, "--range", "0-1", "--output-dir", dir->file("segs")}, 60);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir->file("segs")));
  // Segments of a real file: the written names on stdout, each a readable file.
  r = testsupport::Run({CliPath(), "segment", in, "--range", "0-1", "--range", "00:00:01-00:00:02.5", "--output-dir",
                        dir->file("segs")}, 120);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_TRUE(FfProbe(line).ok) << line;
  }
  EXPECT_EQ(n, 2);
}

// An input cut short while convert reads it: the job fails, names the input and says why, and
// leaves no output (before, it ended with status 0 and a fifth of the video).
TEST_F(EngineCli, InputCutShortWhileReadFails) {
  ScratchDir work("engine-cli-cut-short");
  const std::string in = work.file("long.mp4");
  ASSERT_TRUE(MakeClip(in, 40, "320x240", 25, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
  std::filesystem::create_directory(work.file("out"));
  const std::string out = work.file("out/o.webm");  // re-encoded: long enough to cut the input meanwhile
  auto job = std::async(std::launch::async, [&] { return testsupport::Run({CliPath(), "convert", in, out}, 120); });
  // Once the output has begun, the input loses three quarters of its bytes.
  auto writing = [&] {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(work.file("out"), ec))
      if (std::filesystem::file_size(e.path(), ec) > 0) return true;
    return false;
  };
  while (!writing() && job.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
  }
  ASSERT_NE(job.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the job ended before the input was cut";
  std::filesystem::resize_file(in, std::filesystem::file_size(in) / 4);
  const auto r = job.get();
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(in + ": 输入文件在读取时被截短"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Merge keeps every input's sound and picture: an input without sound gets silence of its length
// (the first one too, which used to leave the output without sound), an input without picture is
// refused, and at every join the sound and the picture of the next input start together. Silent
// black inputs between bright ones with a tone make each start visible twice: where the black
// ends and where the silence ends.
// Where pictures turn bright from black and sounds begin after silence (seconds, in order), as
// ffmpeg's detectors tell, counting only black or silence of at least minSec.
struct Turns {
  std::vector<double> pictures, sounds;
};
Turns DetectTurns(const std::string& file, const std::string& minSec) {
  Turns t;
  const auto d = testsupport::Run({"ffmpeg", "-nostdin", "-v", "info", "-i", file, "-vf", "blackdetect=d=" + minSec + ":pix_th=0.1",
                                   "-af", "silencedetect=n=-50dB:d=" + minSec, "-f", "null", "-"}, 120);
  EXPECT_EQ(d.exitCode, 0) << d.err;
  auto values = [&](const std::string& key) {
    std::vector<double> v;
    for (size_t at = d.err.find(key); at != std::string::npos; at = d.err.find(key, at + 1))
      v.push_back(std::stod(d.err.substr(at + key.size())));
    return v;
  };
  t.pictures = values("black_end:");
  t.sounds = values("silence_end: ");
  return t;
}

testsupport::CommandResult Merge(const std::string& out, const std::vector<std::string>& inputs) {
  std::vector<std::string> argv = {CliPath(), "merge", out};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  return testsupport::Run(argv, 120);
}

TEST_F(EngineCli, MergeKeepsSoundAndPictureOfEveryInputTogether) {
  ScratchDir work("engine-cli-merge-sync");
  const std::string mute = work.file("mute.mp4"), toned = work.file("toned.mp4"), sound = work.file("sound.mp3");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=1", "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p", mute}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=1", "-f", "lavfi", "-i", "sine=f=1000:d=1", "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", toned}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=d=1", sound}));
  struct Case {
    std::string name;
    std::vector<std::string> inputs;
    int joins;  // starts of a toned input after a silent black one
  };
  const Case cases[] = {
      {"mute first", {mute, toned}, 1},
      {"mute between", {toned, mute, toned}, 1},
      {"mute twice", {mute, toned, mute, toned}, 2},
  };
  constexpr double kOneFrameSec = 0.04;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = work.file(c.name + ".mp4");
    const auto r = Merge(out, c.inputs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ProbeResult probed = FfProbe(out);
    ASSERT_TRUE(probed.ok);
    ASSERT_NE(probed.Stream("video"), nullptr);
    ASSERT_NE(probed.Stream("audio"), nullptr) << "the sound of the toned inputs was lost";
    EXPECT_NEAR(std::stod(probed.Stream("audio")->at("duration")), std::stod(probed.Stream("video")->at("duration")),
                2 * kOneFrameSec);
    const Turns t = DetectTurns(out, "0.02");
    ASSERT_EQ(static_cast<int>(t.pictures.size()), c.joins);
    for (double pictureSec : t.pictures) {
      double nearest = 1e9;
      for (double soundSec : t.sounds) nearest = std::min(nearest, std::abs(soundSec - pictureSec));
      EXPECT_LE(nearest, kOneFrameSec) << "picture at " << pictureSec << " s, no sound starting with it";
    }
  }
  // Without a picture an input cannot take its place: refused, named, nothing written.
  const std::string out = work.file("sound first.mp4");
  const auto r = testsupport::Run({CliPath(), "merge", out, sound, toned}, 120);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(sound + ": 没有视频画面，不能合并"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Inputs whose sound stream starts later or earlier than their picture stream keep that distance
// at every join. In each input the picture turns from black to bright and the sound from silence
// to a tone at the same moment (0.5 s into the input), whatever its streams' start times: in the
// output each such moment must lie between picture and sound as it does in the input, within a
// frame.
TEST_F(EngineCli, MergeKeepsTheDistanceBetweenAnInputsSoundAndPicture) {
  ScratchDir work("engine-cli-merge-offsets");
  const std::string later = work.file("sound later.mkv"), earlier = work.file("sound earlier.mkv");
  const std::string picture = "testsrc2=s=160x120:r=25:d=%D,drawbox=x=0:y=0:w=iw:h=ih:color=black:t=fill:enable='lt(t,%B)'";
  const std::string sound = "aevalsrc='if(gte(t,%B),0.5*sin(2*PI*1000*t),0)':s=44100:d=%D";
  auto source = [](std::string text, const char* seconds, const char* edge) {
    text.replace(text.find("%D"), 2, seconds);
    text.replace(text.find("%B"), 2, edge);
    return text;
  };
  const std::vector<std::string> codecs = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"};
  std::vector<std::string> args = {"-f", "lavfi", "-i", source(picture, "1.2", "0.5"), "-itsoffset", "0.3",
                                   "-f", "lavfi", "-i", source(sound, "0.9", "0.2")};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.push_back(later);
  ASSERT_TRUE(Ffmpeg(args));
  args = {"-itsoffset", "0.3", "-f", "lavfi", "-i", source(picture, "0.9", "0.2"),
          "-f", "lavfi", "-i", source(sound, "1.2", "0.5")};
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.push_back(earlier);
  ASSERT_TRUE(Ffmpeg(args));

  // The fixtures are what they claim: the sound stream starts 0.3 s after or before the picture,
  // and inside, picture and sound turn at the same moment (as far as the detectors tell).
  std::map<std::string, double> ownDistance;  // picture turn minus sound turn, in the input
  for (const auto& [file, soundLeadSec] : {std::pair{later, 0.3}, std::pair{earlier, -0.3}}) {
    const ProbeResult p = FfProbe(file);
    ASSERT_TRUE(p.ok && p.Stream("video") && p.Stream("audio")) << file;
    EXPECT_NEAR(ToDouble(p.Stream("audio"), "start_time") - ToDouble(p.Stream("video"), "start_time"), soundLeadSec, 0.03)
        << file;
    const Turns t = DetectTurns(file, "0.1");
    ASSERT_EQ(t.pictures.size(), 1u) << file;
    ASSERT_EQ(t.sounds.size(), 1u) << file;
    ownDistance[file] = t.pictures[0] - t.sounds[0];
    ASSERT_NEAR(ownDistance[file], 0.0, 0.03) << file;
  }

  struct Case {
    std::string name;
    std::vector<std::string> inputs;
  };
  const Case cases[] = {
      {"sound later", {later, later, later}},
      {"sound earlier", {earlier, earlier}},
      {"both kinds", {earlier, later, earlier, later}},
  };
  constexpr double kOneFrameSec = 0.04;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = work.file(c.name + ".mp4");
    const auto r = Merge(out, c.inputs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Turns t = DetectTurns(out, "0.1");
    ASSERT_EQ(t.pictures.size(), c.inputs.size());
    ASSERT_EQ(t.sounds.size(), c.inputs.size());
    for (size_t i = 0; i < t.pictures.size(); ++i)
      EXPECT_NEAR(t.pictures[i] - t.sounds[i], ownDistance[c.inputs[i]], kOneFrameSec)
          << "input " << i + 1 << ": the picture turns at " << t.pictures[i] << " s, the sound at " << t.sounds[i] << " s";
  }
}

// A picture output holds one whole picture in the format its name asks for.
TEST_F(EngineCli, ConvertToAPictureWritesTheFormatOfItsName) {
  struct Case {
    const char* name;
    const char* codec;  // what ffprobe finds in the file
  };
  const Case cases[] = {{"frame.png", "png"}, {"frame.bmp", "bmp"}, {"frame.jpg", "mjpeg"}, {"frame.tiff", "tiff"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir->file(c.name);
    const auto r = testsupport::Run({CliPath(), "convert", dir->file("in.mp4"), out}, 60);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const ProbeResult p = FfProbe(out);
    ASSERT_TRUE(p.ok) << out;
    ASSERT_NE(p.Stream("video"), nullptr);
    EXPECT_EQ(p.Stream("video")->at("codec_name"), c.codec);
    EXPECT_EQ(p.Stream("video")->at("width"), "160");
    EXPECT_EQ(p.Stream("video")->at("height"), "120");
  }
}

TEST_F(EngineCli, ProbePrintsOneObjectPerFile) {
  std::string empty = dir->file("empty.mp4");
  std::ofstream(empty).close();
  auto r = testsupport::Run({CliPath(), "probe", dir->file("in.mp4"), empty, dir->file("missing.mp4")}, 60);
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < r.out.size()) {
    size_t nl = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, nl - start));
    start = nl == std::string::npos ? r.out.size() : nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_NE(lines[0].find("\"width\": 160"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"height\": 120"), std::string::npos);
  EXPECT_NE(lines[0].find("\"video_codec\": \"h264\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"audio_codec\": \"aac\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"sample_rate\": 44100"), std::string::npos);
  EXPECT_NE(lines[0].find("\"duration\": 3"), std::string::npos);
  EXPECT_NE(lines[1].find("\"error\": "), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"error\": \"未找到对应文件或文件夹\""), std::string::npos) << lines[2];

  r = testsupport::Run({CliPath(), "probe", dir->file("in.mp4")}, 60);
  EXPECT_EQ(r.exitCode, 0);
}

// width and height are what a player shows; coded_width and coded_height what the stream stores.
TEST_F(EngineCli, ProbeGivesRotatedVideosUprightSizes) {
  const std::string clip = dir->file("wide.mp4");
  ASSERT_TRUE(MakeClip(clip, 1, "320x240", 25, {"-c:v", "libx264", "-preset", "ultrafast", "-an"}));
  std::vector<std::string> argv = {CliPath(), "probe"};
  for (int tag : {90, 180, 270}) {
    argv.push_back(dir->file("rot" + std::to_string(tag) + ".mp4"));
    ASSERT_TRUE(testsupport::MakeRotatedCopy(clip, argv.back(), tag));
  }
  const auto r = testsupport::Run(argv, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream out(r.out);
  std::string line;
  for (size_t i = 2; i < argv.size(); ++i) {
    ASSERT_TRUE(std::getline(out, line)) << r.out;
    SCOPED_TRACE(line);
    int w = 0, h = 0;
    ASSERT_TRUE(testsupport::ShownVideoSize(argv[i], &w, &h));
    EXPECT_NE(line.find("\"width\": " + std::to_string(w) + ","), std::string::npos);
    EXPECT_NE(line.find("\"height\": " + std::to_string(h) + ","), std::string::npos);
    EXPECT_NE(line.find("\"coded_width\": 320,"), std::string::npos);
    EXPECT_NE(line.find("\"coded_height\": 240,"), std::string::npos);
    EXPECT_EQ(line.find("\"rotation\": 0,"), std::string::npos);
  }
}

}  // namespace
