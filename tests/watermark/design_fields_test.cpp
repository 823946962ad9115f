// Designs that follow each file: texts that fill themselves in, sizes and grid margins relative to
// the photo, output names from a pattern, and designs saved from the window's model. Outputs are
// decoded and compared with what a plain design draws, or measured in pixels.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "services/file_list.h"
#include "test_support.h"
#include "watermark/design_file.h"
#include "watermark/design_templates.h"
#include "watermark/photo_add_wm_task.h"
#include "watermark/text_fields.h"
#include "watermark/watermark_batch.h"
#include "wm_test_support.h"

namespace fs = std::filesystem;
using namespace watermark;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A text design in a fixed box and face, so two designs differ only in what they say.
std::string TextDesign(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return R"({"reference": {"width": 320, "height": 240}, "watermarks": [{"type": "text", "text": ")" + escaped +
         R"(", "font": {"family": "DejaVu Sans", "height": -18, "color": "#000000"}, "x": 10, "y": 80, "width": 300,
         "height": 60}]})";
}

class DesignFieldsTest : public ::testing::Test {
 protected:
  // Lays the design out as kelvora-cli does (the frame first, each photo numbered by its place)
  // and renders every photo; the outputs decoded, in order.
  std::vector<QImage> Render(const std::string& json, const std::vector<fs::path>& photos) {
    Design design;
    QString error;
    EXPECT_TRUE(ParseDesign(QByteArray::fromStdString(json), Q(dir.path()), &design, &error)) << error.toStdString();
    shell::FileList files;
    files.Add(MakeReferenceEntry());
    for (const auto& p : photos) {
      auto item = shell::FileItem::Make(Q(p), 1);
      const QSize size = UprightPhotoSize(Q(p));
      item->width = size.width();
      item->height = size.height();
      files.Add(item);
    }
    WatermarkBatch batch(&files);
    batch.SetFileNumbering([](int file) { return file; });
    batch.LoadFiles(files.Count());
    const QSize reference = design.reference.isValid() ? design.reference : QSize(files.Item(1)->width, files.Item(1)->height);
    EXPECT_TRUE(ApplyDesign(design, reference, &batch, &error)) << error.toStdString();
    std::vector<QImage> out;
    for (size_t k = 0; k < photos.size(); ++k) {
      QString reason;
      QImage source = LoadPhotoUpright(Q(photos[k]), &reason);
      const fs::path target = dir.path() / ("out-" + std::to_string(++rendered) + ".png");
      const RenderResult r = batch.RenderFile(Q(target), static_cast<int>(k) + 1, &source);
      EXPECT_TRUE(r.ok()) << r.reason.toStdString();
      out.push_back(wmtest::ReadImage(target.string()));
    }
    return out;
  }

