// One batch spread over many runs: inputs from a list file, shards that together take every input
// exactly once, and a results file that keeps a run started again from writing anything twice.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wm_test_support.h"

namespace fs = std::filesystem;

namespace {

// The first three tab-separated fields of one line the command prints.
struct Result {
  std::string status, source, output;
};

// Splits the command's plain output into one Result per line. Missing fields stay empty and fields
// after the third are ignored.
std::vector<Result> Lines(const std::string& out) {
  std::vector<Result> results;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    Result r;
    std::istringstream fields(line);
    std::getline(fields, r.status, '\t');
    std::getline(fields, r.source, '\t');
    std::getline(fields, r.output, '\t');
    results.push_back(r);
  }
  return results;
}

// Photos of different sizes: a rectangle given in the first one's pixels is scaled to each.
std::vector<std::string> MakePhotos(const testsupport::ScratchDir& dir, int n) {
  std::vector<std::string> photos;
  for (int i = 0; i < n; ++i) {
    const std::string p = dir.file("p" + std::to_string(i) + ".png");
    // Sizes grow from 80 x 60 in steps of 16 x 8, so no two photos match and the first, which sets
    // the scale for the rectangle, is the smallest.
    EXPECT_TRUE(wmtest::WriteImage(wmtest::Gradient(80 + 16 * i, 60 + 8 * i), p));
    photos.push_back(p);
  }
  return photos;
}

// Runs photo-remove through the env program so that a test can set variables for that one run. The
// assignments must stand before the program's path, or they would be passed on as its arguments.
// With a list file, photos is left empty.
testsupport::CommandResult Remove(const std::vector<std::string>& extra, const std::vector<std::string>& photos,
                                  const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.insert(argv.end(), {testsupport::CliPath(), "photo-remove", "--rect", "10,10,30,20"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), photos.begin(), photos.end());
  return testsupport::Run(argv);
}

// Counts the direct entries of a folder. A folder that was never created counts as 0, because the
// iterator would throw on a missing path.
size_t FilesIn(const std::string& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

}  // namespace

