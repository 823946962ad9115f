// The engine's operations besides Cut, end to end on clips made here: outputs checked with ffprobe
// and by decoding, never from the engine's own report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/mc_converter.h"
#include "engine_fixtures.h"

namespace {

using namespace enginetest;
using testsupport::Run;
using testsupport::ScratchDir;
namespace fs = std::filesystem;

// The -1 defaults match neither Red nor Blue, since each wants one channel above 200, so a picture
// that could not be decoded fails the colour checks instead of passing by chance.
struct Rgb {
  int r = -1, g = -1, b = -1;
};

// The average colour of the picture shown at t seconds.
Rgb ColourAt(const std::string& path, double t) {
  char ss[32];
  std::snprintf(ss, sizeof ss, "%.3f", t);
  // Scaling with area averaging to 1x1 turns the whole picture into one rgb24 pixel, so a good run
  // prints exactly three bytes: red, green, blue.
  auto r = Run({"ffmpeg", "-v", "error", "-ss", ss, "-i", path, "-frames:v", "1", "-vf", "scale=1:1:flags=area",
                "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  Rgb c;
  // ffmpeg can exit with 0 and print nothing when t lies past the last frame, so the size is
  // checked as well as the exit code before the three bytes are read.
  if (r.exitCode != 0 || r.out.size() < 3) return c;
  c.r = static_cast<unsigned char>(r.out[0]);
  c.g = static_cast<unsigned char>(r.out[1]);
  c.b = static_cast<unsigned char>(r.out[2]);
  return c;
}

// The limits are loose because lossy YUV encoding shifts pure colours a little; a blend of red and
// blue still passes neither test.
bool Red(const Rgb& c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool Blue(const Rgb& c) { return c.b > 200 && c.r < 60 && c.g < 60; }

// A missing stream gives -1, which is far from any expected length, so EXPECT_NEAR fails without a
// separate null check.
double Duration(const ProbeResult& p, const std::string& type) {
  const Fields* s = p.Stream(type);
  return s ? ToDouble(s, "duration") : -1;
}

bool StrictlyRising(const std::vector<double>& t) {
  for (size_t i = 1; i < t.size(); ++i)
    if (!(t[i] > t[i - 1])) return false;
  // An empty list counts as a failure: a stream whose frames could not be read must not pass as
  // well ordered.
  return !t.empty();
}

// Root mean square of a stretch of samples.
double Rms(const std::vector<int16_t>& s, size_t from, size_t count) {
  double sum = 0;
  size_t n = 0;
  // The range is clipped to the samples there are, and n counts those really read, so a stretch
  // that runs past the end is averaged over its real part.
  for (size_t i = from; i < std::min(s.size(), from + count); ++i, ++n) sum += double(s[i]) * s[i];
  // A start past the end gives 0, which looks like silence: checks for loudness fail on it, while
  // checks for quiet need another one to show that sound was decoded.
  return n ? std::sqrt(sum / n) : 0;
}

// The source clips are made once for the suite and shared through the static dir. The tests only
// read them and write their results to the same folder, so a new test needs output names that no
// other test uses.
class EngineOperations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new ScratchDir("engine-ops");
    ASSERT_TRUE(MakeClip(dir->file("ten.mp4"), 10, "160x120", 25, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
    // Makes a clip of one solid colour with a 500 Hz tone, both s seconds long. Size, rate and
    // codecs are the same for each colour, so joined clips differ only in colour and length, and
    // the colour at a given time tells which input is playing.
    auto colour = [](const std::string& path, const char* c, double s) {
      char v[96], a[96];
      std::snprintf(v, sizeof v, "color=c=%s:size=160x120:rate=25:duration=%g", c, s);
      std::snprintf(a, sizeof a, "sine=frequency=500:sample_rate=44100:duration=%g", s);
      return Ffmpeg({"-f", "lavfi", "-i", v, "-f", "lavfi", "-i", a, "-c:v", "libx264", "-preset", "ultrafast",
                     "-c:a", "aac", "-shortest", path});
    };
    ASSERT_TRUE(colour(dir->file("red.mp4"), "red", 2));
    ASSERT_TRUE(colour(dir->file("blue.mp4"), "blue", 2));
    ASSERT_TRUE(colour(dir->file("blue3.mp4"), "blue", 3));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=160x120", "-frames:v", "1", dir->file("red.png")}));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  // Starts from the shared export settings but drops their cut ranges, so an operation covers its
  // whole input unless the test sets ranges itself, as the segment test does.
  static MCConvertParam Param() {
    MCConvertParam p = ExportParam();
    p.cutRanges.clear();
    return p;
  }
  static ScratchDir* dir;
};
ScratchDir* EngineOperations::dir = nullptr;

TEST_F(EngineOperations, ConvertAtDoubleSpeedHalvesTheLength) {
  MCConverter c;
  MCConvertParam p = Param();
  // The factor is set both here and in the video settings; 10 s / 2 gives the 5 s expected of each
  // stream below.
  p.speed = 2;
  p.video.speed = 2;
  std::string out = dir->file("fast.mp4");
  ASSERT_EQ(c.Convert(dir->file("ten.mp4"), out, p), 0) << c.GetLastError().text;
  ProbeResult r = FfProbe(out);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(Duration(r, "video"), 5.0, 0.1);
  EXPECT_NEAR(Duration(r, "audio"), 5.0, 0.1);
  // A right total length would not reveal repeated or backward timestamps, so the time of each
  // frame is checked too.
  EXPECT_TRUE(StrictlyRising(FrameTimes(out, "v:0")));
  EXPECT_TRUE(StrictlyRising(FrameTimes(out, "a:0")));
  // The tone's pitch doubles with the speed only when samples are dropped; atempo keeps it, so the
  // sound is simply shorter and still loud.
  std::vector<int16_t> pcm = PcmMono(out, 8000);
  // At 8000 samples a second this covers seconds 1 to 3 of the 5 s output, well away from both
  // ends.
  EXPECT_GT(Rms(pcm, 8000, 16000), 1000);
}

TEST_F(EngineOperations, ConvertCopiesUnchangedStreamsAndKeepsCoverPictures) {
  // Same codecs in another container: both streams are copied packet for packet.
  MCConverter c;
  std::string out = dir->file("copy.mkv");
  MCConvertParam p;  // the engine's defaults allow stream copy
  ASSERT_EQ(c.Convert(dir->file("ten.mp4"), out, p), 0) << c.GetLastError().text;
  // Lists the packet sizes of one stream in file order. The two containers wrap the packets
  // differently, so the files cannot be compared byte by byte, but copied packets keep their sizes
  // while encoding them again would change them.
  auto sizes = [](const std::string& f, const char* sel) {
    std::string text = testsupport::Run({"ffprobe", "-v", "error", "-select_streams", sel, "-show_entries",
                                         "packet=size", "-of", "csv=p=0", f}).out;
    std::vector<long> v;  // side-data columns and blank lines differ between containers
    for (size_t i = 0; i < text.size();) {
      // Whatever is not a digit separates two numbers. The cast matters because isdigit is
      // undefined for negative char values.
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      v.push_back(std::stol(text.substr(i, end - i)));
      i = end;
    }
    return v;
  };
  EXPECT_EQ(sizes(out, "v:0"), sizes(dir->file("ten.mp4"), "v:0"));
  EXPECT_EQ(sizes(out, "a:0"), sizes(dir->file("ten.mp4"), "a:0"));

  // An MP3 with a cover picture converts; into MP3 again (sound copied) the cover stays a cover.
  std::string mp3 = dir->file("cover.mp3");
  // The attached_pic disposition is what marks the PNG stream as a cover and not as an ordinary
  // video track.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-i", dir->file("red.png"), "-map", "0",
                      "-map", "1", "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", mp3}));
  for (const char* name : {"cover-out.mp3", "cover-out.mp4"}) {
    MCConverter c2;
    std::string o = dir->file(name);
    ASSERT_EQ(c2.Convert(mp3, o, MCConvertParam{}), 0) << name << ": " << c2.GetLastError().text;
    ProbeResult r = FfProbe(o);
    ASSERT_TRUE(r.ok) << name;
    EXPECT_NEAR(ToDouble(&r.format, "duration"), 3.0, 0.1) << name;
    // The cover and the copied codec are checked for the MP3 output alone; for MP4 the test asks
    // just for a readable file of the right length.
    if (std::string(name).find(".mp3") != std::string::npos) {
      const Fields* v = r.Stream("video");
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->at("DISPOSITION:attached_pic"), "1");
      EXPECT_EQ(r.Stream("audio")->at("codec_name"), "mp3");
    }
  }
}

TEST_F(EngineOperations, ReverseWritesTheInputBackwards) {
  // Brightness rises over 4 s; the tone grows louder.
  std::string in = dir->file("ramp.mp4");
  // Luma is 20 + 55 * T, so it runs from 20 at the start to about 238 in the last frame, and the
  // tone's gain grows from 0 to 0.9. Both ramps have one direction, which makes a reversed output
  // easy to tell from a plain copy.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=160x120:rate=25:duration=4,geq=lum='20+T*55':cb=128:cr=128",
                      "-f", "lavfi", "-i", "aevalsrc='0.9*sin(2*PI*440*t)*t/4':s=44100:d=4", "-c:v", "libx264",
                      "-preset", "ultrafast", "-c:a", "aac", "-shortest", in}));
  MCConverter c;
  MCConvertParam p = Param();
  p.video.reverse = true;
  std::string out = dir->file("reversed.mp4");
  ASSERT_EQ(c.Convert(in, out, p), 0) << c.GetLastError().text;
  ProbeResult r = FfProbe(out);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(Duration(r, "video"), 4.0, 0.05);
  int w = 0, h = 0;
  std::string first = GrayFrameAt(out, 0.0, &w, &h), last = GrayFrameAt(out, 3.95);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(last.empty());
  auto mean = [](const std::string& g) {
    double s = 0;
    for (unsigned char v : g) s += v;
    return s / g.size();
  };
  // The first output picture comes from the bright end of the source (about 238) and the last from
  // its dark start (20); the limits of 200 and 50 leave room for conversion and encoding.
  EXPECT_GT(mean(first), 200);
  EXPECT_LT(mean(last), 50);
  std::vector<int16_t> pcm = PcmMono(out, 8000);
  // Four seconds at 8000 Hz are about 32000 samples. The check also keeps the unsigned pcm.size()
  // - 6000 below from wrapping round.
  ASSERT_GT(pcm.size(), 30000u);
  // Compares the first half second with the half second that ends 0.25 s before the end. These
  // come from about 3.75 s and 0.5 s of the source, where the gain is about 0.84 and 0.11, a ratio
  // above 7, so a factor of 4 leaves a margin.
  EXPECT_GT(Rms(pcm, 0, 4000), 4 * Rms(pcm, pcm.size() - 6000, 4000));
}

