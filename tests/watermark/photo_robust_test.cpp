// Damaged and hostile photos and designs through kelvora-cli photo-add and photo-remove, under a
// 4 GB memory cap (ulimit -v; in the AddressSanitizer build, whose shadow memory no ulimit -v
// allows, the sanitizer's own hard RSS limit): every run ends with 0, 1 or 2 within its time bound,
// prints one line per photo (none when the design is refused), leaves a readable file for every
// OK and nothing else, and changes no input. Part of the sanitizer set of scripts/kelvora.sh
// (its name holds "Robust").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "wm_test_support.h"

namespace fs = std::filesystem;

namespace {

using wmtest::kAddressSanitizer;

using wmtest::Line;
using wmtest::Lines;

// In KiB, the unit ulimit -v takes: 4 * 1024 * 1024 KiB is 4 GiB. The sanitizer's limit below is
// in megabytes and so gets this divided by 1024, which is 4096.
constexpr long kMemoryCapKib = 4L * 1024 * 1024;
// Each run's bound: small photos (or one hollow 108-megapixel header), a sanitizer build.
constexpr int kRunSeconds = kAddressSanitizer ? 120 : 60;

// The first pattern matches the headline of the sanitizers that print their name, the second the
// undefined behaviour checks, whose messages carry only runtime error:.
bool SanitizerReport(const std::string& err) {
  return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

// A final newline adds no empty line at the end, and empty output gives no lines, which the check
// of refused runs relies on.
std::vector<std::string> OutLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The header of a file: its size, when it has one a reader understands.
QSize HeaderSize(const std::string& path) {
  QByteArray bytes = wmtest::ReadBytes(path);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return reader.size();
}

// Offsets outside the array are ignored, so a file too short for the field stays as it is. 9000 is
// 0x2328: big-endian writes 23 28, little-endian 28 23.
void Put16(QByteArray& b, qsizetype at, int v, bool bigEndian) {
  if (at < 0 || at + 2 > b.size()) return;
  b[at + (bigEndian ? 0 : 1)] = static_cast<char>((v >> 8) & 0xff);
  b[at + (bigEndian ? 1 : 0)] = static_cast<char>(v & 0xff);
}

// Callers cast negative sizes to unsigned, which keeps their two's complement: -96 becomes A0 FF
// FF FF.
void Put32LE(QByteArray& b, qsizetype at, quint32 v) {
  if (at < 0 || at + 4 > b.size()) return;
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xff);
}

// Copies of a photo whose header claims another size (the data left as it is).
std::vector<QByteArray> PatchedHeaders(const std::string& ext, const QByteArray& data) {
  std::vector<QByteArray> out;
  auto sized = [&](const std::function<void(QByteArray&, int, int)>& patch, std::vector<std::pair<int, int>> sizes) {
    for (const auto& [w, h] : sizes) {
      QByteArray b = data;
      patch(b, w, h);
      out.push_back(b);
    }
  };
  std::vector<std::pair<int, int>> sizes = {{60000, 60000}, {0, 0}, {1, 65535}, {65535, 1}};
  if (ext == "jpg") {
    // The frame header starts with FF C0 (baseline) or FF C2 (progressive); indexOf gives -1 for
    // the absent one, so max picks the one found. Marker, length and precision take five bytes, so
    // the height stands at 5 and the width, after it, at 7.
    const qsizetype sof = std::max(data.indexOf(QByteArray("\xff\xc0", 2)), data.indexOf(QByteArray("\xff\xc2", 2)));
    sized([sof](QByteArray& b, int w, int h) { Put16(b, sof + 5, h, true), Put16(b, sof + 7, w, true); }, sizes);
  } else if (ext == "png") {
    sizes.push_back({30000, 30000});
    for (const auto& [w, h] : sizes) out.push_back(wmtest::PatchPngSize(data, w, h));
  } else if (ext == "bmp") {
    // BMP stores width at 18 and height at 22 as signed little-endian numbers, so the sizes
    // include negative ones and the largest positive int.
    sized([](QByteArray& b, int w, int h) { Put32LE(b, 18, static_cast<quint32>(w)), Put32LE(b, 22, static_cast<quint32>(h)); },
          {{60000, 60000}, {-96, -64}, {0x7fffffff, 1}, {96, 0x7fffffff}});
  } else if (ext == "gif") {
    // The logical screen at 6, the first frame's size 10 bytes after its ',' marker.
    const qsizetype frame = data.indexOf(',', 13 + 768);
    // The search for the comma starts after 13 header bytes and 256 * 3 = 768 palette bytes, so a
    // comma byte among the colours is not taken for the frame. Width and height stand 5 and 7
    // bytes after it, little-endian.
    sized([frame](QByteArray& b, int w, int h) {
      Put16(b, 6, w, false), Put16(b, 8, h, false), Put16(b, frame + 5, w, false), Put16(b, frame + 7, h, false);
    }, {{65535, 65535}, {0, 0}, {65535, 1}});
  } else if (ext == "tif") {
    // wmtest::MultiPageTiff: the directory's first two entries are ImageWidth and ImageLength.
    const qsizetype ifd = static_cast<unsigned char>(data[4]) | static_cast<unsigned char>(data[5]) << 8 |
                          static_cast<unsigned char>(data[6]) << 16 | static_cast<unsigned char>(data[7]) << 24;
    sized([ifd](QByteArray& b, int w, int h) {
      // After a two-byte entry count each entry has 12 bytes with its value at 8, so the width is
      // at ifd + 10 and the height at ifd + 22.
      Put32LE(b, ifd + 2 + 8, static_cast<quint32>(w)), Put32LE(b, ifd + 2 + 12 + 8, static_cast<quint32>(h));
    }, {{60000, 60000}, {0, 0}, {100000, 1}});
  }
  // Other extensions, such as webp and tiff, have no branch, so they return an empty list and get
  // no patched copies.
  return out;
}

// One call of the program with what the worker needs to judge it. Each run must have its own
// outputDir, as the files there are counted against its OK lines.
struct CliRun {
  std::string what;
  std::vector<std::string> args;  // after kelvora-cli
  size_t photos = 0;              // photos given: one line each unless refused
  bool mayRefuse = false;         // exit 2 allowed (a design that cannot be used)
  std::string outputDir;
};

}  // namespace

