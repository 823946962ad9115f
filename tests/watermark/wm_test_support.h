#pragma once
// Helpers shared by the watermark tests: one application object for the whole program, waiting
// for a condition that another thread makes true, and small generated photos.
#include <QColor>
#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <string>

namespace wmtest {

// Creates the process-wide QGuiApplication (offscreen) on first use. Kept for the whole run:
// fonts and the message sinks need it, and Qt does not like a second one.
void EnsureApp();

// Polls pred (processing no events) until it holds; false after `limit`. A guard against hangs,
// not a timing check: the limit is far above anything a healthy run needs.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(30));

// A smooth diagonal gradient, distinct in every channel, so any copied or shifted pixel shows.
QImage Gradient(int width, int height);

// Writes the image with Qt by the path's extension; false on failure.
bool WriteImage(const QImage& image, const std::string& path, int quality = 95);

// Decodes a file (EXIF orientation applied); null image on failure.
QImage ReadImage(const std::string& path);

// Largest per-channel difference between two pixels.
int ColourDistance(QRgb a, QRgb b);

// Mean of the absolute per-channel differences over a rectangle of two images of the same size.
double MeanDifference(const QImage& a, const QImage& b, const QRect& area);

std::string ToUtf8(const QString& s);
QString FromUtf8(const std::string& s);

}  // namespace wmtest