  // A white photo of the size; with EXIF (capture date, make and model) when asked.
  fs::path Photo(const std::string& name, int width, int height, bool exif) {
    const fs::path p = dir.path() / name;
    QImage white(width, height, QImage::Format_RGB32);
    white.fill(Qt::white);
    EXPECT_TRUE(wmtest::WriteImage(white, p.string(), 95));
    if (exif) {
      auto image = Exiv2::ImageFactory::open(p.string());
      image->readMetadata();
      Exiv2::ExifData& data = image->exifData();
      data["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
      data["Exif.Image.Make"] = "Canon";
      data["Exif.Image.Model"] = "Canon EOS R5";
      image->writeMetadata();
    }
    return p;
  }

  // A batch of one photo of `pixels`, shown as the window shows it at `display`.
  static void ShowOnePhoto(const fs::path& photo, QSize pixels, QSize display, shell::FileList* files, WatermarkBatch* batch) {
    auto item = shell::FileItem::Make(Q(photo), 1);
    item->width = pixels.width();
    item->height = pixels.height();
    files->Add(item);
    batch->SetLayerSize(display);
    batch->LoadFiles(1);
    batch->SelectFile(0, display);
  }

  wmtest::ScopedApp app;
  testsupport::ScratchDir dir{"design-fields"};
  int rendered = 0;
};

// Every placeholder on a photo with EXIF and one without (whose date is its file's): the export
// must be the very picture a design holding the filled-in text gives.
TEST_F(DesignFieldsTest, PlaceholdersFillInPerPhotoWithAndWithoutExif) {
  const fs::path withExif = Photo("exif.jpg", 320, 240, true);
  const fs::path plain = Photo("plain.png", 240, 320, false);
  QFile file(Q(plain));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)), QFileDevice::FileModificationTime));
  file.close();

  struct Case {
    std::string typed, onExif, onPlain;
  };
  const Case cases[] = {
      {"{name}", "exif", "plain"},
      {"{文件名}-{序号}", "exif-1", "plain-2"},
      {"No.{index:3}", "No.001", "No.002"},
      {"{date}", "2024-05-06", "2021-03-04"},
      {"{拍摄日期:yyyy/MM/dd HH:mm}", "2024/05/06 07:08", "2021/03/04 05:06"},
      {"[{camera}|{相机}]", "[Canon EOS R5|Canon EOS R5]", "[|]"},
      {"{宽}x{高} {width}/{height}", "320x240 320/240", "240x320 240/320"},
      {"{{name}} {unknown} {index:x} {camera:1} {name", "{name} {unknown} {index:x} {camera:1} {name",
       "{name} {unknown} {index:x} {camera:1} {name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto filled = Render(TextDesign(c.typed), {withExif, plain});
    // The wanted texts as they are, braces and all.
    auto literal = [](std::string t) {
      std::string out;
      for (char ch : t) out += (ch == '{' || ch == '}') ? std::string(2, ch) : std::string(1, ch);
      return out;
    };
    const auto exifWanted = Render(TextDesign(literal(c.onExif)), {withExif, plain});
    const auto plainWanted = Render(TextDesign(literal(c.onPlain)), {withExif, plain});
    ASSERT_EQ(filled.size(), 2u);
    EXPECT_EQ(filled[0], exifWanted[0]);
    EXPECT_EQ(filled[1], plainWanted[1]);
  }
}

// A video whose container says it was made at creation, and one without the tag whose file is
// dated 2020-07-08 09:10:11; both of the lavfi picture source.
void MakeDatedVideos(const fs::path& tagged, const std::string& creation, const fs::path& untagged,
                     const std::string& source) {
  for (const auto& [path, tag] : {std::pair{tagged, true}, std::pair{untagged, false}}) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source,
                                     "-c:v", "mpeg4", "-q:v", "2"};
    if (tag) argv.insert(argv.end(), {"-metadata", "creation_time=" + creation});
    argv.push_back(path.string());
    ASSERT_EQ(testsupport::Run(argv).exitCode, 0);
  }
  QFile file(QString::fromStdString(untagged.string()));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2020, 7, 8), QTime(9, 10, 11)), QFileDevice::FileModificationTime));
}

