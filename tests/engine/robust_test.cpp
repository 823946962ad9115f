// Damaged inputs through kelvora-cli probe and cut: every one ends in bounded time with either a
// readable output or an error and no output file; never a crash or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "engine_fixtures.h"

namespace {

using namespace enginetest;
using testsupport::CliPath;
using testsupport::ScratchDir;

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, which
// the size check on the clean clips catches.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const std::string& path, const std::string& data) {
  // The temporary stream is closed at the end of this statement, so the data is written out before
  // another process opens the file.
  std::ofstream(path, std::ios::binary) << data;
}

bool SanitizerReport(const std::string& err) {
  // The sanitizers name themselves in their reports, except that undefined behaviour is reported
  // as "runtime error:". The text is searched because such a report need not change the exit code.
  return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

// Most of each run is process start-up, so one worker more than cores keeps them busy.
template <typename F>
void RunWorkers(F work) {
  // hardware_concurrency may return 0 when the number is unknown; the max then still gives three
  // threads.
  unsigned n = std::max(2u, std::thread::hardware_concurrency()) + 1;
  std::vector<std::thread> threads;
  // Each thread gets its own copy of work, but the lambdas capture by reference, so the copies
  // share one counter and one list of problems. Joining below, before the function returns, keeps
  // those captured locals alive for as long as they are used.
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();
}

// Truncated, bit-flipped, headless, misnamed and empty copies of small clips of every common
// container, damaged bitmap subtitle tracks (burnIn: those go to AVI, which burns them in), and two
// files that are no media at all.
void MakeDamagedInputs(const ScratchDir& dir, std::vector<std::string>& inputs, std::set<std::string>& burnIn) {
  struct Base {
    const char* ext;
    std::vector<std::string> options;
  };
  // A key frame at least every 5 frames puts more than one into the ten frames of each clip, so a
  // damaged file may still have a later place to start decoding.
  const std::vector<std::string> small = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "5"};
  const Base bases[] = {
      {"mp4", small}, {"mkv", small}, {"mov", small}, {"avi", small}, {"ts", small},
      {"flv", small}, {"webm", {"-c:v", "libvpx", "-b:v", "100k"}}, {"wmv", {"-c:v", "mpeg4"}},
      {"mp3", {"-vn"}}, {"aac", {"-vn"}},
  };
  // The fixed seed gives the same sequence of positions and values in each run, so a failure can
  // be repeated.
  std::mt19937 rng(20240515);
  for (const auto& b : bases) {
    std::string clean = dir.file(std::string("clean.") + b.ext);
    ASSERT_TRUE(MakeClip(clean, 1, "64x48", 10, b.options)) << b.ext;
    std::string data = ReadAll(clean);
    ASSERT_GT(data.size(), 100u);
    int n = 0;
    // The running number keeps names unique within a container, as in d-mp4-0.mp4; ext is separate
    // so that a file can carry the wrong extension.
    auto add = [&](const std::string& bytes, const std::string& ext) {
      std::string name = dir.file(std::string("d-") + b.ext + "-" + std::to_string(n++) + "." + ext);
      WriteAll(name, bytes);
      inputs.push_back(name);
    };
    for (double f : {0.01, 0.05, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 0.99})
      add(data.substr(0, static_cast<size_t>(data.size() * f)), b.ext);
    for (int flips : {1, 3, 10, 30, 100}) {
      // Each number of flips is used twice: spread over the whole file, and packed into its first
      // 1024 bytes.
      for (int headerOnly = 0; headerOnly < 2; ++headerOnly) {
        std::string d = data;
        size_t span = headerOnly ? std::min<size_t>(d.size(), 1024) : d.size();
        // The XOR value lies between 1 and 255 and is never 0, so each flip changes its byte,
        // though two flips may land on the same one.
        for (int k = 0; k < flips; ++k) d[rng() % span] ^= static_cast<char>(1 + rng() % 255);
        add(d, b.ext);
      }
    }
    std::string chunk = data;  // the middle of a file: its header is missing
    add(chunk.substr(chunk.size() / 3), b.ext);
    add(data, b.ext == std::string("mp4") ? "mp3" : "mp4");  // misnamed
    // For the ts clip this is simply an undamaged copy under its own extension, so success is a
    // normal result in this set.
    add(data, "ts");
    add("", b.ext);  // zero length
  }
  // Bitmap subtitles, damaged and burnt into the picture (AVI cannot carry them).
  {
    std::string video = dir.file("sub-video.mkv"), track = dir.file("sub-track.mkv"), clean = dir.file("sub.mkv");
    ASSERT_TRUE(MakeClip(video, 1, "64x48", 10, small));
    ASSERT_TRUE(MakeBitmapSubtitles(track, 64, 48, {{0.2, 0.6, 8, 8, 40, 20}, {0.6, 0.9, 4, 30, 50, 12}}));
    ASSERT_TRUE(Ffmpeg({"-i", video, "-i", track, "-map", "0", "-map", "1", "-c", "copy", clean}));
    std::string data = ReadAll(clean);
    for (int i = 0; i < 24; ++i) {
      std::string d = data;
      // Every third file is cut short, from 1/25 of its length at i = 0 to 22/25 at i = 21; the
      // others get i + 1 damaged bytes, from 2 up to 24.
      if (i % 3 == 0) d.resize(d.size() * (i + 1) / 25);
      else for (int k = 0; k <= i; ++k) d[rng() % d.size()] ^= static_cast<char>(1 + rng() % 255);
      std::string name = dir.file("s-" + std::to_string(i) + ".mkv");
      WriteAll(name, d);
      inputs.push_back(name);
      // The cut test looks a name up here to choose AVI as its output.
      burnIn.insert(name);
    }
  }
  WriteAll(dir.file("text.mkv"), "this is not a media file\n");
  inputs.push_back(dir.file("text.mkv"));
  WriteAll(dir.file("zeros.mp4"), std::string(4096, '\0'));
  inputs.push_back(dir.file("zeros.mp4"));
  // Each of the 10 clips gives 24 files (10 cut short, 10 flipped, 4 others), and 24 subtitle
  // files and 2 plain ones make 266.
  ASSERT_GE(inputs.size(), 240u);
}

