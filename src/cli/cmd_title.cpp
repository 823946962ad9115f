// kelvora-cli title IN OUT --picture P [--at T] --duration D: shows one picture of P (a photo, or
// the frame of a video at time T) for D before IN.
#include <cstdio>
#include <string>

#include "cli_job.h"
#include "cli_time.h"
#include "commands.h"

namespace {

// Collects the paths and times, checks them, and hands one title-page job to the engine. Malformed
// or missing arguments return 2 before InputRefused or OutputTaken is called, a refused path
// returns 1, and from there on the exit status is what RunEngineJob returns.
int Usage() {
  std::fprintf(stderr, "usage: kelvora-cli title IN OUT --picture P [--at HH:MM:SS] --duration HH:MM:SS\n");
  return 2;
}

}  // namespace

int RunTitle(int argc, char** argv) {
  std::string in, out, picture;
  // -1 means --duration was not given, which keeps that case apart from an explicit 0: 0 gets its
  // own message below, -1 the usage text. A missing --at leaves 0, the start of the picture's
  // video.
  int64_t atUs = 0, durationUs = -1;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && (a == "--picture" || a == "--at" || a == "--duration")) {
      if (i + 1 >= argc) return Usage();
      std::string v = argv[++i];
      if (a == "--picture") {
        picture = v;
        continue;
      }
      int64_t us = 0;
      if (!ParseClockTime(v, us)) {
        std::fprintf(stderr, "kelvora-cli title: invalid time '%s' (expected HH:MM:SS)\n", v.c_str());
        return 2;
      }
      (a == "--at" ? atUs : durationUs) = us;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "kelvora-cli title: unknown option '%s'\n", a.c_str());
      return 2;
    } else if (in.empty()) {
      in = a;
    } else if (out.empty()) {
      out = a;
    } else {
      return Usage();
    }
  }
  if (durationUs == 0) {
    std::fprintf(stderr, "kelvora-cli title: --duration must be longer than 0\n");
    return 2;
  }
  if (in.empty() || out.empty() || picture.empty() || durationUs < 0) return Usage();
  // The picture goes through the same input check as IN, and || stops at the first refusal.
  if (InputRefused("title", in) || InputRefused("title", picture) || OutputTaken("title", out)) return 1;
  MCConvertParam p = CliExportParam();
  p.titlePage.titleSource = picture;
  p.titlePage.titleTimeUs = atUs;
  p.titlePage.titleDurationUs = durationUs;
  p.titlePage.titleKeepAspect = true;
  return RunEngineJob("title", in, [&](MCConverter& c) { return c.AddTitlePage(in, out, p); }, out);
}
