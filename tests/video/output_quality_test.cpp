// Output quality, the source's format and ranges that keep the rest of the video, checked on the
// files kelvora-cli writes: the encoder's own settings as x264 records them in the stream, SSIM
// against the source, stream properties from ffprobe and per-packet MD5 sums from ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "video/output_quality.h"

namespace fs = std::filesystem;

namespace {

using Fields = std::map<std::string, std::string>;

// Builds small clips with ffmpeg's synthetic sources, runs the command line tool on them as a
// child process and measures the files it leaves. A test makes its input first, passes it through
// RemoveCorner into an output folder of its own, and then reads the result back as ffprobe fields,
// encoder settings, an SSIM figure or packet sums. Most expectations compare output with input
// through the same reader, so container and probe formatting cancel out. The word parser is the
// exception: it is called directly, with one run of the tool to check the refusal.
void Ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto r = testsupport::Run(argv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A grainy 320x240 picture (testsrc2 with noise) and a tone, 25 fps, one key frame a second.
void MakeGrainyClip(const std::string& path, double seconds, std::vector<std::string> videoOptions) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=s=320x240:r=25:d=" + std::to_string(seconds) + ",noise=alls=4:allf=t",
                                   "-f", "lavfi", "-i", "sine=f=440:d=" + std::to_string(seconds)};
  // The caller's options come after both inputs and before the output path, so ffmpeg applies them
  // to the output. At 25 fps, -g 25 gives the key frame each second.
  args.insert(args.end(), videoOptions.begin(), videoOptions.end());
  for (const char* a : {"-g", "25", "-c:a", "aac", "-b:a", "96k", "-shortest"}) args.push_back(a);
  args.push_back(path);
  Ffmpeg(args);
}

std::vector<std::string> OutputsIn(const fs::path& folder) {
  std::vector<std::string> out;
  // directory_iterator throws on a missing path. With this check a folder that was not created
  // counts as one without outputs.
  if (fs::is_directory(folder))
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().string());
  return out;
}

// Runs video-remove with a small rectangle in the top-left corner; the one output, or "".
std::string RemoveCorner(const std::string& in, const std::string& outDir, std::vector<std::string> extra) {
  // The options go before the input path. outDir has to be new for each call, because the result
  // is found by counting files: a leftover from an earlier run would make two and turn the answer
  // into "". The exit code check does not stop the test, so callers assert that the path is not
  // empty.
  std::vector<std::string> argv = {testsupport::CliPath(), "video-remove", "--rect", "10,10,40,30", "--output-dir",
                                   outDir};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(in);
  const auto r = testsupport::Run(argv);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto outputs = OutputsIn(outDir);
  return outputs.size() == 1 ? outputs[0] : std::string();
}

Fields Probe(const std::string& path, const std::string& stream, const std::string& entries) {
  const auto r = testsupport::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                                   "default=nw=1", path});
  // ffprobe prints one key=value line per field here. A field it does not print is absent from the
  // map, and reading it with [] gives "", which atof turns into 0.
  Fields f;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Splits at the first '=', so a value may hold more of them. When a key comes twice, the first
    // value stays.
    if (eq != std::string::npos && !f.count(line.substr(0, eq))) f[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return f;
}

// The settings x264 writes into its stream ("... rc=crf ... crf=17.0 ..."); empty for other encoders.
std::string X264Options(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto at = bytes.find("options: ");
  // The settings are plain text inside the stream, ended by a zero byte. If no zero byte follows,
  // the huge length passed to substr is cut to the end of the file.
  return at == std::string::npos ? std::string() : bytes.substr(at, bytes.find('\0', at) - at);
}

// SSIM of b against a below the corner rectangle.
double SsimBelowTheMark(const std::string& a, const std::string& b) {
  // The crop keeps rows 60 to 239. The rectangle 10,10,40,30 ends at row 40, so 20 rows of margin
  // keep the repaired area out of the score. The ssim filter logs its summary at info level, which
  // is why this call does not use -v error as the others do.
  const auto r = testsupport::Run({"ffmpeg", "-nostdin", "-v", "info", "-i", a, "-i", b, "-lavfi",
                                   "[0:v]crop=320:180:0:60[x];[1:v]crop=320:180:0:60[y];[x][y]ssim", "-f", "null", "-"});
  std::smatch m;
  // Takes the combined score of all planes from the log on stderr. Without a match the result is
  // -1, below every floor used here.
  return std::regex_search(r.err, m, std::regex(R"(All:([0-9.]+))")) ? std::atof(m[1].str().c_str()) : -1;
}

