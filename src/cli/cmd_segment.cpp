// kelvora-cli segment IN --range START-END... [--output-dir DIR]: one file per range, named after IN
// with the range's start and end in microseconds; existing files are never replaced.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_job.h"
#include "cli_time.h"
#include "commands.h"
#include "video/video_wm_jobs.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kelvora-cli segment IN --range START-END [--range ...] [--output-dir DIR]\n");
  return 2;
}

bool ParseRange(const std::string& text, MCTimeRange& r) {
  size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  int64_t a = 0, b = 0;
  if (!ParseClockTime(text.substr(0, dash), a) || !ParseClockTime(text.substr(dash + 1), b) || b <= a) return false;
  r = MCTimeRange{a, b};
  return true;
}

}  // namespace

int RunSegment(int argc, char** argv) {
  std::string in, dir;
  std::vector<MCTimeRange> ranges;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (a == "--range" || a == "--output-dir")) {
      if (i + 1 >= argc) return Usage();
      std::string v = argv[++i];
      if (a == "--output-dir") {
        dir = v;
        continue;
      }
      MCTimeRange r;
      if (!ParseRange(v, r)) {
        std::fprintf(stderr, "kelvora-cli segment: invalid range '%s' (expected START-END, e.g. 00:00:02-00:00:05)\n",
                     v.c_str());
        return 2;
      }
      ranges.push_back(r);
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "kelvora-cli segment: unknown option '%s'\n", a.c_str());
      return 2;
    } else if (in.empty()) {
      in = a;
    } else {
      return Usage();
    }
  }
  if (in.empty() || ranges.empty()) return Usage();
  if (InputRefused("segment", in)) return 1;
  if (dir.empty()) dir = std::filesystem::path(in).parent_path().string();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "kelvora-cli segment: %s: %s\n", dir.c_str(), ErrorText(AVERROR(ENOTDIR)).c_str());
    return 1;
  }
  // A range that starts past the end is left out with a warning and the others are written (a
  // failed job leaves no file); with none left it is a failure.
  const int64_t lengthUs = InputDurationUs(in);
  std::vector<MCTimeRange> beyond;
  if (lengthUs > 0) {
    std::vector<MCTimeRange> inside;
    for (const MCTimeRange& r : ranges) (r.startUs >= lengthUs ? beyond : inside).push_back(r);
    ranges = inside;
  }
  for (const MCTimeRange& r : beyond)
    std::fprintf(stderr, "kelvora-cli segment: %s: 片段 %s-%s 秒不在视频内（视频长 %s 秒），未写出\n", in.c_str(),
                 SecondsText(r.startUs).c_str(), SecondsText(r.endUs).c_str(), SecondsText(lengthUs).c_str());
  if (ranges.empty()) return 1;
  MCConvertParam p = video::ExportParam(false);
  p.cutRanges = ranges;
  std::vector<std::string> written;
  int rc = RunEngineJob("segment", in, [&](MCConverter& c) {
    int r = c.Segment(in, dir, "mp4", p);
    written = c.SegmentOutputs();
    return r;
  });
  if (rc == 0)
    for (const auto& f : written) std::printf("%s\n", f.c_str());
  return rc;
}
