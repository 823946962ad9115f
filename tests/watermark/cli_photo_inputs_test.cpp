// kelvora-cli photo-add and photo-remove on the photos cameras, archives and attackers make: large
// photos, decompression bombs and patched headers, pages that would be lost, formats Qt reads but
// cannot write, names that are not UTF-8.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImageReader>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "watermark/photo_task_base.h"
#include "wm_test_support.h"

namespace fs = std::filesystem;

namespace {

using wmtest::kAddressSanitizer;

using wmtest::Line;
using wmtest::Lines;


// The picture size of a file from its header, and whether it decodes (scaled down, so a
// 108-megapixel output is checked cheaply).
QSize HeaderSize(const std::string& path, bool* decodes = nullptr) {
  QByteArray bytes = wmtest::ReadBytes(path);
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (decodes) {
    if (size.isValid() && size.width() > 1000) reader.setScaledSize(size.scaled(1000, 1000, Qt::KeepAspectRatio));
    *decodes = !reader.read().isNull();
  }
  return size;
}

struct Measured {
  testsupport::CommandResult result;
  long peakKib = -1;
  double seconds = -1;
};

// Runs kelvora-cli under /usr/bin/time (peak memory and time as the system measures them),
// optionally under `ulimit -v` (KiB).
Measured RunCli(const std::vector<std::string>& args, long addressSpaceKib = 0, int timeoutSec = 300) {
  std::vector<std::string> argv = {"bash", "-c",
                                   addressSpaceKib > 0 ? "ulimit -v " + std::to_string(addressSpaceKib) + "; exec \"$@\""
                                                       : "exec \"$@\"",
                                   "-", "/usr/bin/time", "-f", "measured: %M KiB %e s", testsupport::CliPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  Measured m;
  m.result = testsupport::Run(argv, timeoutSec);
  const size_t at = m.result.err.rfind("measured: ");
  if (at != std::string::npos) std::sscanf(m.result.err.c_str() + at, "measured: %ld KiB %lf s", &m.peakKib, &m.seconds);
  return m;
}

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class CliPhotoInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteText(design, R"({"watermarks": [{"type": "text", "text": "Kelvora 水印", "font": {"height": -24, "weight": 700,
        "color": "#FFFFFF"}, "x": 4, "y": 4, "width": 200, "height": 40}]})");
  }
  // The arguments of one command before the photos.
  std::vector<std::string> Command(const std::string& command, const std::string& out) const {
    if (command == "photo-add") return {"photo-add", "--design", design.string(), "--output-dir", out};
    return {"photo-remove", "--rect", "4,4,40,20", "--output-dir", out};
  }

  wmtest::ScopedApp app;
  testsupport::ScratchDir dir{"cli-photo-inputs"};
  fs::path design = dir.path() / "design.json";
};

}  // namespace

