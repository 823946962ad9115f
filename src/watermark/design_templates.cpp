#include "watermark/design_templates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#include "platform/translated_text.h"
#include "services/folders.h"
#include "services/helpers.h"
#include "watermark/photo_io.h"
#include "watermark/renderer.h"
#include "watermark/watermark_batch.h"

namespace watermark {

namespace {

constexpr int kMaxTemplateNameChars = 64;
const QString kDesignName = QStringLiteral("design.json");

QString ColourText(std::uint32_t colorRef) {
  return QStringLiteral("#%1%2%3")
      .arg(colorRef & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((colorRef >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
      .arg((colorRef >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
      .toUpper();
}

QString PlacementText(Placement p) {
  switch (p) {
    case Placement::Tiled: return QStringLiteral("tiled");
    case Placement::NineGrid: return QStringLiteral("grid");
    default: return QStringLiteral("custom");
  }
}

bool ValidName(const QString& name) {
  const QString t = name.trimmed();
  return !t.isEmpty() && t.size() <= kMaxTemplateNameChars && t != QLatin1String(".") && t != QLatin1String("..") &&
         !t.startsWith(QLatin1Char('.')) && !t.contains(QLatin1Char('/')) && !t.contains(QLatin1Char('\\')) &&
         std::none_of(t.begin(), t.end(), [](QChar c) { return c.unicode() < 0x20; });
}

// The item's box in pixels of a file of `image` shown at `display`, as the export draws it.
QRect PixelBox(const WatermarkItem& item, QSize display, QSize image) {
  const double sx = static_cast<double>(image.width()) / display.width();
  const double sy = static_cast<double>(image.height()) / display.height();
  if (item.placement == Placement::Tiled) {
    const int tw = static_cast<int>(item.size.width() * std::max(sx, sy));
    const int th = item.size.width() > 0 ? static_cast<int>(static_cast<qint64>(tw) * item.size.height() / item.size.width()) : 0;
    return {0, 0, tw, th};
  }
  const double x = item.position.x() * sx, y = item.position.y() * sy;
  const int left = static_cast<int>(x), top = static_cast<int>(y);
  return QRect(left, top, static_cast<int>(x + item.size.width() * sx) - left,
               static_cast<int>(y + item.size.height() * sy) - top);
}

}  // namespace

QString TemplatesFolder() { return shell::DataFolder() + QStringLiteral("templates/"); }

std::vector<DesignTemplate> ListTemplates() {
  std::vector<DesignTemplate> out;
  const QDir dir(TemplatesFolder());
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::LocaleAware)) {
    if (name.startsWith(QLatin1Char('.'))) continue;  // one being written
    DesignTemplate t{name, TemplatesFolder() + name + QLatin1Char('/')};
    if (QFileInfo(t.DesignPath()).isFile()) out.push_back(std::move(t));
  }
  return out;
}

bool WriteDesignFolder(const WatermarkBatch& batch, int file, const QString& folder, QString* error) {
  const FileWatermarkState& s = batch.State(file);
  const QSize display(s.displayWidth, s.displayHeight), image(s.imageWidth, s.imageHeight);
  const auto& items = batch.Items(file);
  if (display.isEmpty() || image.isEmpty() || items.empty()) {
    if (error) *error = QCoreApplication::translate("Kelvora", "当前文件没有水印");
    return false;
  }
  const double pixelsPerUnit = PixelsPerDisplayUnit(display, image);
  QJsonArray list;
  int pictures = 0;
  for (const WatermarkItem& item : items) {
    QJsonObject o;
    const QRect box = PixelBox(item, display, image);
    const bool relative = item.relativeSize > 0;
    if (item.kind == WatermarkKind::Text) {
      o[QStringLiteral("type")] = QStringLiteral("text");
      o[QStringLiteral("text")] = item.textStyle.text;
      const platform::FontBlock& f = item.textStyle.font;
      QJsonObject font{{QStringLiteral("weight"), f.weight},          {QStringLiteral("italic"), f.italic},
                       {QStringLiteral("underline"), f.underline},    {QStringLiteral("strikeOut"), f.strikeOut},
                       {QStringLiteral("color"), ColourText(f.color)}};
      if (!f.family.trimmed().isEmpty()) font[QStringLiteral("family")] = f.family;
      // Fractions kept: the character height is what decides where the text breaks its lines.
      if (relative)
        o[QStringLiteral("sizePercent")] = item.relativeSize;
      else
        font[QStringLiteral("height")] = -item.textStyle.fontSize * pixelsPerUnit;
      o[QStringLiteral("font")] = font;
    } else {
      o[QStringLiteral("type")] = QStringLiteral("picture");
      const QString pictureName = QStringLiteral("picture-%1.png").arg(++pictures);
      QString reason;
      if (!WritePhoto(item.image, folder + pictureName, 100, &reason)) {
        if (error) *error = QCoreApplication::translate("Kelvora", "无法保存水印图片：%1").arg(reason);
        return false;
      }
      o[QStringLiteral("path")] = pictureName;
      if (relative) o[QStringLiteral("sizePercent")] = std::clamp(static_cast<int>(std::lround(item.relativeSize)), 10, 100);
    }
    if (item.placement != Placement::Tiled) {
      o[QStringLiteral("x")] = box.x();
      o[QStringLiteral("y")] = box.y();
    }
    if (!relative || item.kind == WatermarkKind::Text) {
      o[QStringLiteral("width")] = std::max(1, box.width());
      o[QStringLiteral("height")] = std::max(1, box.height());
    }
    o[QStringLiteral("rotation")] = std::clamp(item.rotation, 0, 360);
    o[QStringLiteral("opacity")] = std::clamp(item.opacity, 0, 100);
    o[QStringLiteral("placement")] = PlacementText(item.placement);
    if (item.placement == Placement::NineGrid) {
      o[QStringLiteral("cell")] = item.nineCell;
      o[QStringLiteral("margin")] = QJsonObject{
          {QStringLiteral("x"), item.margin.x},
          {QStringLiteral("y"), item.margin.y},
          {QStringLiteral("unit"), item.margin.unit == MarginUnit::Px ? QStringLiteral("px") : QStringLiteral("percent")}};
    }
    list.append(o);
  }
  const QJsonObject root{
      {QStringLiteral("reference"), QJsonObject{{QStringLiteral("width"), image.width()}, {QStringLiteral("height"), image.height()}}},
      {QStringLiteral("watermarks"), list}};
  const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
  QString reason;
  const bool ok = WriteFileAtomically(folder + kDesignName, [&](QIODevice* out) { return out->write(json) == json.size(); }, &reason);
  if (!ok && error) *error = QCoreApplication::translate("Kelvora", "无法保存模板：%1").arg(reason);
  return ok;
}

bool SaveTemplate(const QString& name, const WatermarkBatch& batch, int file, const QImage& preview, QString* error) {
  if (!ValidName(name)) {
    if (error) *error = kTipTemplateNameInvalid;
    return false;
  }
  QString root = TemplatesFolder();
  if (shell::MakeDirectoryPath(&root) != 0) {
    if (error) *error = QCoreApplication::translate("Kelvora", "无法创建模板文件夹：%1").arg(root);
    return false;
  }
  const QString target = root + name.trimmed();
  if (PathExists(target)) {
    if (error) *error = kTipTemplateNameTaken;
    return false;
  }
  // Written under a hidden name and renamed when whole: a half-written template never shows.
  QTemporaryDir staging(root + QStringLiteral(".saving-XXXXXX"));
  if (!staging.isValid()) {
    if (error) *error = QCoreApplication::translate("Kelvora", "无法创建模板文件夹：%1").arg(root);
    return false;
  }
  const QString folder = staging.path() + QLatin1Char('/');
  if (!WriteDesignFolder(batch, file, folder, error)) return false;
  if (!preview.isNull()) preview.save(folder + QStringLiteral("preview.png"), "PNG");
  // rename(2) would replace an empty folder of that name made meanwhile; checked just before.
  if (PathExists(target) || !QDir().rename(staging.path(), target)) {
    if (error) *error = kTipTemplateNameTaken;
    return false;
  }
  staging.setAutoRemove(false);
  return true;
}

bool RenameTemplate(const DesignTemplate& entry, const QString& newName, QString* error) {
  if (!ValidName(newName)) {
    if (error) *error = kTipTemplateNameInvalid;
    return false;
  }
  const QString target = TemplatesFolder() + newName.trimmed();
  if (newName.trimmed() == entry.name) return true;
  if (PathExists(target) || !QDir().rename(entry.folder.chopped(1), target)) {
    if (error) *error = kTipTemplateNameTaken;
    return false;
  }
  return true;
}

bool DeleteTemplate(const DesignTemplate& entry) {
  return !entry.folder.isEmpty() && entry.folder.startsWith(TemplatesFolder()) && QDir(entry.folder).removeRecursively();
}

}  // namespace watermark
