// MCConverter::Cut end to end: fixtures from ffmpeg, results checked with ffprobe and by decoding.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/mc_converter.h"
#include "engine_fixtures.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

using namespace enginetest;
using testsupport::Run;
using testsupport::ScratchDir;

// Binary mode and stream iterators return the bytes unchanged, line ends and zero bytes included.
// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Keeps the output progress reports in the order they arrive and can stop the converter from
// inside its own callback. Both callbacks return true, so a job ends early only through Stop().
class Recorder : public IProgressHandler {
 public:
  bool OnInputProgress(const std::u16string&, int64_t, int64_t) override { return true; }
  bool OnOutputProgress(const std::u16string&, int64_t done, int64_t total) override {
    reports.push_back({done, total});
    // A stopAt of 0 turns stopping off, and total > 0 guards the division. With stopAt 0.3, a
    // report of 30 out of 100 is the first that stops the job if they come in whole hundredths.
    if (stopAt > 0 && converter && total > 0 && static_cast<double>(done) / total >= stopAt) converter->Stop();
    return true;
  }
  std::vector<std::pair<int64_t, int64_t>> reports;
  // Not owned: a test that sets stopAt must also point this at its converter before calling Cut,
  // or nothing is stopped.
  MCConverter* converter = nullptr;
  double stopAt = 0;
};

