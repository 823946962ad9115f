// kelvora-cli: the batch functions of Kelvora without a window, over the same core and engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "commands.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
};

const Command kCommands[] = {
    {"probe", RunProbe, "probe FILE..."},
    {"cut", RunCut, "cut IN OUT [--start HH:MM:SS] [--end HH:MM:SS]"},
    {"photo-add", RunPhotoAdd, "photo-add --design DESIGN.json [--output-dir DIR] PHOTO..."},
    {"photo-remove", RunPhotoRemove,
     "photo-remove (--rect X,Y,W,H)... [--stroke WIDTH:X1,Y1;X2,Y2;...]... [--output-dir DIR] PHOTO..."},
    {"video-add", RunVideoAdd,
     "video-add --design DESIGN.json [--start HH:MM:SS] [--end HH:MM:SS] [--output-dir DIR] VIDEO..."},
    {"video-remove", RunVideoRemove,
     "video-remove --rect X,Y,W,H [--rect ...] [--start HH:MM:SS] [--end HH:MM:SS] [--output-dir DIR] VIDEO..."},
};

void PrintUsage(FILE* to) {
  std::fprintf(to, "usage: kelvora-cli COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& c : kCommands) std::fprintf(to, "  kelvora-cli %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  // FFmpeg's own chatter would bury the result lines; KELVORA_FFMPEG_LOG=1 brings it back.
  if (!std::getenv("KELVORA_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    PrintUsage(stdout);
    return 0;
  }
  for (const auto& c : kCommands) {
    if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "kelvora-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
