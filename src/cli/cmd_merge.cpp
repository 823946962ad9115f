// kelvora-cli merge OUT IN...: joins the inputs in order into OUT, with a tenth of a second between
// them; pictures are scaled to the first input's size.
#include <cstdio>
#include <string>
#include <vector>

#include "cli_job.h"
#include "commands.h"

int RunMerge(int argc, char** argv) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "kelvora-cli merge: unknown option '%s'\n", a.c_str());
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.size() < 2) {
    std::fprintf(stderr, "usage: kelvora-cli merge OUT IN...\n");
    return 2;
  }
  const std::string out = files[0];
  std::vector<std::string> inputs(files.begin() + 1, files.end());
  for (const std::string& in : inputs)
    if (InputRefused("merge", in)) return 1;
  if (OutputTaken("merge", out)) return 1;
  MCConvertParam p = CliExportParam();
  return RunEngineJob("merge", inputs.front(), [&](MCConverter& c) { return c.Merge(inputs, out, p, 0); }, out);
}
