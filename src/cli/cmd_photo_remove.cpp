// kelvora-cli photo-remove (--rect X,Y,W,H)... [--stroke WIDTH:X1,Y1;X2,Y2;...]... [--mask MASK]...
// [--method fine|telea] [--deblend] [--output-dir DIR] PHOTO...: fills the marked areas in from
// their surroundings (Telea unless --method fine). Marks are pixels
// of the first photo (a mask picture is stretched over it) and reach the others scaled as the
// photo remove page's apply-to-all carries them. With --deblend a semi-transparent mark inside
// them (or, without marks, the one detection finds) is unblended instead (cli_deblend.h).
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli_batch.h"
#include "cli_deblend.h"
#include "cli_rect.h"
#include "commands.h"
#include "platform/messages.h"
#include "watermark/mark_set.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/photo_delete_wm_task.h"
#include "watermark/photo_io.h"

namespace {

constexpr int kMaxStrokeWidth = 1000;
constexpr int kMaxCoordinate = 1000000;

int Usage(const std::string& problem = {}) {
  if (!problem.empty()) std::fprintf(stderr, "kelvora-cli photo-remove: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: kelvora-cli photo-remove (--rect X,Y,W,H)... [--stroke WIDTH:X1,Y1;X2,Y2;...]... "
               "[--mask MASK]... [--method fine|telea] [--deblend] [--output-dir DIR] [--strip-metadata] PHOTO...\n"
               "  MASK: a black-and-white picture drawn on the first photo; white removes\n"
               "  --deblend: give back the photo under a semi-transparent mark found inside the marks\n"
               "             (without marks: the mark the photos share, as 'detect' finds it)\n");
  return 2;
}

std::optional<int> ParseInt(const std::string& text, int lo, int hi) {
  if (text.empty()) return std::nullopt;
  size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, 10);
  } catch (...) {
    return std::nullopt;
  }
  if (used != text.size() || v < lo || v > hi) return std::nullopt;
  return static_cast<int>(v);
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t cut = text.find(sep, start);
    parts.push_back(text.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) return parts;
    start = cut + 1;
  }
}

std::optional<QPoint> ParsePoint(const std::string& text) {
  const auto xy = Split(text, ',');
  if (xy.size() != 2) return std::nullopt;
  const auto x = ParseInt(xy[0], -kMaxCoordinate, kMaxCoordinate), y = ParseInt(xy[1], -kMaxCoordinate, kMaxCoordinate);
  if (!x || !y) return std::nullopt;
  return QPoint(*x, *y);
}

// "WIDTH:X1,Y1;X2,Y2;..." with at least one point.
bool ParseStroke(const std::string& text, std::vector<QPoint>* points, int* width) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const auto w = ParseInt(text.substr(0, colon), 1, kMaxStrokeWidth);
  if (!w) return false;
  points->clear();
  for (const std::string& p : Split(text.substr(colon + 1), ';')) {
    if (p.empty()) continue;  // tolerate a trailing ';'
    const auto point = ParsePoint(p);
    if (!point) return false;
    points->push_back(*point);
  }
  *width = *w;
  return !points->empty();
}

