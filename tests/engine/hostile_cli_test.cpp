// kelvora-cli under the things a user or a system does to a running job: kill -9, Ctrl-C, two jobs
// into one name, FIFOs and devices as inputs, absurd numbers, "%" in paths. Every check looks at
// the files themselves (names in the folder, ffprobe, decoded pixels), not at the tool's report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace enginetest;
using testsupport::CliPath;
using testsupport::ScratchDir;

// A kelvora-cli started in the background, its output collected in files.
class Child {
 public:
  // Forks and returns at once; the parent only keeps the process id. Output goes to files instead
  // of pipes, so a job with much to say never blocks on a full pipe and its text can still be read
  // after a kill.
  Child(const std::vector<std::string>& args, const std::string& logStem, const std::vector<std::string>& env = {})
      : outPath_(logStem + ".out"), errPath_(logStem + ".err") {
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // putenv keeps the pointer it is given instead of copying the text, hence the strdup. This
      // runs in the forked child only, so the test's own environment stays as it was.
      for (const std::string& e : env) ::putenv(::strdup(e.c_str()));
      std::vector<char*> argv;
      std::string cli = CliPath();
      argv.push_back(cli.data());
      // execv wants writable char pointers, and args is const. The copy must stay alive until the
      // exec because argv points into its strings.
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      // execv finds the end of the list by this null. Should the exec fail, the child leaves with
      // 127 through _exit, so the forked copy of the test program does not carry on running tests.
      argv.push_back(nullptr);
      ::execv(cli.c_str(), argv.data());
      ::_exit(127);
    }
  }
  // A failed ASSERT leaves the test early; the kill keeps the job from running on and writing into
  // folders that later tests use.
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  // Asks without blocking, and collects the exit status the first time it finds the child ended.
  // From then on reaped_ answers, since the system may give the process id to someone else once
  // the child is collected.
  bool Running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      status_ = status;
      return false;
    }
    return true;
  }
  // Call it only while the child is not yet reaped, as right after Running() returned true. A
  // child that ended in between still holds its process id, so the signal cannot reach a stranger.
  void Signal(int sig) { ::kill(pid_, sig); }
  // Waits for the end (a job that hangs is killed after a minute: the test must not hang too).
  int Wait() {
    // 6000 polls of 10 ms make the minute. A job killed after it has a status for which WIFEXITED
    // is false, so tests that check for a normal exit fail on a hang.
    for (int i = 0; i < 6000 && Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return status_;
  }
  std::string Out() const { return Slurp(outPath_); }
  std::string Err() const { return Slurp(errPath_); }

 private:
  static std::string Slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string outPath_, errPath_;
};

// Files in the folder (not below it), hidden ones only when asked.
std::vector<fs::path> FilesIn(const fs::path& dir, bool withHidden = false) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception. An empty
  // result therefore does not prove that the folder exists.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (!withHidden && e.path().filename().string()[0] == '.') continue;
    if (e.is_regular_file(ec)) files.push_back(e.path());
  }
  return files;
}

// True once any file in the folders (hidden ones too) has reached minBytes.
bool SomethingWritten(const std::vector<fs::path>& dirs, std::uintmax_t minBytes) {
  // A running job may rename or remove a file between the listing and the size query. file_size
  // then returns the largest possible number, which would pass the comparison, so the error code
  // has to be checked as well.
  std::error_code ec;
  for (const auto& d : dirs)
    for (const auto& f : FilesIn(d, true))
      if (fs::file_size(f, ec) >= minBytes && !ec) return true;
  return false;
}

