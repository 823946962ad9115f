// kelvora-cli: the batch functions of Kelvora without a window, over the same core and engine.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include <QLoggingCategory>
#include <QtGlobal>

#include "cli_batch.h"
#include "commands.h"
#include "platform/log.h"

namespace {

struct Option {
  const char* flag;  // with its value's name
  const char* text;
};

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
  const char* summary;
  std::vector<Option> options;
  bool batch;  // prints one result per input (and takes --json)
};

const Option kOutputDir{"--output-dir DIR", "write the outputs into DIR (created when missing) instead of a Kelvora folder beside each source"};
const Option kStripMetadata{"--strip-metadata", "leave the photos' metadata (EXIF, GPS, XMP, IPTC) out of the outputs"};
const Option kStart{"--start HH:MM:SS", "where the range starts (HH:MM:SS, MM:SS or seconds, with fractions)"};
const Option kEnd{"--end HH:MM:SS", "where the range ends"};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"probe", RunProbe, "probe FILE...", "prints one JSON object per file: streams, duration, upright size, rotation", {}, false},
      {"cut", RunCut, "cut IN OUT [--start HH:MM:SS] [--end HH:MM:SS]", "writes the range of IN to OUT", {kStart, kEnd}, false},
      {"convert", RunConvert, "convert IN OUT [--speed X]", "writes IN to OUT in the container of OUT's extension",
       {{"--speed X", "playback speed, 0.5 to 4, sound included"}}, false},
      {"reverse", RunReverse, "reverse IN OUT", "writes IN backwards, sound too", {}, false},
      {"merge", RunMerge, "merge OUT IN...", "joins the inputs in order at the first input's picture size", {}, false},
      {"segment", RunSegment, "segment IN --range START-END [--range ...] [--output-dir DIR]",
       "writes one file per range",
       {{"--range START-END", "a range to write (times as for --start); may be given again"},
        {"--output-dir DIR", "the folder for the files (the input's folder by default)"}},
       false},
      {"title", RunTitle, "title IN OUT --picture P [--at HH:MM:SS] --duration HH:MM:SS",
       "shows a picture for a while before IN",
       {{"--picture P", "a photo, or a video whose picture at --at is taken"},
        {"--at HH:MM:SS", "where in a video --picture its picture is taken"},
        {"--duration HH:MM:SS", "how long the picture shows"}},
       false},
      {"pad-audio", RunPadAudio, "pad-audio IN OUT", "adds a silent 44.1 kHz stereo track to a video without sound", {}, false},
      {"photo-add", RunPhotoAdd, "photo-add --design DESIGN.json [--output-dir DIR] [--strip-metadata] PHOTO...",
       "adds the watermarks of a design file to every photo",
       {{"--design DESIGN.json", "the design: texts and pictures, where and how they show"}, kOutputDir, kStripMetadata},
       true},
      {"photo-remove", RunPhotoRemove,
       "photo-remove (--rect X,Y,W,H)... [--stroke WIDTH:X1,Y1;X2,Y2;...]... [--mask MASK]... [--method fine|telea] "
       "[--output-dir DIR] [--strip-metadata] PHOTO...",
       "fills the marked areas of every photo in from their surroundings",
       {{"--rect X,Y,W,H", "a rectangle to remove, in pixels of the first photo; may be given again"},
        {"--stroke WIDTH:X1,Y1;X2,Y2;...", "a brush stroke of that width through the points; may be given again"},
        {"--mask MASK", "a black-and-white picture drawn on the first photo; white removes"},
        {"--method fine|telea", "how the areas are filled: fine repair, or Telea (the default)"},
        kOutputDir,
        kStripMetadata},
       true},
      {"video-add", RunVideoAdd,
       "video-add --design DESIGN.json [--start HH:MM:SS] [--end HH:MM:SS] [--output-dir DIR] VIDEO...",
       "adds the watermarks of a design file to every video",
       {{"--design DESIGN.json", "the design, laid out on each video's upright picture"}, kStart, kEnd, kOutputDir},
       true},
      {"video-remove", RunVideoRemove,
       "video-remove --rect X,Y,W,H [--rect ...] [--start HH:MM:SS] [--end HH:MM:SS] [--output-dir DIR] VIDEO...",
       "removes the marks under the rectangles from every video",
       {{"--rect X,Y,W,H", "a rectangle in pixels of each video's upright picture; may be given again"},
        kStart,
        kEnd,
        kOutputDir},
       true},
  };
  return commands;
}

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
  std::fprintf(to,
               "usage: kelvora-cli [--verbose] COMMAND [ARGS]\n"
               "       kelvora-cli COMMAND --help | --help | --version\n\ncommands:\n");
  for (const auto& c : Commands()) std::fprintf(to, "  kelvora-cli %s\n", c.usage);
  std::fprintf(to,
               "\n--verbose writes the log lines to stderr; the batch commands (photo-add, photo-remove,\n"
               "video-add, video-remove) take --json for one JSON object per input.\n"
               "kelvora-cli COMMAND --help lists the options of a command.\n");
}

void PrintCommandHelp(const Command& c) {
  std::string summary = c.summary;
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::printf("usage: kelvora-cli %s\n\n%s.\n", c.usage, summary.c_str());
  std::vector<Option> options = c.options;
  if (c.batch) options.push_back({"--json", "print one JSON object per input instead of the tab-separated lines"});
  options.push_back({"--verbose", "write the log lines, FFmpeg's among them, to stderr"});
  options.push_back({"--help", "print this help"});
  std::printf("\noptions:\n");
  for (const Option& o : options) std::printf("  %-34s %s\n", o.flag, o.text);
}

// Takes the first "--json" before a "--" out of the arguments; true when it was there.
bool TakeJson(int& argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) return false;
    if (!std::strcmp(argv[i], "--json")) {
      for (int k = i; k < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      return true;
    }
  }
  return false;
}

// "COMMAND --help" or "COMMAND -h" anywhere before a "--".
bool AsksForHelp(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) return false;
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (TakeVerbose(argc, argv)) {
    // The desktop program's log lines, FFmpeg's warnings and errors among them, on stderr.
    platform::StartStderrLog();
    platform::ForwardFfmpegLog();
    qCInfo(lcCli).noquote() << platform::StartupLine(QStringLiteral(KELVORA_VERSION));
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
  if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-V")) {
    std::printf("kelvora-cli %s\n", KELVORA_VERSION);
    return 0;
  }
  for (const auto& c : Commands()) {
    if (std::strcmp(argv[1], c.name)) continue;
    if (AsksForHelp(argc, argv)) {
      PrintCommandHelp(c);
      return 0;
    }
    if (c.batch && TakeJson(argc, argv)) cli::SetResultFormat(cli::ResultFormat::Json);
    return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "kelvora-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
