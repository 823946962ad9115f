// kelvora-cli: the batch functions of Kelvora without a window, over the same core and engine.
#include <algorithm>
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

// Turns the command line into one call of a Run function and returns its result as the exit
// status. main takes --verbose out, sets up logging, then looks argv[1] up in the table of
// Commands(), which the usage text and the per-command help are printed from as well. For a batch
// command TakeBatchOptions removes the shared options and stores them through the cli setters
// before the command parses what is left. These steps shorten argc and argv in place, so their
// order matters.
struct Option {
  const char* flag;  // with its value's name
  const char* text;
};

// One row of the command table. main matches name exactly and calls run with the arguments
// shifted, so that argv[0] is the command's name. options lists only what is particular to the
// command; PrintCommandHelp appends the shared ones.
struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
  const char* summary;
  std::vector<Option> options;
  bool batch;  // prints one result per input (and takes --json)
};

// Shared by the photo and video batch commands. segment has an entry of its own, because its
// default is the input's folder.
const Option kOutputDir{"--output-dir DIR", "write the outputs into DIR (created when missing) instead of a Kelvora folder beside each source"};
const Option kName{"--name PATTERN", "name the outputs by PATTERN ({name}_wm, {date}, {index:3}...), -2, -3 when taken"};
const Option kStripMetadata{"--strip-metadata", "leave the photos' metadata (EXIF, GPS, XMP, IPTC) out of the outputs"};
const Option kStart{"--start HH:MM:SS", "where the range starts (HH:MM:SS, MM:SS or seconds, with fractions)"};
const Option kEnd{"--end HH:MM:SS", "where the range ends"};
const Option kKeepOutside{"--keep-outside", "write the whole video and work on the range only; the parts wholly outside it are copied as they are"};
// The limits are written out here, while video-add and video-remove build their error text from
// video::kMinCustomKbps and kMaxCustomKbps; when those change, this text must follow.
const Option kQuality{"--quality same|small|KBITS", "picture quality: like the source (the default), 1 Mbit/s, or KBITS kbit/s (100 to 200000)"};

// The table order is the order of the usage list. The Run functions parse their arguments
// themselves, so an option added here changes the help only, and one added to a parser must be
// entered here by hand.
const std::vector<Command>& Commands() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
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
      {"photo-add", RunPhotoAdd,
       "photo-add --design DESIGN.json [--output-dir DIR] [--name PATTERN] [--strip-metadata] PHOTO...",
       "adds the watermarks of a design file to every photo",
       {{"--design DESIGN.json", "the design: texts and pictures, where and how they show"}, kOutputDir,
        kName,
        kStripMetadata},
       true},
      {"photo-remove", RunPhotoRemove,
       "photo-remove (--rect X,Y,W,H)... [--stroke WIDTH:X1,Y1;X2,Y2;...]... [--mask MASK]... [--method fine|telea] "
       "[--deblend] [--output-dir DIR] [--strip-metadata] PHOTO...",
       "fills the marked areas of every photo in from their surroundings, or unblends a semi-transparent mark",
       {{"--rect X,Y,W,H", "a rectangle to remove, in pixels of the first photo; may be given again"},
        {"--stroke WIDTH:X1,Y1;X2,Y2;...", "a brush stroke of that width through the points; may be given again"},
        {"--mask MASK", "a black-and-white picture drawn on the first photo; white removes"},
        {"--method fine|telea", "how the areas are filled: fine repair, or Telea (the default)"},
        {"--deblend", "give back the photo under a semi-transparent white or black mark (found inside the regions, or by detect)"},
        kOutputDir,
        kStripMetadata},
       true},
      {"detect", RunDetect, "detect PHOTO|VIDEO...",
       "prints, for each photo or video, the semi-transparent marks found on it as one JSON object", {}, false},
      {"video-add", RunVideoAdd,
       "video-add --design DESIGN.json [--start HH:MM:SS] [--end HH:MM:SS] [--keep-outside] [--quality same|small|KBITS] "
       "[--output-dir DIR] [--name PATTERN] VIDEO...",
       "adds the watermarks of a design file to every video",
       {{"--design DESIGN.json", "the design, laid out on each video's upright picture"}, kStart, kEnd, kKeepOutside,
        kQuality, kOutputDir, kName},
       true},
      {"video-remove", RunVideoRemove,
       "video-remove --rect X,Y,W,H [--rect ...] [--start HH:MM:SS] [--end HH:MM:SS] [--keep-outside] "
       "[--quality same|small|KBITS] [--deblend] [--output-dir DIR] VIDEO...",
       "removes the marks under the rectangles from every video",
       {{"--rect X,Y,W,H", "a rectangle in pixels of each video's upright picture; may be given again"},
        {"--deblend", "give back the picture under a static semi-transparent logo (inside the rectangles, or found as detect finds it)"},
        kStart,
        kEnd,
        kKeepOutside,
        kQuality,
        kOutputDir},
       true},
  };
  return commands;
}