// A video's date is its container's creation time, else its file's.
TEST_F(DesignFieldsTest, VideoDateIsItsCreationTimeElseItsFileDate) {
  const fs::path tagged = dir.path() / "tagged.mp4", untagged = dir.path() / "untagged.mp4";
  MakeDatedVideos(tagged, "2023-01-02T03:04:05.000000Z", untagged, "color=c=gray:s=64x48:d=0.2");
  ASSERT_FALSE(HasFailure());
  const QString format = QStringLiteral("{date:yyyy-MM-dd HH:mm:ss} {name} {width}x{height}");
  const QString utc = QDateTime(QDate(2023, 1, 2), QTime(3, 4, 5), Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  EXPECT_EQ(ExpandTextFields(format, ReadFileFacts(Q(tagged), MediaKindOfFile::Video, 1, {64, 48})),
            utc + QStringLiteral(" tagged 64x48"));
  EXPECT_EQ(ExpandTextFields(format, ReadFileFacts(Q(untagged), MediaKindOfFile::Video, 2, {64, 48})),
            QStringLiteral("2020-07-08 09:10:11 untagged 64x48"));
}

// kelvora-cli video-add fills texts in per video too: each video's number and creation date (or
// its file's date), as a design holding those words draws them.
TEST_F(DesignFieldsTest, VideoAddFillsInEachVideosNumberAndDate) {
  const fs::path tagged = dir.path() / "v1.mp4", untagged = dir.path() / "v2.mp4";
  MakeDatedVideos(tagged, "2023-06-15T12:00:00.000000Z", untagged, "color=c=white:s=160x120:d=0.2");
  ASSERT_FALSE(HasFailure());
  // The first picture of each output of a design holding `text`.
  auto firstPictures = [&](const std::string& text, const std::string& tag) {
    WriteText(dir.path() / (tag + ".json"), R"({"reference": {"width": 160, "height": 120}, "watermarks": [{"type": "text",
        "text": ")" + text + R"(", "font": {"family": "DejaVu Sans", "height": -20, "color": "#000000"},
        "x": 5, "y": 40, "width": 150, "height": 40}]})");
    const fs::path out = dir.path() / tag;
    const auto r = testsupport::Run({testsupport::CliPath(), "video-add", "--design", (dir.path() / (tag + ".json")).string(),
                                     "--output-dir", out.string(), tagged.string(), untagged.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<QImage> pictures;
    for (const fs::path& source : {tagged, untagged}) {
      fs::path output;
      for (const auto& e : fs::directory_iterator(out))
        if (e.path().filename().string().rfind(source.stem().string(), 0) == 0) output = e.path();
      const fs::path png = out / (source.stem().string() + ".png");
      EXPECT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", output.string(), "-frames:v", "1",
                                  png.string()}).exitCode, 0) << output;
      pictures.push_back(wmtest::ReadImage(png.string()));
    }
    return pictures;
  };
  const auto filled = firstPictures("{index:2} {date:yyyy}", "filled");
  const auto wanted = firstPictures("01 2023", "wanted-1");
  const auto wanted2 = firstPictures("02 2020", "wanted-2");
  ASSERT_FALSE(filled[0].isNull());
  ASSERT_FALSE(filled[1].isNull());
  const QRect text(0, 30, 160, 60);  // around the text's box
  EXPECT_LT(wmtest::MeanDifference(filled[0], wanted[0], text), 0.5);
  EXPECT_LT(wmtest::MeanDifference(filled[1], wanted2[1], text), 0.5);
  // A single digit apart is far more than that.
  const auto wrongNumber = firstPictures("00 2023", "wrong");
  EXPECT_GT(wmtest::MeanDifference(filled[0], wrongNumber[0], text), 2.0);
}

// The bounding box of the clearly red pixels.
QRect RedBox(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80) box |= QRect(x, y, 1, 1);
    }
  return box;
}

// Nine-position pictures sized as a share of each photo's width, at margins in percent or pixels,
// on photos of several sizes and orientations: each lands at its margin from its corner.
TEST_F(DesignFieldsTest, GridMarginsInPercentAndPixelsOnEveryShape) {
  QImage logo(40, 20, QImage::Format_ARGB32);
  logo.fill(Qt::red);
  ASSERT_TRUE(wmtest::WriteImage(logo, (dir.path() / "logo.png").string()));
  const std::vector<fs::path> photos = {Photo("landscape.png", 400, 300, false), Photo("portrait.png", 300, 400, false),
                                        Photo("strip.png", 640, 160, false), Photo("square.png", 500, 500, false)};
  struct Case {
    int cell;
    double x, y;
    const char* unit;
  };
  const Case cases[] = {{0, 5, 10, "percent"}, {8, 5, 10, "percent"}, {2, 7, 13, "px"}, {6, 0, 25, "px"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cell) + " " + c.unit);
    const std::string json =
        R"({"watermarks": [{"type": "picture", "path": "logo.png", "sizePercent": 20, "placement": "grid", "cell": )" +
        std::to_string(c.cell) + R"(, "margin": {"x": )" + std::to_string(c.x) + R"(, "y": )" + std::to_string(c.y) +
        R"(, "unit": ")" + c.unit + R"("}}]})";
    const auto out = Render(json, photos);
    for (size_t k = 0; k < photos.size(); ++k) {
      SCOPED_TRACE(photos[k].filename().string());
      const int W = out[k].width(), H = out[k].height();
      const bool px = std::string(c.unit) == "px";
      const double mx = px ? c.x : W * c.x / 100, my = px ? c.y : H * c.y / 100;
      const QRect red = RedBox(out[k]);
      EXPECT_NEAR(red.width(), W * 0.2, 1.5);
      EXPECT_NEAR(red.height(), W * 0.2 / 2, 1.5);
      if (c.cell % 3 == 0) EXPECT_NEAR(red.left(), mx, 1.5);
      if (c.cell % 3 == 2) EXPECT_NEAR(W - 1 - red.right(), mx, 1.5);
      if (c.cell / 3 == 0) EXPECT_NEAR(red.top(), my, 1.5);
      if (c.cell / 3 == 2) EXPECT_NEAR(H - 1 - red.bottom(), my, 1.5);
    }
  }
}

