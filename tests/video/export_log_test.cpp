// The log a user can send: a failed video export leaves its start, its end with the engine's error
// and FFmpeg's own error line in the log file.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>

#include <filesystem>
#include <fstream>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/log.h"
#include "platform/messages.h"
#include "services/file_list.h"
#include "test_support.h"
#include "video/video_task.h"
#include "video/video_wm_jobs.h"

namespace fs = std::filesystem;

namespace {

QString ReadAll(const std::string& path) {
  QFile f(QString::fromStdString(path));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Restores the handlers whatever the test's outcome.
struct LogGuard {
  ~LogGuard() {
    platform::StopLog();
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_QUIET);
  }
};

// Makes a small H.264 clip of durationS seconds.
void MakeClip(const std::string& path, int durationS) {
  const auto made = testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=s=160x120:r=10:d=" + std::to_string(durationS), "-c:v", "libx264",
                                      "-preset", "ultrafast", "-pix_fmt", "yuv420p", path});
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

// Runs the desktop program's export of one 160x120 video with one rectangle removed.
void ExportRemovingARectangle(const std::string& input, const std::string& output) {
  auto item = shell::FileItem::Make(QString::fromStdString(input), 1);
  item->width = 160;
  item->height = 120;
  item->outputPath = QString::fromStdString(output);
  auto job = std::make_unique<video::VideoDeleteWMJob>();
  job->regions = {{10, 10, 20, 20}};
  job->inputPath = input;
  job->outputPath = output;
  job->endUs = INT64_MAX;
  job->fileItem = item;
  platform::RecordingSink sink;
  video::VideoTask task(std::move(job), &sink);
  task.Run();
}

}  // namespace

TEST(ExportLog, AFailedVideoExportLeavesTheEngineErrorAndFfmpegsOwnLine) {
  testsupport::ScratchDir dir("export-log");
  const std::string whole = dir.file("whole.mp4"), damaged = dir.file("damaged clip.mp4");
  ASSERT_NO_FATAL_FAILURE(MakeClip(whole, 2));
  // Cut off before the index at the end, as an interrupted copy leaves it.
  fs::copy_file(whole, damaged);
  fs::resize_file(damaged, fs::file_size(whole) / 2);

  const std::string log = dir.file("data/kelvora.log");
  LogGuard guard;
  ASSERT_TRUE(platform::StartFileLog(QString::fromStdString(log)));
  platform::ForwardFfmpegLog();

  const std::string output = dir.file("out.mp4");
  ExportRemovingARectangle(damaged, output);
  EXPECT_FALSE(fs::exists(output));

  const QString text = ReadAll(log);
  EXPECT_TRUE(text.contains(QStringLiteral("I kelvora.video: video export start: %1 -> %2")
                                .arg(QString::fromStdString(damaged), QString::fromStdString(output))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("W kelvora.video: video export end: %1 -> %2: failed")
                                .arg(QString::fromStdString(damaged), QString::fromStdString(output))))
      << text.toStdString();
  EXPECT_TRUE(text.contains("where MCDeMuxerBase::")) << text.toStdString();
  // FFmpeg's own line, as it printed it, and repeated with the export's end.
  EXPECT_TRUE(text.contains("E kelvora.ffmpeg: [mov,mp4,m4a,3gp,3g2,mj2 @ ")) << text.toStdString();
  EXPECT_TRUE(text.contains("moov atom not found")) << text.toStdString();
  EXPECT_TRUE(text.contains("ffmpeg said: [mov,mp4")) << text.toStdString();
}

