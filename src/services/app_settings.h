#pragma once
// Web addresses the menu and the bottom bar open. They are settings: the [Web] group of the
// installation's config.ini may replace each default.
#include <QString>

namespace shell {

struct WebAddresses {
  QString tutorial;
  QString feedback;
  QString website;
  QString customerService;
  QString download;
};

WebAddresses LoadWebAddresses();

// Whether photo exports leave out the source's camera data, captions and GPS position (the
// [Photo] group of config.ini; off unless the user switched it on). UI thread.
bool LoadStripPhotoMetadata();
void SaveStripPhotoMetadata(bool strip);

// The video pages' picture quality as "same", "small" or kbit/s, and whether a time range keeps the
// rest of the video (the [Video] group of config.ini). UI thread.
QString LoadVideoQuality();
void SaveVideoQuality(const QString& quality);
bool LoadKeepOutsideRange();
void SaveKeepOutsideRange(bool keep);

}  // namespace shell
