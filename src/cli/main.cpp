// kelvora-cli: the batch functions of Kelvora without a window, over the same core and engine.
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include <QLoggingCategory>
#include <QtGlobal>

#include "commands.h"
#include "platform/log.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
};

const Command kCommands[] = {
    {"probe", RunProbe, "probe FILE..."},
    {"cut", RunCut, "cut IN OUT [--start HH:MM:SS] [--end HH:MM:SS]"},
    {"convert", RunConvert, "convert IN OUT [--speed X]"},
    {"reverse", RunReverse, "reverse IN OUT"},
    {"merge", RunMerge, "merge OUT IN..."},
    {"segment", RunSegment, "segment IN --range START-END [--range ...] [--output-dir DIR]"},
    {"title", RunTitle, "title IN OUT --picture P [--at HH:MM:SS] --duration HH:MM:SS"},
    {"pad-audio", RunPadAudio, "pad-audio IN OUT"},
    {"photo-add", RunPhotoAdd, "photo-add --design DESIGN.json [--output-dir DIR] PHOTO..."},
    {"photo-remove", RunPhotoRemove,
     "photo-remove (--rect X,Y,W,H)... [--stroke WIDTH:X1,Y1;X2,Y2;...]... [--mask MASK]... [--method fine|telea] "
     "[--deblend] [--output-dir DIR] PHOTO..."},
    {"detect", RunDetect, "detect PHOTO..."},
    {"video-add", RunVideoAdd,
     "video-add --design DESIGN.json [--start HH:MM:SS] [--end HH:MM:SS] [--output-dir DIR] VIDEO..."},
    {"video-remove", RunVideoRemove,
     "video-remove --rect X,Y,W,H [--rect ...] [--start HH:MM:SS] [--end HH:MM:SS] [--output-dir DIR] VIDEO..."},
};

// Takes "--verbose" out of the arguments wherever it stands; true when it was there.
bool TakeVerbose(int& argc, char** argv) {
  bool verbose = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--verbose")) {
      verbose = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return verbose;
}

QtMessageHandler g_nextHandler = nullptr;

// Qt warns on every start without XDG_RUNTIME_DIR (a cron job, a container, su) and then uses a
// folder of its own; the tool never needs that folder, so the line would only bury the results.
void DropRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  g_nextHandler(type, context, message);
}

void PrintUsage(FILE* to) {
  std::fprintf(to, "usage: kelvora-cli [--verbose] COMMAND [ARGS]\n\ncommands:\n");
  for (const auto& c : kCommands) std::fprintf(to, "  kelvora-cli %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  if (TakeVerbose(argc, argv)) {
    // The desktop program's log lines, FFmpeg's warnings and errors among them, on stderr.
    platform::StartStderrLog();
    platform::ForwardFfmpegLog();
    qCInfo(lcCli).noquote() << platform::StartupLine(QStringLiteral("2.0.0"));
  } else {
    // FFmpeg's own chatter would bury the result lines; KELVORA_FFMPEG_LOG=1 brings it back. Each
    // bad photo gets its own line on stdout: the image decoders' warnings would only repeat it.
    // (QT_LOGGING_RULES still overrides both.)
    QLoggingCategory::setFilterRules(QStringLiteral("kelvora.*.info=false\nqt.gui.imageio*=false"));
    if (!std::getenv("KELVORA_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
  }
  g_nextHandler = qInstallMessageHandler(DropRuntimeDirWarning);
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