// The inputs are made once and shared by the tests, since encoding them takes time. Tests must
// treat them as read-only and give their own files distinct names, because all of them live in one
// directory.
class EngineCut : public ::testing::Test {
 protected:
  // The directory is created before the first assertion, so TearDownTestSuite has something to
  // delete even when a fixture cannot be made.
  static void SetUpTestSuite() {
    dir = new ScratchDir("engine-cut");
    // 3 s, 6 channels at 48 kHz: exercises resampling and channel limits of the containers.
    ASSERT_TRUE(MakeClip(dir->file("in6.mkv"), 3, "160x120", 25,
                         {"-ac", "6", "-ar", "48000", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
    // At 25 fps, -g 25 puts key frames at most one second apart, so ranges such as 1 s to 2.5 s
    // can begin near one.
    ASSERT_TRUE(MakeClip(dir->file("in.mp4"), 3, "160x120", 25,
                         {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac"}));
    // 60 s at 4 levels per second reaches 240, below the wrap at 256, so each brightness belongs
    // to a single time in the clip.
    ASSERT_TRUE(MakeTimeRamp(dir->file("long.mp4"), 60, 25, 4));
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  // Static because gtest builds a new fixture object for each test, while the directory must
  // outlive them all.
  static ScratchDir* dir;
};
ScratchDir* EngineCut::dir = nullptr;

TEST_F(EngineCut, ContainersGetTheirDefaultCodecs) {
  struct Case {
    const char* ext;
    const char* video;
    const char* audio;
    int maxChannels;
    int sampleRate;  // 0: any
  };
  // The input has 6 channels at 48 kHz, so the rows with 2 channels need a downmix and the flv row
  // also needs resampling to 44100 Hz.
  const Case cases[] = {
      {"mp4", "h264", "aac", 6, 48000},    {"mkv", "h264", "aac", 6, 48000}, {"mov", "h264", "aac", 6, 48000},
      {"avi", "h264", "mp3", 2, 48000},    {"wmv", "mpeg4", "wmav2", 2, 0},  {"flv", "h264", "mp3", 2, 44100},
      {"ts", "h264", "mp2", 2, 48000},     {"webm", "vp8", "opus", 6, 48000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string out = dir->file(std::string("out.") + c.ext);
    MCConverter conv;
    ASSERT_EQ(conv.Cut(dir->file("in6.mkv"), out, ExportParam()), 0) << conv.GetLastError().text;
    ProbeResult p = FfProbe(out);
    ASSERT_TRUE(p.ok);
    // Stream() points into p, so p has to stay alive as a named variable while v and a are used.
    const Fields* v = p.Stream("video");
    const Fields* a = p.Stream("audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->at("codec_name"), c.video);
    EXPECT_EQ(a->at("codec_name"), c.audio);
    EXPECT_EQ(v->at("width"), "160");
    EXPECT_EQ(v->at("height"), "120");
    EXPECT_LE(ToDouble(a, "channels"), c.maxChannels);
    if (c.sampleRate) EXPECT_EQ(ToDouble(a, "sample_rate"), c.sampleRate);
    EXPECT_NEAR(ToDouble(&p.format, "duration"), 3.0, 0.25);
    // 3 s at 25 fps is 75 pictures, so up to five may be missing. DecodedFrames gives -1 when
    // ffprobe fails, which fails here too.
    EXPECT_GE(DecodedFrames(out), 70);  // every picture decodes
  }
}

// MP4 stores H.264 units behind length fields, while a transport stream needs Annex B start codes.
// A file muxed without that conversion could still have the right streams and duration, so the
// packet bytes themselves are inspected.
TEST_F(EngineCut, TransportStreamGetsAnnexB) {
  std::string out = dir->file("annexb.ts");
  MCConverter conv;
  ASSERT_EQ(conv.Cut(dir->file("in.mp4"), out, ExportParam()), 0);
  // The interval %+#1 makes ffprobe read a single packet, and -show_data prints it as a hex dump.
  auto r = testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_packets", "-show_data", "-read_intervals",
                "%+#1", out});
  ASSERT_EQ(r.exitCode, 0);
  size_t data = r.out.find("data=\n");
  ASSERT_NE(data, std::string::npos);
  // Skips the 6 characters of "data=\n". The next 40 hold the dump's offset column and the first
  // 12 bytes in groups of two. The colon after the offset keeps its zeros from matching a start
  // code.
  std::string first = r.out.substr(data + 6, 40);
  // Both lengths of start code are accepted: 00 00 00 01 prints as "0000 0001" and 00 00 01 prints
  // as "0000 01" followed by the next byte.
  EXPECT_TRUE(first.find("0000 0001") != std::string::npos || first.find("0000 01") != std::string::npos) << first;
}

TEST_F(EngineCut, Mp3KeepsCoverArt) {
  std::string cover = dir->file("cover.png");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64", "-frames:v", "1", cover}));
  std::string in = dir->file("song.mp3");
  // The picture is mapped after the tone and marked attached_pic, which makes the MP3 muxer store
  // it as cover art instead of a video track.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=2", "-i", cover, "-map", "0", "-map", "1", "-c:a",
                      "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3", in}));
  std::string out = dir->file("song-out.mp3");
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, ExportParam()), 0) << conv.GetLastError().text;
  ProbeResult p = FfProbe(out);
  const Fields* v = p.Stream("video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->at("DISPOSITION:attached_pic"), "1");
  EXPECT_EQ(p.Stream("audio")->at("codec_name"), "mp3");
  // An ID3v2 tag opens with "ID3" and its major version, so the byte 3 means version 2.3.
  EXPECT_EQ(ReadFile(out).substr(0, 4), std::string("ID3\x03", 4));
  EXPECT_NEAR(ToDouble(&p.format, "duration"), 2.0, 0.2);

  // A video written as MP3 keeps one picture of it as the cover.
  std::string fromVideo = dir->file("from-video.mp3");
  MCConverter conv2;
  ASSERT_EQ(conv2.Cut(dir->file("in.mp4"), fromVideo, ExportParam()), 0) << conv2.GetLastError().text;
  auto r = testsupport::Run({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                             "stream=nb_read_packets:stream_disposition=attached_pic", "-of", "csv=p=0", fromVideo});
  // The two fields are the packet count and the attached_pic flag: one picture in total, marked as
  // a cover, although the input holds 3 s of video.
  EXPECT_EQ(r.out, "1,1\n");
}

TEST_F(EngineCut, TwoRangesJoinWithoutGap) {
  std::string in = dir->file("long.mp4");
  std::string out = dir->file("two-ranges.mp4");
  // Range times are in microseconds: 10 s to 20 s here and 40 s to 50 s on the next line, 20 s of
  // output together.
  MCConvertParam p = ExportParam(10000000, 20000000);
  p.cutRanges.push_back(MCTimeRange{40000000, 50000000});
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, p), 0) << conv.GetLastError().text;
  ProbeResult pr = FfProbe(out);
  EXPECT_NEAR(ToDouble(&pr.format, "duration"), 20.0, 0.3);
  EXPECT_NEAR(ToDouble(pr.Stream("audio"), "duration"), 20.0, 0.3);
  std::vector<double> t = FrameTimes(out);
  // 20 s at 25 fps is 500 pictures, so ten may be missing at the ends. The loop below rules out
  // holes between them.
  ASSERT_GE(t.size(), 490u);
  // Pictures are 0.040 s apart. One missing at the join would make a step of 0.080 s, well over
  // the limit.
  for (size_t i = 1; i < t.size(); ++i) ASSERT_LT(t[i] - t[i - 1], 0.045) << "gap at " << t[i - 1];
  // The brightness tells the input time: output 2.5 s shows input 12.5 s, output 10.5 s input 40.5 s.
  EXPECT_LT(MeanAbsDiff(GrayFrameAt(out, 2.5), GrayFrameAt(in, 12.5)), 2.5);
  // If the output simply ran on from the first range, it would show input 20.5 s here, about 80
  // ramp levels darker than 40.5 s.
  EXPECT_LT(MeanAbsDiff(GrayFrameAt(out, 10.5), GrayFrameAt(in, 40.5)), 2.5);
  EXPECT_LT(MeanAbsDiff(GrayFrameAt(out, 19.5), GrayFrameAt(in, 49.5)), 2.5);
}

TEST_F(EngineCut, RangesPastTheEndStopAtTheEnd) {
  struct Case {
    std::vector<MCTimeRange> ranges;
    double seconds;
  };
  // The input lasts 3 s, so a range from 2 s to 10 s yields just 1 s. In the second case the next
  // range lies earlier in the input, so reading has to go back after the end was reached.
  const Case cases[] = {
      {{{2000000, 10000000}}, 1.0},
      {{{2000000, 10000000}, {0, 1000000}}, 2.0},  // the next range still follows
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string out = dir->file("past-end" + std::to_string(n++) + ".mkv");
    MCConvertParam p = ExportParam();
    // ExportParam() already put one range in the list. Assigning replaces it, whereas push_back
    // would add to it.
    p.cutRanges = c.ranges;
    MCConverter conv;
    ASSERT_EQ(conv.Cut(dir->file("in.mp4"), out, p), 0) << conv.GetLastError().text;
    ProbeResult pr = FfProbe(out);
    EXPECT_NEAR(ToDouble(&pr.format, "duration"), c.seconds, 0.2);
  }
}

TEST_F(EngineCut, RangesEndingInsideTheInputKeepTheirLastPictures) {
  // B-frames make the decoder hold pictures back (frame threads hold more): they come out in the
  // final drain, past the range, and the encoders must still be emptied after them.
  std::string in = dir->file("bframes.mp4");
  // The ramp climbs 50 levels per second, 2 per picture, and ends near 198, so it never wraps and
  // brightness identifies the input time.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i",
                      "color=c=black:size=64x48:rate=25:duration=4,format=gray,geq=lum='mod(T*50,256)'", "-f", "lavfi",
                      "-i", "sine=duration=4", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "medium", "-bf", "3",
                      "-g", "25", "-c:a", "aac", in}));
  struct Case {
    const char* name;
    std::vector<MCTimeRange> ranges;
    int frames;
    double lastOutputS, lastInputS;
  };
  // Pictures lie on multiples of 0.04 s. The range from 1.0 s to 2.5 s takes those at 1.00 to 2.48
  // s, which is 38, and the last lands at 37/25 = 1.48 s of output. In the two-range case 25 + 25
  // pictures end at 49/25 = 1.96 s, showing input 2.96 s.
  const Case cases[] = {
      {"from the start", {{0, 2000000}}, 50, 1.96, 1.96},
      {"from the middle", {{1000000, 2500000}}, 38, 1.48, 2.48},
      {"two ranges", {{0, 1000000}, {2000000, 3000000}}, 50, 1.96, 2.96},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir->file("inside" + std::to_string(n++) + ".mp4");
    MCConvertParam p = ExportParam();
    p.cutRanges = c.ranges;
    MCConverter conv;
    ASSERT_EQ(conv.Cut(in, out, p), 0) << conv.GetLastError().text;
    EXPECT_EQ(DecodedFrames(out), c.frames);
    std::vector<double> t = FrameTimes(out);
    ASSERT_FALSE(t.empty());
    // The tolerance is about half a picture interval, so a last picture one step early or late is
    // caught.
    EXPECT_NEAR(t.back(), c.lastOutputS, 0.021);
    EXPECT_LT(MeanAbsDiff(GrayFrameAt(out, c.lastOutputS), GrayFrameAt(in, c.lastInputS)), 2.5);
  }
}

