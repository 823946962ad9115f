// kelvora-cli detect FILE...: the semi-transparent mark the photos share (one photo: its best
// one-colour candidate, or none), and each video's static logos, one JSON object per file in the
// order given:
//   {"file": "a.jpg", "marks": [{"x": 10, "y": 20, "width": 300, "height": 80, "opacity": 40}]}
// in the upright picture's pixels; a video's mark shown only part of the time also has "start" and
// "end" (seconds). "marks" is empty when none is found, and an unreadable file gets an "error"
// beside its empty marks. Exit status 0, or 1 when some file could not be read.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <algorithm>
#include <memory>

#include "cli_batch.h"
#include "commands.h"
#include "engine/media_probe.h"
#include "video/logo_estimator.h"
#include "video/video_mark_detector.h"
#include "watermark/mark_detector.h"
#include "watermark/photo_io.h"

namespace {

int Usage(const std::string& problem = {}) {
  if (!problem.empty()) std::fprintf(stderr, "kelvora-cli detect: %s\n", problem.c_str());
  std::fprintf(stderr, "usage: kelvora-cli detect PHOTO|VIDEO...\n");
  return 2;
}

// A file FFmpeg reads as moving pictures; photos (also animated GIFs) go the photos' way.
bool IsVideo(const QString& path) {
  MCMediaProbe probe;
  const std::optional<MCMediaInfo> info = probe.Open(path.toStdString());
  if (!info || !info->hasVideo) return false;
  const std::string& f = info->formatName;
  return f != "image2" && f != "gif" && !(f.size() > 5 && f.compare(f.size() - 5, 5, "_pipe") == 0);
}

// The mark's strongest opacity in percent, roughly (the 95th percentile of the estimate); 0 when
// it cannot be estimated.
int VideoOpacityPercent(const std::string& path, const video::VideoMark& m) {
  std::shared_ptr<MCUnblendPlan> plan;
  MCErrorInfo error;
  video::LogoEstimateReport report;
  if (video::EstimateLogo(path, {m.rect}, m.partial ? m.startUs : 0, m.partial ? m.endUs : 0, &plan, &error,
                          &report) < 0 ||
      report.opacity.empty() || report.opacity[0].empty())
    return 0;
  std::vector<float> a = report.opacity[0];
  std::nth_element(a.begin(), a.begin() + a.size() * 95 / 100, a.end());
  return static_cast<int>(std::lround(std::clamp(a[a.size() * 95 / 100], 0.0f, 1.0f) * 100));
}

QJsonObject MarkJson(int x, int y, int width, int height, int opacityPercent) {
  QJsonObject o;
  o.insert(QStringLiteral("x"), x);
  o.insert(QStringLiteral("y"), y);
  o.insert(QStringLiteral("width"), width);
  o.insert(QStringLiteral("height"), height);
  o.insert(QStringLiteral("opacity"), opacityPercent);
  return o;
}

QJsonObject DetectVideo(const QString& path) {
  QJsonObject line;
  std::vector<video::VideoMark> found;
  MCErrorInfo error;
  QJsonArray marks;
  if (video::DetectVideoMarks(path.toStdString(), &found, &error) < 0) {
    line.insert(QStringLiteral("error"), QString::fromStdString(error.text.empty() ? "无法读取视频" : error.text));
  }
  for (const video::VideoMark& m : found) {
    QJsonObject o = MarkJson(m.rect.x, m.rect.y, m.rect.w, m.rect.h, VideoOpacityPercent(path.toStdString(), m));
    if (m.partial) {
      o.insert(QStringLiteral("start"), std::round(m.startUs / 1000.0) / 1000.0);
      o.insert(QStringLiteral("end"), std::round(m.endUs / 1000.0) / 1000.0);
    }
    marks.append(o);
  }
  line.insert(QStringLiteral("marks"), marks);
  return line;
}

}  // namespace

int RunDetect(int argc, char** argv) {
  std::vector<std::string> photos;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      photos.push_back(a);
    }
  }
  if (photos.empty()) return Usage("no photo given");
  auto app = cli::MakeApplication("kelvora-cli", cli::Gui::No);
  std::vector<QString> all, photoPaths;
  std::vector<bool> videos;
  for (const std::string& p : photos) {
    all.push_back(watermark::AbsolutePath(cli::ArgumentPath(p, cli::Names::Bytes)));
    videos.push_back(IsVideo(all.back()));
    // Only the photos are one batch sharing a mark.
    if (!videos.back()) photoPaths.push_back(all.back());
  }
  const std::vector<watermark::DetectedPhoto> found = watermark::DetectMarks(photoPaths);
  int status = 0;
  for (size_t k = 0, photo = 0; k < photos.size(); ++k) {
    QJsonObject line;
    if (videos[k]) {
      line = DetectVideo(all[k]);
    } else {
      const watermark::DetectedPhoto& d = found[photo++];
      QJsonArray marks;
      for (const watermark::DetectedMark& m : d.marks)
        marks.append(MarkJson(m.areaPx.x, m.areaPx.y, m.areaPx.width, m.areaPx.height, m.opacityPercent));
      line.insert(QStringLiteral("marks"), marks);
      if (!d.failure.isEmpty()) line.insert(QStringLiteral("error"), d.failure);
    }
    line.insert(QStringLiteral("file"), QString::fromUtf8(photos[k].c_str()));
    if (line.contains(QStringLiteral("error"))) status = 1;
    const QByteArray json = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
  }
  std::fflush(stdout);
  return status;
}
