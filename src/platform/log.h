#pragma once
// The program's log: one Qt logging category per layer, a message handler that writes the lines
// to a file (capped, one rotation) or to stderr, and FFmpeg's warnings and errors forwarded into
// the "kelvora.ffmpeg" category. Lines name files and outcomes, never file contents.
//
// Threads: the handler may be called from any thread; Start*/StopLog belong to the main thread and
// are called before workers start and after they end.
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)   // "kelvora.platform"
Q_DECLARE_LOGGING_CATEGORY(lcServices)   // "kelvora.services": import, thumbnails, folders
Q_DECLARE_LOGGING_CATEGORY(lcWatermark)  // "kelvora.watermark": photo tasks, task runner
Q_DECLARE_LOGGING_CATEGORY(lcVideo)      // "kelvora.video": video tasks and jobs
Q_DECLARE_LOGGING_CATEGORY(lcFfmpeg)     // "kelvora.ffmpeg": FFmpeg's own lines
Q_DECLARE_LOGGING_CATEGORY(lcUi)         // "kelvora.ui": dialogs and pages
Q_DECLARE_LOGGING_CATEGORY(lcShell)      // "kelvora.shell": start-up and the main window
Q_DECLARE_LOGGING_CATEGORY(lcCli)        // "kelvora.cli"

namespace platform {

// A log file beyond this size moves to "<path>.1" (replacing the older one) and starts afresh.
inline constexpr qint64 kMaxLogBytes = 4 * 1024 * 1024;

// Sends every message to the file at path (created with its folder when missing, appended to).
// False when the file cannot be opened; messages then go where they went before.
bool StartFileLog(const QString& path);
// Sends every message to stderr in the same line format as the file.
void StartStderrLog();
// Restores the handler that was in force before Start*.
void StopLog();

// Forwards FFmpeg's warnings and errors (av_log) into lcFfmpeg and keeps the last few lines of
// each thread for RecentFfmpegLines. Sets FFmpeg's log level to warnings.
void ForwardFfmpegLog();
// The calling thread's FFmpeg lines since the last call (at most a few, the latest), oldest first.
QStringList TakeRecentFfmpegLines();

// One line about the program and its platform for the top of a log.
QString StartupLine(const QString& programVersion);

}  // namespace platform
