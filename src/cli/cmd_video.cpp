// kelvora-cli video-add / video-remove: the video functions over a batch, one VideoTask per video
// through the task runner, as the video pages run them.
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli_batch.h"
#include "cli_rect.h"
#include "cli_time.h"
#include "commands.h"
#include "engine/media_probe.h"
#include "platform/messages.h"
#include "services/file_list.h"
#include "services/folders.h"
#include "services/helpers.h"
#include "services/import.h"
#include "video/video_task.h"
#include "video/video_wm_jobs.h"
#include "watermark/design_file.h"
#include "watermark/text_fields.h"
#include "watermark/watermark_batch.h"

namespace {

struct VideoArgs {
  std::string design;
  std::string outputDir;
  bool outputGiven = false;
  std::string namePattern;  // video-add only
  bool nameGiven = false;
  std::vector<std::pair<std::string, cli::PixelRect>> rects;  // as given, and parsed
  bool hasStart = false, hasEnd = false;
  int64_t startUs = 0, endUs = 0;
  video::OutputQuality quality;
  video::RangeMode rangeMode = video::RangeMode::CutToRange;
  bool deblend = false;  // video-remove only
  std::vector<std::string> videos;     // this run's
  std::vector<std::string> allVideos;  // the whole batch's
};

int Usage(const char* command, const char* problem) {
  if (problem) std::fprintf(stderr, "kelvora-cli %s: %s\n", command, problem);
  if (std::string(command) == "video-add")
    std::fprintf(stderr,
                 "usage: kelvora-cli video-add --design DESIGN.json [--start HH:MM:SS] [--end HH:MM:SS] [--keep-outside] "
                 "[--quality same|small|KBITS] [--output-dir DIR] [--name PATTERN] VIDEO...\n");
  else
    std::fprintf(stderr,
                 "usage: kelvora-cli video-remove --rect X,Y,W,H [--rect ...] [--deblend] [--start HH:MM:SS] "
                 "[--end HH:MM:SS] [--keep-outside] [--quality same|small|KBITS] [--output-dir DIR] VIDEO...\n"
                 "(with --deblend the rectangles may be left out: the logos detect finds are used)\n");
  return 2;
}

// Returns 0 when parsed, else the usage exit status.
int ParseArgs(const char* command, bool add, int argc, char** argv, VideoArgs* a) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string s = argv[i];
    const bool option = !optionsEnded && s.size() > 1 && s[0] == '-';
    if (!optionsEnded && s == "--") {
      optionsEnded = true;
    } else if (option && s == "--keep-outside") {
      a->rangeMode = video::RangeMode::KeepOutside;
    } else if (option && s == "--deblend" && !add) {
      a->deblend = true;
    } else if (option && (s == "--design" || s == "--output-dir" || s == "--rect" || s == "--start" || s == "--end" ||
                          s == "--quality" || (s == "--name" && add))) {
      if (i + 1 >= argc) return Usage(command, (s + " needs a value").c_str());
      const std::string v = argv[++i];
      if (s == "--design" && add) {
        a->design = v;
      } else if (s == "--output-dir") {
        a->outputDir = v;
        a->outputGiven = true;
      } else if (s == "--name") {
        a->namePattern = v;
        a->nameGiven = true;
      } else if (s == "--rect" && !add) {
        std::string problem;
        const auto r = cli::ParsePixelRect(v, &problem);
        if (!r) return Usage(command, problem.c_str());
        a->rects.push_back({v, *r});
      } else if (s == "--quality") {
        const auto q = video::ParseOutputQuality(v);
        if (!q)
          return Usage(command, ("bad --quality '" + v + "' (same, small or " + std::to_string(video::kMinCustomKbps) +
                                 " to " + std::to_string(video::kMaxCustomKbps) + " kbit/s)")
                                    .c_str());
        a->quality = *q;
      } else if (s == "--start") {
        if (!ParseClockTime(v, a->startUs)) return Usage(command, ("bad --start '" + v + "'").c_str());
        a->hasStart = true;
      } else if (s == "--end") {
        if (!ParseClockTime(v, a->endUs)) return Usage(command, ("bad --end '" + v + "'").c_str());
        // 00:00:00 is "to the end", as the pages' end time means.
        a->hasEnd = a->endUs != 0;
      } else {
        return Usage(command, ("unknown option '" + s + "'").c_str());
      }
    } else if (option) {
      return Usage(command, ("unknown option '" + s + "'").c_str());
    } else {
      a->videos.push_back(s);
    }
  }
  if (add && a->design.empty()) return Usage(command, "--design is required");
  if (a->nameGiven && a->namePattern.empty()) return Usage(command, "--name must not be empty");
  if (!add && a->rects.empty() && !a->deblend) return Usage(command, "at least one --rect is required");
  std::vector<std::string> all;
  QString selectError;
  if (!cli::SelectInputs(&a->videos, &all, &selectError))
    return Usage(command, selectError == QLatin1String("no input given") ? "no video given" : selectError.toUtf8().constData());
  a->allVideos = std::move(all);
  if (a->hasStart && a->hasEnd && a->endUs <= a->startUs) return Usage(command, "--end must come after --start");
  return 0;
}