TEST_F(EngineOperations, MergeJoinsInputsInOrderWithAShortGap) {
  MCConverter c;
  std::string out = dir->file("merged.mp4");
  std::vector<std::string> inputs = {dir->file("red.mp4"), dir->file("blue.mp4")};
  ASSERT_EQ(c.Merge(inputs, out, Param(), 0), 0) << c.GetLastError().text;
  ProbeResult r = FfProbe(out);
  ASSERT_TRUE(r.ok);
  // Two clips of 2 s plus the gap: the tolerance accepts 4.0 to 4.2 s.
  EXPECT_NEAR(ToDouble(&r.format, "duration"), 4.1, 0.1);
  // Seconds 1 and 3 lie in the middle of each clip, so the length of the gap cannot change which
  // colour is seen.
  EXPECT_TRUE(Red(ColourAt(out, 1.0)));
  EXPECT_TRUE(Blue(ColourAt(out, 3.0)));
  // The second clip's own timestamps start again near zero, so this fails if they are not moved
  // behind the first clip's.
  EXPECT_TRUE(StrictlyRising(FrameTimes(out, "v:0")));

  // Starting the machine on the second input still writes each input once, in list order.
  MCConverter c2;
  std::string out2 = dir->file("merged-second.mp4");
  ASSERT_EQ(c2.Merge(inputs, out2, Param(), 1), 0) << c2.GetLastError().text;
  // With start index 1 the blue clip plays first and the red one follows: the order begins at the
  // second input and wraps round to the first.
  EXPECT_TRUE(Blue(ColourAt(out2, 1.0)));
  EXPECT_TRUE(Red(ColourAt(out2, 3.0)));
  ProbeResult r2 = FfProbe(out2);
  EXPECT_NEAR(ToDouble(&r2.format, "duration"), 4.1, 0.1);
}