TEST(EngineRobust, DamagedInputs) {
  ScratchDir dir("engine-robust");
  std::vector<std::string> inputs;
  std::set<std::string> burnIn;
  MakeDamagedInputs(dir, inputs, burnIn);
  // A fatal assertion inside the helper ends just the helper, so the test must ask for failures
  // itself or it would go on with half a list.
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::mutex mu;
  std::vector<std::string> problems;
  // Workers only collect their findings, under the lock; the main thread reports them to the test
  // framework after the joins.
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    problems.push_back(what);
  };

  // Probe in batches (one JSON object per file), then cut each file.
  std::atomic<size_t> next{0};
  const size_t kBatch = 25;
  auto probeWorker = [&] {
    for (;;) {
      // The atomic step hands each worker its own batch without a lock. With 266 inputs the last
      // batch starts at 250 and holds 16.
      size_t start = next.fetch_add(kBatch);
      if (start >= inputs.size()) break;
      std::vector<std::string> argv = {CliPath(), "probe"};
      for (size_t i = start; i < std::min(inputs.size(), start + kBatch); ++i) argv.push_back(inputs[i]);
      auto r = testsupport::Run(argv, 300);
      size_t lines = std::count(r.out.begin(), r.out.end(), '\n');
      // Exit code 1 is a normal answer here, as a batch usually holds files that cannot be read.
      if (r.exitCode != 0 && r.exitCode != 1) note("probe crashed or hung at batch " + std::to_string(start));
      // One line is expected per file, readable or not; the 2 takes off the program and the word
      // "probe". A lower count shows that the run ended before its last file.
      if (lines != argv.size() - 2) note("probe printed " + std::to_string(lines) + " lines for batch " +
                                        std::to_string(start));
      if (SanitizerReport(r.err)) note("probe sanitizer report: " + r.err.substr(0, 2000));
    }
  };
  RunWorkers(probeWorker);

  // The counter can be reset without a race because RunWorkers has joined its threads.
  next = 0;
  auto cutWorker = [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= inputs.size()) break;
      // The output name is built from the input's, so no two workers write to the same file.
      std::string out = inputs[i] + (burnIn.count(inputs[i]) ? ".out.avi" : ".out.mkv");
      auto r = testsupport::Run({CliPath(), "cut", inputs[i], out}, 120);
      bool exists = std::filesystem::exists(out);
      if (SanitizerReport(r.err)) note("cut sanitizer report for " + inputs[i] + ": " + r.err.substr(0, 2000));
      if (r.exitCode == 0) {
        if (!exists || !FfProbe(out).ok) note("cut reported success without a readable output: " + inputs[i]);
      } else if (r.exitCode == 1) {
        if (exists) note("failed cut left its output behind: " + inputs[i]);
        if (r.err.empty()) note("failed cut said nothing: " + inputs[i]);
      } else {
        note("cut crashed or hung (" + std::to_string(r.exitCode) + "): " + inputs[i]);
      }
      std::error_code ec;
      // The error_code form does not throw when there is nothing to remove; an exception leaving a
      // thread would end the whole test program.
      std::filesystem::remove(out, ec);
    }
  };
  RunWorkers(cutWorker);
  for (const auto& p : problems) ADD_FAILURE() << p;
}


