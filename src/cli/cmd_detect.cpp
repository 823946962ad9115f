// kelvora-cli detect PHOTO...: the semi-transparent mark the photos share (one photo: its best
// one-colour candidate, or none), one JSON object per photo in the order given:
//   {"file": "a.jpg", "marks": [{"x": 10, "y": 20, "width": 300, "height": 80, "opacity": 40}]}
// in the photo's upright pixels; "marks" is empty when none is found, and an unreadable photo gets
// an "error" beside its empty marks. Exit status 0, or 1 when some photo could not be read.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli_batch.h"
#include "commands.h"
#include "watermark/mark_detector.h"
#include "watermark/photo_io.h"

namespace {

int Usage(const std::string& problem = {}) {
  if (!problem.empty()) std::fprintf(stderr, "kelvora-cli detect: %s\n", problem.c_str());
  std::fprintf(stderr, "usage: kelvora-cli detect PHOTO...\n");
  return 2;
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
  std::vector<QString> paths;
  for (const std::string& p : photos) paths.push_back(watermark::AbsolutePath(cli::ArgumentPath(p, cli::Names::Bytes)));
  const std::vector<watermark::DetectedPhoto> found = watermark::DetectMarks(paths);
  int status = 0;
  for (size_t k = 0; k < photos.size(); ++k) {
    QJsonObject line;
    line.insert(QStringLiteral("file"), QString::fromUtf8(photos[k].c_str()));
    QJsonArray marks;
    for (const watermark::DetectedMark& m : found[k].marks) {
      QJsonObject o;
      o.insert(QStringLiteral("x"), m.areaPx.x);
      o.insert(QStringLiteral("y"), m.areaPx.y);
      o.insert(QStringLiteral("width"), m.areaPx.width);
      o.insert(QStringLiteral("height"), m.areaPx.height);
      o.insert(QStringLiteral("opacity"), m.opacityPercent);
      marks.append(o);
    }
    line.insert(QStringLiteral("marks"), marks);
    if (!found[k].failure.isEmpty()) {
      line.insert(QStringLiteral("error"), found[k].failure);
      status = 1;
    }
    const QByteArray json = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
  }
  std::fflush(stdout);
  return status;
}