// The smallest picture the engine encodes (a 1-pixel side fails deep inside the encoder).
constexpr int kMinVideoSide = 2;

// Image formats FFmpeg reads as one-picture "videos".
bool IsStillPicture(const MCMediaInfo& info) {
  const std::string& f = info.formatName;
  return f == "image2" || (f.size() > 5 && f.compare(f.size() - 5, 5, "_pipe") == 0);
}

// A list entry for a video, with its frame size and duration; a reason when it cannot be used,
// saying what is wrong with it.
shell::FileItemPtr ProbeVideo(const QString& source, QString* reason) {
  const QFileInfo file(source);
  if (!file.exists()) {
    *reason = QStringLiteral("文件不存在");
    return nullptr;
  }
  if (file.isDir()) {
    *reason = QStringLiteral("是一个文件夹");
    return nullptr;
  }
  if (!file.isFile()) {
    *reason = QStringLiteral("不是普通文件");
    return nullptr;
  }
  MCMediaProbe probe;
  const std::optional<MCMediaInfo> info = probe.Open(source.toStdString());
  if (!info) {
    *reason = probe.LastError().text.empty() ? QStringLiteral("无法识别该文件格式")
                                             : QString::fromStdString(probe.LastError().text);
    return nullptr;
  }
  if (!info->hasVideo) {
    *reason = info->hasAudio      ? QStringLiteral("没有视频流（只有音频）")
              : info->hasSubtitle ? QStringLiteral("没有视频流（只有字幕）")
                                  : QStringLiteral("没有视频流");
    return nullptr;
  }
  if (IsStillPicture(*info)) {
    *reason = QStringLiteral("不是视频文件，是一张图片（图片请用 photo-add / photo-remove）");
    return nullptr;
  }
  if (info->width < kMinVideoSide || info->height < kMinVideoSide) {
    *reason = QStringLiteral("视频画面太小（%1 x %2），宽和高至少为 %3 像素")
                  .arg(info->width)
                  .arg(info->height)
                  .arg(kMinVideoSide);
    return nullptr;
  }
  auto item = shell::FileItem::Make(source, static_cast<std::uint64_t>(std::max<qint64>(0, file.size())));
  const qint64 seconds = info->duration > 0 ? static_cast<qint64>(info->duration) : 0;
  item->width = info->width;
  item->height = info->height;
  item->duration = seconds;
  item->rangeEnd = shell::RangeTime::FromSeconds(seconds);
  return item;
}

// Why the video's output folder cannot be used: a file where the default folder should be is named
// as such; anything else is the pages' "folder gone" text.
QString DestinationFailure(const shell::FileItem& item, const QString& outputDir) {
  if (outputDir.isEmpty()) {
    const QString folder = shell::FolderOf(item.path) + QStringLiteral("Kelvora");
    if (QFileInfo::exists(folder) && !QFileInfo(folder).isDir())
      return QStringLiteral("输出文件夹的位置已有同名文件：") + folder;
  }
  return video::kTipFolderGone;
}

int64_t EndOf(const VideoArgs& a) { return a.hasEnd ? a.endUs : INT64_MAX; }