// Takes "--verbose" out of the arguments wherever it stands; true when it was there.
bool TakeVerbose(int& argc, char** argv) {
  bool verbose = false;
  // Starts at 1 to keep the program name. kept never runs ahead of i, so no argument is
  // overwritten before it is read: from "kelvora-cli --verbose probe a", probe moves to slot 1, a
  // to slot 2, and argc becomes 3.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--verbose")) {
      verbose = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  // Puts the closing null back after the shortened list. With nothing removed this is the slot
  // that already held it.
  argv[argc] = nullptr;
  return verbose;
}

// The handler in force before DropRuntimeDirWarning was installed; main sets it, and messages that
// are not dropped go on to it.
QtMessageHandler g_nextHandler = nullptr;

// Qt warns on every start without XDG_RUNTIME_DIR (a cron job, a container, su) and then uses a
// folder of its own; the tool never needs that folder, so the line would only bury the results.
void DropRuntimeDirWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
  g_nextHandler(type, context, message);
}

// Goes to stdout when help was asked for and to stderr after an error, so that error text does not
// mix with results.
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
  // The table's summaries start in lower case and have no full stop; both are supplied here. The
  // cast to unsigned char is needed because toupper is undefined for negative char values.
  if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  std::printf("usage: kelvora-cli %s\n\n%s.\n", c.usage, summary.c_str());
  // A copy, so the shared options appended below do not end up in the table.
  std::vector<Option> options = c.options;
  if (c.batch) {
    options.push_back({"--json", "print one JSON object per input instead of the tab-separated lines"});
    options.push_back({"--files-from LIST", "read more inputs from LIST, one a line (with -0: NUL-separated)"});
    options.push_back({"-0", "the --files-from list is NUL-separated"});
    options.push_back({"--shard-count N", "spread the batch over N runs: input i goes to run i mod N"});
    options.push_back({"--shard-index K", "this run's number, 0 to N-1 (default: JOB_COMPLETION_INDEX or SLURM_ARRAY_TASK_ID)"});
    options.push_back({"--results FILE", "append each result to FILE as JSON; a run started again skips what it wrote"});
  }
  options.push_back({"--verbose", "write the log lines, FFmpeg's among them, to stderr"});
  options.push_back({"--help", "print this help"});
  std::printf("\noptions:\n");
  for (const Option& o : options) std::printf("  %-34s %s\n", o.flag, o.text);
}

// Removes argv[i] and the `count` - 1 arguments after it.
void Drop(int& argc, char** argv, int i, int count) {
  // Moves the tail down, the closing null included, since k + count may equal argc. With argc 5, i
  // 2 and count 2, slots 4 and 5 move to 2 and 3, and argc becomes 3. The caller makes sure that i
  // + count is not above argc.
  for (int k = i; k + count <= argc; ++k) argv[k] = argv[k + count];
  argc -= count;
}

// A whole number in [lo, hi], or -1.
int SmallNumber(const char* text, int lo, int hi) {
  // Null is accepted so that getenv results can be passed straight in. At most nine digits means
  // atoi cannot overflow an int; signs and spaces fail the digit test below.
  if (!text || !*text || std::strlen(text) > 9) return -1;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return -1;
  const int v = std::atoi(text);
  return v >= lo && v <= hi ? v : -1;
}

