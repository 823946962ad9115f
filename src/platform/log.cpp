/*
 * Routes Qt's messages, and FFmpeg's through them, to a log file or stderr. FfmpegCallback gathers
 * pieces per thread, EmitFfmpegLine passes a finished line to the lcFfmpeg category, and Handler
 * formats it and writes it under the mutex of the one shared LogState. StartFileLog or
 * StartStderrLog installs Handler, ForwardFfmpegLog connects FFmpeg, and StopLog restores the
 * earlier handler. Finished FFmpeg lines are also kept per thread for TakeRecentFfmpegLines.
 */
#include "platform/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QThread>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "engine/ffmpeg_quiet.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

// QtInfoMsg is the lowest level enabled by default, so debug lines appear only when logging rules
// turn them on.
Q_LOGGING_CATEGORY(lcPlatform, "kelvora.platform", QtInfoMsg)
Q_LOGGING_CATEGORY(lcServices, "kelvora.services", QtInfoMsg)
Q_LOGGING_CATEGORY(lcWatermark, "kelvora.watermark", QtInfoMsg)
Q_LOGGING_CATEGORY(lcVideo, "kelvora.video", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFfmpeg, "kelvora.ffmpeg", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "kelvora.ui", QtInfoMsg)
Q_LOGGING_CATEGORY(lcShell, "kelvora.shell", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCli, "kelvora.cli", QtInfoMsg)

namespace platform {

namespace {

enum class Target { None, File, Stderr };

// The mutex guards the file and the repeat counters, which messages from different threads share.
struct LogState {
  std::mutex mutex;
  Target target = Target::None;
  QFile file;
  QString path;
  QtMessageHandler previous = nullptr;
  bool installed = false;
  // A damaged file can make FFmpeg print the same line many times a second: an FFmpeg line equal
  // to the one just written is only counted, and the count written before the next line.
  QString lastFfmpegLine;
  qint64 repeats = 0;
  QDateTime lastRepeatAt;
};

LogState& State() {
  static LogState* state = new LogState;  // outlives static destructors that may still log
  return *state;
}

char LevelLetter(QtMsgType type) {
  switch (type) {
    case QtDebugMsg: return 'D';
    case QtInfoMsg: return 'I';
    case QtWarningMsg: return 'W';
    case QtCriticalMsg: return 'E';
    case QtFatalMsg: return 'F';
  }
  return '?';
}

// Called with the mutex held.
void RotateIfFull(LogState& s, qint64 incoming) {
  // One older log is kept as ".1". It is removed first because QFile::rename does not overwrite an
  // existing file, and the current file is closed before it is moved.
  if (s.file.size() + incoming <= kMaxLogBytes) return;
  s.file.close();
  QFile::remove(s.path + QStringLiteral(".1"));
  QFile::rename(s.path, s.path + QStringLiteral(".1"));
  s.file.setFileName(s.path);
  s.file.open(QIODevice::WriteOnly | QIODevice::Append);
}

QByteArray FormatLine(const QDateTime& at, QtMsgType type, const char* category, const QString& message) {
  return (at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + QLatin1Char(LevelLetter(type)) +
          QLatin1Char(' ') + QString::fromUtf8(category ? category : "default") + QStringLiteral(": ") + message +
          QLatin1Char('\n'))
      .toUtf8();
}

// Called with the mutex held.
void WriteLocked(LogState& s, const QByteArray& line) {
  // When the file is not open, for instance after a failed reopening in RotateIfFull, the line
  // goes to stderr instead.
  if (s.target == Target::File && s.file.isOpen()) {
    RotateIfFull(s, line.size());
    s.file.write(line);
    s.file.flush();  // a crash right after must not lose the lines that explain it
  } else {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
  }
}

// Called with the mutex held: writes how often the last FFmpeg line came again, if it did.
void WriteRepeatsLocked(LogState& s) {
  // Stamped with the time of the last repeat, not the time of writing, so the log shows how long
  // the series went on.
  if (s.repeats > 0)
    WriteLocked(s, FormatLine(s.lastRepeatAt, QtInfoMsg, lcFfmpeg().categoryName(),
                              QStringLiteral("... the line above repeated %1 times").arg(s.repeats)));
  s.repeats = 0;
}

// The same FFmpeg line five times in a row is written once and counted four times; the next
// different line first writes "repeated 4 times" and then itself.
void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QDateTime now = QDateTime::currentDateTime();
  const bool ffmpeg = context.category && !std::strcmp(context.category, lcFfmpeg().categoryName());
  LogState& s = State();
  {
    std::lock_guard lock(s.mutex);
    if (ffmpeg && message == s.lastFfmpegLine) {
      ++s.repeats;
      s.lastRepeatAt = now;
      return;
    }
    WriteRepeatsLocked(s);
    // A line from another category clears this, so an FFmpeg line that comes again after it is
    // written in full.
    s.lastFfmpegLine = ffmpeg ? message : QString();
    WriteLocked(s, FormatLine(now, type, context.category, message));
  }
  // Reached after the line has been written and the lock released.
  if (type == QtFatalMsg) std::abort();
}

void Install(Target target) {
  LogState& s = State();
  // Installing twice would return Handler itself as the previous one, and StopLog could then no
  // longer restore the real one. A second call just changes the target.
  if (!s.installed) {
    s.previous = qInstallMessageHandler(Handler);
    s.installed = true;
  }
  s.target = target;
}

// FFmpeg prints a line in pieces; each thread gathers its own until the newline.
struct FfmpegThreadLines {
  // Kept per thread because FFmpeg may log from several threads at once, and pieces of different
  // lines would otherwise mix.
  std::string pending;
  int printPrefix = 1;
  std::deque<QString> recent;
};
constexpr size_t kRecentFfmpegLines = 6;
constexpr size_t kMaxPendingBytes = 4096;  // a line without an end is cut here

FfmpegThreadLines& ThreadLines() {
  thread_local FfmpegThreadLines lines;
  return lines;
}

// The level is that of the piece that finished the line. Lines of nothing but line ends are
// dropped, and a seventh kept line pushes out the oldest.
void EmitFfmpegLine(int level, FfmpegThreadLines& t) {
  while (!t.pending.empty() && (t.pending.back() == '\n' || t.pending.back() == '\r')) t.pending.pop_back();
  if (!t.pending.empty()) {
    const QString text = QString::fromUtf8(t.pending.data(), static_cast<qsizetype>(t.pending.size()));
    if (level <= AV_LOG_ERROR) qCCritical(lcFfmpeg).noquote() << text;
    else qCWarning(lcFfmpeg).noquote() << text;
    t.recent.push_back(text);
    if (t.recent.size() > kRecentFfmpegLines) t.recent.pop_front();
  }
  t.pending.clear();
}

void FfmpegCallback(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg leaves level filtering to a custom callback, so without this test the verbose output
  // would come through as warnings.
  if (level > av_log_get_level()) return;
  if (FfmpegQuietOnThisThread()) {
    // Lines of a mere try: debug only, and never among the lines a failure report quotes.
    if (lcFfmpeg().isDebugEnabled()) {
      char line[1024];
      // A local flag, so a quiet line does not disturb the prefix state of a line still pending on
      // this thread.
      int printPrefix = 1;
      av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &printPrefix);
      QString text = QString::fromUtf8(line).trimmed();
      if (!text.isEmpty()) qCDebug(lcFfmpeg).noquote() << text;
    }
    return;
  }
  FfmpegThreadLines& t = ThreadLines();
  char piece[1024];
  // Sets printPrefix to whether this piece ended its line; kept in t, it also tells the next call
  // whether to start with a prefix.
  av_log_format_line2(avcl, level, fmt, vl, piece, sizeof piece, &t.printPrefix);
  t.pending += piece;
  // A piece holds at most 1023 bytes, so a line without an end is cut at no more than 4096 + 1023
  // = 5119 bytes.
  if (t.printPrefix || t.pending.size() > kMaxPendingBytes) EmitFfmpegLine(level, t);
}

}  // namespace