// In the window: a picture whose size follows each file, resized by the user, in a grid cell with
// a margin in pixels, applied to all; a photo of another shape gets the share the user left it at,
// at that margin from its corner.
TEST_F(DesignFieldsTest, WindowSharesAndMarginsCarryToEveryPhoto) {
  QImage logo(40, 20, QImage::Format_ARGB32);
  logo.fill(Qt::red);
  const fs::path first = Photo("first.png", 800, 600, false), other = Photo("other.png", 300, 900, false);
  shell::FileList files;
  WatermarkBatch window(&files);
  ShowOnePhoto(first, {800, 600}, {400, 300}, &files, &window);
  auto item = shell::FileItem::Make(Q(other), 1);
  item->width = 300;
  item->height = 900;
  files.Add(item);
  window.LoadFiles(1);
  ASSERT_TRUE(window.AddPicture(logo, QString()));
  window.SetRelativeSize(20);
  const auto& made = window.Items(0)[0];
  window.BoxMoved(QRect(made.position, QSize(100, 50)));  // the user makes it a quarter of the width
  window.SetPlacement(Placement::NineGrid);
  window.SetGridMargin({12, 30, MarginUnit::Px});
  window.SetNineCell(8);
  window.MakeTemplate();
  window.TakeSnapshot();
  QString reason;
  QImage source = LoadPhotoUpright(Q(other), &reason);
  const fs::path out = dir.path() / "other-out.png";
  ASSERT_TRUE(window.RenderFile(Q(out), 1, &source).ok());
  const QRect red = RedBox(wmtest::ReadImage(out.string()));
  EXPECT_NEAR(red.width(), 300 * 0.25, 1.5);
  EXPECT_NEAR(300 - 1 - red.right(), 12, 1.5);
  EXPECT_NEAR(900 - 1 - red.bottom(), 30, 1.5);
}

// Height of the dark pixels.
int InkHeight(const QImage& image) {
  int top = image.height(), bottom = -1;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 100) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  return bottom - top + 1;
}

// A text sized as a share of the height keeps that share on a wider photo (where carrying the box
// would double it) and doubles on a photo twice as high.
TEST_F(DesignFieldsTest, TextSizedAsShareOfHeightFollowsEachPhoto) {
  const std::vector<fs::path> photos = {Photo("ref.png", 400, 300, false), Photo("wide.png", 800, 300, false),
                                        Photo("high.png", 400, 600, false)};
  const auto out = Render(R"({"watermarks": [{"type": "text", "text": "HHH", "sizePercent": 10,
      "font": {"family": "DejaVu Sans", "color": "#000000"}, "placement": "grid", "cell": 4}]})",
                          photos);
  const int ref = InkHeight(out[0]);
  ASSERT_GT(ref, 10);
  EXPECT_NEAR(InkHeight(out[1]), ref, 1);
  EXPECT_NEAR(InkHeight(out[2]), 2 * ref, 2);
}