// Takes the options every batch command has out of the arguments (before a "--"): --json and how
// the batch is spread over runs. The shard's defaults come from a Kubernetes indexed Job
// (JOB_COMPLETION_INDEX, with --shard-count) or a Slurm array job. 0, or 2 after a usage message.
int TakeBatchOptions(const char* command, int& argc, char** argv) {
  cli::BatchSpread spread;
  // -1 means not given, which lets the environment fill in the value after the loop.
  int index = -1, count = -1;
  const auto usage = [command](const std::string& problem) {
    std::fprintf(stderr, "kelvora-cli %s: %s\n", command, problem.c_str());
    return 2;
  };
  // Starts after the program and command names. There is no step in the header: Drop brings the
  // next argument to slot i, and stepping on would skip it.
  for (int i = 2; i < argc;) {
    const std::string a = argv[i];
    // The "--" stays in place, because the command's own parser needs it to end its options too.
    if (a == "--") break;
    if (a == "--json") {
      cli::SetResultFormat(cli::ResultFormat::Json);
      Drop(argc, argv, i, 1);
    } else if (a == "-0") {
      spread.nulSeparated = true;
      Drop(argc, argv, i, 1);
    } else if (a == "--files-from" || a == "--results" || a == "--shard-index" || a == "--shard-count") {
      if (i + 1 >= argc) return usage(a + " needs a value");
      // Points at the argument's text, not at its slot in argv, so it stays valid when Drop moves
      // the slots.
      const char* value = argv[i + 1];
      if (a == "--files-from") spread.filesFrom = value;
      if (a == "--results") spread.results = value;
      if (a == "--shard-index" && (index = SmallNumber(value, 0, 999999)) < 0)
        return usage("--shard-index '" + std::string(value) + "': expected a number from 0");
      if (a == "--shard-count" && (count = SmallNumber(value, 1, 999999)) < 0)
        return usage("--shard-count '" + std::string(value) + "': expected a number from 1");
      Drop(argc, argv, i, 2);
    } else {
      ++i;
    }
  }
  // Checked after the loop so that -0 may stand before or after --files-from.
  if (spread.nulSeparated && spread.filesFrom.empty()) return usage("-0 goes with --files-from");
  // An unset or unusable variable gives -1, which max turns into 1: a single run that takes the
  // whole batch.
  if (count < 0) count = std::max(1, SmallNumber(std::getenv("SLURM_ARRAY_TASK_COUNT"), 1, 999999));
  // The index variables are read only when there is more than one run. A job that has
  // JOB_COMPLETION_INDEX set but gives no count therefore still handles every input.
  if (index < 0 && count > 1) {
    if (const int k = SmallNumber(std::getenv("JOB_COMPLETION_INDEX"), 0, 999999); k >= 0) {
      index = k;
    } else if (const int id = SmallNumber(std::getenv("SLURM_ARRAY_TASK_ID"), 0, 999999); id >= 0) {
      // Array ids need not start at 0, so the lowest id is subtracted: for ids 1 to 4, id 4
      // becomes index 3 of 4. Without a minimum the id is used as it is.
      index = id - std::max(0, SmallNumber(std::getenv("SLURM_ARRAY_TASK_MIN"), 0, 999999));
    }
  }
  if (index < 0) index = 0;
  // Also catches --shard-index 2 without a count, since count is 1 by then.
  if (index >= count)
    return usage("--shard-index " + std::to_string(index) + " is not below --shard-count " + std::to_string(count));
  spread.shardIndex = index;
  spread.shardCount = count;
  // Must happen before the command runs, as nothing of the spread is passed to it as an argument.
  cli::SetBatchSpread(spread);
  return 0;
}

// "COMMAND --help" or "COMMAND -h" anywhere before a "--".
bool AsksForHelp(int argc, char** argv) {
  // Starts behind the command's name. After a "--" the word is an input, so "probe -- --help"
  // probes a file of that name.
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) return false;
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first so that argv[1] is the command even when --verbose stands before it.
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
    // Only the variable's presence counts: with any value, 0 included, FFmpeg's log level is left
    // alone.
    if (!std::getenv("KELVORA_FFMPEG_LOG")) av_log_set_level(AV_LOG_QUIET);
  }
  // Installed after the logging set-up, so the handler in force by then receives what the filter
  // passes on.
  g_nextHandler = qInstallMessageHandler(DropRuntimeDirWarning);
  // argc no longer counts --verbose, so that option alone ends here too.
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
    // Asked before the batch options are parsed, so help is shown even when one of them is wrong.
    if (AsksForHelp(argc, argv)) {
      PrintCommandHelp(c);
      return 0;
    }
    if (c.batch)
      if (int r = TakeBatchOptions(c.name, argc, argv)) return r;
    // The shift makes the command's name argv[0], which is why the Run functions start reading at
    // 1.
    return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "kelvora-cli: unknown command '%s'\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