// Seeking an MPEG transport stream lands on any packet: a range inside its one group of pictures,
// in a recording whose clock starts at 600 s, must still start on its first picture.
// A 4 s level ramp in one group of pictures, as MP4 and as a transport stream whose clock starts at
// 600 s.
bool MakeOneGopRamp(const std::string& mp4, const std::string& ts) {
  // A key-frame interval of 250 exceeds the 100 pictures of the clip. The transport stream is then
  // a packet copy of the MP4, so both hold the same pictures and the MP4 can serve as the
  // reference. The order matters, as the second command reads the first one's result.
  return Ffmpeg({"-f", "lavfi", "-i", "color=c=black:size=64x48:rate=25:duration=4,format=gray,geq=lum='mod(T*50,256)'",
                 "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "medium", "-g", "250", mp4}) &&
         Ffmpeg({"-i", mp4, "-c", "copy", "-output_ts_offset", "600", "-f", "mpegts", ts});
}

TEST_F(EngineCut, ATransportStreamRangeStartsOnItsFirstPicture) {
  const std::string mp4 = dir->file("ramp-onegop.mp4"), ts = dir->file("ramp-onegop.ts");
  ASSERT_TRUE(MakeOneGopRamp(mp4, ts));
  const std::string out = dir->file("ts-range.mp4");
  MCConvertParam p = ExportParam();
  // The range counts from the start of the recording, not from its clock: 1 s to 2.5 s means 601 s
  // to 602.5 s on the stream's own clock.
  p.cutRanges = {{1000000, 2500000}};
  MCConverter conv;
  ASSERT_EQ(conv.Cut(ts, out, p), 0) << conv.GetLastError().text;
  // The 1.5 s hold 37.5 picture intervals, and pictures at both 1.00 s and 2.48 s belong to the
  // range, so 38 are expected. Losing the pictures before the next key frame would leave far
  // fewer.
  EXPECT_EQ(DecodedFrames(out), 38);
  EXPECT_LT(MeanAbsDiff(GrayFrameAt(out, 0), GrayFrameAt(mp4, 1.0)), 2.5);
  EXPECT_LT(MeanAbsDiff(GrayFrameAt(out, 1.48), GrayFrameAt(mp4, 2.48)), 2.5);
}

// The same for a title picture taken from such a stream at a time inside that group.
TEST_F(EngineCut, ATransportStreamGivesTheTitlePictureOfItsTime) {
  const std::string mp4 = dir->file("ramp-title.mp4"), ts = dir->file("ramp-title.ts");
  ASSERT_TRUE(MakeOneGopRamp(mp4, ts));
  MCConvertParam p = ExportParam();
  // The title comes from the transport stream and the main input is the MP4. The title lasts 1 s,
  // so output time 0.5 s falls inside it.
  p.titlePage.titleSource = ts;
  p.titlePage.titleTimeUs = 1500000;
  p.titlePage.titleDurationUs = 1000000;
  const std::string out = dir->file("ts-title.mp4");
  MCConverter conv;
  ASSERT_EQ(conv.AddTitlePage(mp4, out, p), 0) << conv.GetLastError().text;
  // The title must show the ramp at 1.5 s, level 75. The main video at 0.5 s is at level 25, so
  // the two cannot be confused.
  EXPECT_LT(MeanAbsDiff(GrayFrameAt(out, 0.5), GrayFrameAt(mp4, 1.5)), 2.5);
}

TEST_F(EngineCut, ProgressEndsAtHundredAndNeverGoesBack) {
  Recorder rec;
  MCConverter conv;
  conv.SetProgressHandler(&rec);
  ASSERT_EQ(conv.Cut(dir->file("in.mp4"), dir->file("progress.mp4"), ExportParam()), 0);
  ASSERT_GE(rec.reports.size(), 2u);
  EXPECT_EQ(rec.reports.back(), (std::pair<int64_t, int64_t>{100, 100}));
  double last = 0;
  // The fraction is compared rather than done alone, because reports may carry different totals. A
  // total of 0 would make it meaningless, hence the assertion before the division.
  for (const auto& [done, total] : rec.reports) {
    ASSERT_GT(total, 0);
    double f = static_cast<double>(done) / total;
    EXPECT_GE(f, last);
    last = f;
  }
}

TEST_F(EngineCut, FrameLimitPerRange) {
  Recorder rec;
  MCConverter conv;
  conv.SetProgressHandler(&rec);
  std::string out = dir->file("limited.mkv");
  MCConvertParam p = ExportParam();
  // This is added to the range ExportParam() already holds, so the job has two ranges.
  p.cutRanges.push_back(MCTimeRange{1000000, 2500000});
  ASSERT_EQ(conv.Cut(dir->file("in.mp4"), out, p, 10), 0) << conv.GetLastError().text;
  // The limit of 10 starts afresh for each range: 2 x 10 = 20. A limit over the whole job would
  // give 10.
  EXPECT_EQ(DecodedFrames(out), 20);
  // A report with a total of 10 counts pictures against the limit, unlike the final report of 100
  // out of 100.
  bool sawFrameReport = false;
  for (const auto& [done, total] : rec.reports)
    if (total == 10 && done >= 1 && done <= 10) sawFrameReport = true;
  EXPECT_TRUE(sawFrameReport);
}

TEST_F(EngineCut, StopEndsTheJobAndLeavesNothing) {
  Recorder rec;
  MCConverter conv;
  rec.converter = &conv;
  // Stop() is called from within Cut, at the first report of 30 percent or more.
  rec.stopAt = 0.3;
  conv.SetProgressHandler(&rec);
  std::string out = dir->file("stopped.mp4");
  // A stop asked for by the caller is not an error, so Cut returns 0 and the missing file is what
  // shows that the job did not finish.
  EXPECT_EQ(conv.Cut(dir->file("in.mp4"), out, ExportParam()), 0);
  // Some reports may still arrive after the stop, but none may reach half, which shows the job did
  // not run on to its end.
  for (const auto& [done, total] : rec.reports) EXPECT_LT(static_cast<double>(done) / total, 0.5);
  // An MP4 without its trailer has no index and does not play: the stopped job removes it.
  EXPECT_FALSE(std::filesystem::exists(out));
  // The stopped machine is not run again by a second call.
  EXPECT_EQ(conv.Cut(dir->file("in.mp4"), out, ExportParam()), 0);
  EXPECT_FALSE(std::filesystem::exists(out));

  // Stopped before it starts: nothing is opened or written.
  MCConverter early;
  // The request has to be remembered, since no job is running yet that could notice it.
  early.Stop();
  std::string none = dir->file("never.mp4");
  EXPECT_EQ(early.Cut(dir->file("in.mp4"), none, ExportParam()), 0);
  EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(EngineCut, UnknownDecoderIsReportedAndLeavesNoFile) {
  std::string h = dir->file("h.mkv");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "libx264", h}));
  std::string data = ReadFile(h);
  size_t pos = data.find("V_MPEG4/ISO/AVC");
  // The Matroska track header names its codec with this text, and the cut picks its decoder from
  // it. Replacing it makes an otherwise valid file with a codec nobody knows.
  ASSERT_NE(pos, std::string::npos);
  data.replace(pos, 15, "V_UNKNOWN/CODEC");  // same length keeps the element sizes valid
  std::string in = dir->file("unknown.mkv");
  // The temporary stream closes at the end of this statement, so the data is on disk before Cut
  // opens the file.
  std::ofstream(in, std::ios::binary) << data;
  std::string out = dir->file("unknown-out.mp4");
  MCConverter conv;
  // The libav error code comes back unchanged, while GetLastError() adds the message and the place
  // that raised it.
  EXPECT_EQ(conv.Cut(in, out, ExportParam()), AVERROR_DECODER_NOT_FOUND);
  EXPECT_EQ(conv.GetLastError().text, "未找到解码器");
  EXPECT_EQ(conv.GetLastError().where, "MCDeCoderBase::InitDeCoder");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(EngineCut, RefusesToWriteOntoItsInput) {
  std::string in = dir->file("self.mp4");
  // Works on a copy, because other tests read in.mp4 and an overwrite would spoil it for them.
  std::filesystem::copy_file(dir->file("in.mp4"), in);
  std::string before = ReadFile(in);
  MCConverter conv;
  EXPECT_LT(conv.Cut(in, in, ExportParam()), 0);
  // The error code alone is not enough: opening the output before comparing the paths would
  // already have truncated the input.
  EXPECT_EQ(ReadFile(in), before);
}

TEST_F(EngineCut, PhoneVideoIsTransposed) {
  std::string in = dir->file("phone.mp4");
  // The packets are copied and just the rotation is recorded, so the stored pictures remain
  // 160x120 and turning them is left to Cut.
  ASSERT_TRUE(Ffmpeg({"-i", dir->file("in.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", in}));
  std::string out = dir->file("phone-out.mp4");
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, ExportParam()), 0) << conv.GetLastError().text;
  ProbeResult probed = FfProbe(out);
  const Fields* v = probed.Stream("video");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->at("width"), "120");
  EXPECT_EQ(v->at("height"), "160");
  // ffmpeg's own display-matrix rotation is the reference picture.
  std::string turned = dir->file("turned.mp4");
  // With -qp 0 the reference is encoded without loss, so nearly all of the difference comes from
  // Cut's own encoding.
  ASSERT_TRUE(Ffmpeg({"-i", in, "-c:v", "libx264", "-qp", "0", turned}));
  EXPECT_LT(MeanAbsDiff(GrayFrameAt(out, 1.0), GrayFrameAt(turned, 1.0)), 6.0);
}

