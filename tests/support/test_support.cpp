/*
 * Sets defaults for the test environment during static initialisation and supplies scratch
 * folders, a process runner and ffmpeg-based video helpers. The global object fills in unset
 * variables, which ScratchDir and CliPath read back later, so a value given by the caller wins.
 * Run is the base of the ffmpeg helpers: it forks, drains both output pipes under one deadline and
 * returns an exit code that they reduce to a bool.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Every test program runs headless, with data, cache and config folders of its own under the build tree,
// and finds the command-line tool built beside it. The folders are per process: CTest runs tests
// side by side, and a window that exits removes its picture and temporary work folders.
struct EnvironmentDefaults {
  EnvironmentDefaults() {
    const std::string build = KELVORA_BUILD_DIR;
    const std::string home = build + "/test-home/" + std::to_string(::getpid());
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("KELVORA_DATA_DIR", (home + "/data/Kelvora").c_str(), 0);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 0);
    // The toolkit keeps the pickers' last layout in the user's config folder: not the real one.
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 0);
    setenv("KELVORA_TEST_TMP", (build + "/test-tmp").c_str(), 0);
    setenv("KELVORA_CLI", (build + "/kelvora-cli").c_str(), 0);
    // Holds the folder only when the data variable has the value built here. With a preset one it
    // stays empty, and the destructor deletes nothing.
    ownHome = std::getenv("KELVORA_DATA_DIR") == home + "/data/Kelvora" ? home : "";
  }
  ~EnvironmentDefaults() {
    std::error_code ignored;
    if (!ownHome.empty()) fs::remove_all(ownHome, ignored);
  }
  std::string ownHome;
} const kEnvironmentDefaults;

}  // namespace

ScratchDir::ScratchDir(const std::string& tag) {
  const char* base = std::getenv("KELVORA_TEST_TMP");
  fs::path root = base ? fs::path(base) : fs::temp_directory_path() / "kelvora-tests";
  // The counter separates folders within a process, the pid separates processes running together,
  // and the random part covers leftovers under a reused pid.
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = root / (tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                  std::to_string(rd() % 100000));
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

CommandResult Run(const std::vector<std::string>& argv, int timeoutSec) {
  CommandResult r;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    int devnull = open("/dev/null", O_RDONLY);
    // With an empty stdin, a tool that asks a question gets end of file instead of waiting on the
    // terminal.
    if (devnull >= 0) dup2(devnull, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when exec fails. _exit skips static destructors, which in this child would
    // delete the parent's test home.
    _exit(127);
  }
  // The parent has to drop its write ends, or the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  // Both pipes are watched together: a child blocked on a full stderr pipe would never finish its
  // stdout.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted call goes back to the deadline check above.
    if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal, as after the timeout, gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string CliPath() {
  const char* p = std::getenv("KELVORA_CLI");
  return p ? p : "kelvora-cli";
}

bool MakeRotatedCopy(const std::string& in, const std::string& out, int degrees) {
  const auto r = Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-map", "0", "-c", "copy",
                      "-metadata:s:v:0", "rotate=" + std::to_string(degrees), out});
  return r.exitCode == 0;
}

bool ShownVideoSize(const std::string& path, int* width, int* height) {
  // One PNG on stdout; its IHDR chunk holds the size, big-endian, at bytes 16 and 20.
  const auto r = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-frames:v", "1", "-f", "image2pipe", "-c:v",
                      "png", "-"});
  if (r.exitCode != 0 || r.out.size() < 24 || r.out.compare(12, 4, "IHDR") != 0) return false;
  auto be32 = [&](size_t at) {
    int v = 0;
    // Bytes 0, 0, 1, 64 give 1 * 256 + 64 = 320. The unsigned cast keeps bytes above 127 from
    // sign-extending over the higher ones.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(r.out[at + i]);
    return v;
  };
  *width = be32(16);
  *height = be32(20);
  return *width > 0 && *height > 0;
}

// Closes the quotes around each single quote and escapes it outside them: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace testsupport