TEST_F(EngineOperations, SegmentWritesOneFilePerRangeAndNeverReplaces) {
  fs::path folder = dir->path() / "segments";
  fs::create_directories(folder);
  MCConvertParam p = Param();
  // Ranges are start and end in microseconds: 0 to 2 s and 4 to 6 s.
  p.cutRanges = {{0, 2000000}, {4000000, 6000000}};
  MCConverter c;
  ASSERT_EQ(c.Segment(dir->file("ten.mp4"), folder.string(), nullptr, p), 0) << c.GetLastError().text;
  // A name is the input's stem followed by the start and end in microseconds with nothing between
  // them: "ten" + "0" + "2000000", then "ten" + "4000000" + "6000000".
  std::vector<std::string> names = {(folder / "ten02000000.mp4").string(), (folder / "ten40000006000000.mp4").string()};
  EXPECT_EQ(c.SegmentOutputs(), names);
  for (const auto& n : names) {
    ProbeResult r = FfProbe(n);
    ASSERT_TRUE(r.ok) << n;
    // One frame lasts 0.04 s at 25 frames a second, so the video may be off by about one frame;
    // the sound is allowed more.
    EXPECT_NEAR(Duration(r, "video"), 2.0, 0.05) << n;
    EXPECT_NEAR(Duration(r, "audio"), 2.0, 0.1) << n;
  }
  auto before = fs::last_write_time(names[0]);
  // A second run keeps the first run's files and numbers its own.
  MCConverter again;
  ASSERT_EQ(again.Segment(dir->file("ten.mp4"), folder.string(), nullptr, p), 0);
  // An unchanged write time shows that the second run did not rewrite the file, even with
  // identical content.
  EXPECT_EQ(fs::last_write_time(names[0]), before);
  ASSERT_EQ(again.SegmentOutputs().size(), 2u);
  for (const auto& n : again.SegmentOutputs()) {
    EXPECT_TRUE(std::find(names.begin(), names.end(), n) == names.end()) << n;
    EXPECT_TRUE(FfProbe(n).ok) << n;
  }
}