TEST_F(EngineCut, LowFrameRateIsFilledByRepetition) {
  std::string in = dir->file("slow.mkv");
  // 12.5 pictures per second at 50 levels per second make 25 pictures, each 4 levels brighter than
  // the one before.
  ASSERT_TRUE(MakeTimeRamp(in, 2, 12.5, 50));
  std::string out = dir->file("slow-out.mkv");
  MCConvertParam p = ExportParam();
  // The two entries form the fraction 25/1, twice the input rate, so each input picture should
  // appear twice.
  p.frameRateOverride[0] = 25;
  p.frameRateOverride[1] = 1;
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, p), 0) << conv.GetLastError().text;
  std::string frames = GrayFrames(out, 64, 48);
  size_t n = frames.size() / (64 * 48);
  // 25 input pictures doubled give 50, and two may be missing.
  ASSERT_GE(n, 48u);
  auto frame = [&](size_t i) { return frames.substr(i * 64 * 48, 64 * 48); };
  // Pictures i and i + 1 must be the same input picture, and i + 2 the next one. The limits of 1.0
  // and 2.0 lie on either side of noise and the 4-level step.
  for (size_t i = 0; i + 1 < n; i += 2) {
    EXPECT_LT(MeanAbsDiff(frame(i), frame(i + 1)), 1.0) << i;
    if (i + 2 < n) EXPECT_GT(MeanAbsDiff(frame(i), frame(i + 2)), 2.0) << i;
  }
}