// Every other engine command on the same kinds of damage: every third damaged file goes through
// one command, the commands in turn (so each meets every container and kind of damage); exit 0 with
// a readable output, or 1 with a message and nothing left behind; never a crash or hang.
TEST(EngineRobust, DamagedInputsThroughEveryOperation) {
  ScratchDir dir("engine-robust-ops");
  std::vector<std::string> inputs;
  std::set<std::string> burnIn;
  MakeDamagedInputs(dir, inputs, burnIn);
  ASSERT_FALSE(::testing::Test::HasFailure());
  std::vector<std::string> sample;
  // Indices 0, 3, 6 and so on leave 89 of the 266 files, so each command below gets 14 or 15 of
  // them.
  for (size_t i = 0; i < inputs.size(); i += 3) sample.push_back(inputs[i]);
  inputs.swap(sample);
  std::string good = dir.file("good.mp4");
  // The undamaged first input for merge, so that the damage is met after writing may already have
  // begun.
  ASSERT_TRUE(MakeClip(good, 1, "64x48", 10, {"-c:v", "libx264", "-preset", "ultrafast"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=64x48", "-frames:v", "1", dir.file("title.png")}));

  std::mutex mu;
  std::vector<std::string> problems;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> lock(mu);
    problems.push_back(what);
  };
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (;;) {
      size_t i = next.fetch_add(1);
      if (i >= inputs.size()) break;
      const std::string& in = inputs[i];
      std::string out = in + ".op.mkv";
      std::string segDir = in + ".segments";
      std::vector<std::string> argv;
      switch (i % 6) {
        case 0: argv = {CliPath(), "convert", in, out, "--speed", "2"}; break;
        case 1: argv = {CliPath(), "reverse", in, out}; break;
        // Unlike the other commands, merge takes its output first, followed by the inputs.
        case 2: argv = {CliPath(), "merge", out, good, in}; break;
        case 3:
          // Each segment run has its own folder, so whatever is found there afterwards came from
          // this run.
          std::filesystem::create_directory(segDir);
          argv = {CliPath(), "segment", in, "--range", "0-0.5", "--range", "0.5-1", "--output-dir", segDir};
          break;
        case 4: argv = {CliPath(), "title", in, out, "--picture", dir.file("title.png"), "--duration", "0.5"}; break;
        default: argv = {CliPath(), "pad-audio", in, out}; break;
      }
      auto r = testsupport::Run(argv, 120);
      std::vector<std::string> outputs;
      std::error_code ec;
      if (i % 6 == 3) {
        // Segment chooses its file names itself, so whatever lies in the folder counts as output,
        // leftovers included. With ec, a folder that cannot be read gives an empty loop instead of
        // an exception.
        for (const auto& e : std::filesystem::directory_iterator(segDir, ec)) outputs.push_back(e.path().string());
      } else if (std::filesystem::exists(out)) {
        outputs.push_back(out);
      }
      const std::string what = argv[1] + " " + in;
      if (SanitizerReport(r.err)) note(what + ": sanitizer report: " + r.err.substr(0, 2000));
      if (r.exitCode == 0) {
        // For segment one file is enough here, since a damaged clip may end before the second
        // range; each file found must still be readable.
        if (outputs.empty()) note(what + ": success without an output");
        for (const auto& o : outputs)
          if (!FfProbe(o).ok) note(what + ": success with an unreadable output " + o);
      } else if (r.exitCode == 1) {
        if (!outputs.empty()) note(what + ": failed and left " + outputs.front());
        if (r.err.empty()) note(what + ": failed without a message");
      } else {
        note(what + ": crashed or hung (" + std::to_string(r.exitCode) + ")");
      }
      for (const auto& o : outputs) std::filesystem::remove(o, ec);
    }
  };
  RunWorkers(worker);
  for (const auto& p : problems) ADD_FAILURE() << p;
}

}  // namespace