std::string Content(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

class RobustHostileCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The sources are made once for the whole suite and shared by its tests, which must not change
    // them. Each test writes under names of its own in the same scratch folder.
    dir = new ScratchDir("hostile-cli");
    // Long enough that every command is caught in the middle; small enough to make in a moment.
    ASSERT_TRUE(MakeClip(dir->file("long.mp4"), 12, "480x270", 25,
                         {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"}));
    ASSERT_TRUE(MakeClip(dir->file("long2.mp4"), 12, "480x270", 25,
                         {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"}));
    // Copies the picture stream and drops the sound, as pad-audio needs a video without an audio
    // track.
    ASSERT_TRUE(Ffmpeg({"-i", dir->file("long.mp4"), "-an", "-c", "copy", dir->file("mute.mp4")}));
    ASSERT_TRUE(MakeClip(dir->file("short.mp4"), 2, "160x120", 25,
                         {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"}));
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=64x32", "-frames:v", "1", dir->file("logo.png")}));
    std::ofstream(dir->file("design.json")) << R"({"watermarks": [{"type": "picture", "path": "logo.png",
        "width": 64, "height": 32, "placement": "grid", "cell": 8, "opacity": 100}]})";
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static ScratchDir* dir;
};
ScratchDir* RobustHostileCli::dir = nullptr;

// Every engine command and both video batches, writing into `out`.
struct Job {
  const char* name;
  std::vector<std::string> args;
};
// The jobs write only into `out`, which lets the callers watch that one folder for progress.
// Several rows use the name o.mp4, so the folder has to be emptied before each job.
std::vector<Job> AllJobs(const ScratchDir& d, const std::string& out) {
  return {
      {"cut", {"cut", d.file("long.mp4"), out + "/o.mp4", "--start", "1"}},
      {"convert", {"convert", d.file("long.mp4"), out + "/o.webm"}},
      // A picture output: the image2 muxer opens its file itself. BMP, so that every picture
      // passes the later kill point.
      {"convert to a picture", {"convert", d.file("long.mp4"), out + "/o.bmp"}},
      {"reverse", {"reverse", d.file("long.mp4"), out + "/o.mp4"}},
      {"merge", {"merge", out + "/o.mp4", d.file("long.mp4"), d.file("long2.mp4")}},
      {"segment", {"segment", d.file("long.mp4"), "--range", "0-11", "--output-dir", out}},
      {"title", {"title", d.file("long.mp4"), out + "/o.mp4", "--picture", d.file("logo.png"), "--duration", "1"}},
      {"pad-audio", {"pad-audio", d.file("mute.mp4"), out + "/o.webm"}},  // re-encoded: long enough to catch
      {"video-add", {"video-add", "--design", d.file("design.json"), "--output-dir", out, d.file("long.mp4"),
                     d.file("long2.mp4")}},
      {"video-remove", {"video-remove", "--rect", "10,10,50,40", "--output-dir", out, d.file("long.mp4"),
                        d.file("long2.mp4")}},
  };
}

// Runs each job twice, killing it at the first byte and again at 98304 bytes. A 480x270 picture at
// 24 bits a pixel takes 480 x 270 x 3 = 388800 bytes, so a BMP is still in the middle of being
// written at the second point.
TEST_F(RobustHostileCli, KilledJobsLeaveNothingUnderAFinalName) {
  const std::string before = Content(dir->file("long.mp4"));
  // Kill points: as soon as anything is on disk (the header), and well into the picture data.
  for (std::uintmax_t atBytes : {std::uintmax_t{1}, std::uintmax_t{96 * 1024}}) {
    for (const Job& job : AllJobs(*dir, dir->file("killed"))) {
      SCOPED_TRACE(std::string(job.name) + " killed at " + std::to_string(atBytes) + " bytes");
      fs::remove_all(dir->file("killed"));
      fs::create_directories(dir->file("killed"));
      Child child(job.args, dir->file("killed-log"));
      // Stays false if the job ends before the kill. The assertion on it below turns that into a
      // failure, since a finished job would say nothing about killed ones.
      bool caught = false;
      while (child.Running()) {
        if (SomethingWritten({dir->file("killed")}, atBytes)) {
          child.Signal(SIGKILL);
          caught = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      // Reaps the child before the folder is read, so nothing can be written or renamed after the
      // check.
      child.Wait();
      ASSERT_TRUE(caught) << "the job ended before it could be killed: " << child.Err();
      // Hidden files are left out on purpose: no process can clean up after SIGKILL, so a
      // temporary may remain, but never under a name a user would take for a result. The [0] is
      // evaluated only on failure, when the list has an entry.
      EXPECT_TRUE(FilesIn(dir->file("killed")).empty()) << FilesIn(dir->file("killed"))[0];
    }
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print two whole video files into the
  // log.
  EXPECT_TRUE(Content(dir->file("long.mp4")) == before);  // the source is untouched
}

TEST_F(RobustHostileCli, TheNextJobIntoANameClearsAKilledJobsTemporary) {
  const std::string folder = dir->file("rerun"), out = folder + "/o.mp4";
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    Child killed({"cut", dir->file("long.mp4"), out}, dir->file("rerun-log"));
    while (killed.Running() && !SomethingWritten({folder}, 96 * 1024))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The job must still be alive here; had it finished, its output would hold the final name and
    // there would be no leftover to clear.
    ASSERT_TRUE(killed.Running()) << killed.Err();
    killed.Signal(SIGKILL);
    killed.Wait();
  }
  // A 2 second source after the killed 12 second one, so the duration below tells which job the
  // output came from.
  auto r = testsupport::Run({CliPath(), "cut", dir->file("short.mp4"), out}, 120);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ProbeResult p = FfProbe(out);
  ASSERT_TRUE(p.ok);
  EXPECT_NEAR(ToDouble(&p.format, "duration"), 2.0, 0.2);
  const auto files = FilesIn(folder, true);
  EXPECT_EQ(files.size(), 1u);  // the output alone: the leftover is gone
}

// Stops each job with each set of signals as soon as it has put a byte on disk. One signal must
// leave the folder empty, hidden files included; after two in a row only the visible names must be
// absent.
TEST_F(RobustHostileCli, FirstSignalStopsCleanlyAndReportsTheRest) {
  struct Case {
    const char* name;
    std::vector<int> signals;
  } cases[] = {{"SIGINT", {SIGINT}}, {"SIGTERM", {SIGTERM}}, {"two SIGINTs", {SIGINT, SIGINT}}};
  for (const Case& c : cases) {
    for (const Job& job : AllJobs(*dir, dir->file("stopped"))) {
      SCOPED_TRACE(std::string(job.name) + " " + c.name);
      fs::remove_all(dir->file("stopped"));
      fs::create_directories(dir->file("stopped"));
      Child child(job.args, dir->file("stopped-log"));
      bool caught = false;
      while (child.Running()) {
        if (SomethingWritten({dir->file("stopped")}, 1)) {
          for (int sig : c.signals) child.Signal(sig);
          caught = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      const int status = child.Wait();
      ASSERT_TRUE(caught) << "the job ended before the signal: " << child.Err();
      // The process has to end through its own exit, not die of the signal, and with a non-zero
      // code so that a script does not take the stopped job for a finished one.
      EXPECT_TRUE(WIFEXITED(status)) << status;
      EXPECT_NE(WEXITSTATUS(status), 0);
      EXPECT_TRUE(FilesIn(dir->file("stopped")).empty()) << FilesIn(dir->file("stopped"))[0];
      if (c.signals.size() > 1) continue;  // the second one does not wait for the clean-up
      EXPECT_TRUE(FilesIn(dir->file("stopped"), true).empty()) << FilesIn(dir->file("stopped"), true)[0];
      // rfind with position 0 is a test for the prefix. Only the two batch commands are checked
      // for result lines, one for each input, including a video whose turn had not come when the
      // signal arrived.
      if (std::string(job.name).rfind("video-", 0) == 0) {
        // Both videos of the batch are reported, neither as done.
        const std::string out = child.Out();
        EXPECT_EQ(out.find("OK\t"), std::string::npos) << out;
        EXPECT_NE(out.find("FAILED\t" + dir->file("long.mp4") + "\t"), std::string::npos) << out;
        EXPECT_NE(out.find("FAILED\t" + dir->file("long2.mp4") + "\t"), std::string::npos) << out;
      }
    }
  }
}

TEST_F(RobustHostileCli, TwoJobsIntoOneNameNeverLoseOne) {
  const std::string shared = dir->file("race");
  // The outcome depends on timing, so the race is run three times, each in a fresh folder.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(shared);
    fs::create_directories(shared);
    // A name the user chose: exactly one job gets it, the other fails saying so. A picture output
    // is opened by the image2 muxer itself: one picture, the winner's.
    struct Race {
      const char* command;
      const char* name;
      // The folder is not emptied between the rows: the cut leaves one file and the picture makes
      // it two. Hidden files are counted too, so a temporary left by the loser would show up.
      size_t filesAfter;  // in the shared folder, with what the rows above left
    };
    for (const Race& race : {Race{"cut", "same.mp4", 1}, Race{"convert", "same.bmp", 2}}) {
      SCOPED_TRACE(race.name);
      const std::string out = shared + "/" + race.name;
      // The log stem lies beside the shared folder and not in it, or the logs would spoil the file
      // count.
      Child a({race.command, dir->file("long.mp4"), out}, shared + "-a" + race.name);
      Child b({race.command, dir->file("short.mp4"), out}, shared + "-b" + race.name);
      const int sa = a.Wait(), sb = b.Wait();
      ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
      const int ea = WEXITSTATUS(sa), eb = WEXITSTATUS(sb);
      // Adds two truth values: exactly one job may succeed. The next check wants the other to exit
      // with 1, so a crash or a usage error does not pass as losing the race.
      EXPECT_EQ((ea == 0) + (eb == 0), 1) << a.Err() << b.Err();
      EXPECT_EQ((ea == 1) + (eb == 1), 1);
      const std::string loserErr = ea == 0 ? b.Err() : a.Err();
      EXPECT_NE(loserErr.find("文件已存在"), std::string::npos) << loserErr;
      ProbeResult p = FfProbe(out);
      ASSERT_TRUE(p.ok);
      ASSERT_NE(p.Stream("video"), nullptr);
      // The sources differ in width, 480 against 160, which shows whose picture is in the file. It
      // has to belong to the job that reported success.
      EXPECT_EQ(p.Stream("video")->at("width"), ea == 0 ? "480" : "160");  // the winner's
      if (std::string(race.command) == "cut") {
        EXPECT_NE(loserErr.find(out), std::string::npos) << loserErr;
        EXPECT_NEAR(ToDouble(&p.format, "duration"), ea == 0 ? 12.0 : 2.0, 0.3);  // whole
      }
      EXPECT_EQ(FilesIn(shared, true).size(), race.filesAfter);
    }
    // Generated names: both jobs succeed, each into its own file.
    {
      const std::string segDir = shared + "/seg";
      fs::create_directories(segDir);
      // Same source, range and folder for both jobs, so they would arrive at the same generated
      // name unless one of them moves to another.
      Child a({"segment", dir->file("short.mp4"), "--range", "0-1.5", "--output-dir", segDir}, shared + "-sa");
      Child b({"segment", dir->file("short.mp4"), "--range", "0-1.5", "--output-dir", segDir}, shared + "-sb");
      const int sa = a.Wait(), sb = b.Wait();
      EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0) << a.Err();
      EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0) << b.Err();
      const auto files = FilesIn(segDir, true);
      ASSERT_EQ(files.size(), 2u);
      for (const auto& f : files) {
        ProbeResult p = FfProbe(f.string());
        ASSERT_TRUE(p.ok) << f;
        EXPECT_NEAR(ToDouble(&p.format, "duration"), 1.5, 0.2) << f;
      }
      // Each printed the name it wrote.
      EXPECT_NE(a.Out(), b.Out());
    }
  }
}

// Tries three kinds of bad input with eight command lines, 24 runs in all. Opening a FIFO that
// nobody writes to blocks, and /dev/zero never ends, so a command has to look at the file type
// before it reads; the short limit on each run exposes one that does not.
TEST_F(RobustHostileCli, InputsThatAreNoRegularFileAreRefusedAtOnce) {
  const std::string fifo = dir->file("pipe.mp4");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(dir->file("folder.mp4"));
  const std::string good = dir->file("short.mp4"), out = dir->file("nr-out.mp4");
  struct Case {
    std::string bad;
    std::vector<std::string> args;
  };
  std::vector<Case> cases;
  for (const std::string& bad : {fifo, dir->file("folder.mp4"), std::string("/dev/zero")}) {
    cases.push_back({bad, {"cut", bad, out}});
    cases.push_back({bad, {"convert", bad, out}});
    cases.push_back({bad, {"reverse", bad, out}});
    cases.push_back({bad, {"merge", out, good, bad}});
    cases.push_back({bad, {"segment", bad, "--range", "0-1", "--output-dir", dir->file("nr-seg")}});
    // title reads two files, so the bad one is tried both as the picture and, in the next row, as
    // the video. In the same way merge gets it after a good input, and the message must still name
    // the bad file.
    cases.push_back({bad, {"title", good, out, "--picture", bad, "--duration", "1"}});
    cases.push_back({bad, {"title", bad, out, "--picture", dir->file("logo.png"), "--duration", "1"}});
    cases.push_back({bad, {"pad-audio", bad, out}});
  }
  fs::create_directories(dir->file("nr-seg"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " with " + c.bad);
    std::vector<std::string> argv = {CliPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testsupport::Run(argv, 20);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.bad + ": "), std::string::npos) << r.err;  // the file at fault is named
    const bool folder = c.bad.find("folder") != std::string::npos;
    EXPECT_NE(r.err.find(folder ? "是一个文件夹" : "不是普通文件"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(FilesIn(dir->file("nr-seg"), true).empty());
  }
  ::unlink(fifo.c_str());
}

TEST_F(RobustHostileCli, NumbersTooLongForADoubleAreUsageErrors) {
  // 400 nines are about 1e400, beyond the largest double of about 1.8e308. The e999 case overflows
  // through its exponent instead, and the range with the same number at both ends through both of
  // them.
  const std::string n(400, '9');
  const std::string in = dir->file("short.mp4"), out = dir->file("long-number.mp4");
  const std::vector<std::vector<std::string>> cases = {
      {"cut", in, out, "--start", n},
      {"cut", in, out, "--end", n},
      {"cut", in, out, "--end", "1:" + n},
      {"cut", in, out, "--start", "0." + n + "e999"},
      {"segment", in, "--range", "0-" + n},
      {"segment", in, "--range", n + "-" + n},
      {"title", in, out, "--picture", dir->file("logo.png"), "--duration", n},
      {"title", in, out, "--picture", dir->file("logo.png"), "--at", n, "--duration", "1"},
      {"convert", in, out, "--speed", n},
      {"video-add", "--design", dir->file("design.json"), "--start", n, in},
      {"video-remove", "--rect", "1,1,5,5", "--end", n, in},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[args.size() - 1].substr(0, 20));
    std::vector<std::string> argv = {CliPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = testsupport::Run(argv, 60);
    // 2 is the code for a command line that is refused, as opposed to 1 for a job that failed, so
    // the number has to be caught while the arguments are read.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(RobustHostileCli, PercentInAPathIsNoPattern) {
  // "h%d.png" is not there, "h1.png" is: a pattern would find it.
  const std::string pd = dir->file("pct");
  fs::create_directories(pd);
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=160x120", "-frames:v", "1", pd + "/h1.png"}));
  auto r = testsupport::Run(
      {CliPath(), "title", dir->file("short.mp4"), pd + "/o1.mp4", "--picture", pd + "/h%d.png", "--duration", "1"}, 60);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_FALSE(fs::exists(pd + "/o1.mp4"));

  // A picture whose name holds "%d" is itself shown.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120", "-frames:v", "1", "-update", "1",
                      pd + "/k%d.png"}));
  // The decoy: read as a pattern, k%d.png would match this white picture. The black one above was
  // written with -update 1, which makes ffmpeg take the name literally.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=160x120", "-frames:v", "1", pd + "/k2.png"}));
  r = testsupport::Run(
      {CliPath(), "title", dir->file("short.mp4"), pd + "/o2.mp4", "--picture", pd + "/k%d.png", "--duration", "1"}, 60);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string first = GrayFrameAt(pd + "/o2.mp4", 0.2);
  ASSERT_FALSE(first.empty());
  // Mean brightness of the frame. The loop variable is unsigned because a plain char may be signed
  // and would count bright pixels as negative.
  double sum = 0;
  for (unsigned char c : first) sum += c;
  EXPECT_LT(sum / first.size(), 40);  // black, not the white "k2.png"

  // video-add through a data folder whose path holds "%d": the overlay picture is found.
  const std::string data = pd + "/data%d%s";
  r = testsupport::Run({"env", "KELVORA_DATA_DIR=" + data, CliPath(), "video-add", "--design", dir->file("design.json"),
                        "--output-dir", pd + "/out", dir->file("short.mp4")},
                       120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto outputs = FilesIn(pd + "/out");
  ASSERT_EQ(outputs.size(), 1u);
  int w = 0, h = 0;
  const std::string frame = GrayFrameAt(outputs[0].string(), 1.0, &w, &h);
  // The patch below is indexed through w and h, so the buffer must really hold one byte for each
  // pixel.
  ASSERT_EQ(static_cast<int>(frame.size()), w * h);
  // The white 64 x 32 logo in the bottom-right cell of the 160 x 120 frame.
  double logo = 0;
  int count = 0;
  // In the 160x120 frame this covers x 104 to 147 and y 94 to 111, 44 x 18 = 792 pixels. It keeps
  // away from the logo's edges, where scaling and compression blur the white.
  for (int y = h - 26; y < h - 8; ++y)
    for (int x = w - 56; x < w - 12; ++x, ++count) logo += static_cast<unsigned char>(frame[y * w + x]);
  EXPECT_GT(logo / count, 200);
}

TEST_F(RobustHostileCli, OverlaysOfAKilledVideoAddAreClearedAtTheNextStart) {
  const std::string data = dir->file("stale-data");
  const fs::path overlays = fs::path(data) / "tqrx";
  fs::remove_all(data);
  fs::remove_all(dir->file("stale-out"));
  fs::create_directories(dir->file("stale-out"));
  {
    Child killed({"video-add", "--design", dir->file("design.json"), "--output-dir", dir->file("stale-out"),
                  dir->file("long.mp4")},
                 dir->file("stale-log"), {"KELVORA_DATA_DIR=" + data});
    // Output on disk is the sign that the job has got past preparing its overlay and is encoding,
    // so the kill leaves that overlay behind.
    while (killed.Running() && !SomethingWritten({dir->file("stale-out")}, 1))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(killed.Running()) << killed.Err();
    killed.Signal(SIGKILL);
    // Reaping matters here: until then the dead process keeps its id, and an overlay named after
    // it could still pass for one in use.
    killed.Wait();
  }
  const auto left = FilesIn(overlays, true);
  ASSERT_EQ(left.size(), 1u);  // the killed run's overlay
  // Overlays of a running process (this test's own id stands for one) and unowned ones newer than
  // the next run stay; the others go.
  const std::string running = (overlays / (std::to_string(::getpid()) + "-1.png")).string();
  // The part before the dash is the owner's process id; this one is far above the ids that systems
  // hand out, so no process can own the file. The names 77 and 78 carry no owner, which leaves
  // only their age to decide.
  const std::string gone = (overlays / "999999999-2.png").string();
  const std::string oldUnowned = (overlays / "77.png").string(), newUnowned = (overlays / "78.png").string();
  // All four files get the current time first. The one with this test's id is therefore older than
  // the next run and can survive only because its owner is alive.
  for (const std::string& f : {running, gone, oldUnowned, newUnowned}) std::ofstream(f) << "png";
  fs::last_write_time(oldUnowned, fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(newUnowned, fs::file_time_type::clock::now() + std::chrono::hours(1));

  // An ordinary short job; clearing the old overlays is a side effect of its start, and the job
  // itself still has to succeed.
  auto r = testsupport::Run({"env", "KELVORA_DATA_DIR=" + data, CliPath(), "video-add", "--design",
                             dir->file("design.json"), "--output-dir", dir->file("stale-out"), dir->file("short.mp4")},
                            120);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(oldUnowned));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(newUnowned));
}

}  // namespace