TEST_F(EngineCut, AudioHoleIsFilledWithSilence) {
  std::string in = dir->file("hole.mka");
  // Samples from 2 s on are moved 3 s later, 3/TB being three seconds in time-base units. The 4 s
  // tone becomes 2 s of sound, a hole from 2 s to 5 s and 2 s of sound, 7 s in all.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-af",
                      "asetpts='if(gte(T,2),PTS+3/TB,PTS)'", "-c:a", "flac", in}));
  std::string out = dir->file("hole-out.mka");
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, ExportParam()), 0) << conv.GetLastError().text;
  std::vector<int16_t> s = PcmMono(out, 8000);
  ASSERT_NEAR(s.size() / 8000.0, 7.0, 0.15);
  // Largest absolute sample between two times in seconds. The bound on s.size() keeps a short
  // output from being read past its end.
  auto peak = [&](double from, double to) {
    int m = 0;
    for (size_t i = static_cast<size_t>(from * 8000); i < static_cast<size_t>(to * 8000) && i < s.size(); ++i)
      m = std::max(m, std::abs(static_cast<int>(s[i])));
    return m;
  };
  EXPECT_GT(peak(0.5, 1.5), 2000);
  // The window stays 0.2 s inside the hole, so ringing from resampling at its edges does not
  // count.
  EXPECT_LT(peak(2.2, 4.8), 100);
  EXPECT_GT(peak(5.5, 6.5), 2000);
}

