/*
 * Runs an engine job under signal handling and turns its outcome into an exit status and one line
 * on stderr. Two globals link the signal handler to RunEngineJob, so only one job may run at a
 * time. The other functions check paths, read durations and supply export settings for the
 * commands.
 */
#include "cli_job.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include "cli_progress.h"
#include "engine/media_probe.h"
#include "video/video_wm_jobs.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// Set only while RunEngineJob has a job in work; it points to a local of that function.
MCConverter* g_converter = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

// The first signal sets the flag and asks the converter to stop, and the job then returns
// normally. The second leaves through _Exit, which runs no destructors, with 130 (128 + SIGINT)
// even for SIGTERM.
void OnSignal(int) {
  // A second Ctrl-C does not wait for the job to wind up; its output is only a hidden temporary.
  if (g_interrupted) std::_Exit(130);
  g_interrupted = 1;
  if (g_converter) g_converter->Stop();  // a lock-free atomic store
}

class BarHandler : public IProgressHandler {
 public:
  explicit BarHandler(TerminalProgress& bar) : bar_(bar) {}
  bool OnInputProgress(const std::u16string&, int64_t, int64_t) override { return true; }
  bool OnOutputProgress(const std::u16string&, int64_t done, int64_t total) override {
    // A total of zero or less would give no meaningful fraction, so the bar is left as it is.
    if (total > 0) bar_.Update(static_cast<double>(done) / static_cast<double>(total), "");
    return true;
  }

 private:
  TerminalProgress& bar_;
};

}  // namespace

// symlink_status does not follow links, so a dangling link counts as taken too.
bool OutputTaken(const char* command, const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return false;
  std::fprintf(stderr, "kelvora-cli %s: %s: %s\n", command, path.c_str(), ErrorText(AVERROR(EEXIST)).c_str());
  return true;
}

int64_t InputDurationUs(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return -1;
  MCMediaProbe probe;
  const auto info = probe.Open(path);
  // The negated comparison also turns away a NaN duration.
  if (!info || !(info->duration > 0)) return -1;
  return static_cast<int64_t>(info->duration * 1e6);
}

// Rounds to milliseconds, then strips zeros only as far as the point: 10000000 gives "10.000",
// then "10.", then "10".
std::string SecondsText(int64_t us) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1e6);
  std::string s = text;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// stat follows links and opens nothing, so it cannot block on a FIFO; a link to a folder is
// refused like the folder.
bool InputRefused(const char* command, const std::string& path) {
  struct stat sb;
  if (::stat(path.c_str(), &sb) != 0 || S_ISREG(sb.st_mode)) return false;
  const std::string text = S_ISDIR(sb.st_mode) ? ErrorText(AVERROR(EISDIR)) : kNotRegularFileText;
  std::fprintf(stderr, "kelvora-cli %s: %s: %s\n", command, path.c_str(), text.c_str());
  return true;
}

MCConvertParam CliExportParam() {
  MCConvertParam p = video::ExportParam(false);
  p.allowStreamCopy = 1;
  p.failOnCopyWriteError = true;  // a copied packet that cannot be written is a failed job
  return p;
}

int RunEngineJob(const char* command, const std::string& file, const std::function<int(MCConverter&)>& job,
                 const std::string& output) {
  MCConverter converter;
  TerminalProgress bar(stderr);
  BarHandler handler(bar);
  converter.SetProgressHandler(&handler);
  // Cleared before the handlers go in, so an interrupt of an earlier job does not count for this
  // one.
  g_interrupted = 0;
  g_converter = &converter;
  auto oldInt = std::signal(SIGINT, OnSignal);
  auto oldTerm = std::signal(SIGTERM, OnSignal);
  int rc = job(converter);
  // The old handlers return before the pointer is cleared and the converter goes out of scope.
  std::signal(SIGINT, oldInt);
  std::signal(SIGTERM, oldTerm);
  g_converter = nullptr;
  bar.Finish();
  // Tested before rc: an interrupted job counts as failed even if it returned 0.
  if (g_interrupted) {
    std::fprintf(stderr, "kelvora-cli %s: %s: %s\n", command, file.c_str(), ErrorText(AVERROR_EXIT).c_str());
    return 1;
  }
  if (rc != 0) {
    MCErrorInfo e = converter.GetLastError();
    if (e.text.empty()) e.text = ErrorText(rc);
    std::string atFault = e.file.empty() ? file : e.file;
    // A prefix test: an error raised in the muxer concerns the file being written, so the output
    // is named instead of the input.
    if (!output.empty() && e.where.rfind("MCMuxerBase::", 0) == 0) {
      atFault = output;
      // "No such file or folder" about an output means its folder is missing.
      if (e.code == AVERROR(ENOENT)) e.text = "输出文件夹不存在";
    }
    std::fprintf(stderr, "kelvora-cli %s: %s: %s (%s)\n", command, atFault.c_str(), e.text.c_str(), e.where.c_str());
    return 1;
  }
  return 0;
}