bool StartFileLog(const QString& path) {
  LogState& s = State();
  {
    // The lock covers the switch to the new file, so no other thread writes while it is closed and
    // renamed. If opening fails, Install is not reached and the target stays as it was.
    std::lock_guard lock(s.mutex);
    QDir().mkpath(QFileInfo(path).absolutePath());
    s.file.close();
    s.path = path;
    s.file.setFileName(path);
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  }
  Install(Target::File);
  return true;
}

void StartStderrLog() { Install(Target::Stderr); }

void StopLog() {
  LogState& s = State();
  // The earlier handler comes back first, so new messages go there while the log is being closed.
  if (s.installed) qInstallMessageHandler(s.previous);
  std::lock_guard lock(s.mutex);
  // Has to come before the target is reset and the file closed, or the last count would not reach
  // the log.
  WriteRepeatsLocked(s);
  s.lastFfmpegLine.clear();
  s.installed = false;
  s.previous = nullptr;
  s.target = Target::None;
  s.file.close();
}

// Both settings are global to FFmpeg and hold for all threads of the process.
void ForwardFfmpegLog() {
  av_log_set_level(AV_LOG_WARNING);
  av_log_set_callback(FfmpegCallback);
}

// Returns the calling thread's own lines, so call it on the thread that ran the FFmpeg work.
// Taking empties the list, and a later report does not quote old lines.
QStringList TakeRecentFfmpegLines() {
  FfmpegThreadLines& t = ThreadLines();
  QStringList lines(t.recent.begin(), t.recent.end());
  t.recent.clear();
  return lines;
}

// The Qt and FFmpeg versions are asked of the loaded libraries at run time, while the libavformat
// and libavcodec numbers come from the headers used at build time, so a mismatch can show here.
QString StartupLine(const QString& programVersion) {
  return QStringLiteral("Kelvora %1 starting; Qt %2; FFmpeg %3 (libavformat %4, libavcodec %5); %6, kernel %7 %8")
      .arg(programVersion, QString::fromLatin1(qVersion()), QString::fromLatin1(av_version_info()),
           QString::fromLatin1(AV_STRINGIFY(LIBAVFORMAT_VERSION)), QString::fromLatin1(AV_STRINGIFY(LIBAVCODEC_VERSION)),
           QSysInfo::prettyProductName(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
}

}  // namespace platform