TEST(ExportLog, AFullLogMovesAsideOnceAndKeepsEveryLineWhole) {
  testsupport::ScratchDir dir("log-rotation");
  const std::string log = dir.file("kelvora.log");
  LogGuard guard;
  ASSERT_TRUE(platform::StartFileLog(QString::fromStdString(log)));
  const QString filler(200, QLatin1Char('x'));
  const int lines = static_cast<int>(2.5 * platform::kMaxLogBytes / 250);
  for (int i = 0; i < lines; ++i) qCInfo(lcVideo).noquote() << i << filler;
  platform::StopLog();

  EXPECT_LE(fs::file_size(log), static_cast<std::uintmax_t>(platform::kMaxLogBytes));
  EXPECT_LE(fs::file_size(log + ".1"), static_cast<std::uintmax_t>(platform::kMaxLogBytes));
  EXPECT_FALSE(fs::exists(log + ".2"));
  // The newest line is in the current file, and every line there ends whole.
  const QStringList current = ReadAll(log).split('\n', Qt::SkipEmptyParts);
  ASSERT_FALSE(current.isEmpty());
  EXPECT_TRUE(current.last().contains(QStringLiteral("kelvora.video: %1 ").arg(lines - 1)));
  for (const QString& l : current) EXPECT_TRUE(l.endsWith(filler)) << l.toStdString();
}

TEST(ExportLog, RepeatedFfmpegLinesAreCountedNotRepeated) {
  testsupport::ScratchDir dir("log-repeats");
  const std::string log = dir.file("kelvora.log");
  LogGuard guard;
  ASSERT_TRUE(platform::StartFileLog(QString::fromStdString(log)));
  platform::ForwardFfmpegLog();
  // What a player reading past the end of a cut-off file printed 189 times a second.
  for (int i = 0; i < 189; ++i) av_log(nullptr, AV_LOG_ERROR, "stream 1, offset 0x%x: partial file\n", 0x1eb81c);
  qCInfo(lcVideo) << "between";
  for (int i = 0; i < 3; ++i) av_log(nullptr, AV_LOG_ERROR, "stream 1, offset 0x%x: partial file\n", 0x1eb81c);
  av_log(nullptr, AV_LOG_ERROR, "stream 0, offset 0x1e8f26: partial file\n");
  for (int i = 0; i < 2; ++i) av_log(nullptr, AV_LOG_WARNING, "last words\n");
  platform::StopLog();

  QStringList lines = ReadAll(log).split('\n', Qt::SkipEmptyParts);
  for (QString& l : lines) l = l.mid(24);  // without the time
  const QStringList expected = {
      "E kelvora.ffmpeg: stream 1, offset 0x1eb81c: partial file",
      "I kelvora.ffmpeg: ... the line above repeated 188 times",
      "I kelvora.video: between",
      "E kelvora.ffmpeg: stream 1, offset 0x1eb81c: partial file",
      "I kelvora.ffmpeg: ... the line above repeated 2 times",
      "E kelvora.ffmpeg: stream 0, offset 0x1e8f26: partial file",
      "W kelvora.ffmpeg: last words",
      "I kelvora.ffmpeg: ... the line above repeated 1 times",
  };
  EXPECT_EQ(lines, expected) << lines.join('\n').toStdString();
}

TEST(ExportLog, TryingHardwareEncodersLeavesNoErrorInTheLog) {
  // This machine has no encoder hardware: every export tries the hardware H.264 encoders first and
  // falls back to the software one. The tries must not read as errors of the export.
  testsupport::ScratchDir dir("export-log-hw");
  const std::string input = dir.file("clip.mp4");
  ASSERT_NO_FATAL_FAILURE(MakeClip(input, 1));
  const std::string log = dir.file("data/kelvora.log");
  LogGuard guard;
  ASSERT_TRUE(platform::StartFileLog(QString::fromStdString(log)));
  platform::ForwardFfmpegLog();

  const std::string output = dir.file("out.mp4");
  ExportRemovingARectangle(input, output);
  platform::StopLog();

  const auto probe = testsupport::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=codec_name", "-of", "csv=p=0", output});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(QString::fromStdString(probe.out).trimmed(), QStringLiteral("h264"));
  const QString text = ReadAll(log);
  EXPECT_TRUE(text.contains(QStringLiteral("video export end"))) << text.toStdString();
  for (const char* word : {"nvenc", "_qsv", "_amf", "libcuda", "MFX"})
    EXPECT_FALSE(text.contains(QLatin1String(word), Qt::CaseInsensitive)) << word << "\n" << text.toStdString();
}