// A design made on the model as the window makes it (a photo shown at half size), saved, and run by
// kelvora-cli on the same photo gives the window's export pixel for pixel; without its picture the
// template fails naming the picture.
TEST_F(DesignFieldsTest, SavedDesignRunByTheCliGivesTheWindowsPixels) {
  const fs::path photo = dir.path() / "photo.png";
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(800, 600), photo.string()));
  QImage logo(60, 30, QImage::Format_ARGB32);
  logo.fill(QColor(20, 200, 60, 180));
  ASSERT_TRUE(wmtest::WriteImage(logo, (dir.path() / "logo.png").string()));
  const fs::path saved = dir.path() / "template", outDir = dir.path() / "cli";

  // Shown at half size, and at a size the photo is no whole multiple of.
  for (const QSize display : {QSize(400, 300), QSize(300, 225)}) {
    SCOPED_TRACE(display.width());
    shell::FileList files;
    WatermarkBatch window(&files);
    ShowOnePhoto(photo, {800, 600}, display, &files, &window);
    platform::FontBlock font;
    font.family = QStringLiteral("DejaVu Sans");
    font.color = 0x2040C0;
    ASSERT_TRUE(window.UpdateText(QStringLiteral("© {name} #{index:2}"), font, false));
    window.BoxMoved(QRect(30, 150, 210, 60));
    window.SetRotation(10);
    window.SetOpacity(80);
    ASSERT_TRUE(window.AddPicture(wmtest::ReadImage((dir.path() / "logo.png").string()), Q(dir.path() / "logo.png")));
    window.BoxMoved(QRect(200, 20, 61, 31));
    window.SetRotation(350);
    ASSERT_TRUE(window.UpdateText(QStringLiteral("tiled"), font, false));
    window.SetPlacement(Placement::Tiled);
    window.SetOpacity(30);
    window.TakeSnapshot();
    QString reason;
    QImage source = LoadPhotoUpright(Q(photo), &reason);
    const fs::path windowOut = dir.path() / "window.png";
    fs::remove(windowOut);
    ASSERT_TRUE(window.RenderFile(Q(windowOut), 0, &source).ok());

    fs::remove_all(saved);
    fs::create_directories(saved);
    QString error;
    ASSERT_TRUE(WriteDesignFolder(window, 0, Q(saved) + QLatin1Char('/'), &error)) << error.toStdString();
    fs::remove_all(outDir);
    const auto run = testsupport::Run({testsupport::CliPath(), "photo-add", "--design", (saved / "design.json").string(),
                                       "--output-dir", outDir.string(), photo.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<fs::path> outputs(fs::directory_iterator(outDir), fs::directory_iterator{});
    ASSERT_EQ(outputs.size(), 1u);
    const QImage cli = wmtest::ReadImage(outputs[0].string());
    const QImage mine = wmtest::ReadImage(windowOut.string());
    ASSERT_EQ(cli.size(), mine.size());
    EXPECT_NE(mine, wmtest::ReadImage(photo.string()));
    EXPECT_EQ(wmtest::MeanDifference(cli, mine, mine.rect()), 0.0);
  }

  fs::remove(saved / "picture-1.png");
  const auto missing = testsupport::Run({testsupport::CliPath(), "photo-add", "--design", (saved / "design.json").string(),
                                         "--output-dir", outDir.string(), photo.string()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("picture-1.png"), std::string::npos) << missing.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(outDir), fs::directory_iterator{}), 1);
}