TEST_F(EngineOperations, TitlePageComesBeforeTheInput) {
  MCConvertParam p = Param();
  p.titlePage.titleSource = dir->file("red.png");
  p.titlePage.titleDurationUs = 2000000;
  p.titlePage.titleKeepAspect = true;
  MCConverter c;
  std::string out = dir->file("titled.mp4");
  ASSERT_EQ(c.AddTitlePage(dir->file("blue3.mp4"), out, p), 0) << c.GetLastError().text;
  ProbeResult r = FfProbe(out);
  ASSERT_TRUE(r.ok);
  // 2 s of title plus the 3 s clip. The colours are then sampled at 1 s, inside the title, and at
  // 4 s, inside the clip.
  EXPECT_NEAR(Duration(r, "video"), 5.0, 0.1);
  EXPECT_TRUE(Red(ColourAt(out, 1.0)));
  EXPECT_TRUE(Blue(ColourAt(out, 4.0)));
  std::vector<int16_t> pcm = PcmMono(out, 8000);
  EXPECT_LT(Rms(pcm, 0, 8000), 50);        // silence under the title
  // Sample 24000 is second 3, one second after the title ends. This also proves that sound was
  // decoded, so the quiet stretch above is real silence and not missing data.
  EXPECT_GT(Rms(pcm, 24000, 8000), 1000);  // the input's sound after it

  // A title source without a picture fails instead of writing the input alone.
  std::string wav = dir->file("tone.wav");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", wav}));
  // Only the title source changes from the successful run, so the failure can come from nothing
  // else in the settings.
  p.titlePage.titleSource = wav;
  MCConverter bad;
  std::string none = dir->file("untitled.mp4");
  EXPECT_LT(bad.AddTitlePage(dir->file("blue3.mp4"), none, p), 0);
  EXPECT_FALSE(bad.GetLastError().text.empty());
  EXPECT_FALSE(fs::exists(none));
}

