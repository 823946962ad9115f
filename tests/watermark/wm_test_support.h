#pragma once
// Helpers shared by the watermark tests: one application object for the whole program, waiting
// for a condition that another thread makes true, and small generated photos.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

class QCoreApplication;

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace wmtest {

// An offscreen QGuiApplication for the life of a test (fonts and the UI message sink need one);
// does nothing when one exists already.
class ScopedApp {
 public:
  ScopedApp();
  ~ScopedApp();
  ScopedApp(const ScopedApp&) = delete;
  ScopedApp& operator=(const ScopedApp&) = delete;

 private:
  QCoreApplication* app_ = nullptr;
};

// Polls pred (processing no events) until it holds; false after `limit`. A guard against hangs,
// not a timing check: the limit is far above anything a healthy run needs.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit = std::chrono::seconds(30));

// A smooth diagonal gradient, distinct in every channel, so any copied or shifted pixel shows.
QImage Gradient(int width, int height);

// Writes the image with Qt by the path's extension; false on failure.
bool WriteImage(const QImage& image, const std::string& path, int quality = 95);

// Decodes a file (EXIF orientation applied), whatever bytes its name holds; null image on failure.
QImage ReadImage(const std::string& path);

// Largest per-channel difference between two pixels.
int ColourDistance(QRgb a, QRgb b);

// Mean of the absolute per-channel differences over a rectangle of two images of the same size.
double MeanDifference(const QImage& a, const QImage& b, const QRect& area);

// The JPEG bytes with an EXIF block that sets the given orientation (6 = turn 90 degrees
// clockwise to show it upright).
QByteArray WithExifOrientation(const QByteArray& jpeg, int orientation);
QByteArray EncodeImage(const QImage& image, const char* format, int quality = 95);
// Writes and reads whole files by the exact bytes of their names.
bool WriteBytes(const std::string& path, const QByteArray& bytes);
QByteArray ReadBytes(const std::string& path);

// Hostile and odd photos made at test time, without any tool:
// A valid RGB PNG of width x height black pixels whose deflate stream repeats one row's blocks:
// 30000 x 30000 is 2.7 GB decoded from about 3 MB.
QByteArray PngBomb(int width, int height);
// The PNG with its header's size replaced (the CRC made right again), the data left as it is.
QByteArray PatchPngSize(const QByteArray& png, int width, int height);
// An uncompressed 8-bit RGB TIFF with one page per image.
QByteArray MultiPageTiff(const std::vector<QImage>& pages);
// A GIF (256-colour 3-3-2 palette) with one frame per image, all of the first image's size.
QByteArray Gif(const std::vector<QImage>& frames);

std::string ToUtf8(const QString& s);
QString FromUtf8(const std::string& s);

// Built with AddressSanitizer (its shadow memory rules out a `ulimit -v` cap, and it runs slower).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// One result line of a photo command: status, source and the output path or reason.
struct Line {
  std::string status, source, third;
};
std::vector<Line> Lines(const std::string& out);

}  // namespace wmtest