TEST(CliBatchSpread, ShardsTakeEveryInputOnceAndTheFirstPhotoStaysTheFrame) {
  testsupport::ScratchDir dir("spread-shards");
  const auto photos = MakePhotos(dir, 7);
  const auto whole = Remove({"--output-dir", dir.file("whole")}, photos);
  ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
  // Maps each source to its output from the unsharded run, the reference for the shards' pixels
  // below. A size of 7 also shows that no source was printed twice in place of another.
  std::map<std::string, std::string> unsharded;
  for (const Result& r : Lines(whole.out)) unsharded[r.source] = r.output;
  ASSERT_EQ(unsharded.size(), 7u);

  // With 9 shards for 7 photos, shards 7 and 8 get nothing and must still exit with 0.
  for (int n : {2, 3, 9}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    // A multiset keeps duplicates, so a photo taken by two shards makes the final comparison fail;
    // a set would hide it.
    std::multiset<std::string> taken;
    for (int k = 0; k < n; ++k) {
      const std::string out = dir.file("n" + std::to_string(n) + "k" + std::to_string(k));
      const auto r = Remove({"--shard-count", std::to_string(n), "--shard-index", std::to_string(k), "--output-dir", out},
                            photos);
      ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
      for (const Result& line : Lines(r.out)) {
        ASSERT_EQ(line.status, "OK") << r.out;
        taken.insert(line.source);
        // Shard k takes the photos whose position modulo n is k: with n = 3, shard 1 takes
        // positions 1 and 4. A source that is not among the photos gives position 7, and the
        // lookup with at() below then throws.
        const size_t i = static_cast<size_t>(std::find(photos.begin(), photos.end(), line.source) - photos.begin());
        EXPECT_EQ(static_cast<int>(i % static_cast<size_t>(n)), k) << line.source;
        // The same pixels as the run over the whole batch: the rectangle is in the first photo's
        // pixels even where this run does not take the first photo.
        EXPECT_EQ(wmtest::ReadImage(line.output), wmtest::ReadImage(unsharded.at(line.source))) << line.source;
      }
    }
    EXPECT_EQ(taken, std::multiset<std::string>(photos.begin(), photos.end()));
  }

  // The shard from a Slurm array job's (ids 4..6) and a Kubernetes indexed Job's environment.
  const auto slurm = Remove({"--output-dir", dir.file("slurm")}, photos,
                            {"SLURM_ARRAY_TASK_ID=5", "SLURM_ARRAY_TASK_MIN=4", "SLURM_ARRAY_TASK_COUNT=3"});
  std::vector<std::string> sources;
  for (const Result& r : Lines(slurm.out)) sources.push_back(r.source);
  // The shard index is the task id minus the lowest id, 5 - 4 = 1 of 3, so positions 1 and 4.
  // Using the id itself would give 5 % 3 = 2 and the wrong photos.
  EXPECT_EQ(sources, (std::vector<std::string>{photos[1], photos[4]}));
  // JOB_COMPLETION_INDEX carries only the index, so the count comes from the option. Index 2 of 3
  // takes positions 2 and 5.
  const auto k8s = Remove({"--shard-count", "3", "--output-dir", dir.file("k8s")}, photos, {"JOB_COMPLETION_INDEX=2"});
  sources.clear();
  for (const Result& r : Lines(k8s.out)) sources.push_back(r.source);
  EXPECT_EQ(sources, (std::vector<std::string>{photos[2], photos[5]}));

  // Indexes start at 0, so 3 of 3 is out of range, and -0 is given here without a list file. Each
  // case must exit with 2 and print no result line. The first element spells out its type because
  // the loop deduces the list's type from it.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--shard-count", "3", "--shard-index", "3"},
                                             {"--shard-count", "0"}, {"--shard-index", "-1"}, {"-0"}}) {
    const auto r = Remove(bad, photos);
    EXPECT_EQ(r.exitCode, 2) << bad[0];
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(CliBatchSpread, ListFilesTakeAnyNameAndAResultsFileStopsASecondCopy) {
  testsupport::ScratchDir dir("spread-list");
  // Names with spaces, a quote, bytes that are no UTF-8, and a line break (NUL-separated list only).
  const std::vector<std::string> names = {"with space.png", "quote'd.png", std::string("bad\xff\xfe.png"),
                                          "line\nbreak.png"};
  std::vector<std::string> paths;
  for (const auto& n : names) {
    paths.push_back(dir.file(n));
    ASSERT_TRUE(wmtest::WriteBytes(paths.back(), wmtest::EncodeImage(wmtest::Gradient(64, 48), "PNG")));
  }
  // Mixes a plain line end, a carriage return with line feed, and a blank line; binary mode keeps
  // them as written. Three results are expected, so neither the carriage return nor the blank line
  // may count as part of a name or as an input. The fourth path is left out since its line break
  // would split it.
  std::ofstream(dir.file("lines.txt"), std::ios::binary) << paths[0] << "\n" << paths[1] << "\r\n" << paths[2] << "\n\n";
  {
    // The inner scope closes the stream, so the list is completely on disk before the command
    // reads it.
    std::ofstream nul(dir.file("nul.txt"), std::ios::binary);
    // The terminator is a char on purpose: streaming the string "\0" would write nothing.
    for (const auto& p : paths) nul << p << '\0';
  }

  const auto lines = Remove({"--files-from", dir.file("lines.txt"), "--output-dir", dir.file("a")}, {});
  EXPECT_EQ(lines.exitCode, 0) << lines.out << lines.err;
  EXPECT_EQ(Lines(lines.out).size(), 3u) << lines.out;
  EXPECT_EQ(FilesIn(dir.file("a")), 3u);

  const std::string results = dir.file("results.jsonl");
  const auto first = Remove({"--files-from", dir.file("nul.txt"), "-0", "--results", results, "--output-dir", dir.file("b")}, {});
  EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
  ASSERT_EQ(FilesIn(dir.file("b")), 4u);
  // Repeats the first run in plain and in JSON output. The empty string stands for plain and is
  // not passed on, as it would reach the command as an empty argument.
  for (const std::string& out : {std::string(), std::string("--json")}) {
    SCOPED_TRACE("again " + out);
    std::vector<std::string> extra = {"--files-from", dir.file("nul.txt"), "-0", "--results", results, "--output-dir",
                                      dir.file("b")};
    if (!out.empty()) extra.push_back(out);
    const auto again = Remove(extra, {});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(FilesIn(dir.file("b")), 4u);  // nothing written a second time
    // Inputs that were already done still get a line each. A raw line break from the fourth name
    // would push the count above 4.
    EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 4) << again.out;
  }
  // An output gone since: only that input is written again.
  const auto recorded = Lines(first.out);
  // Calling back() on an empty vector is undefined, so the test must stop here if nothing was
  // parsed.
  ASSERT_FALSE(recorded.empty());
  fs::remove(recorded.back().output);
  const auto refill = Remove({"--files-from", dir.file("nul.txt"), "-0", "--results", results, "--output-dir", dir.file("b")}, {});
  EXPECT_EQ(refill.exitCode, 0);
  EXPECT_EQ(FilesIn(dir.file("b")), 4u);
  // A list file that does not exist ends with 2, the same code as the rejected options in the
  // sharding test.
  const auto missing = Remove({"--files-from", dir.file("none.txt"), "--output-dir", dir.file("c")}, {});
  EXPECT_EQ(missing.exitCode, 2);
}