// Makes the photos and designs, records the bytes of the regular files, then builds a list of runs
// that worker threads take one by one. Workers collect problems as text; the main thread compares
// the inputs and reports after all threads have ended.
TEST(PhotoRobust, HostilePhotosAndDesignsEndInTimeWithOneLineEachAndLeaveTheInputsAlone) {
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir("photo-robust");
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  std::mt19937 rng(20260519);
  std::vector<std::string> inputs;  // every photo given, in the order made
  // ASSERT_TRUE returns from the lambda, not from the test: after a failed write the path is not
  // added to inputs and the test goes on, marked as failed.
  auto add = [&](const std::string& name, const QByteArray& bytes) {
    const std::string path = (in / name).string();
    ASSERT_TRUE(wmtest::WriteBytes(path, bytes)) << name;
    inputs.push_back(path);
  };

  // ---- Photos ----
  const QImage g = wmtest::Gradient(96, 64);
  QImage transparent = g.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < transparent.height(); ++y)
    for (int x = 60; x < transparent.width(); ++x) transparent.setPixel(x, y, (transparent.pixel(x, y) & 0xffffff) | 0x40000000u);
  const QByteArray jpeg = wmtest::EncodeImage(g, "jpg");
  struct Base {
    std::string tag, ext;
    QByteArray bytes;
  };
  // The tag starts the file names and ext picks the branch in PatchedHeaders. The turned photo is
  // stored rotated by -90 degrees with orientation 6, which turns it back, so upright it is 96 x
  // 64 like the rest.
  const std::vector<Base> bases = {
      {"jpeg", "jpg", jpeg},
      {"turned", "jpg", wmtest::WithExifOrientation(wmtest::EncodeImage(g.transformed(QTransform().rotate(-90)), "jpg"), 6)},
      {"png", "png", wmtest::EncodeImage(g, "png")},
      {"alpha", "png", wmtest::EncodeImage(transparent, "png")},
      {"bmp", "bmp", wmtest::EncodeImage(g, "bmp")},
      {"tiff", "tif", wmtest::MultiPageTiff({g})},
      {"qt-tiff", "tiff", wmtest::EncodeImage(transparent, "tiff")},
      {"gif", "gif", wmtest::Gif({g})},
      {"webp", "webp", wmtest::EncodeImage(g, "webp", 80)},
  };
  const std::string good = (in / "good.jpg").string();
  ASSERT_TRUE(wmtest::WriteBytes(good, jpeg));
  // A small JPEG whose header says 12000 x 9000: within the limit, so decoded at full size (mostly
  // grey). Its own runs, as the frame of the marks: carried from a small photo they would cover a
  // third of it, and Telea takes long over tens of millions of marked pixels.
  const std::string hollow = (in / "hollow 108 MP.jpg").string();
  {
    QByteArray large = jpeg;
    const qsizetype sof = large.indexOf(QByteArray("\xff\xc0", 2));
    ASSERT_GT(sof, 0);
    Put16(large, sof + 5, 9000, true);
    Put16(large, sof + 7, 12000, true);
    ASSERT_TRUE(wmtest::WriteBytes(hollow, large));
  }
  for (const auto& b : bases) {
    int n = 0;
    // Numbers start at 0 for each base and the intact photo is added first, so it is the one
    // numbered 0; the design runs below use alpha-0.png by that name.
    auto name = [&](const std::string& ext) { return b.tag + "-" + std::to_string(n++) + "." + ext; };
    add(name(b.ext), b.bytes);  // intact
    for (double f : {0.02, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 0.97, 0.995})
      add(name(b.ext), b.bytes.left(static_cast<qsizetype>(b.bytes.size() * f)));
    for (int flips : {1, 3, 10, 40}) {
      for (int headerOnly = 0; headerOnly < 2; ++headerOnly) {
        QByteArray d = b.bytes;
        const qsizetype span = headerOnly ? std::min<qsizetype>(d.size(), 64) : d.size();
        // XOR with 1 to 255 changes the byte at each step, while XOR with 0 would not. With
        // headerOnly the hits fall in the first 64 bytes, where a reader finds the format and
        // often the size.
        for (int k = 0; k < flips; ++k) d[static_cast<qsizetype>(rng() % span)] ^= static_cast<char>(1 + rng() % 255);
        add(name(b.ext), d);
      }
    }
    for (const QByteArray& patched : PatchedHeaders(b.ext, b.bytes)) add(name(b.ext), patched);
    add(name(b.ext), b.bytes.mid(b.bytes.size() / 3));                 // the header missing
    add(name(b.ext == "png" ? "jpg" : "png"), b.bytes);                // misnamed
    add(name(""), b.bytes);                                            // no extension
    add(name(b.ext), QByteArray());                                    // empty
  }
  add("bomb.png", wmtest::PngBomb(30000, 30000));
  add("pages.tiff", wmtest::MultiPageTiff({g, g, g}));
  add("frames.gif", wmtest::Gif({g, g}));
  add("text.jpg", "this is not a photo\n");
  add("zeros.png", QByteArray(4096, '\0'));
  add("gbk \xb2\xe2.jpg", jpeg);
  // Not regular files: a folder, a FIFO, devices.
  fs::create_directories(in / "folder.jpg");
  inputs.push_back((in / "folder.jpg").string());
  ASSERT_EQ(::mkfifo((in / "fifo.png").c_str(), 0600), 0);
  inputs.push_back((in / "fifo.png").string());
  // Links to devices that deliver bytes without end: a program that reads such a photo to its end
  // would not finish.
  fs::create_symlink("/dev/zero", in / "zero.jpg");
  fs::create_symlink("/dev/urandom", in / "random.png");
  fs::create_symlink(in / "nowhere.png", in / "dangling.png");
  inputs.insert(inputs.end(), {(in / "zero.jpg").string(), (in / "random.png").string(), (in / "dangling.png").string(),
                               (in / "missing.jpg").string()});
  // Guards against a loop that makes less than planned. Nine bases give 23 files each (207),
  // patched headers add 28 and the single photos and odd paths 12, 247 in all.
  ASSERT_GE(inputs.size(), 240u);

  // ---- Designs ----
  const fs::path designs = dir.path() / "designs";
  fs::create_directories(designs);
  ASSERT_TRUE(wmtest::WriteBytes((designs / "logo.png").string(), wmtest::EncodeImage(transparent, "png")));
  ASSERT_TRUE(wmtest::WriteBytes((designs / "bomb.png").string(), wmtest::PngBomb(30000, 30000)));
  ASSERT_TRUE(wmtest::WriteBytes((designs / "broken.png").string(), wmtest::EncodeImage(g, "png").left(100)));
  // In a raw string \n stays a backslash and an n, which is JSON's own escape for a line break.
  const std::string text = R"("type": "text", "text": "Kelvora 水印\nKV", "font": {"height": -20, "color": "#FFFFFF"})";
  const std::string goodDesign = R"({"reference": {"width": 96, "height": 64}, "watermarks": [{)" + text +
                                 R"(, "x": 2, "y": 2, "width": 60, "height": 30}]})";
  // The good design must stay first: the batch and hollow runs use designPaths[0].
  std::vector<std::pair<std::string, std::string>> designTexts = {
      {"good.json", goodDesign},
      {"tiny-reference.json", R"({"reference": {"width": 16, "height": 16}, "watermarks": [{)" + text +
                                  R"(, "x": 0, "y": 0, "width": 3200, "height": 640}]})"},
      {"tiny-tiled.json", R"({"reference": {"width": 16, "height": 16}, "watermarks": [{)" + text +
                              R"(, "width": 3200, "height": 640, "placement": "tiled"}]})"},
      {"one-pixel-reference.json", R"({"reference": {"width": 1, "height": 1}, "watermarks": [{)" + text + "}]}"},
      {"no-reference.json", R"({"watermarks": [{)" + text + R"(, "x": 0, "y": 0, "width": 500, "height": 100}]})"},
      {"picture.json", R"({"watermarks": [{"type": "picture", "path": "logo.png", "x": 1, "y": 1, "width": 40}]})"},
      {"picture-bomb.json", R"({"watermarks": [{"type": "picture", "path": "bomb.png"}]})"},
      {"picture-broken.json", R"({"watermarks": [{"type": "picture", "path": "broken.png"}]})"},
      {"picture-device.json", R"({"watermarks": [{"type": "picture", "path": "/dev/zero"}]})"},
      {"picture-folder.json", R"({"watermarks": [{"type": "picture", "path": "."}]})"},
      {"empty.json", ""},
  };
  for (double f : {0.1, 0.3, 0.5, 0.7, 0.9, 0.99})
    designTexts.push_back({"cut-" + std::to_string(static_cast<int>(f * 100)) + ".json",
                           goodDesign.substr(0, static_cast<size_t>(goodDesign.size() * f))});
  for (int k = 0; k < 6; ++k) {
    std::string d = goodDesign;
    // Design k gets k + 1 changes. XOR with 1 to 127 leaves the top bit alone, so an ASCII byte
    // stays ASCII.
    for (int i = 0; i <= k; ++i) d[rng() % d.size()] ^= static_cast<char>(1 + rng() % 127);
    designTexts.push_back({"flipped-" + std::to_string(k) + ".json", d});
  }
  std::vector<std::string> designPaths;
  for (const auto& [name, content] : designTexts) {
    ASSERT_TRUE(wmtest::WriteBytes((designs / name).string(), QByteArray::fromStdString(content)));
    designPaths.push_back((designs / name).string());
  }
  ASSERT_EQ(::mkfifo((designs / "fifo.json").c_str(), 0600), 0);
  // These come after the loop since they are not written as files: endless devices, a FIFO without
  // a writer, a folder and a missing path.
  designPaths.insert(designPaths.end(), {"/dev/zero", "/dev/urandom", (designs / "fifo.json").string(), designs.string(),
                                         (designs / "missing.json").string()});

  // What every regular input holds now, to compare after the runs.
  std::map<std::string, QByteArray> before;
  // symlink_status does not follow links, so the links to devices are left out; reading /dev/zero
  // to its end here would never return.
  for (const auto& p : inputs)
    if (fs::is_regular_file(fs::symlink_status(p))) before[p] = wmtest::ReadBytes(p);
  before[good] = wmtest::ReadBytes(good);
  before[hollow] = wmtest::ReadBytes(hollow);
  for (const auto& p : designPaths)
    if (fs::is_regular_file(fs::symlink_status(p))) before[p] = wmtest::ReadBytes(p);

  // ---- Runs ----
  std::vector<CliRun> runs;
  const size_t kBatch = 24;
  for (size_t start = 0; start < inputs.size(); start += kBatch) {
    // A good photo first: the frame of the removal marks and of a design without reference.
    std::vector<std::string> batch = {good};
    for (size_t i = start; i < std::min(inputs.size(), start + kBatch); ++i) batch.push_back(inputs[i]);
    const std::string tag = std::to_string(start);
    CliRun add{"photo-add batch " + tag, {"photo-add", "--design", designPaths[0]}, batch.size(), false,
            (dir.path() / ("out-add-" + tag)).string()};
    CliRun remove{"photo-remove batch " + tag,
               {"photo-remove", "--rect", "10,8,30,12", "--stroke", "5:1,1;40,30;80,60"},
               batch.size(), false, (dir.path() / ("out-remove-" + tag)).string()};
    for (CliRun* r : {&add, &remove}) {
      r->args.insert(r->args.end(), {"--output-dir", r->outputDir});
      r->args.insert(r->args.end(), batch.begin(), batch.end());
      runs.push_back(*r);
    }
  }
  for (const std::string command : {"photo-add", "photo-remove"}) {
    CliRun r{command + " hollow", {command}, 2, false, (dir.path() / ("out-hollow-" + command)).string()};
    if (command == "photo-add")
      r.args.insert(r.args.end(), {"--design", designPaths[0]});
    else
      r.args.insert(r.args.end(), {"--rect", "10,8,30,12"});
    r.args.insert(r.args.end(), {"--output-dir", r.outputDir, hollow, good});
    runs.push_back(r);
  }
  const std::vector<std::string> designPhotos = {good, (in / "alpha-0.png").string(), (in / "bomb.png").string()};
  // Each design meets three photos: an ordinary one, one with alpha and one too large. It may be
  // refused as a whole, so exit code 2 is allowed here.
  for (size_t k = 0; k < designPaths.size(); ++k) {
    CliRun r{"design " + designPaths[k], {"photo-add", "--design", designPaths[k]}, designPhotos.size(), true,
          (dir.path() / ("out-design-" + std::to_string(k))).string()};
    r.args.insert(r.args.end(), {"--output-dir", r.outputDir});
    r.args.insert(r.args.end(), designPhotos.begin(), designPhotos.end());
    runs.push_back(r);
  }

  // Under the memory cap: ulimit -v, or in the sanitizer build its own RSS limit.
  std::string asanOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  asanOptions += std::string(asanOptions.empty() ? "" : ":") + "detect_leaks=0:hard_rss_limit_mb=" +
                 std::to_string(kMemoryCapKib / 1024);
  // The shell sets the limit on itself and then exec replaces it with the command, which inherits
  // the limit.
  const std::string capped = kAddressSanitizer ? "export ASAN_OPTIONS=" + testsupport::ShellQuote(asanOptions) + "; exec \"$@\""
                                               : "ulimit -v " + std::to_string(kMemoryCapKib) + "; exec \"$@\"";

  // Guards problems and the worst values. note takes the lock itself and std::mutex is not
  // recursive, so note must not be called while the lock is held.
  std::mutex mu;
  std::vector<std::string> problems;
  long worstKib = 0;
  double worstSeconds = 0;
  std::string worstRun;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mu);
    problems.push_back(what);
  };
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (;;) {
      // fetch_add hands each index to one worker only; indexes past the end tell the workers to
      // stop.
      const size_t i = next.fetch_add(1);
      if (i >= runs.size()) break;
      const CliRun& r = runs[i];
      // The dash becomes $0 of the shell, so the words after it are "$@". time adds the peak
      // memory to the error output in the format looked for below.
      std::vector<std::string> argv = {"bash", "-c", capped, "-", "/usr/bin/time", "-f", "measured: %M KiB",
                                       testsupport::CliPath()};
      argv.insert(argv.end(), r.args.begin(), r.args.end());
      const auto started = std::chrono::steady_clock::now();
      const auto result = testsupport::Run(argv, kRunSeconds + 30);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      long kib = -1;
      // The last match is taken, since the program's own messages come before it; 10 is the length
      // of the text measured: with its blank, and atol stops at the blank before KiB.
      if (const size_t at = result.err.rfind("measured: "); at != std::string::npos)
        kib = std::atol(result.err.c_str() + at + 10);
      {
        std::lock_guard lock(mu);
        if (kib > worstKib) worstKib = kib;
        if (seconds > worstSeconds) worstSeconds = seconds, worstRun = r.what;
      }
      const std::string head = r.what + ": ";
      if (SanitizerReport(result.err)) note(head + "sanitizer report: " + result.err.substr(0, 3000));
      if (result.exitCode < 0 || result.exitCode > 2 || (result.exitCode == 2 && !r.mayRefuse)) {
        note(head + "ended with " + std::to_string(result.exitCode) + ": " + result.err.substr(0, 2000));
        continue;
      }
      if (seconds > kRunSeconds) note(head + "took " + std::to_string(seconds) + " s");
      const auto lines = OutLines(result.out);
      // A refused design must leave standard output empty and name its cause on standard error by
      // one of three words.
      if (result.exitCode == 2) {
        if (!lines.empty()) note(head + "refused, yet printed " + result.out.substr(0, 500));
        if (result.err.find("design") == std::string::npos && result.err.find("watermarks") == std::string::npos &&
            result.err.find("reference") == std::string::npos)
          note(head + "refused without naming the design: " + result.err.substr(0, 500));
        continue;
      }
      if (lines.size() != r.photos) {
        note(head + std::to_string(lines.size()) + " lines for " + std::to_string(r.photos) + " photos:\n" + result.out);
        continue;
      }
      int ok = 0;
      for (const std::string& line : lines) {
        // A line has three fields split by tabs, the third not empty: status, a second field that
        // is not checked here, and for OK the path written.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos || b + 1 >= line.size()) {
          note(head + "malformed line: " + line);
          continue;
        }
        const std::string status = line.substr(0, a), third = line.substr(b + 1);
        if (status == "OK") {
          ++ok;
          if (fs::path(third).parent_path() != fs::path(r.outputDir)) note(head + "OK outside the folder: " + line);
          if (!HeaderSize(third).isValid()) note(head + "OK without a readable output: " + line);
        } else if (status != "FAILED") {
          note(head + "unknown status: " + line);
        }
      }
      // A file for every OK, and nothing else (no partial or temporary file).
      int files = 0;
      std::error_code ec;
      // With ec a missing folder gives an empty loop instead of an exception, which is right when
      // no photo was OK.
      for (const auto& e : fs::directory_iterator(r.outputDir, ec)) {
        ++files;
        if (e.path().filename().string().rfind(".kelvora-", 0) == 0) note(head + "temporary file left: " + e.path().string());
      }
      if (files != ok) note(head + std::to_string(files) + " files for " + std::to_string(ok) + " OK lines");
      // Exit code 0 only if all photos are OK; one FAILED among 25 must give 1. Code 2 was dealt
      // with above.
      if ((ok == static_cast<int>(r.photos)) != (result.exitCode == 0)) note(head + "exit code does not follow the lines");
    }
  };
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0, so there are at least 3 workers.
  const unsigned n = std::max(2u, std::thread::hardware_concurrency()) + 1;
  for (unsigned i = 0; i < n; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  std::cout << "[ measured ] " << runs.size() << " runs over " << inputs.size() << " photos and " << designPaths.size()
            << " designs in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s; slowest run "
            << worstSeconds << " s (" << worstRun << "), highest peak " << worstKib / 1024 << " MiB\n";

  for (const auto& [path, bytes] : before)
    if (wmtest::ReadBytes(path) != bytes) note("input changed: " + path);
  for (const auto& p : problems) ADD_FAILURE() << p;
}