TEST_F(EngineCut, KeepAspectPadsWithBlack) {
  std::string in = dir->file("portrait.mp4");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=white:size=90x160:rate=25:duration=1", "-c:v", "libx264", in}));
  std::string out = dir->file("portrait-out.mp4");
  MCConvertParam p = ExportParam();
  p.width = 320;
  p.height = 180;
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, p), 0) << conv.GetLastError().text;
  int w = 0, h = 0;
  std::string f = GrayFrameAt(out, 0.5, &w, &h);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 180);
  // scale 100x180 (display aspect 0.5625, rounded down to even), centred at x = 110.
  auto column = [&](int x) {
    // The average over the full height also shows that the picture reaches top and bottom. The
    // cast is needed because char may be signed, and bright values would then count as negative.
    int sum = 0;
    for (int y = 0; y < h; ++y) sum += static_cast<uint8_t>(f[y * w + x]);
    return sum / h;
  };
  EXPECT_LT(column(5), 30);
  // The picture spans columns 110 to 209. Columns 106 and 114 lie 4 px either side of its left
  // edge, 205 and 213 close to its right edge, so a wrong width or position shows.
  EXPECT_LT(column(106), 30);
  EXPECT_GT(column(114), 200);
  EXPECT_GT(column(205), 200);
  EXPECT_LT(column(213), 30);
  EXPECT_LT(column(315), 30);
}