// A start at or past the end of the video fails that video with a message that says so. The probe
// knows whole seconds only, so only a start a second or more past them is surely too late.
void RefuseStartPastTheEnd(const VideoArgs& a, cli::BatchEntry& e) {
  if (!e.item || !a.hasStart || e.item->duration <= 0) return;
  if (a.startUs < (e.item->duration + 1) * 1000000) return;
  const shell::RangeTime& d = e.item->rangeEnd;
  e.failure = QString::asprintf("开始时间超出视频时长（时长 %02d:%02d:%02d）", d.hour, d.minute, d.second);
  e.item.reset();
}

// Points the job at the entry's source and destination and makes the entry's task.
void AttachTask(const VideoArgs& a, cli::BatchEntry& e, std::unique_ptr<video::IVideoJob> job,
                platform::RecordingSink& sink) {
  job->quality = a.quality;
  job->rangeMode = a.rangeMode;
  job->inputPath = e.source.toStdString();
  job->outputPath = e.outputPath.toStdString();
  job->fileItem = e.item;
  e.item->outputPath = e.outputPath;
  auto task = std::make_shared<video::VideoTask>(std::move(job), &sink);
  e.failureReason = [task] { return task->FailureReason(); };
  e.finalOutput = [item = e.item] { return item->outputPath; };
  e.task = task;
}

}  // namespace

int RunVideoRemove(int argc, char** argv) {
  VideoArgs args;
  if (int r = ParseArgs("video-remove", false, argc, argv, &args)) return r;
  if (args.videos.empty()) return 0;  // nothing left for this run
  auto app = cli::MakeApplication("kelvora-cli", cli::Gui::No);
  QString outputDir, error;
  if (args.outputGiven) {
    outputDir = cli::ArgumentPath(args.outputDir);
    if (!cli::PrepareOutputDir(&outputDir, &error)) return Usage("video-remove", error.toUtf8().constData());
  }

  platform::RecordingSink sink;
  std::vector<cli::BatchEntry> entries;
  std::set<QString> seen;
  for (const std::string& v : args.videos) {
    cli::BatchEntry e = cli::EntryFor(v, &seen);
    if (!e.failure.isEmpty()) {
      entries.push_back(std::move(e));
      continue;
    }
    e.item = ProbeVideo(e.source, &e.failure);
    RefuseStartPastTheEnd(args, e);
    // Rectangles are in pixels of the upright picture (the probed size): the area is the frame itself.
    std::vector<video::DelogoRect> regions;
    for (const auto& [text, given] : args.rects) {
      if (!e.item) break;
      // Cut to the picture first; delogo then needs the rectangle strictly inside the frame.
      const QSize frame(e.item->width, e.item->height);
      const cli::PixelRect r = cli::ClipToPicture(given, frame);
      const auto inside = r.w > 0 ? video::PreviewRectToVideo(r.x, r.y, r.w, r.h, frame.width(), frame.height(),
                                                               frame.width(), frame.height())
                                  : std::nullopt;
      if (inside) {
        regions.push_back(*inside);
      } else {
        e.failure = QStringLiteral("去水印区域 %1 超出视频画面（%2 x %3）")
                        .arg(QString::fromStdString(text))
                        .arg(frame.width())
                        .arg(frame.height());
        e.item.reset();
      }
    }
    if (e.item && !video::VideoDestination(*e.item, outputDir, &e.outputPath)) {
      e.failure = DestinationFailure(*e.item, outputDir);
      e.item.reset();
    }
    if (e.item) {
      auto job = std::make_unique<video::VideoDeleteWMJob>();
      job->regions = std::move(regions);
      job->deblend = args.deblend;
      job->startUs = args.startUs;
      job->endUs = EndOf(args);
      const std::shared_ptr<std::string> note = job->note;
      AttachTask(args, e, std::move(job), sink);
      e.note = [note] { return QString::fromStdString(*note); };
    }
    entries.push_back(std::move(e));
  }
  return cli::RunBatch(entries, sink, cli::InFlight::Stop);
}

