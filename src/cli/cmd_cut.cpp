// kelvora-cli cut IN OUT [--start HH:MM:SS] [--end HH:MM:SS]: re-encodes a time range of IN into OUT
// with the settings of the program's video export.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cli_progress.h"
#include "cli_time.h"
#include "commands.h"
#include "engine/mc_converter.h"
#include "video/video_wm_jobs.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

MCConverter* g_converter = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

void OnSignal(int) {
  g_interrupted = 1;
  if (g_converter) g_converter->Stop();  // a lock-free atomic store
}

class BarHandler : public IProgressHandler {
 public:
  explicit BarHandler(TerminalProgress& bar) : bar_(bar) {}
  bool OnInputProgress(const std::u16string&, int64_t, int64_t) override { return true; }
  bool OnOutputProgress(const std::u16string&, int64_t done, int64_t total) override {
    if (total > 0) bar_.Update(static_cast<double>(done) / static_cast<double>(total), "");
    return true;
  }

 private:
  TerminalProgress& bar_;
};

int Usage() {
  std::fprintf(stderr, "usage: kelvora-cli cut IN OUT [--start HH:MM:SS] [--end HH:MM:SS]\n");
  return 2;
}

}  // namespace

int RunCut(int argc, char** argv) {
  std::string in, out;
  int64_t startUs = 0, endUs = INT64_MAX;
  bool haveEnd = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--start" || a == "--end") {
      if (i + 1 >= argc) return Usage();
      int64_t v = 0;
      if (!ParseClockTime(argv[++i], v)) {
        std::fprintf(stderr, "kelvora-cli cut: invalid time '%s' (expected HH:MM:SS)\n", argv[i]);
        return 2;
      }
      if (a == "--start") {
        startUs = v;
      } else {
        endUs = v;
        haveEnd = true;
      }
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::fprintf(stderr, "kelvora-cli cut: unknown option '%s'\n", a.c_str());
      return 2;
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage();
    }
  }
  if (in.empty() || out.empty()) return Usage();
  if (haveEnd && endUs <= startUs) {
    std::fprintf(stderr, "kelvora-cli cut: --end must be later than --start\n");
    return 2;
  }

  // Never overwrite: an existing OUT may be the user's only copy of something.
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(out, ec))) {
    std::fprintf(stderr, "kelvora-cli cut: %s: %s\n", out.c_str(), ErrorText(AVERROR(EEXIST)).c_str());
    return 1;
  }

  MCConvertParam param = video::ExportParam(true);
  param.cutRanges.push_back(MCTimeRange{startUs, endUs});

  MCConverter converter;
  TerminalProgress bar(stderr);
  BarHandler handler(bar);
  converter.SetProgressHandler(&handler);
  g_converter = &converter;
  auto oldInt = std::signal(SIGINT, OnSignal);
  auto oldTerm = std::signal(SIGTERM, OnSignal);
  int rc = converter.Cut(in, out, param, 0);
  std::signal(SIGINT, oldInt);
  std::signal(SIGTERM, oldTerm);
  g_converter = nullptr;
  bar.Finish();

  if (g_interrupted) {
    // A stopped job has no trailer; the file is not a usable result.
    std::filesystem::remove(out, ec);
    std::fprintf(stderr, "kelvora-cli cut: %s: %s\n", in.c_str(), ErrorText(AVERROR_EXIT).c_str());
    return 1;
  }
  if (rc != 0) {
    MCErrorInfo e = converter.GetLastError();
    std::fprintf(stderr, "kelvora-cli cut: %s: %s (%s)\n", in.c_str(), e.text.c_str(), e.where.c_str());
    return 1;
  }
  return 0;
}
