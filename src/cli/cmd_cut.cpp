// kelvora-cli cut IN OUT [--start HH:MM:SS] [--end HH:MM:SS]: re-encodes a time range of IN into OUT
// with the settings of the program's video export.
#include <cstdio>
#include <string>

#include "cli_job.h"
#include "cli_time.h"
#include "commands.h"
#include "video/video_wm_jobs.h"

namespace {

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
  if (InputRefused("cut", in) || OutputTaken("cut", out)) return 1;
  // Past the end nothing would be written; the engine would only call the input invalid.
  const int64_t lengthUs = InputDurationUs(in);
  if (lengthUs > 0 && startUs >= lengthUs) {
    std::fprintf(stderr, "kelvora-cli cut: %s: 开始时间 %s 秒不在视频内（视频长 %s 秒）\n", in.c_str(),
                 SecondsText(startUs).c_str(), SecondsText(lengthUs).c_str());
    return 1;
  }

  MCConvertParam param = video::ExportParam(true);
  param.cutRanges.push_back(MCTimeRange{startUs, endUs});
  return RunEngineJob("cut", in, [&](MCConverter& c) { return c.Cut(in, out, param, 0); }, out);
}