TEST_F(EngineOperations, PadAudioGivesASilentTrack) {
  std::string silent = dir->file("mute.mp4");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-c:v", "libx264", "-preset",
                      "ultrafast", silent}));
  MCConverter c;
  std::string out = dir->file("padded.mp4");
  ASSERT_EQ(c.PadAudio(silent, out), 0) << c.GetLastError().text;
  ProbeResult r = FfProbe(out);
  ASSERT_TRUE(r.ok);
  int audioStreams = 0;
  // Counted by hand because a lookup by type would not show a second audio stream.
  for (const auto& s : r.streams)
    if (s.at("codec_type") == "audio") ++audioStreams;
  EXPECT_EQ(audioStreams, 1);
  const Fields* a = r.Stream("audio");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->at("codec_name"), "aac");
  EXPECT_EQ(a->at("sample_rate"), "44100");
  EXPECT_EQ(a->at("channels"), "2");
  EXPECT_NEAR(ToDouble(a, "duration"), 3.0, 0.1);
  std::vector<int16_t> pcm = PcmMono(out, 8000);
  // Also guards the lines below: max_element on an empty vector returns end(), which must not be
  // dereferenced.
  ASSERT_GT(pcm.size(), 20000u);
  // Highest and lowest sample must both be 0, which is stricter than a low average: a single click
  // would fail.
  EXPECT_EQ(*std::max_element(pcm.begin(), pcm.end()), 0);
  EXPECT_EQ(*std::min_element(pcm.begin(), pcm.end()), 0);
}

TEST_F(EngineOperations, FailedConvertWritesItsReasonToTheLog) {
  std::string log = dir->file("convert.log");
  std::string bad = dir->file("not-media.mp4");
  { std::ofstream(bad) << "no media here"; }
  MCConverter c;
  EXPECT_LT(c.Convert(bad, dir->file("never.mp4"), Param(), log.c_str()), 0);
  std::ifstream f(log);
  // The log is read while the converter still exists, so the reason must have reached the file by
  // the time Convert returns.
  std::string text((std::istreambuf_iterator<char>(f)), {});
  MCErrorInfo e = c.GetLastError();
  // An empty string is found in any text, so without this check the search below would pass with
  // no reason given.
  ASSERT_FALSE(e.text.empty());
  EXPECT_NE(text.find(e.text), std::string::npos) << text;
  EXPECT_NE(text.find(e.where), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir->file("never.mp4")));
}

TEST_F(EngineOperations, StoppedOperationsLeaveNothing) {
  // Calls Stop from inside the progress callback, in the middle of the running operation. Both
  // callbacks return true, so Stop is the one stop request the test makes.
  class StopAtFirst : public IProgressHandler {
   public:
    bool OnInputProgress(const std::u16string&, int64_t, int64_t) override { return true; }
    bool OnOutputProgress(const std::u16string&, int64_t done, int64_t total) override {
      // Waits until some output is reported, so the stop comes after writing has begun and there
      // may be something to clean up.
      if (done > 0 && total > 0 && converter) converter->Stop();
      return true;
    }
    MCConverter* converter = nullptr;
  };
  struct Case {
    const char* name;
    // The lambdas need no capture because dir and Param are static members of the fixture.
    std::function<int(MCConverter&, const std::string&)> run;
  };
  const Case cases[] = {
      {"convert", [](MCConverter& c, const std::string& o) { return c.Convert(dir->file("ten.mp4"), o, Param()); }},
      {"reverse",
       [](MCConverter& c, const std::string& o) {
         MCConvertParam p = Param();
         p.video.reverse = true;
         return c.Convert(dir->file("ten.mp4"), o, p);
       }},
      {"merge",
       [](MCConverter& c, const std::string& o) {
         return c.Merge({dir->file("ten.mp4"), dir->file("red.mp4")}, o, Param());
       }},
  };
  for (const auto& k : cases) {
    MCConverter c;
    StopAtFirst stop;
    stop.converter = &c;
    c.SetProgressHandler(&stop);
    std::string out = dir->file(std::string("stopped-") + k.name + ".mp4");
    // The return value is not part of this test; what counts is that no output file remains.
    k.run(c, out);
    EXPECT_FALSE(fs::exists(out)) << k.name;
  }
}

}  // namespace