TEST_F(CliPhotoInputsTest, LargePhotosWorkAndBombsAndLostPagesAreRefusedFromTheHeader) {
  const QImage small = wmtest::Gradient(64, 48);
  struct Case {
    std::string name;
    QByteArray bytes;
    std::string failure;  // empty: the photo is done
    std::vector<std::string> mentions;
  };
  const std::vector<Case> cases = {
      {"bomb.png", wmtest::PngBomb(30000, 30000), "图片太大", {"30000 x 30000"}},
      {"patched.png", wmtest::PatchPngSize(wmtest::EncodeImage(small, "png"), 60000, 60000), "图片太大", {"60000 x 60000"}},
      {"pages.tiff", wmtest::MultiPageTiff({small, small}), "2 页", {"丢失"}},
      {"frames.gif", wmtest::Gif({small, small, small}), "3 页", {"丢失"}},
      {"camera 108 MP.jpg", wmtest::EncodeImage(wmtest::Gradient(12000, 9000), "jpg", 90), "", {}},
  };
  for (const auto& c : cases) ASSERT_TRUE(wmtest::WriteBytes(dir.file(c.name), c.bytes)) << c.name;
  constexpr long kDecoded108 = 12000L * 9000 * 4 / 1024;  // KiB of the decoded 32-bit photo

  for (const std::string command : {"photo-add", "photo-remove"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(command + " " + c.name);
      const std::string out = dir.file("out-" + command);
      auto args = Command(command, out);
      args.push_back(dir.file(c.name));
      const Measured m = RunCli(args);
      const auto lines = Lines(m.result.out);
      ASSERT_EQ(lines.size(), 1u) << m.result.out << m.result.err;
      std::cout << "[ measured ] " << command << " " << c.name << ": " << m.peakKib / 1024 << " MiB peak, " << m.seconds
                << " s\n";
      if (c.failure.empty()) {
        EXPECT_EQ(m.result.exitCode, 0) << m.result.err;
        ASSERT_EQ(lines[0].status, "OK") << lines[0].third;
        bool decodes = false;
        EXPECT_EQ(HeaderSize(lines[0].third, &decodes), QSize(12000, 9000));
        EXPECT_TRUE(decodes);
        // A few times the decoded photo at most (measured: about 1.1 times).
        EXPECT_LT(m.peakKib, 3 * kDecoded108);
        EXPECT_LT(m.seconds, 60);
      } else {
        EXPECT_EQ(m.result.exitCode, 1) << m.result.err;
        EXPECT_EQ(lines[0].status, "FAILED");
        EXPECT_NE(lines[0].third.find(c.failure), std::string::npos) << lines[0].third;
        for (const auto& word : c.mentions) EXPECT_NE(lines[0].third.find(word), std::string::npos) << lines[0].third;
        EXPECT_EQ(lines[0].third.find(watermark::kReasonUnreadable.Text().toStdString()), std::string::npos) << lines[0].third;
        // Refused from the header: no decoding, no time.
        EXPECT_LT(m.peakKib, 200 * 1024);
        EXPECT_LT(m.seconds, 5);
      }
    }
  }
  // The limit follows the memory the process may use: under a 1.2 GB address space the same
  // camera photo is too large, and the message says so with its size.
  if (kAddressSanitizer) return;  // the sanitizer's shadow memory needs more than any ulimit -v
  for (const std::string command : {"photo-add", "photo-remove"}) {
    SCOPED_TRACE(command);
    auto args = Command(command, dir.file("out-tight"));
    args.push_back(dir.file("camera 108 MP.jpg"));
    const Measured m = RunCli(args, 1200 * 1024);
    EXPECT_EQ(m.result.exitCode, 1) << m.result.err;
    const auto lines = Lines(m.result.out);
    ASSERT_EQ(lines.size(), 1u) << m.result.out << m.result.err;
    EXPECT_EQ(lines[0].status, "FAILED");
    EXPECT_NE(lines[0].third.find("图片太大：12000 x 9000 像素"), std::string::npos) << lines[0].third;
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "out-tight")) << "nothing written";
}

