// kelvora-cli convert IN OUT [--speed X], reverse IN OUT, pad-audio IN OUT: whole-file conversions
// on the engine. OUT's extension chooses the container; streams that need no change are copied.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_job.h"
#include "commands.h"

namespace {

// atempo's range in the FFmpeg this program is built on.
constexpr double kMinSpeed = 0.5;
constexpr double kMaxSpeed = 4.0;

// Returns 2, the status for a wrong command line, so that callers can print and leave in one
// statement.
int Usage(const char* usage) {
  std::fprintf(stderr, "usage: kelvora-cli %s\n", usage);
  return 2;
}

// Splits argv into positional arguments and "--speed X"; false on anything else.
bool Parse(int argc, char** argv, const char* command, bool allowSpeed, std::vector<std::string>& files,
           double& speed) {
  // After "--" words with a leading dash are file names too.
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && allowSpeed && a == "--speed") {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      speed = std::strtod(argv[++i], &end);
      // The range test is written as a negation so that NaN, which strtod accepts, fails it. An
      // empty value leaves speed at 0 and fails as well, and "2x" fails because end stops at the
      // x.
      if (!end || *end || !(speed >= kMinSpeed && speed <= kMaxSpeed)) {
        std::fprintf(stderr, "kelvora-cli %s: --speed must be a number from %.1f to %.1f, not '%s'\n", command,
                     kMinSpeed, kMaxSpeed, argv[i]);
        return false;
      }
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "kelvora-cli %s: unknown option '%s'\n", command, a.c_str());
      return false;
    } else {
      // A lone "-" also lands here, as a file name.
      files.push_back(a);
    }
  }
  return true;
}

}  // namespace

int RunConvert(int argc, char** argv) {
  const char* usage = "convert IN OUT [--speed X]";
  std::vector<std::string> files;
  double speed = 1.0;
  // Parse leaves speed alone when the option is absent, so 1.0 stays in force.
  if (!Parse(argc, argv, "convert", true, files, speed) || files.size() != 2) return Usage(usage);
  if (InputRefused("convert", files[0]) || OutputTaken("convert", files[1])) return 1;
  MCConvertParam p = CliExportParam();
  p.speed = speed;
  // The parameters hold the speed in two places, and both must get the same value.
  p.video.speed = speed;
  // The lambda refers to files and p by reference, so it may only be called before this function
  // returns.
  return RunEngineJob("convert", files[0], [&](MCConverter& c) { return c.Convert(files[0], files[1], p); }, files[1]);
}

int RunReverse(int argc, char** argv) {
  const char* usage = "reverse IN OUT";
  std::vector<std::string> files;
  // Only fills Parse's last argument: with allowSpeed false, "--speed" is refused as an unknown
  // option.
  double speed = 1.0;
  if (!Parse(argc, argv, "reverse", false, files, speed) || files.size() != 2) return Usage(usage);
  if (InputRefused("reverse", files[0]) || OutputTaken("reverse", files[1])) return 1;
  MCConvertParam p = CliExportParam();
  p.video.reverse = true;
  return RunEngineJob("reverse", files[0], [&](MCConverter& c) { return c.Convert(files[0], files[1], p); }, files[1]);
}

int RunPadAudio(int argc, char** argv) {
  const char* usage = "pad-audio IN OUT";
  std::vector<std::string> files;
  double speed = 1.0;
  if (!Parse(argc, argv, "pad-audio", false, files, speed) || files.size() != 2) return Usage(usage);
  if (InputRefused("pad-audio", files[0]) || OutputTaken("pad-audio", files[1])) return 1;
  // Unlike the other two commands, this one passes no export parameters to the converter.
  return RunEngineJob("pad-audio", files[0], [&](MCConverter& c) { return c.PadAudio(files[0], files[1]); }, files[1]);
}
