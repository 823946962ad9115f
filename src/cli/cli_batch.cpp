/*
 * Runs a list of files as one command-line batch and reports a result for each input in the order
 * given. SetBatchSpread has to come before SelectInputs, which reads the list, keeps this run's
 * share and drops what an earlier run finished. The remaining names become entries, which RunBatch
 * hands to a task runner with one worker while the calling thread prints, draws progress and
 * watches for Ctrl-C. Results go to stdout and, if asked for, to a results file that the next run
 * reads back. The output format and the spread settings are shared by the whole process.
 */
#include "cli_batch.h"

#include "watermark/text_fields.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include <unistd.h>

#include "cli_progress.h"
#include "services/helpers.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/photo_io.h"

namespace cli {

namespace {

// A signal handler may do very little, so it only sets this flag; RunBatch looks at it on each
// pass of its loop.
volatile std::sig_atomic_t g_interrupted = 0;
void OnSignal(int) {
  // A second Ctrl-C does not wait for the batch to wind up: outputs are written under temporary
  // names, so nothing half-written carries a final one.
  if (g_interrupted) std::_Exit(130);
  g_interrupted = 1;
}

// Restores the previous handlers when the batch ends.
class SignalScope {
 public:
  SignalScope() : oldInt_(std::signal(SIGINT, OnSignal)), oldTerm_(std::signal(SIGTERM, OnSignal)) {
    // Forgets an interrupt left from an earlier batch in the same process, which would otherwise
    // stop this one at once.
    g_interrupted = 0;
  }
  ~SignalScope() {
    std::signal(SIGINT, oldInt_);
    std::signal(SIGTERM, oldTerm_);
  }

