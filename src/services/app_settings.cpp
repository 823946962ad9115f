/*
 * Loads and saves user choices and web addresses in the INI file that ConfigIniPath names. Nothing
 * is cached here: each function opens its own QSettings on that path, so a load sees what an
 * earlier save stored. A save is written out at the latest when its QSettings object is destroyed,
 * at the end of the function.
 */
#include "services/app_settings.h"

#include <QSettings>

#include "services/folders.h"

namespace shell {

WebAddresses LoadWebAddresses() {
  QSettings ini(ConfigIniPath(), QSettings::IniFormat);
  auto get = [&](const char* key, const char* fallback) {
    // The fallback counts only for a missing key; a key present with an empty value gives an empty
    // address.
    return ini.value(QStringLiteral("Web/%1").arg(QLatin1String(key)), QString::fromLatin1(fallback)).toString();
  };
  WebAddresses w;
  w.tutorial = get("tutorial", "https://kelvora.example/help");
  w.feedback = get("feedback", "https://kelvora.example/feedback");
  w.website = get("website", "https://kelvora.example/");
  w.customerService = get("customerService", "https://kelvora.example/support");
  w.download = get("download", "https://kelvora.example/download");
  return w;
}

namespace {
const QString kStripPhotoMetadataKey = QStringLiteral("Photo/stripMetadata");
}  // namespace

bool LoadStripPhotoMetadata() {
  // Values read from an INI file are text; toBool takes empty text, 0 and false as off, other text
  // as on.
  return QSettings(ConfigIniPath(), QSettings::IniFormat).value(kStripPhotoMetadataKey, false).toBool();
}

void SaveStripPhotoMetadata(bool strip) {
  QSettings ini(ConfigIniPath(), QSettings::IniFormat);
  ini.setValue(kStripPhotoMetadataKey, strip);
}

namespace {
const QString kVideoQualityKey = QStringLiteral("Video/quality");
const QString kKeepOutsideKey = QStringLiteral("Video/keepOutsideRange");
}  // namespace

QString LoadVideoQuality() {
  return QSettings(ConfigIniPath(), QSettings::IniFormat).value(kVideoQualityKey, QStringLiteral("same")).toString();
}

void SaveVideoQuality(const QString& quality) {
  QSettings(ConfigIniPath(), QSettings::IniFormat).setValue(kVideoQualityKey, quality);
}

bool LoadKeepOutsideRange() {
  return QSettings(ConfigIniPath(), QSettings::IniFormat).value(kKeepOutsideKey, false).toBool();
}

void SaveKeepOutsideRange(bool keep) {
  QSettings(ConfigIniPath(), QSettings::IniFormat).setValue(kKeepOutsideKey, keep);
}

}  // namespace shell