// MD5 of every packet of one stream, by its pts.
std::map<int64_t, std::string> PacketSums(const std::string& path, const std::string& stream) {
  // With -c copy the sums cover the compressed packets, not decoded pictures, so equal sums mean
  // that nothing was encoded again.
  const auto r = testsupport::Run(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:" + stream, "-c", "copy", "-f", "framemd5", "-"});
  std::map<int64_t, std::string> sums;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, ',');) cols.push_back(c.substr(c.find_first_not_of(' ')));
    // The framemd5 columns are stream, dts, pts, duration, size and hash, so index 2 is the key
    // and index 5 the sum. Shorter lines are skipped.
    if (cols.size() >= 6) sums[std::atoll(cols[2].c_str())] = cols[5];
  }
  return sums;
}

double Duration(const std::string& path) {
  return std::atof(Probe(path, "v:0", "format=duration")["duration"].c_str());
}

}  // namespace

TEST(OutputQuality, TheCommandLineWords) {
  using K = video::OutputQuality::Kind;
  // The limits 100 and 200000 are listed with their refused neighbours 99 and 200001. In refused
  // rows the kind is only a filler, since the loop moves on before comparing it.
  const struct {
    const char* text;
    bool ok;
    K kind;
    int kbps;
  } cases[] = {
      {"same", true, K::Same, 0},     {"small", true, K::Small, 0},   {"2500", true, K::Custom, 2500},
      {"100", true, K::Custom, 100},  {"200000", true, K::Custom, 200000},
      {"99", false, K::Same, 0},      {"200001", false, K::Same, 0},  {"-500", false, K::Same, 0},
      {"1e3", false, K::Same, 0},     {"", false, K::Same, 0},        {"SAME", false, K::Same, 0},
      {"99999999999999", false, K::Same, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto q = video::ParseOutputQuality(c.text);
    ASSERT_EQ(q.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(q->kind, c.kind);
    if (c.kind == K::Custom) EXPECT_EQ(q->customKbps, c.kbps);
    // Round trip: the text made from a parsed value must parse to an equal value. For "2500" that
    // covers both the kind and the number.
    EXPECT_EQ(video::ParseOutputQuality(video::OutputQualityText(*q)), q);
  }
  // x.mp4 is not created. Exit code 2 together with the quoted option shows that the word itself
  // was refused, not the file.
  const auto r = testsupport::Run({testsupport::CliPath(), "video-remove", "--rect", "1,1,2,2", "--quality", "fast", "x.mp4"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--quality 'fast'"), std::string::npos) << r.err;
}

TEST(OutputQuality, EachSettingGivesItsRateAndAtLeastItsSsim) {
  testsupport::ScratchDir dir("vquality");
  const std::string in = dir.file("grain.mp4");
  MakeGrainyClip(in, 2, {"-c:v", "libx264", "-crf", "14", "-preset", "veryfast"});
  const double sourceBytes = static_cast<double>(fs::file_size(in));
  const struct {
    std::vector<std::string> args;  // none: the default
    std::vector<std::string> settings;
    double ssimFloor;
    double maxSizeOfSource;
  } cases[] = {
      {{}, {"rc=crf", "crf=17.0", "subme=7"}, 0.97, 1.5},  // subme 7: preset medium
      {{"--quality", "same"}, {"rc=crf", "crf=17.0"}, 0.97, 1.5},
      {{"--quality", "small"}, {"rc=abr", "bitrate=1000"}, 0.95, 10},
      {{"--quality", "300"}, {"rc=abr", "bitrate=300"}, 0.93, 10},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "default" : c.args[1]);
    // k++ gives each case its own folder, as RemoveCorner needs.
    const std::string out = RemoveCorner(in, dir.file("out" + std::to_string(k++)), c.args);
    ASSERT_FALSE(out.empty());
    const std::string options = X264Options(out);
    // The spaces on both sides make the match cover a whole setting: " bitrate=300 " is not found
    // in "bitrate=3000". They also mean that a setting at the very end of the text would not
    // match.
    for (const auto& s : c.settings) EXPECT_NE(options.find(" " + s + " "), std::string::npos) << s << " in " << options;
    // Relies on the rate control entry standing first in each settings list.
    if (c.settings[0] == "rc=crf") {
      // The peaks are capped: a bit rate ceiling in kbit/s, 1.35 times the source picture's.
      std::smatch m;
      ASSERT_TRUE(std::regex_search(options, m, std::regex(R"( vbv_maxrate=([0-9]+) )"))) << options;
      // ffprobe gives bit/s and x264 records kbit/s. A source picture of 2000000 bit/s becomes
      // 2000, so the expected ceiling is 2700, give or take 2 for rounding.
      const double sourceKbps = std::atof(Probe(in, "v:0", "stream=bit_rate")["bit_rate"].c_str()) / 1000;
      EXPECT_NEAR(std::atof(m[1].str().c_str()), 1.35 * sourceKbps, 2);
    }
    EXPECT_GE(SsimBelowTheMark(in, out), c.ssimFloor);
    EXPECT_LE(static_cast<double>(fs::file_size(out)), c.maxSizeOfSource * sourceBytes);
  }
}

TEST(SourceFormat, DepthAndColourTagsStay) {
  testsupport::ScratchDir dir("vformat");
  const std::string tags = "stream=codec_name,pix_fmt,color_range,color_space,color_transfer,color_primaries";
  const struct {
    const char* name;
    std::vector<std::string> options;
  } cases[] = {
      {"hevc10.mp4",
       {"-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1", "-color_primaries",
        "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-x265-params",
        "log-level=error:master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):"
        "max-cll=1000,400"}},
      {"h264-10.mkv", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le"}},
      {"h264-full.mp4",
       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuvj420p", "-color_range", "pc", "-color_primaries",
        "bt709", "-color_trc", "bt709", "-colorspace", "bt709"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.file(c.name);
    MakeGrainyClip(in, 1, c.options);
    const std::string out = RemoveCorner(in, dir.file(std::string("out-") + c.name), {});
    ASSERT_FALSE(out.empty());
    // Compares whole maps, so a tag that is present on one side only fails as well as a changed
    // value.
    EXPECT_EQ(Probe(out, "v:0", tags), Probe(in, "v:0", tags));
    // HDR10 mastering display and light level, as a decoder reports them on the first picture.
    const std::string hdr = "frame_side_data=side_data_type,max_luminance,min_luminance,max_content,max_average";
    // Reads the side data of the first picture only, which is enough for metadata that describes
    // the whole stream.
    const auto first = [&](const std::string& p) {
      const std::string all = testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals",
                                                "%+#1", "-show_entries", hdr, "-of", "default=nw=1", p})
                                  .out;
      std::string kept;  // the encoders' own notes (user data SEI) are no HDR data
      std::istringstream lines(all);
      for (std::string line; std::getline(lines, line);)
        if (line.find("User Data") == std::string::npos) kept += line + "\n";
      return kept;
    };
    // Without this check two empty texts would compare equal below, and an HEVC source without HDR
    // data would go unnoticed.
    if (std::string(c.name).rfind("hevc", 0) == 0) EXPECT_NE(first(in).find("Mastering display"), std::string::npos);
    EXPECT_EQ(first(out), first(in));
  }
}

TEST(SourceFormat, SoundIsCopiedForTheWholeVideoElseKeepsItsRate) {
  testsupport::ScratchDir dir("vsound");
  const std::string in = dir.file("clip.mp4");
  MakeGrainyClip(in, 3, {"-c:v", "libx264", "-preset", "ultrafast"});
  const std::string whole = RemoveCorner(in, dir.file("whole"), {});
  ASSERT_FALSE(whole.empty());
  // Both the pts keys and the sums must match, so the sound is neither encoded again nor shifted,
  // shortened or extended.
  EXPECT_EQ(PacketSums(whole, "a:0"), PacketSums(in, "a:0"));
  const std::string part = RemoveCorner(in, dir.file("part"), {"--start", "1", "--end", "2"});
  ASSERT_FALSE(part.empty());
  const double kbps = std::atof(Probe(part, "a:0", "stream=bit_rate")["bit_rate"].c_str()) / 1000;
  EXPECT_GT(kbps, 60);
  EXPECT_LT(kbps, 130);  // the source's 96 kbit/s, not a rate of its own
}

TEST(KeepOutside, TheRangeChangesTheRestIsCopied) {
  testsupport::ScratchDir dir("vkeep");
  // A white box in the corner the rectangle rubs out; GOPs of one second.
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool packetsCopied;
    int changedKeyFrames;  // HEVC: the key frame where copying resumes gets the source's parameter sets
  } cases[] = {
      {"h264.mp4", {"-c:v", "libx264", "-preset", "veryfast"}, true, 0},
      {"hevc.mkv", {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error:keyint=25:min-keyint=25:no-open-gop=1"}, true, 1},
      {"mpeg4.avi", {"-c:v", "mpeg4", "-q:v", "3"}, false, 0},  // no splicing: encoded whole, the range alone changed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.file(c.name);
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc2=s=320x240:r=25:d=6,drawbox=x=10:y=10:w=40:h=30:color=white:t=fill",
                                     "-f", "lavfi", "-i", "sine=d=6", "-g", "25", "-c:a", "aac", "-shortest"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    Ffmpeg(args);
    // The range starts and ends in the middle of a GOP. It touches the GOPs from 2 s to 3 s and
    // from 3 s to 4 s, so both cuts fall between key frames.
    const std::string out = RemoveCorner(in, dir.file(std::string("out-") + c.name),
                                         {"--start", "2.5", "--end", "3.5", "--keep-outside"});
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(Duration(out), Duration(in), 0.1);
    // The box's brightness per picture: rubbed out inside the range only.
    const auto r = testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-vf",
                                     "crop=30:20:15:15,scale=1:1,format=gray", "-f", "rawvideo", "-"});
    // One grey byte per picture, averaged over an area 5 pixels inside the box. Six seconds at 25
    // fps make 150 pictures; 145 leaves room for a few lost at the end.
    ASSERT_GE(r.out.size(), 145u);
    for (size_t i = 0; i < r.out.size(); i += 5) {
      // The byte index is the picture number. Steps of 5 give 2.4 s and 2.6 s around the start,
      // and 3.4 s and 3.6 s around the end, so no sample sits on a boundary.
      const double t = static_cast<double>(i) / 25;
      // Through a signed char a white 255 would read as -1, hence the cast.
      const int luma = static_cast<unsigned char>(r.out[i]);
      if (t >= 2.5 && t < 3.5) EXPECT_LT(luma, 200) << "t=" << t;
      else EXPECT_GT(luma, 220) << "t=" << t;
    }
    if (!c.packetsCopied) continue;
    // Packets of the GOPs wholly outside (before 2 s, from 4 s) are the source's own.
    const auto before = PacketSums(in, "v:0"), after = PacketSums(out, "v:0");
    const auto tb = Probe(in, "v:0", "stream=time_base")["time_base"];
    // A time base of "1/12800" gives 1/12800 s per tick, so pts 25600 is 2 s. Only the denominator
    // is read; the numerator is taken as 1.
    const double secondsPerTick = 1.0 / std::atof(tb.substr(tb.find('/') + 1).c_str());
    int same = 0, copiedWindow = 0;
    for (const auto& [pts, sum] : before) {
      const double t = static_cast<double>(pts) * secondsPerTick;
      if (t >= 2.0 && t < 4.0) continue;
      ++copiedWindow;
      const auto it = after.find(pts);
      // Adds 1 for an equal sum. A pts that is missing in the output counts as changed.
      same += it != after.end() && it->second == sum;
    }
    EXPECT_EQ(same, copiedWindow - c.changedKeyFrames);
    // Of 150 packets, the 50 between 2 s and 4 s are skipped and about 100 remain. This floor
    // stops the comparison above from passing on an almost empty set.
    EXPECT_GE(copiedWindow, 95);
    EXPECT_EQ(after.size(), before.size());
  }
}