// The index of the first rectangle that has no pixel on a photo of `size`, or -1.
int OutsideRect(const watermark::MarkSet& marks, QSize size) {
  for (size_t i = 0; i < marks.rects.size(); ++i) {
    const watermark::MarkRect& r = marks.rects[i];
    if (r.right < 0 || r.bottom < 0 || r.left >= size.width() || r.top >= size.height()) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int RunPhotoRemove(int argc, char** argv) {
  watermark::MarkSet marks;
  std::vector<std::pair<std::string, cli::PixelRect>> rects;  // as given, in the order of marks.rects
  std::string outputArg;
  bool outputGiven = false;
  bool stripMetadata = false;
  bool deblend = false;
  std::vector<std::string> photos;
  std::vector<std::string> maskFiles;
  watermark::RemoveMethod method = watermark::RemoveMethod::Telea;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsEnded && (a == "--rect" || a == "--stroke" || a == "--mask" || a == "--method" || a == "--output-dir")) {
      if (i + 1 >= argc) return Usage(a + " needs a value");
      const std::string value = argv[++i];
      if (a == "--rect") {
        std::string problem;
        const auto rect = cli::ParsePixelRect(value, &problem);
        if (!rect) return Usage(problem);
        // MarkRect is inclusive: W x H pixels from (X, Y).
        marks.AddRect(watermark::MarkRect{rect->x, rect->y, rect->x + rect->w - 1, rect->y + rect->h - 1});
        rects.push_back({value, *rect});
      } else if (a == "--stroke") {
        std::vector<QPoint> points;
        int width = 0;
        if (!ParseStroke(value, &points, &width))
          return Usage("--stroke '" + value + "': expected WIDTH:X1,Y1;X2,Y2;... with WIDTH from 1 to " +
                       std::to_string(kMaxStrokeWidth));
        marks.AddStroke(std::move(points), width);
      } else if (a == "--mask") {
        maskFiles.push_back(value);
      } else if (a == "--method") {
        if (value != "fine" && value != "telea") return Usage("--method '" + value + "': expected fine or telea");
        method = value == "fine" ? watermark::RemoveMethod::Fine : watermark::RemoveMethod::Telea;
      } else {
        outputArg = value;
        outputGiven = true;
      }
    } else if (!optionsEnded && a == "--strip-metadata") {
      stripMetadata = true;
    } else if (!optionsEnded && a == "--deblend") {
      deblend = true;
    } else if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      photos.push_back(a);
    }
  }
  if (!marks.HasWork() && maskFiles.empty() && !deblend) return Usage("give at least one --rect, --stroke or --mask");
  std::vector<std::string> allPhotos;
  QString selectError;
  if (!cli::SelectInputs(&photos, &allPhotos, &selectError))
    return Usage(selectError == QLatin1String("no input given") ? std::string("no photo given") : selectError.toStdString());

  auto app = cli::MakeApplication("kelvora-cli", cli::Gui::No);
  // Masks are read before any photo is touched: one that cannot be used stops the whole command.
  std::vector<cv::Mat> maskPictures;
  for (const std::string& file : maskFiles) {
    QString reason;
    cv::Mat picture = watermark::ReadMaskFile(cli::ArgumentPath(file, cli::Names::Bytes), &reason);
    if (picture.empty()) return Usage("--mask '" + file + "'：无法读取蒙版：" + reason.toStdString());
    if (cv::countNonZero(picture) == 0) return Usage("--mask '" + file + "'：蒙版中没有白色（要去除）的区域");
    maskPictures.push_back(std::move(picture));
  }
  // The frame of the marks is the batch's first photo, whichever run this is. A rectangle it does
  // not meet removes nothing anywhere: a mistake in the command, refused before anything is made.
  QSize marksFrame;
  if (const auto first = cli::MakePhotoItem(watermark::AbsolutePath(cli::ArgumentPath(allPhotos[0], cli::Names::Bytes)));
      first->width > 0 && first->height > 0) {
    const QSize size(first->width, first->height);
    marksFrame = size;
    for (const cv::Mat& picture : maskPictures) marks.AddMask(watermark::MaskOver(picture, size));
    for (const auto& [text, rect] : rects)
      if (!cli::MeetsPicture(rect, size))
        return Usage("--rect '" + text + "'：区域完全在第一张图片（" + std::to_string(size.width()) + " x " +
                     std::to_string(size.height()) + "）之外");
  }
  if (photos.empty()) return 0;  // nothing left for this run
  QString outputDir, error;
  if (outputGiven) {
    outputDir = cli::ArgumentPath(outputArg, cli::Names::Bytes);
    if (!cli::PrepareOutputDir(&outputDir, &error)) return Usage(error.toStdString());
  }
  if (deblend) {
    // The estimate takes its marks in the frame of this run's first photo.
    watermark::MarkSet runMarks = marks;
    if (photos[0] != allPhotos[0] && !marksFrame.isEmpty()) {
      const auto first = cli::MakePhotoItem(watermark::AbsolutePath(cli::ArgumentPath(photos[0], cli::Names::Bytes)));
      if (first->width > 0 && first->height > 0)
        runMarks = watermark::ScaleMarks(marks, marksFrame, QSize(first->width, first->height));
    }
    return cli::RunDeblendBatch(photos, runMarks, outputDir, method, stripMetadata);
  }

  platform::RecordingSink sink;
  std::vector<cli::BatchEntry> entries;
  std::set<QString> seen;
  for (size_t k = 0; k < photos.size(); ++k) {
    cli::BatchEntry e = cli::EntryFor(photos[k], &seen, cli::Names::Bytes);
    if (!e.failure.isEmpty()) {
      entries.push_back(std::move(e));
      continue;
    }
    e.item = cli::MakePhotoItem(e.source);
    const QSize size(e.item->width, e.item->height);
    QString reason;
    const watermark::MarkSet scaled = size.isEmpty() || marksFrame.isEmpty() ? marks : watermark::ScaleMarks(marks, marksFrame, size);
    if (size.isEmpty()) {
      e.failure = cli::UnreadableReason(e.source);
    } else if (marksFrame.isEmpty()) {
      // The marks are pixels of the first photo; without its size they cannot be carried over.
      e.failure = QStringLiteral("无法读取第一张图片，标记无法换算");
    } else if (const int lost = OutsideRect(scaled, size); lost >= 0) {
      e.failure = QStringLiteral("去水印区域 %1 换算到本图片后完全在图片之外").arg(QString::fromStdString(rects[static_cast<size_t>(lost)].first));
    } else if (!cli::OutputPathFor(e.source, outputDir, &e.outputPath, &reason)) {
      e.failure = reason;
    } else {
      e.item->outputPath = e.outputPath;
      auto task = std::make_shared<watermark::PhotoDeleteWMTask>(scaled,
                                                                  e.outputPath, e.item, &sink);
      task->SetKeepMetadata(!stripMetadata);
      task->SetMethod(method);
      e.failureReason = [task] { return task->FailureReason(); };
      e.finalOutput = [task] { return task->OutputPath(); };
      e.task = task;
    }
    if (!e.task) e.item.reset();
    entries.push_back(std::move(e));
  }
  return cli::RunBatch(entries, sink);
}