TEST_F(CliPhotoInputsTest, WhatTheImportReadsTheExportWritesInTheClosestFormat) {
  const QImage g = wmtest::Gradient(120, 80);
  struct Case {
    std::string name;
    QByteArray bytes;
    std::string extension;  // of the output
  };
  const std::vector<Case> cases = {
      {"a.gif", wmtest::Gif({g}), ".png"},
      {"b.tif", wmtest::EncodeImage(g, "tif"), ".tif"},
      {"c.tiff", wmtest::MultiPageTiff({g}), ".tiff"},
      {"d.webp", wmtest::EncodeImage(g, "webp", 100), ".webp"},
      {"e.bmp", wmtest::EncodeImage(g, "bmp"), ".bmp"},
      {"f.JPG", wmtest::EncodeImage(g, "jpg"), ".JPG"},
      {"g.png", wmtest::EncodeImage(g, "png"), ".png"},
      {"no extension", wmtest::EncodeImage(g, "jpg"), ".jpg"},
      {"dot.", wmtest::EncodeImage(g, "png"), ".png"},
      {"gif without extension", wmtest::Gif({g}), ".png"},
  };
  std::vector<std::string> photos;
  for (const auto& c : cases) {
    ASSERT_TRUE(wmtest::WriteBytes(dir.file(c.name), c.bytes)) << c.name;
    photos.push_back(dir.file(c.name));
  }
  for (const std::string command : {"photo-add", "photo-remove"}) {
    SCOPED_TRACE(command);
    const fs::path out = dir.path() / ("out-" + command);
    auto args = Command(command, out.string());
    args.insert(args.end(), photos.begin(), photos.end());
    const Measured m = RunCli(args);
    EXPECT_EQ(m.result.exitCode, 0) << m.result.out << m.result.err;
    const auto lines = Lines(m.result.out);
    ASSERT_EQ(lines.size(), cases.size()) << m.result.out;
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      ASSERT_EQ(lines[i].status, "OK") << lines[i].third;
      const fs::path written(lines[i].third);
      EXPECT_EQ(written.parent_path(), out);
      EXPECT_EQ(written.extension().string(), cases[i].extension);
      const QImage source = wmtest::ReadImage(photos[i]);
      const QImage result = wmtest::ReadImage(written.string());
      ASSERT_EQ(result.size(), g.size());
      // The mark's area changed (text drawn, or block filled), the far corner did not move much.
      EXPECT_GT(wmtest::MeanDifference(result, source, QRect(4, 4, 40, 20)), 1.0);
      EXPECT_LE(wmtest::ColourDistance(result.pixel(110, 70), source.pixel(110, 70)), 8);
    }
    // The sources are still there, unchanged in name.
    for (const auto& p : photos) EXPECT_TRUE(fs::exists(p));
  }
}

TEST_F(CliPhotoInputsTest, NamesThatAreNotUtf8AreTakenAsTheirBytes) {
  // "测试" in GBK is B2 E2 CA D4: a name made on Windows and unpacked from an archive.
  const std::string gbk = "\xb2\xe2\xca\xd4";
  const fs::path folder = dir.path() / ("Fotos " + gbk);
  fs::create_directories(folder);
  const std::string photo = (folder / (gbk + " 1.jpg")).string();
  ASSERT_TRUE(wmtest::WriteBytes(photo, wmtest::EncodeImage(wmtest::Gradient(120, 80), "jpg")));
  const std::string missing = (folder / (gbk + " missing.jpg")).string();
  const std::string before = wmtest::ReadBytes(photo).toStdString();

  struct Case {
    std::string command;
    std::string outputDir;  // empty: the photo's folder + Kelvora
  };
  const std::vector<Case> cases = {
      {"photo-add", ""}, {"photo-remove", ""},
      {"photo-add", (dir.path() / ("out " + gbk)).string()}, {"photo-remove", (dir.path() / ("out " + gbk)).string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + (c.outputDir.empty() ? "Kelvora" : "--output-dir"));
    std::vector<std::string> args = Command(c.command, c.outputDir);
    if (c.outputDir.empty()) args.resize(args.size() - 2);
    args.push_back(photo);
    args.push_back(missing);
    const Measured m = RunCli(args);
    EXPECT_EQ(m.result.exitCode, 1) << m.result.err;
    const auto lines = Lines(m.result.out);
    ASSERT_EQ(lines.size(), 2u) << m.result.out;
    EXPECT_EQ(lines[0].status, "OK") << lines[0].third;
    EXPECT_EQ(lines[0].source, photo);  // printed as given, byte for byte
    const fs::path written(lines[0].third);
    EXPECT_EQ(written.parent_path(), c.outputDir.empty() ? folder / "Kelvora" : fs::path(c.outputDir));
    EXPECT_EQ(written.filename().string().rfind(gbk + " 1", 0), 0u) << written;
    EXPECT_EQ(written.extension(), ".jpg");
    EXPECT_EQ(wmtest::ReadImage(written.string()).size(), QSize(120, 80));
    EXPECT_EQ(lines[1].status, "FAILED");
    EXPECT_EQ(lines[1].source, missing);
    EXPECT_NE(lines[1].third.find("No such file or directory"), std::string::npos) << lines[1].third;
  }
  EXPECT_EQ(wmtest::ReadBytes(photo).toStdString(), before);
}