int RunVideoAdd(int argc, char** argv) {
  VideoArgs args;
  if (int r = ParseArgs("video-add", true, argc, argv, &args)) return r;
  // Only text needs fonts: a design of pictures alone is drawn without the GUI module (its set-up
  // and tear-down are a noticeable part of a short export).
  auto app = cli::MakeApplication("kelvora-cli", cli::Gui::No);
  shell::ClearStaleOverlays();  // those of a video-add killed earlier
  watermark::Design design;
  QString error;
  if (!watermark::LoadDesignFile(cli::ArgumentPath(args.design), &design, &error)) {
    std::fprintf(stderr, "kelvora-cli video-add: %s\n", error.toUtf8().constData());
    return 2;
  }
  // The design is laid out on the batch's first readable video, whichever run this is.
  for (size_t k = 0; !design.reference.isValid() && k < args.allVideos.size(); ++k) {
    QString reason;
    const auto item = ProbeVideo(cli::ArgumentPath(args.allVideos[k]), &reason);
    if (item && item->width > 0 && item->height > 0) design.reference = QSize(item->width, item->height);
  }
  if (args.videos.empty()) return 0;  // nothing left for this run
  const bool hasText = std::any_of(design.watermarks.begin(), design.watermarks.end(),
                                   [](const auto& w) { return w.kind == watermark::WatermarkKind::Text; });
  if (hasText) {
    app.reset();
    app = cli::MakeApplication("kelvora-cli", cli::Gui::Yes);
  }
  QString outputDir;
  if (args.outputGiven) {
    outputDir = cli::ArgumentPath(args.outputDir);
    if (!cli::PrepareOutputDir(&outputDir, &error)) return Usage("video-add", error.toUtf8().constData());
  }

  std::vector<cli::BatchEntry> entries;
  std::set<QString> seen;
  for (const std::string& v : args.videos) {
    cli::BatchEntry e = cli::EntryFor(v, &seen);
    if (e.failure.isEmpty()) e.item = ProbeVideo(e.source, &e.failure);
    RefuseStartPastTheEnd(args, e);
    entries.push_back(std::move(e));
  }
  cli::NumberEntries(&entries, args.allVideos);
  platform::RecordingSink sink;
  shell::FileList files;
  watermark::WatermarkBatch batch(&files);
  batch.SetMediaKind(watermark::MediaKindOfFile::Video);
  std::vector<QString> overlays;
  bool refused = false;
  const bool laidOut = cli::LayOutDesign(design, entries, &files, &batch, &refused, &error);
  if (refused) {
    std::fprintf(stderr, "kelvora-cli video-add: %s\n", error.toUtf8().constData());
    return 2;
  }
  if (laidOut) {
    const QString pattern = QString::fromLocal8Bit(args.namePattern.c_str());
    std::set<QString> taken;
    for (auto& e : entries) {
      if (!e.item) continue;
      if (!video::VideoDestination(*e.item, outputDir, &e.outputPath)) {
        e.failure = DestinationFailure(*e.item, outputDir);
        continue;
      }
      if (!pattern.isEmpty())
        e.outputPath = watermark::FreeNumberedPath(
            shell::FolderOf(e.outputPath),
            watermark::OutputNameFromPattern(pattern, batch.FactsFor(files.IndexOf(e.item.get()))),
            shell::ExtensionOf(e.outputPath), &taken);
      // The overlay: every watermark of the video drawn into one transparent frame-sized picture.
      const watermark::RenderResult overlay = batch.RenderFile(QString(), files.IndexOf(e.item.get()), nullptr);
      if (!overlay.path.isEmpty()) overlays.push_back(overlay.path);
      if (overlay.status != watermark::RenderResult::Status::Saved) {
        // The overlay goes into the data folder, not beside the video: name the folder that refused it.
        e.failure = overlay.status == watermark::RenderResult::Status::NoWatermark
                        ? QStringLiteral("没有可添加的水印")
                        : QStringLiteral("无法写入水印图片到 %1（%2）").arg(shell::WatermarkPictureFolder(), overlay.reason);
        continue;
      }
      auto job = std::make_unique<video::VideoAddWMJob>();
      job->videoWidth = e.item->width;
      job->videoHeight = e.item->height;
      job->overlayPicture = overlay.path.toStdString();
      if (args.hasStart || args.hasEnd) {
        job->startUs = args.startUs;
        job->endUs = EndOf(args);
      }
      AttachTask(args, e, std::move(job), sink);
    }
  }
  const int status = cli::RunBatch(entries, sink, cli::InFlight::Stop);
  for (const QString& p : overlays) QFile::remove(p);
  return status;
}