TEST_F(EngineCut, Mp3BitRateFollowsTheSampleRate) {
  struct Case {
    int inRate;
    int outRate;
    int kbps;
  };
  // The bit rate scales with the input sample rate: 320 x 22050 / 44100 = 160 and 320 x 11025 /
  // 44100 = 80. In the last row the output is raised to 44100 Hz, yet the rate still follows the
  // 11025 Hz of the input.
  const Case cases[] = {{44100, 44100, 320}, {22050, 22050, 160}, {11025, 44100, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inRate);
    std::string in = dir->file("tone" + std::to_string(c.inRate) + ".wav");
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=" + std::to_string(c.inRate), in}));
    std::string out = dir->file("tone" + std::to_string(c.inRate) + ".mp3");
    MCConverter conv;
    ASSERT_EQ(conv.Cut(in, out, ExportParam()), 0) << conv.GetLastError().text;
    ProbeResult probed = FfProbe(out);
    const Fields* a = probed.Stream("audio");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ToDouble(a, "sample_rate"), c.outRate);
    EXPECT_EQ(ToDouble(a, "bit_rate"), c.kbps * 1000);
  }
}

TEST_F(EngineCut, TextSubtitlesFollowTheContainer) {
  std::string srt = dir->file("subs.srt");
  // The line is shown until 2.5 s, so the picture compared at 1.0 s has it on screen.
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:02,500\nKELVORA SUBTITLE LINE\n\n";
  std::string in = dir->file("subbed.mkv");
  ASSERT_TRUE(Ffmpeg({"-i", dir->file("in.mp4"), "-i", srt, "-map", "0", "-map", "1", "-c:v", "copy", "-c:a", "copy",
                      "-c:s", "srt", in}));
  struct Case {
    const char* ext;
    const char* subtitle;  // nullptr: burnt into the picture
  };
  const Case cases[] = {{"mkv", "ass"}, {"mp4", "mov_text"}, {"avi", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    std::string out = dir->file(std::string("subbed-out.") + c.ext);
    MCConverter conv;
    ASSERT_EQ(conv.Cut(in, out, ExportParam()), 0) << conv.GetLastError().text;
    ProbeResult probed = FfProbe(out);
    const Fields* s = probed.Stream("subtitle");
    if (c.subtitle) {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->at("codec_name"), c.subtitle);
    } else {
      EXPECT_EQ(s, nullptr);
      std::string plain = dir->file("plain.avi");
      // The same video without subtitles goes through the same conversion, so the text is what
      // sets the two pictures apart. It covers few pixels, hence the low limit on the mean.
      MCConverter conv2;
      ASSERT_EQ(conv2.Cut(dir->file("in.mp4"), plain, ExportParam()), 0);
      EXPECT_GT(MeanAbsDiff(GrayFrameAt(out, 1.0), GrayFrameAt(plain, 1.0)), 0.5);
    }
  }
}