// Output names from a pattern: filled in per photo, characters no name may hold replaced, and a
// taken name (on disk, or earlier in the same run) numbered, never replaced.
TEST_F(DesignFieldsTest, OutputNamesFromAPatternNeverReplaceAFile) {
  const fs::path a = Photo("a.png", 64, 48, false), b = Photo("b b.png", 48, 64, false);
  WriteText(dir.path() / "d.json", R"({"watermarks": [{"type": "text", "text": "x"}]})");
  const fs::path out = dir.path() / "out";
  auto names = [&](const std::string& pattern) {
    const auto r = testsupport::Run({testsupport::CliPath(), "photo-add", "--design", (dir.path() / "d.json").string(),
                                     "--output-dir", out.string(), "--name", pattern, a.string(), b.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(out)) got.push_back(e.path().filename().string());
    std::sort(got.begin(), got.end());
    return got;
  };
  EXPECT_EQ(names("{name}_wm"), (std::vector<std::string>{"a_wm.png", "b b_wm.png"}));
  const auto first = wmtest::ReadBytes((out / "a_wm.png").string());
  EXPECT_EQ(names("{name}_wm"), (std::vector<std::string>{"a_wm-2.png", "a_wm.png", "b b_wm-2.png", "b b_wm.png"}));
  EXPECT_EQ(wmtest::ReadBytes((out / "a_wm.png").string()), first);
  fs::remove_all(out);
  EXPECT_EQ(names("wm/{index:2}:{宽}"), (std::vector<std::string>{"wm_01_64.png", "wm_02_48.png"}));
  fs::remove_all(out);
  EXPECT_EQ(names("same"), (std::vector<std::string>{"same-2.png", "same.png"}));
}

// video-add names its outputs by the same patterns, with the video's own extension.
TEST_F(DesignFieldsTest, VideoAddNamesItsOutputsByAPattern) {
  const fs::path a = dir.path() / "clip a.mp4", b = dir.path() / "clip b.mkv";
  for (const fs::path& path : {a, b})
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=white:s=160x120:d=0.2",
                                "-c:v", "mpeg4", path.string()}).exitCode, 0);
  WriteText(dir.path() / "d.json", R"({"watermarks": [{"type": "text", "text": "x"}]})");
  const fs::path out = dir.path() / "out";
  auto names = [&] {
    const auto r = testsupport::Run({testsupport::CliPath(), "video-add", "--design", (dir.path() / "d.json").string(),
                                     "--output-dir", out.string(), "--name", "{name}_{index:2}", a.string(), b.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(out)) got.push_back(e.path().filename().string());
    std::sort(got.begin(), got.end());
    return got;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"clip a_01.mp4", "clip b_02.mkv"}));
  const auto first = wmtest::ReadBytes((out / "clip a_01.mp4").string());
  EXPECT_EQ(names(), (std::vector<std::string>{"clip a_01-2.mp4", "clip a_01.mp4", "clip b_02-2.mkv", "clip b_02.mkv"}));
  EXPECT_EQ(wmtest::ReadBytes((out / "clip a_01.mp4").string()), first);
}

// Templates in the data folder: saved whole, listed, renamed and deleted; a name that is taken or
// would leave the folder is refused.
TEST_F(DesignFieldsTest, TemplatesAreSavedListedRenamedAndDeleted) {
  qputenv("KELVORA_DATA_DIR", QByteArray::fromStdString((dir.path() / "data").string()));
  const fs::path photo = Photo("p.png", 200, 100, false);
  shell::FileList files;
  WatermarkBatch batch(&files);
  ShowOnePhoto(photo, {200, 100}, {200, 100}, &files, &batch);
  ASSERT_TRUE(batch.UpdateText(QStringLiteral("{name}"), platform::FontBlock{}, false));
  QString error;
  QImage preview(16, 8, QImage::Format_RGB32);
  preview.fill(Qt::gray);
  ASSERT_TRUE(SaveTemplate(QStringLiteral("工作室 A"), batch, 0, preview, &error)) << error.toStdString();
  EXPECT_FALSE(SaveTemplate(QStringLiteral("工作室 A"), batch, 0, preview, &error));
  EXPECT_EQ(error, kTipTemplateNameTaken);
  for (const char* bad : {"", "  ", "../x", "a/b", ".."}) EXPECT_FALSE(SaveTemplate(QString::fromUtf8(bad), batch, 0, preview, &error)) << bad;
  auto list = ListTemplates();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, QStringLiteral("工作室 A"));
  EXPECT_FALSE(QImage(list[0].PreviewPath()).isNull());
  Design design;
  EXPECT_TRUE(LoadDesignFile(list[0].DesignPath(), &design, &error)) << error.toStdString();
  ASSERT_TRUE(RenameTemplate(list[0], QStringLiteral("B"), &error));
  list = ListTemplates();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, QStringLiteral("B"));
  EXPECT_TRUE(DeleteTemplate(list[0]));
  EXPECT_TRUE(ListTemplates().empty());
  qunsetenv("KELVORA_DATA_DIR");
}

}  // namespace