 private:
  void (*oldInt_)(int);
  void (*oldTerm_)(int);
};

// A tab or line break in a name would split the line: written as \t, \n, \r, and \\ for a backslash.
std::string Escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // Doubling the backslash keeps the line reversible: a name that really holds a backslash and
      // a t comes out with two backslashes, so it cannot be taken for a tab.
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

ResultFormat g_format = ResultFormat::Lines;
// Read by SelectInputs and RecordResult. An empty results name turns off both the recording and
// the skipping of finished inputs.
BatchSpread g_spread;

// detail has two meanings: the output path when ok is true, the reason when it is false. The key
// is chosen to match.
QJsonObject ResultObject(const std::string& argument, bool ok, const QString& detail) {
  QJsonObject o;
  o.insert(QStringLiteral("file"), QString::fromUtf8(QByteArray::fromStdString(argument)));
  o.insert(QStringLiteral("ok"), ok);
  o.insert(ok ? QStringLiteral("output") : QStringLiteral("error"), detail);
  return o;
}

// A name in the results file byte for byte: as text when it is UTF-8, else as "KEY_base64".
void PutName(QJsonObject& o, const QString& key, const QByteArray& bytes) {
  // Decoding and encoding again shows whether the bytes survive as text. A lone byte FF turns into
  // U+FFFD, which encodes as EF BF BD, so the two differ and the name is stored in base64.
  if (QString::fromUtf8(bytes).toUtf8() == bytes)
    o.insert(key, QString::fromUtf8(bytes));
  else
    o.insert(key + QStringLiteral("_base64"), QString::fromLatin1(bytes.toBase64()));
}

// The reverse of PutName, so both must agree on the key suffix. A missing key gives an empty name.
QByteArray NameOf(const QJsonObject& o, const QString& key) {
  const QJsonValue encoded = o.value(key + QStringLiteral("_base64"));
  if (encoded.isString()) return QByteArray::fromBase64(encoded.toString().toLatin1());
  return o.value(key).toString().toUtf8();
}

// Appends the result to the --results file, flushed to the disk before the next input starts, so a
// run stopped at any point leaves a record of everything it finished.
void RecordResult(const std::string& argument, bool ok, const QString& detail) {
  if (g_spread.results.empty()) return;
  // Built here and not with ResultObject, because names in this file must come back byte for byte
  // to be matched by the next run.
  QJsonObject o;
  PutName(o, QStringLiteral("file"), QByteArray::fromStdString(argument));
  o.insert(QStringLiteral("ok"), ok);
  if (ok)
    PutName(o, QStringLiteral("output"), watermark::NativeName(detail));
  else
    o.insert(QStringLiteral("error"), detail);
  const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
  QFile file(QFile::decodeName(QByteArray::fromStdString(g_spread.results)));
  // A results file that cannot be opened is reported on stderr, but the batch goes on and the
  // result already printed stands.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    std::fprintf(stderr, "kelvora-cli: --results '%s': cannot be written\n", g_spread.results.c_str());
    return;
  }
  file.write(line);
  // flush hands Qt's buffer to the system, and only the fsync after it asks the system to put the
  // data on the disk; both are needed for the record to last.
  file.flush();
  ::fsync(file.handle());
}

// {"file": ..., "ok": true, "output": ...} or {"file": ..., "ok": false, "error": ...} on one line.
// JSON holds text only: a name that is no UTF-8 comes out with U+FFFD where its bad bytes were.
void PrintJson(const std::string& argument, bool ok, const QString& detail, const QString& note) {
  QJsonObject o = ResultObject(argument, ok, detail);
  if (ok && !note.isEmpty()) o.insert(QStringLiteral("note"), note);
  const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  // Output to a pipe is normally held back in a buffer; flushing lets a program that reads it see
  // each result as it happens.
  std::fflush(stdout);
}

// In the plain format a line has the fields state, input and output or reason, parted by tabs,
// with a note as a fourth field only on success. Each field is escaped, so a reader can split at
// the tabs.
void PrintResult(const std::string& argument, bool ok, const QString& detail, const QString& note = {}) {
  if (g_format == ResultFormat::Json) return PrintJson(argument, ok, detail, note);
  // An output path is printed as the bytes of its name; a reason is text.
  const QByteArray third = ok ? watermark::NativeName(detail) : detail.toUtf8();
  std::string line = ok ? "OK\t" : "FAILED\t";
  line += Escaped(argument);
  line += '\t';
  line += Escaped(third.toStdString());
  if (ok && !note.isEmpty()) {
    line += '\t';
    line += Escaped(note.toStdString());
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Prints and records in one step. SelectInputs calls PrintResult alone for finished inputs, since
// their record is already in the file.
void PrintLine(const BatchEntry& e, bool ok, const QString& detail, const QString& note = {}) {
  PrintResult(e.argument, ok, detail, note);
  RecordResult(e.argument, ok, detail);
}

}  // namespace

void SetResultFormat(ResultFormat format) { g_format = format; }

void SetBatchSpread(const BatchSpread& spread) { g_spread = spread; }

namespace {

// The outputs the results file records as written, by input as given; later lines win.
std::unordered_map<std::string, QString> WrittenBefore(const std::string& results) {
  std::unordered_map<std::string, QString> written;
  QFile file(QFile::decodeName(QByteArray::fromStdString(results)));
  // No results file yet is the normal case of a first run: nothing is finished, and no error is
  // raised.
  if (!file.open(QIODevice::ReadOnly)) return written;
  while (!file.atEnd()) {
    const QJsonObject o = QJsonDocument::fromJson(file.readLine()).object();  // a torn last line reads as empty
    const std::string argument = NameOf(o, QStringLiteral("file")).toStdString();
    // Lines without an input name are passed over. For the others the order counts: an input
    // recorded as ok and later as failed is taken out again and will be run.
    if (argument.empty()) continue;
    if (o.value(QStringLiteral("ok")).toBool())
      written[argument] = watermark::PathFromNativeName(NameOf(o, QStringLiteral("output")));
    else
      written.erase(argument);
  }
  return written;
}

}  // namespace

// On entry inputs holds the names from the command line; on return it holds only those this run
// must work on. all gets the full list, which NumberEntries needs. True with an empty inputs is
// possible, when everything was done before or belongs to other shards.
bool SelectInputs(std::vector<std::string>* inputs, std::vector<std::string>* all, QString* error) {
  if (!g_spread.filesFrom.empty()) {
    QFile list(QFile::decodeName(QByteArray::fromStdString(g_spread.filesFrom)));
    if (!list.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("--files-from '%1': cannot be read").arg(QString::fromStdString(g_spread.filesFrom));
      return false;
    }
    const char separator = g_spread.nulSeparated ? '\0' : '\n';
    for (QByteArray name : list.readAll().split(separator)) {
      // Removes the carriage return of lists with Windows line ends. In a NUL-separated list each
      // byte belongs to the name, so nothing is cut there.
      if (!g_spread.nulSeparated && name.endsWith('\r')) name.chop(1);
      if (!name.isEmpty()) inputs->push_back(name.toStdString());
    }
  }
  *all = *inputs;
  if (all->empty()) {
    *error = QStringLiteral("no input given");
    return false;
  }
  inputs->clear();
  const auto written = g_spread.results.empty() ? std::unordered_map<std::string, QString>() : WrittenBefore(g_spread.results);
  for (size_t i = 0; i < all->size(); ++i) {
    // The share depends on the position in the full list, before finished inputs are dropped, so
    // it is the same in a repeated run. With 3 shards, index 1 takes positions 1, 4, 7 and so on.
    // shardCount must be at least 1.
    if (static_cast<int>(i % static_cast<size_t>(g_spread.shardCount)) != g_spread.shardIndex) continue;
    const std::string& input = (*all)[i];
    const auto done = written.find(input);
    // The record alone is not enough: if the output has been deleted since, the input is worked on
    // again.
    if (done != written.end() && !done->second.isEmpty() && watermark::PathExists(done->second)) {
      PrintResult(input, true, done->second);  // written by an earlier run: never a second copy
      continue;
    }
    inputs->push_back(input);
  }
  return true;
}

std::unique_ptr<QCoreApplication> MakeApplication(const char* name, Gui gui) {
  // Qt keeps a reference to argc and uses argv for as long as the application lives, so these are
  // static and outlast this function. A name longer than 63 bytes is cut.
  static int argc = 1;
  static char arg0[64];
  std::snprintf(arg0, sizeof arg0, "%s", name);
  static char* argv[] = {arg0, nullptr};
  if (gui == Gui::No) return std::make_unique<QCoreApplication>(argc, argv);
  // Lets the program run without a display, but leaves a platform the user has set. It must happen
  // before QGuiApplication is built, which picks the platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  return std::make_unique<QGuiApplication>(argc, argv);
}

QString ArgumentPath(const std::string& argument, Names names) {
  const QByteArray bytes = QByteArray::fromStdString(argument);
  return names == Names::Bytes ? watermark::PathFromNativeName(bytes) : QFile::decodeName(bytes);
}

// Turns *dir into an absolute path with a slash at the end and creates the folder if needed. On
// failure *dir stays as given and *error quotes it.
bool PrepareOutputDir(QString* dir, QString* error) {
  if (dir->isEmpty()) {
    *error = QStringLiteral("--output-dir must not be empty");
    return false;
  }
  QString folder = watermark::AbsolutePath(*dir);
  if (watermark::PathExists(folder) && !watermark::IsFolder(folder)) {
    *error = QStringLiteral("--output-dir \"%1\" is not a folder").arg(*dir);
    return false;
  }
  if (!watermark::MakeFolders(folder)) {
    *error = QStringLiteral("--output-dir \"%1\" cannot be created").arg(*dir);
    return false;
  }
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  *dir = folder;
  return true;
}

bool OutputPathFor(const QString& source, const QString& outputDir, QString* outputPath, QString* reason,
                   const QString& name, std::set<QString>* taken) {
  // With no output folder given, results go into a folder next to the source: /pics/a.jpg leads to
  // /pics/Kelvora/. Both ways give a path ending in a slash, and *outputPath is set only on
  // success.
  QString folder = outputDir;
  if (folder.isEmpty()) {
    folder = shell::FolderOf(source) + QStringLiteral("Kelvora");
    if (watermark::PathExists(folder) && !watermark::IsFolder(folder)) {
      *reason = watermark::kReasonWriteFailed + QStringLiteral(": 输出文件夹的位置已有同名文件：") + folder;
      return false;
    }
    if (!watermark::MakeFolders(folder)) {
      *reason = watermark::kReasonWriteFailed + QStringLiteral(": 无法创建输出文件夹：") + folder;
      return false;
    }
    folder += QLatin1Char('/');
  }
  *outputPath = name.isEmpty() ? watermark::NumberedPath(folder, shell::TitleOf(source), shell::ExtensionOf(source))
                               : watermark::FreeNumberedPath(folder, name, shell::ExtensionOf(source), taken);
  return true;
}

// Meant for a photo whose size could not be found. If the header can be read after all, the size
// itself was the trouble; otherwise the reader's own reason is passed on, or a general one when it
// gives none.
QString UnreadableReason(const QString& source) {
  watermark::PhotoHeader header;
  QString reason;
  if (watermark::ReadPhotoHeader(source, &header, &reason)) return watermark::kReasonUnreadable + QStringLiteral(": 无法读取图片尺寸");
  return reason.isEmpty() ? watermark::kReasonUnreadable : reason;
}

shell::FileItemPtr MakePhotoItem(const QString& source) {
  // A negative size is raised to 0 first, since -1 turned into an unsigned 64-bit number would be
  // 18446744073709551615.
  auto item = shell::FileItem::Make(source, static_cast<std::uint64_t>(std::max<qint64>(0, watermark::FileSizeOf(source))));
  const QSize size = watermark::UprightPhotoSize(source);
  if (size.isValid()) {
    item->width = size.width();
    item->height = size.height();
  }
  return item;
}

// Entries without a task are failures known beforehand and are only printed. An entry with a task
// must have its item too. Returns 0 when everything succeeded without an interrupt, else 1.
int RunBatch(std::vector<BatchEntry>& entries, platform::RecordingSink& sink, InFlight onInterrupt) {
  const size_t n = entries.size();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::LParam> results(n, 0);
  std::vector<bool> known(n, false);
  std::unordered_map<QString, size_t> indexByPath;
  for (size_t i = 0; i < n; ++i)
    if (entries[i].task) indexByPath.emplace(entries[i].item->path, i);

  // Called on the worker for the tasks' own reports, and on this thread for a stopped task.
  sink.SetHandler([&](const platform::RecordingSink::Record& r) -> platform::LResult {
    // The mutex guards results and known, which this handler fills and the loop below reads.
    std::lock_guard lock(mutex);
    if (r.msg == platform::kMsgTaskFinished && r.wParam) {
      const auto* item = reinterpret_cast<const shell::FileItem*>(r.wParam);
      if (auto it = indexByPath.find(item->path); it != indexByPath.end()) {
        results[it->second] = r.lParam;
        known[it->second] = true;
      }
    }
    // Done for other messages as well, so the loop wakes up and can redraw the progress bar.
    changed.notify_all();
    return 0;
  });

  SignalScope signalScope;
  TerminalProgress bar(stderr);
  watermark::TaskRunner runner;
  runner.SetMaxWorkers(1);
  for (auto& e : entries)
    if (e.task) runner.AddTask(e.item->path, e.task);
  runner.StartWaiting();

  bool allOk = true;
  bool stopped = false;
  size_t next = 0;
  std::unique_lock lock(mutex);
  while (next < n) {
    bool printed = false;
    // Prints only from the front of the list. If entry 2 ends before entry 1, its line waits until
    // entry 1 is known, so the output keeps the order of the inputs.
    while (next < n && (!entries[next].task || known[next])) {
      BatchEntry& e = entries[next];
      // Clears the progress bar from the terminal line once, before the first of a group of
      // results is printed.
      if (!printed && bar.Enabled()) std::fputs("\r\x1b[K", stderr);
      printed = true;
      if (!e.task) {
        PrintLine(e, false, e.failure);
        allOk = false;
      } else if (results[next] == 1) {
        PrintLine(e, true, e.finalOutput ? e.finalOutput() : e.outputPath, e.note ? e.note() : QString());
      } else {
        // The task's own reason comes first. Without one, a negative result reads as cancelled and
        // any other value but 1 as stopped.
        QString reason = e.failureReason ? e.failureReason() : QString();
        if (reason.isEmpty()) reason = results[next] < 0 ? watermark::kReasonCancelled : watermark::kReasonStopped;
        PrintLine(e, false, reason);
        allOk = false;
      }
      ++next;
    }
    if (next >= n) break;

    if (g_interrupted && !stopped) {
      // Ctrl-C: the waiting files are dropped and report -1 at once; the one in work is finished
      // (a photo: a moment) or stopped (a video: its engine removes what it wrote), and reported
      // as it ends.
      stopped = true;
      std::vector<QString> waiting;
      for (size_t i = next; i < n; ++i)
        if (entries[i].task && !known[i] &&
            (onInterrupt == InFlight::Stop || !(entries[i].task->State() & watermark::kTaskRunning)))
          waiting.push_back(entries[i].item->path);
      // Stopping a task can call the handler on this thread, and the handler takes the same mutex;
      // holding it here would lock the thread against itself. That is why the names are gathered
      // first.
      lock.unlock();
      for (const QString& name : waiting) runner.StopTask(name);
      lock.lock();
      continue;
    }
    if (!runner.IsBusy() && runner.TaskNames().empty() && !known[next]) {
      // Every task has ended without a word about this photo; never wait for it forever.
      entries[next].task.reset();
      // Without its task the entry counts as a failure, so the next pass prints it and moves on.
      entries[next].failure = watermark::kReasonCancelled;
      continue;
    }

    int done = 0;
    for (size_t i = 0; i < n; ++i) done += (!entries[i].task || known[i]) ? 1 : 0;
    const int current = entries[next].item ? entries[next].item->progress.load() : 0;
    // The file in work adds its own part: with 10 entries, 3 done and the current one at 50
    // percent, the bar shows 0.35.
    bar.Update((done + (known[next] ? 0 : current / 100.0)) / static_cast<double>(n),
               watermark::NativeName(shell::TitleOf(entries[next].source) + shell::ExtensionOf(entries[next].source))
                   .toStdString());
    // A report ends the wait early. The limit of 200 ms is needed because the signal handler does
    // not notify the condition, so an interrupt is noticed only when the loop comes round.
    changed.wait_for(lock, std::chrono::milliseconds(200));
  }
  lock.unlock();
  bar.Finish();
  // Comes after the unlock, as a task may still report while it is being stopped, and before the
  // handler is removed, as the handler refers to locals of this function.
  runner.StopAll(true);
  sink.SetHandler(nullptr);
  return allOk && !g_interrupted ? 0 : 1;
}

BatchEntry EntryFor(const std::string& argument, std::set<QString>* seen, Names names) {
  BatchEntry e;
  e.argument = argument;
  const QString path = ArgumentPath(argument, names);
  e.source = names == Names::Bytes ? watermark::AbsolutePath(path) : QFileInfo(path).absoluteFilePath();
  // A source seen before stays in the list as a failed entry without a task, so each input still
  // gets its own result line.
  if (!seen->insert(e.source).second) e.failure = QStringLiteral("文件已在列表中");
  return e;
}

// Numbers count from 1 in the full list, not in this run's share, so a file has the same number
// however the work is split: the second of 3 shards gets 2, 5, 8. An argument given twice takes
// its first position.
void NumberEntries(std::vector<BatchEntry>* entries, const std::vector<std::string>& all) {
  for (auto& e : *entries) {
    const auto at = std::find(all.begin(), all.end(), e.argument);
    e.number = at == all.end() ? 0 : static_cast<int>(at - all.begin()) + 1;
  }
}

// False has two meanings: with *refused false no reference size was found, with *refused true the
// design could not be applied and *error is passed on to say why.
bool LayOutDesign(const watermark::Design& design, const std::vector<BatchEntry>& entries, shell::FileList* files,
                  watermark::WatermarkBatch* batch, bool* refused, QString* error) {
  *refused = false;
  QSize reference = design.reference;
  for (const auto& e : entries) {
    if (reference.isValid()) break;
    if (e.item) reference = QSize(e.item->width, e.item->height);
  }
  if (!reference.isValid()) return false;
  files->Add(watermark::MakeReferenceEntry());
  // The reference entry is file 0 and has number 0. Each file added below adds its number too, so
  // the positions in both lists stay equal.
  std::vector<int> numbers{0};
  for (const auto& e : entries) {
    if (!e.item) continue;
    files->Add(e.item);
    numbers.push_back(e.number);
  }
  // The numbers are captured by copy, because the batch keeps the function after this one has
  // returned. An index outside the list gives 0.
  batch->SetFileNumbering([numbers](int file) {
    return file >= 0 && file < static_cast<int>(numbers.size()) ? numbers[static_cast<size_t>(file)] : 0;
  });
  // Comes after all files have been added, as the count must include the reference entry and every
  // photo before the design is applied.
  batch->LoadFiles(files->Count());
  if (!watermark::ApplyDesign(design, reference, batch, error)) {
    *refused = true;
    return false;
  }
  return true;
}

}  // namespace cli