TEST_F(EngineCut, BitmapSubtitlesAreBurntIn) {
  std::string video = dir->file("blue.mkv");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=blue:size=160x120:rate=25:duration=3", "-c:v", "libx264",
                      "-preset", "ultrafast", video}));
  std::string subs = dir->file("box-subs.mkv");
  // One cue from 1 s to 2 s: a box at 40,30 of 80x60 pixels.
  ASSERT_TRUE(MakeBitmapSubtitles(subs, 160, 120, {{1.0, 2.0, 40, 30, 80, 60}}));
  std::string muxed = dir->file("blue-subbed.mkv");
  ASSERT_TRUE(Ffmpeg({"-i", video, "-i", subs, "-map", "0:v", "-map", "1:s", "-c", "copy", muxed}));
  // The same file starting at 5 s: pictures and subtitles move to 0 together.
  std::string late = dir->file("blue-subbed-late.mkv");
  ASSERT_TRUE(Ffmpeg({"-i", muxed, "-map", "0", "-c", "copy", "-output_ts_offset", "5", late}));
  struct Case {
    const char* name;
    std::string input;
    std::string subtitleFile;
  };
  const Case cases[] = {
      {"stream of the input", muxed, ""}, {"separate file", video, subs}, {"input starting at 5 s", late, ""}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir->file("box-" + std::to_string(n++) + ".avi");
    MCConvertParam p = ExportParam();
    p.video.subtitleFile = c.subtitleFile;
    MCConverter conv;
    ASSERT_EQ(conv.Cut(c.input, out, p), 0) << conv.GetLastError().text;
    ProbeResult probed = FfProbe(out);
    EXPECT_EQ(probed.Stream("subtitle"), nullptr);
    // 3 s at 25 fps. Burning in must neither drop nor add pictures, also when the input's clock
    // starts at 5 s.
    EXPECT_EQ(DecodedFrames(out), 75);
    struct Sample {
      double t;
      int x, y;
      bool white;
    };
    // The box covers x 40..119, y 30..89 from 1 s to 2 s; everything else stays blue.
    const Sample samples[] = {{0.5, 80, 60, false}, {1.2, 80, 60, true}, {1.8, 45, 35, true},
                              {1.5, 10, 10, false}, {1.5, 140, 100, false}, {2.5, 80, 60, false}};
    // The samples test time and place apart: the same point before, during and after the cue, a
    // point 5 px inside the box corner, and two outside the box while it is shown.
    for (const auto& s : samples) {
      int w = 0, h = 0;
      std::string f = GrayFrameAt(out, s.t, &w, &h);
      ASSERT_EQ(w, 160);
      ASSERT_EQ(h, 120);
      int luma = static_cast<uint8_t>(f[s.y * w + s.x]);
      if (s.white) EXPECT_GT(luma, 200) << s.t << " s at " << s.x << "," << s.y;
      else EXPECT_LT(luma, 80) << s.t << " s at " << s.x << "," << s.y;
    }
  }
}

TEST_F(EngineCut, LastPictureReachesTheOutput) {
  // MP4 ends its edit list where the last packet ends: a packet without a duration cut the last
  // picture off. A deinterlacer holds one picture back until its input ends.
  struct Case {
    const char* name;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"progressive", {"-c:v", "libx264", "-preset", "ultrafast"}},
      {"interlaced",
       {"-vf", "setfield=tff", "-flags", "+ildct+ilme", "-c:v", "libx264", "-x264-params", "interlaced=1:tff=1",
        "-preset", "ultrafast"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = dir->file(std::string("last-") + c.name + ".mkv");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    ASSERT_TRUE(Ffmpeg(args));
    // Checks the fixture first, so that a lost picture further down can be put down to the cut.
    ASSERT_EQ(DecodedFrames(in), 50);
    std::string out = dir->file(std::string("last-") + c.name + "-out.mp4");
    MCConverter conv;
    ASSERT_EQ(conv.Cut(in, out, ExportParam()), 0) << conv.GetLastError().text;
    EXPECT_EQ(DecodedFrames(out), 50);
    std::vector<double> times = FrameTimes(out);
    ASSERT_FALSE(times.empty());
    // The last of 50 pictures starts at 49/25 = 1.96 s. Without it the last time would be 1.92 s,
    // outside the tolerance.
    EXPECT_NEAR(times.back(), 1.96, 0.021);
  }
}

TEST_F(EngineCut, HugeTimestampJumpIsNotFilled) {
  // Two seconds of pictures with a two-hour jump in the middle: repeating the picture across the
  // jump would mean 180000 frames.
  std::string in = dir->file("jump.mkv");
  // Pictures from number 25 on move 7200 s later, so 25 lie on each side of the jump.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=2", "-vf",
                      "setpts='if(gte(N,25),PTS+7200/TB,PTS)'", "-c:v", "libx264", "-preset", "ultrafast", in}));
  std::string out = dir->file("jump-out.mkv");
  MCConverter conv;
  ASSERT_EQ(conv.Cut(in, out, ExportParam()), 0) << conv.GetLastError().text;
  int frames = DecodedFrames(out);
  // About the 50 real pictures must come out, give or take two. Filling the jump would exceed this
  // by far, and dropping everything after it would leave 25.
  EXPECT_GE(frames, 48);
  EXPECT_LE(frames, 52);
}

}  // namespace
