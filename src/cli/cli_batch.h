#pragma once
// What the photo commands share: the application object, the destination rule, and running one
// task per photo through a TaskRunner the way the pages do, printing one line per photo:
//
//   OK<TAB>source<TAB>output          FAILED<TAB>source<TAB>reason
//
// An OK line may carry a note after one more tab (a photo written unchanged says why).
//
// Lines come in the order the photos were given, each as soon as it is known. A tab, line break or
// backslash in a field is written as \t, \n (\r) or \\.
#include <QCoreApplication>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "services/file_list.h"
#include "watermark/design_file.h"
#include "watermark/task_runner.h"
#include "watermark/watermark_batch.h"

namespace cli {

// How results are printed: the tab-separated lines above, or one JSON object per input (--json).
enum class ResultFormat { Lines, Json };
void SetResultFormat(ResultFormat format);

// One batch spread over many runs (machines, cluster jobs): inputs from a list file, this run's
// share of them, and a record of results that a run started again reads to skip what is done.
struct BatchSpread {
  std::string filesFrom;  // --files-from LIST: one path a line, or NUL-separated (nulSeparated)
  bool nulSeparated = false;
  int shardIndex = 0;  // input i belongs to run i mod shardCount, in the list's order
  int shardCount = 1;
  std::string results;  // --results FILE: one JSON object a line per result, appended
};
void SetBatchSpread(const BatchSpread& spread);

// The inputs of this run. `inputs` holds those of the command line; the list file's are added,
// `all` receives the whole batch (whose first input is the frame marks and designs refer to), and
// `inputs` keeps this run's share without the inputs a results file records as written (their
// output still there), for which the OK line is printed at once. False with a reason.
bool SelectInputs(std::vector<std::string>* inputs, std::vector<std::string>* all, QString* error);

// The application object the core needs. With Gui::Yes (text rendering needs fonts) the
// "offscreen" platform is used unless QT_QPA_PLATFORM asks for another: the tool never opens a
// window.
enum class Gui { No, Yes };
std::unique_ptr<QCoreApplication> MakeApplication(const char* name, Gui gui);

// Makes --output-dir usable: absolute, created with its parents when missing, ending with a
// separator. False with a message when it is empty, is a file or cannot be made.
bool PrepareOutputDir(QString* dir, QString* error);

// Folder + title + random number + extension in `outputDir`, or without it in the photo's folder
// + "Kelvora/" (created when missing). Never the name of an existing file. False with a reason (a
// file named Kelvora where the folder should be is named as such). The photo task may still
// change the extension to one Qt writes (watermark::WritableOutputPath).
// With a name (an output name pattern filled in for the photo), folder + name + extension instead,
// "-2", "-3"... added when that is taken on disk or in `taken` (the names given out in this run).
bool OutputPathFor(const QString& source, const QString& outputDir, QString* outputPath, QString* reason,
                   const QString& name = QString(), std::set<QString>* taken = nullptr);

// One photo of the batch.
struct BatchEntry {
  std::string argument;  // the photo as given, printed back unchanged
  QString source;        // absolute path
  shell::FileItemPtr item;
  QString outputPath;
  watermark::TaskPtr task;                 // null when the photo failed before a task was made
  std::function<QString()> failureReason;  // the task's own reason, read after it finished
  std::function<QString()> finalOutput;    // the task's own output path, read after it succeeded
  std::function<QString()> note;           // printed after the output of an OK line when not empty
  QString failure;                         // why it failed before a task was made
  int number = 0;                          // the photo's place in the whole batch, from 1
};

// How a command-line argument becomes a path: as text (the video commands, whose engine takes
// UTF-8), or byte for byte (the photo commands: any name works, see watermark/photo_io.h).
enum class Names { Text, Bytes };

// The entry for one file given on the command line: its absolute path, or the failure
// "文件已在列表中" when the same file was given before (seen collects the paths).
BatchEntry EntryFor(const std::string& argument, std::set<QString>* seen, Names names = Names::Text);

// A file item for the photo, sized upright from its header; null size when it cannot be read.
shell::FileItemPtr MakePhotoItem(const QString& source);

// Why a photo cannot be read, from its header.
QString UnreadableReason(const QString& source);

// Lays the design out on the batch the way apply-to-all does: a reference entry (the design's
// frame, else the first readable entry's size) at index 0, then every entry with an item. False
// with nothing added when no entry is readable; refused (and error set) when the design cannot be
// applied.
// Each entry's place in the whole batch (`all`, as SelectInputs gives it), from 1.
void NumberEntries(std::vector<BatchEntry>* entries, const std::vector<std::string>& all);

bool LayOutDesign(const watermark::Design& design, const std::vector<BatchEntry>& entries, shell::FileList* files,
                  watermark::WatermarkBatch* batch, bool* refused, QString* error);

// What the first Ctrl-C or SIGTERM does to the file in work: a photo is done in a moment and is
// finished; a video may take minutes and is stopped.
enum class InFlight { Finish, Stop };

// Runs every entry's task on one worker, in order, through `sink` (the sink the tasks were made
// with), shows a progress bar on a terminal, prints the lines. The first Ctrl-C (or SIGTERM)
// drops the waiting files and finishes or stops the one in work; a second one exits at once.
// Returns 0 when every file succeeded, 1 otherwise.
int RunBatch(std::vector<BatchEntry>& entries, platform::RecordingSink& sink,
             InFlight onInterrupt = InFlight::Finish);

// Decodes a command-line argument into a path: as text, or byte for byte.
QString ArgumentPath(const std::string& argument, Names names = Names::Text);

}  // namespace cli
