// kelvora-cli photo-add and photo-remove on real folders of mixed photos; outputs decoded and
// compared by pixels.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wm_test_support.h"

namespace fs = std::filesystem;

namespace {

using wmtest::Line;
using wmtest::Lines;


// Runs photo-add and photo-remove as separate processes on real files and judges them by decoded
// pixels, exit codes, result lines and what is left on disk. MakePhotos fills the fixture's folder
// from kPhotos and Cli appends the same list in the same order, so result line i belongs to photo
// i; MakePhotos has to come before such a call. Tests with other inputs make the folder themselves
// and pass false to Cli or start the tool directly. The expected exit codes are 0 when all photos
// are done, 1 when one fails and 2 when the command is refused before any output.
std::string ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The temporary stream closes when the statement ends, so the text is complete on disk before a
// following command reads it.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The size is both what gets generated and what the output must have; the extension in the name
// must survive into the output.
struct Photo {
  std::string name;
  int width, height;
};

// Mixed formats and shapes, one with a non-ASCII name with spaces and quotes.
const std::vector<Photo> kPhotos = {
    {"wide.jpg", 1000, 500},      // the reference shape
    {"square.png", 600, 600},
    {"tall.bmp", 400, 800},
    {"big.tiff", 1200, 900},
    {"照片 'Straße' 1.jpg", 900, 450},
};

// Where apply-to-all puts a box designed at (x, y, w, h) on a 1000 x 500 frame, anchored at its
// top-left, on a photo of W x H: grown by the larger ratio, aspect kept.
QRect CarriedBox(QRect box, int W, int H) {
  // Frame pixels per photo pixel, so the smaller value means the larger growth. For 400 x 800, sx
  // is 2.5 and sy is 0.625: the box (100, 50, 200, 100) gets height 100 / 0.625 = 160, width 160 *
  // 200 / 100 = 320 and lands at (40, 80).
  const double sx = 1000.0 / W, sy = 500.0 / H;
  int w, h;
  if (sy <= sx) {
    h = static_cast<int>(box.height() / sy);
    // The second side is derived from the already truncated first one, multiplying before
    // dividing, so integer rounding costs less than a pixel here.
    w = h * box.width() / box.height();
  } else {
    w = static_cast<int>(box.width() / sx);
    h = w * box.height() / box.width();
  }
  // The position follows each axis by its own ratio, while the size uses a single one; that is why
  // the two are computed apart.
  return QRect(static_cast<int>(W * (box.x() / 1000.0)), static_cast<int>(H * (box.y() / 500.0)), w, h);
}

class CliPhotoTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE needs a function that returns void, and a failure leaves only this helper, not the
  // test that called it.
  void MakePhotos(const std::function<QImage(const Photo&)>& make) {
    fs::create_directories(folder);
    for (const auto& p : kPhotos) ASSERT_TRUE(wmtest::WriteImage(make(p), (folder / p.name).string(), 95)) << p.name;
  }
  // Keeps the order of kPhotos, which the tests rely on when they match result lines to photos by
  // index.
  std::vector<std::string> PhotoArgs() const {
    std::vector<std::string> args;
    for (const auto& p : kPhotos) args.push_back((folder / p.name).string());
    return args;
  }
  // Runs kelvora-cli with the given arguments followed by every photo.
  testsupport::CommandResult Cli(std::vector<std::string> args, bool withPhotos = true) {
    // The arguments are a copy, so the caller's list stays as it was. The tool's path goes first
    // as the program to start, and the photos go after the options.
    args.insert(args.begin(), testsupport::CliPath());
    if (withPhotos)
      for (auto& p : PhotoArgs()) args.push_back(p);
    return testsupport::Run(args, 120);
  }

  wmtest::ScopedApp app;
  testsupport::ScratchDir dir{"cli-photo"};
  // Uses dir in its initializer, so it must stay declared after it. The spaces and the non-ASCII
  // dash in the name put each path through the same handling as an awkward folder name.
  fs::path folder = dir.path() / "Reise 2026 – Fotos";
};

}  // namespace

// The expected positions come from CarriedBox, a separate calculation, and the result is compared
// with a freshly generated gradient instead of the tool's own preview.
TEST_F(CliPhotoTest, PhotoAddPutsTheDesignOnEveryPhotoAsApplyToAllDoes) {
  MakePhotos([](const Photo& p) { return wmtest::Gradient(p.width, p.height); });
  fs::create_directories(dir.path() / "design" / "assets");
  // Twice as wide as high: the design gives only a width of 200, so the height must follow as 200
  // * 25 / 50 = 100, the box expected below.
  QImage logo(50, 25, QImage::Format_ARGB32);
  logo.fill(QColor(20, 200, 60));
  // The design names the picture as assets/logo.png, which has to be resolved from the folder of
  // the design file and not from the photos' folder.
  ASSERT_TRUE(wmtest::WriteImage(logo, (dir.path() / "design" / "assets" / "logo.png").string()));
  const fs::path design = dir.path() / "design" / "d.json";
  // A green picture top-left and a white text at the bottom right, on a 1000 x 500 frame.
  WriteText(design, R"({"reference": {"width": 1000, "height": 500}, "watermarks": [
      {"type": "picture", "path": "assets/logo.png", "x": 100, "y": 50, "width": 200},
      {"type": "text", "text": "Kelvora 水印", "font": {"height": -40, "weight": 700, "color": "#FFFFFF"},
       "x": 620, "y": 380, "width": 360, "height": 100, "opacity": 100}]})");

  const auto r = Cli({"photo-add", "--design", design.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  // An ASSERT, because the loop below indexes lines by photo.
  ASSERT_EQ(lines.size(), kPhotos.size()) << r.out;
  for (size_t i = 0; i < kPhotos.size(); ++i) {
    const Photo& p = kPhotos[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(lines[i].status, "OK");
    EXPECT_EQ(lines[i].source, (folder / p.name).string());
    const fs::path out = fs::u8path(lines[i].third);
    EXPECT_EQ(out.parent_path(), folder / "Kelvora");
    EXPECT_EQ(out.extension(), fs::path(p.name).extension());
    const QImage result = wmtest::ReadImage(out.string());
    ASSERT_EQ(result.size(), QSize(p.width, p.height));
    // The unmarked picture is generated again, so for the JPEG photos the tolerances below have to
    // cover the loss of encoding.
    const QImage source = wmtest::Gradient(p.width, p.height);

    const QRect picture = CarriedBox(QRect(100, 50, 200, 100), p.width, p.height);
    EXPECT_LE(wmtest::ColourDistance(result.pixel(picture.center()), qRgb(20, 200, 60)), 12);
    // A point just inside the corner catches a picture that is shifted or too small, which its
    // centre alone would miss.
    EXPECT_LE(wmtest::ColourDistance(result.pixel(picture.left() + 3, picture.top() + 3), qRgb(20, 200, 60)), 12);
    // The text is anchored to the bottom right edges: ink (near white) in the lower half only.
    int inkLow = 0, inkHigh = 0;
    // Ink is a pixel with a grey value above 235. The green picture is about 116 by qGray, so it
    // is not counted, and the conditional picks which counter to raise.
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        if (qGray(result.pixel(x, y)) > 235) ++(y >= p.height / 2 ? inkLow : inkHigh);
    EXPECT_GT(inkLow, 20);
    EXPECT_EQ(inkHigh, 0);
    // Away from both watermarks the photo is untouched (up to JPEG re-encoding).
    for (QPoint probe : {QPoint(p.width - 5, 5), QPoint(5, p.height - 5), QPoint(p.width / 2, p.height / 2 - 10)})
      if (!picture.adjusted(-4, -4, 4, 4).contains(probe))
        EXPECT_LE(wmtest::ColourDistance(result.pixel(probe), source.pixel(probe)), 6) << probe.x() << "," << probe.y();
  }
}

// The design gives neither width nor height, so the box has to be measured from the text; a box of
// the wrong size would wrap or cut the lines.
TEST_F(CliPhotoTest, ATextWithoutABoxFitsItsTextOnOneLine) {
  fs::create_directories(folder);
  // The design has no reference, so this one photo is its own frame, the scale is 1 and the font
  // height of 36 can be read as pixels.
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(512, 480), (folder / "p.png").string()));
  const fs::path design = dir.path() / "fit.json";
  struct Case {
    const char* text;
    int lines;
  } cases[] = {{"© 样例工作室 2026", 1}, {"第一行\n第二行", 2}};
  for (const auto& c : cases) {
    WriteText(design, std::string(R"({"watermarks": [{"type": "text", "text": ")") + c.text +
                          R"(", "font": {"height": -36, "color": "#FFFFFF"}, "placement": "grid", "cell": 8}]})");
    const fs::path out = dir.path() / ("fit-" + std::to_string(c.lines));
    const auto r = Cli({"photo-add", "--design", design.string(), "--output-dir", out.string(), (folder / "p.png").string()},
                       false);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const QImage result = wmtest::ReadImage(fs::u8path(Lines(r.out).at(0).third).string());
    // The ink's rows: one band of about one line height per line.
    int top = result.height(), bottom = -1, left = result.width();
    for (int y = 0; y < result.height(); ++y)
      for (int x = 0; x < result.width(); ++x)
        if (qGray(result.pixel(x, y)) > 235) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
          left = std::min(left, x);
        }
    ASSERT_GE(bottom, 0) << c.text;
    EXPECT_LE(bottom - top + 1, c.lines * 52) << c.text;  // a 36-pixel line is under 52 rows high
    EXPECT_GE(bottom - top + 1, (c.lines - 1) * 36 + 20) << c.text;
    // 512 / 3 is 170 and 480 / 2 is 240, so all the ink must lie right of and below that point.
    EXPECT_GT(left, 512 / 3) << c.text;  // still in the bottom-right corner
    EXPECT_GT(top, 480 / 2) << c.text;
  }
}

TEST_F(CliPhotoTest, PhotoRemoveCleansTheMarkedBlockOnEveryPhoto) {
  // A red block on each smooth photo, where the first photo's rectangle lands when carried over.
  const QRect firstRect(400, 200, 100, 50);
  // Scales the two corners separately, so unlike CarriedBox it does not keep the aspect. On 400 x
  // 800 the ratios are 2.5 and 0.625, and the corners (400, 200) and (499, 249) become (160, 320)
  // and (199, 398).
  auto carried = [&](const Photo& p) {
    const double c = 1000.0 / p.width, d = 500.0 / p.height;
    return QRect(QPoint(static_cast<int>(firstRect.left() / c), static_cast<int>(firstRect.top() / d)),
                 QPoint(static_cast<int>(firstRect.right() / c), static_cast<int>(firstRect.bottom() / d)));
  };
  MakePhotos([&](const Photo& p) {
    QImage img = wmtest::Gradient(p.width, p.height);
    // Painted 3 pixels inside the area to be removed, so a pixel of rounding in the carried
    // rectangle leaves no red outside it.
    const QRect block = carried(p).adjusted(3, 3, -3, -3);
    // right() and bottom() of a QRect are the last pixels inside it, hence <= in both loops.
    for (int y = block.top(); y <= block.bottom(); ++y)
      for (int x = block.left(); x <= block.right(); ++x) img.setPixel(x, y, qRgb(230, 20, 20));
    return img;
  });
  std::map<std::string, std::string> before;
  // Whole files are kept, not pixels, so even a rewrite with the same picture would show in the
  // comparison after the run.
  for (const auto& p : kPhotos) before[p.name] = ReadAll(folder / p.name);

  const auto r = Cli({"photo-remove", "--rect", "400,200,100,50", "--output-dir", (dir.path() / "clean").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), kPhotos.size());
  for (size_t i = 0; i < kPhotos.size(); ++i) {
    const Photo& p = kPhotos[i];
    SCOPED_TRACE(p.name);
    ASSERT_EQ(lines[i].status, "OK");
    const fs::path out = fs::u8path(lines[i].third);
    EXPECT_EQ(out.parent_path(), dir.path() / "clean");
    const QImage result = wmtest::ReadImage(out.string());
    ASSERT_EQ(result.size(), QSize(p.width, p.height));
    const QRect area = carried(p);
    // The block is gone: the area is close to the smooth photo it was painted on.
    EXPECT_LT(wmtest::MeanDifference(result, wmtest::Gradient(p.width, p.height), area), 6.0);
    // The block was painted with red 230, so a centre that is still above 200 means it was left in
    // place.
    EXPECT_LT(qRed(result.pixel(area.center())), 200);
    EXPECT_EQ(ReadAll(folder / p.name), before[p.name]);  // sources untouched
  }
  EXPECT_FALSE(fs::exists(folder / "Kelvora"));  // --output-dir replaces the source-folder rule
}

// Good and bad inputs are mixed in one run, so a failure must not stop the photos after it or
// shift their result lines.
TEST_F(CliPhotoTest, RobustBadPhotosGetAClearLineEachAndNothingIsOverwritten) {
  fs::create_directories(folder);
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(120, 80), (folder / "good.png").string()));
  const QByteArray png = wmtest::EncodeImage(wmtest::Gradient(100, 60), "png");
  // The content is PNG although the name says JPEG; the row expects success, so reading must go by
  // the content.
  ASSERT_TRUE(wmtest::WriteBytes((folder / "png named jpg.jpg").string(), png));
  const QByteArray jpeg = wmtest::EncodeImage(wmtest::Gradient(300, 200), "jpg");
  // Thirty bytes keep the start of a JPEG but no picture data, so the file can be recognised and
  // still not be decoded.
  ASSERT_TRUE(wmtest::WriteBytes((folder / "truncated.jpg").string(), jpeg.left(30)));
  ASSERT_TRUE(wmtest::WriteBytes((folder / "empty.png").string(), QByteArray()));
  WriteText(folder / "notes.txt", "not a photo");
  fs::create_directories(folder / "a folder.jpg");
  const fs::path design = dir.path() / "d.json";
  WriteText(design, R"({"watermarks": [{"type": "text", "text": "x", "x": 1, "y": 1, "width": 40, "height": 20}]})");

  // The flag tells whether the photo is expected to be done. good.png succeeds the first time and
  // fails when it is repeated within the same run.
  const std::vector<std::pair<std::string, bool>> inputs = {
      {"good.png", true},       {"missing.jpg", false},    {"png named jpg.jpg", true}, {"truncated.jpg", false},
      {"empty.png", false},     {"notes.txt", false},      {"a folder.jpg", false},     {"good.png", false},  // twice
  };
  // Both commands write to the same default folder, so the second run meets the outputs of the
  // first and has to pick other names.
  for (const char* command : {"photo-add", "photo-remove"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command};
    if (std::string(command) == "photo-add")
      args.insert(args.end(), {"--design", design.string()});
    else
      args.insert(args.end(), {"--rect", "2,2,10,10"});
    for (const auto& [name, ok] : inputs) args.push_back((folder / name).string());
    const auto r = Cli(args, false);
    // One failed photo is enough for exit code 1, even though the good ones are written.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), inputs.size()) << r.out;
    for (size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(lines[i].status, inputs[i].second ? "OK" : "FAILED") << inputs[i].first;
      EXPECT_EQ(lines[i].source, (folder / inputs[i].first).string());
      // The third field is filled either way: the output's path after OK, the reason after FAILED.
      EXPECT_FALSE(lines[i].third.empty());
      if (inputs[i].second) EXPECT_FALSE(wmtest::ReadImage(lines[i].third).isNull());
    }
  }
  // Two runs, two outputs per good photo, none replacing another or a source.
  int outputs = 0;
  for (const auto& entry : fs::directory_iterator(folder / "Kelvora")) {
    // Each entry must decode, so a temporary or half-written file left by a failed photo would be
    // noticed as well.
    EXPECT_FALSE(wmtest::ReadImage(entry.path().string()).isNull());
    ++outputs;
  }
  // Two good inputs times two commands. A repeated good.png that was processed after all would
  // raise the count.
  EXPECT_EQ(outputs, 4);
  EXPECT_EQ(ReadAll(folder / "truncated.jpg").size(), 30u);
}

// Each row spoils one thing in a design, and the message must name that field by its path, such as
// watermarks[0].font.color.
TEST_F(CliPhotoTest, InvalidDesignIsRefusedNamingTheFieldAndWritesNothing) {
  // The photos are a tenth of the usual size, 100 x 50 for the first, because they should never be
  // processed; they are valid so that the design alone can cause the refusal.
  MakePhotos([](const Photo& p) { return wmtest::Gradient(p.width / 10, p.height / 10); });
  QImage logo(8, 8, QImage::Format_ARGB32);
  logo.fill(Qt::red);
  // The picture exists next to the design, so the sizePercent row cannot fail on its path instead.
  ASSERT_TRUE(wmtest::WriteImage(logo, (dir.path() / "logo.png").string()));
  // A watermark that is valid by itself, for the rows whose fault lies in the reference or in
  // another entry.
  const std::string text = R"({"type": "text", "text": "t"})";
  struct Case {
    std::string json;
    std::string field;
  };
  // Unknown keys are refused instead of ignored, so a misspelt opacity is reported. A reference
  // side of 15 is refused while a later test uses 16, which puts the boundary between them.
  // Indexes count from 0 over all entries: the missing picture after a valid text is
  // watermarks[1].
  const std::vector<Case> cases = {
      {"{not json", "design"},
      {"[]", "design"},
      {R"({"reference": {"width": 100}})", "reference.height"},
      {R"({"watermarks": []})", "watermarks"},
      {R"({"watermarks": [)" + text + R"(], "extra": 1})", "extra"},
      {R"({"reference": {"width": 0, "height": 9}, "watermarks": [)" + text + "]}", "reference.width"},
      {R"({"reference": {"width": 1, "height": 1}, "watermarks": [)" + text + "]}", "reference.width"},
      {R"({"reference": {"width": 15, "height": 900}, "watermarks": [)" + text + "]}", "reference.width"},
      {R"({"reference": {"width": 1600, "height": 15}, "watermarks": [)" + text + "]}", "reference.height"},
      {R"({"watermarks": [{"type": "stamp"}]})", "watermarks[0].type"},
      {R"({"watermarks": [{"type": "text"}]})", "watermarks[0].text"},
      {R"({"watermarks": [{"type": "text", "text": "t", "opacity": 150}]})", "watermarks[0].opacity"},
      {R"({"watermarks": [{"type": "text", "text": "t", "opactiy": 50}]})", "watermarks[0].opactiy"},
      {R"({"watermarks": [{"type": "text", "text": "t", "x": 1.5}]})", "watermarks[0].x"},
      {R"({"watermarks": [{"type": "text", "text": "t", "font": {"color": "white"}}]})", "watermarks[0].font.color"},
      {R"({"watermarks": [{"type": "text", "text": "t", "placement": "grid"}]})", "watermarks[0].cell"},
      {R"({"watermarks": [{"type": "text", "text": "t", "placement": "grid", "cell": 9}]})", "watermarks[0].cell"},
      {R"({"watermarks": [)" + text + R"(, {"type": "picture", "path": "nowhere.png"}]})", "watermarks[1].path"},
      {R"({"watermarks": [{"type": "picture", "path": "logo.png", "sizePercent": 5}]})", "watermarks[0].sizePercent"},
  };
  const fs::path design = dir.path() / "design.json";
  for (const auto& c : cases) {
    WriteText(design, c.json);
    const auto r = Cli({"photo-add", "--design", design.string()});
    EXPECT_EQ(r.exitCode, 2) << c.json;
    // The colon is part of the search, so the field has to be named as the subject of the message
    // and not as the start of a longer path.
    EXPECT_NE(r.err.find(c.field + ":"), std::string::npos) << c.json << "\n" << r.err;
    EXPECT_TRUE(r.out.empty());
    // Nothing clears this folder between rows, so checking it each time pins a stray output to the
    // first design that caused it.
    EXPECT_FALSE(fs::exists(folder / "Kelvora")) << c.json;
  }
  const auto missing = Cli({"photo-add", "--design", (dir.path() / "none.json").string()});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_FALSE(fs::exists(folder / "Kelvora"));
}

TEST_F(CliPhotoTest, UsageErrorsExitWithTwo) {
  MakePhotos([](const Photo& p) { return wmtest::Gradient(p.width / 10, p.height / 10); });
  // Cli appends the photos to each row. The word after a bare --design is therefore the path of
  // the first photo, which is no design.
  const std::vector<std::vector<std::string>> cases = {
      {"photo-add"},
      {"photo-add", "--design"},
      {"photo-add", "--bogus", "x"},
      {"photo-remove"},                         // nothing to remove
      {"photo-remove", "--rect", "1,2,3"},      // three numbers
      {"photo-remove", "--rect", "1,2,0,4"},    // zero width
      {"photo-remove", "--rect", "a,b,c,d"},
      {"photo-remove", "--stroke", "0:1,1;5,5"},  // zero pen width
      {"photo-remove", "--stroke", "3:"},
      {"photo-remove", "--stroke", "3:1,1;x"},
  };
  for (const auto& c : cases) {
    const auto r = Cli(c);
    EXPECT_EQ(r.exitCode, 2) << c.back();
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_FALSE(fs::exists(folder / "Kelvora"));
  // Strokes alone are enough work.
  const auto stroke = Cli({"photo-remove", "--stroke", "4:1,1;20,20;30,5", "--output-dir", (dir.path() / "s").string()});
  // Exit code 0 with all of kPhotos behind it: a single stroke drawn for the first photo has to be
  // usable on each of the others.
  EXPECT_EQ(stroke.exitCode, 0) << stroke.err;
}

// Covers what a path given as a design can be besides a small regular file: endless devices, a
// pipe and a file one byte over the limit.
TEST_F(CliPhotoTest, DesignThatIsNoPlainFileOrTooLargeIsRefused) {
  fs::create_directories(folder);
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), (folder / "a.png").string()));
  const std::string valid = R"({"watermarks": [{"type": "text", "text": "x", "x": 1, "y": 1, "width": 40, "height": 20}]})";
  // 4 MiB, or 4194304 bytes; a file of exactly this size must still be accepted.
  constexpr size_t kLimit = 4 * 1024 * 1024;
  const fs::path fifo = dir.path() / "design.fifo";
  // No process writes to this pipe, so opening it in the ordinary blocking way would wait forever.
  // The kind of file has to be checked first, or the run ends in the timeout.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path over = dir.path() / "over.json";
  // Spaces after the closing brace are valid JSON, so the two padded files differ in size alone
  // and not in whether they parse.
  WriteText(over, valid + std::string(kLimit + 1 - valid.size(), ' '));
  const fs::path atLimit = dir.path() / "at-limit.json";
  WriteText(atLimit, valid + std::string(kLimit - valid.size(), ' '));
  ASSERT_EQ(fs::file_size(over), kLimit + 1);

  struct Case {
    std::string design;
    int exitCode;
  };
  // The accepted design must stay last. The rows of a command share an output folder, and the
  // refused ones check that it does not exist.
  const std::vector<Case> cases = {
      {"/dev/zero", 2}, {"/dev/urandom", 2}, {fifo.string(), 2}, {over.string(), 2}, {atLimit.string(), 0}};
  for (const char* command : {"photo-add", "video-add"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.design);
      if (c.exitCode == 0 && std::string(command) == "video-add") continue;  // no video here to add to
      // Bounded memory: an endless read would end in an allocation failure, not in swapping.
      const auto r = testsupport::Run({"bash", "-c", "ulimit -v 4194304; exec \"$@\"", "-", testsupport::CliPath(),
                                       command, "--design", c.design, "--output-dir", (dir.path() / command).string(),
                                       (folder / "a.png").string()},
                                      60);
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
      if (c.exitCode == 2) {
        // The message has to name the command and the field, so an error of another kind that also
        // exits with 2 does not pass.
        EXPECT_NE(r.err.find("kelvora-cli " + std::string(command) + ": design: "), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(dir.path() / command)) << "nothing is written";
      } else {
        EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
        EXPECT_EQ(Lines(r.out)[0].status, "OK") << r.out;
      }
    }
  }
}

// A design at normal scale supplies the expected picture and the memory baseline. The oversized
// designs come to the same box on the photo and must match both.
TEST_F(CliPhotoTest, HugeDesignScaleCostsWhatThePhotoCostsAndDrawsTheVisiblePart) {
  // Against a 4 x 4 frame (or the smallest reference) a text box grows to some 51200 x 10240
  // pixels on a 256 x 256 photo, its characters to 64 pixels; only its top-left corner lands on
  // the photo, and that corner must look as the same text designed at the photo's own scale.
  fs::create_directories(folder);
  const fs::path tiny = folder / "tiny.png", square = folder / "square.png";
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(4, 4), tiny.string()));
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(256, 256), square.string()));
  // Font heights are in pixels of the reference frame.
  auto text = [](int height) {
    // A fragment of JSON members without braces, to be joined with the geometry. In the raw string
    // \n stays two characters, so the design holds the JSON escape for a line break.
    return R"("type": "text", "text": "水印\nKV", "font": {"height": -)" + std::to_string(height) +
           R"(, "weight": 700, "color": "#FFFFFF"})";
  };
  const fs::path saneDesign = dir.path() / "sane.json";
  // The frame equals the photo, so the scale is 1 and the box is already at its final 51200 x
  // 10240 with characters of 64 pixels.
  WriteText(saneDesign, R"({"reference": {"width": 256, "height": 256}, "watermarks": [{)" + text(64) +
                            R"(, "x": 0, "y": 0, "width": 51200, "height": 10240}]})");
  // Starts the tool through /usr/bin/time, which adds the peak memory to stderr once the tool has
  // ended; Cli cannot put a program in front.
  auto addOne = [&](const fs::path& design, const std::vector<fs::path>& photos, const std::string& out) {
    std::vector<std::string> args = {"/usr/bin/time", "-f", "peak-kib=%M", testsupport::CliPath(), "photo-add",
                                     "--design", design.string(), "--output-dir", (dir.path() / out).string()};
    for (const auto& p : photos) args.push_back(p.string());
    return testsupport::Run(args, 120);
  };
  auto peakKib = [](const std::string& err) {
    // Takes the last match because the measurement is printed after the tool's own messages; 9 is
    // the length of "peak-kib=". Without a match the result is -1, which the checks for more than
    // 0 catch.
    const size_t at = err.rfind("peak-kib=");
    return at == std::string::npos ? -1L : std::atol(err.c_str() + at + 9);
  };
  const auto sane = addOne(saneDesign, {square}, "sane");
  ASSERT_EQ(sane.exitCode, 0) << sane.err;
  const QImage expected = wmtest::ReadImage(Lines(sane.out)[0].third);
  ASSERT_EQ(expected.size(), QSize(256, 256));
  // Without this check two pictures that both lack the text would agree, and the comparison below
  // would prove nothing.
  ASSERT_GT(wmtest::MeanDifference(expected, wmtest::Gradient(256, 256), QRect(0, 0, 80, 90)), 5.0);  // text drawn
  const long saneKib = peakKib(sane.err);
  ASSERT_GT(saneKib, 0) << sane.err;

  struct Case {
    std::string name, reference;
    int fontHeight;
    std::string geometry;
  };
  // The numbers are chosen to meet the normal design. With no reference the 4 x 4 photo is the
  // frame, so 256 / 4 = 64 turns 800 x 160 and font height 1 into 51200 x 10240 and 64. With 16 x
  // 16 the factor is 16, and 3200 x 640 and height 4 give the same.
  const std::vector<Case> cases = {
      {"4x4 first photo", "", 1, R"("x": 0, "y": 0, "width": 800, "height": 160)"},
      {"16x16 reference", R"("reference": {"width": 16, "height": 16}, )", 4,
       R"("x": 0, "y": 0, "width": 3200, "height": 640)"},
      {"tiled", R"("reference": {"width": 16, "height": 16}, )", 4,
       R"("width": 3200, "height": 640, "placement": "tiled")"},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.name);
    const fs::path design = dir.path() / ("huge" + std::to_string(k) + ".json");
    WriteText(design, "{" + c.reference + R"("watermarks": [{)" + text(c.fontHeight) + ", " + c.geometry + "}]}");
    const auto r = addOne(design, {tiny, square}, "huge" + std::to_string(k));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    ASSERT_EQ(lines[1].status, "OK");
    const QImage result = wmtest::ReadImage(lines[1].third);
    ASSERT_EQ(result.size(), QSize(256, 256));
    // The largest difference over all pixels, not a mean, so a single misplaced glyph edge is
    // enough to fail.
    int worst = 0;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) worst = std::max(worst, wmtest::ColourDistance(result.pixel(x, y), expected.pixel(x, y)));
    EXPECT_LE(worst, 2);
    // Measured by the system, not by the tool: within 64 MiB of the sane design's peak.
    const long kib = peakKib(r.err);
    EXPECT_GT(kib, 0) << r.err;
    // The full box at 4 bytes a pixel would take 51200 * 10240 * 4 bytes, about 2000 MiB, so an
    // allowance of 64 MiB leaves no room for drawing it whole.
    EXPECT_LT(kib, saneKib + 64 * 1024) << "peak " << kib << " KiB, sane design " << saneKib << " KiB";
  }
}

// The first photo is 320 x 240 and the rectangles are given in its pixels; one that covers none of
// them is refused before anything is written.
TEST_F(CliPhotoTest, RectanglesThatRemoveNothingAreRefused) {
  fs::create_directories(folder);
  const fs::path first = folder / "first.png", second = folder / "second.png";
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(320, 240), first.string()));
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(160, 120), second.string()));
  struct Case {
    std::string rect;
    int exitCode;
  };
  // Column 320 and row 240 are the first ones outside. The values of 2147483647 would overflow a
  // 32-bit sum of position and size. The two accepted rectangles each cover 5 x 5 pixels, at the
  // first and at the last corner.
  const std::vector<Case> cases = {
      {"1000,1000,10,10", 2},  {"320,0,10,10", 2},    {"0,240,10,10", 2},     {"-10,-10,10,10", 2},
      {"0,0,0,0", 2},          {"5,5,1,2147483647", 2}, {"5,5,-1,3", 2},       {"2147483647,0,5,5", 2},
      {"1,2,3", 2},            {"-5,-5,10,10", 0},    {"315,235,10,10", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rect);
    // A folder for each rectangle, so the check that it does not exist cannot be upset by an
    // accepted one.
    const fs::path out = dir.path() / ("out " + c.rect);
    const auto r = Cli({"photo-remove", "--rect", c.rect, "--output-dir", out.string(), first.string(), second.string()},
                       false);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 2) {
      // The text is quoted as it was typed, so the user can find the argument among several.
      EXPECT_NE(r.err.find("--rect '" + c.rect + "'"), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    // A rectangle that meets the photo only at a corner is work: both photos are done, the rest
    // of the photo untouched.
    const auto lines = Lines(r.out);
    // The rectangle at 315,235 lies outside the second photo, 160 x 120, as it stands; that photo
    // succeeds because the rectangle is carried over to its size.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    for (const auto& l : lines) EXPECT_EQ(l.status, "OK") << l.third;
    const QImage result = wmtest::ReadImage(lines[0].third);
    ASSERT_EQ(result.size(), QSize(320, 240));
    // Picks a region far from the corner that was worked on: a leading minus means the top-left
    // corner, otherwise it is the bottom-right one.
    const QRect away = c.rect[0] == '-' ? QRect(100, 100, 50, 50) : QRect(10, 10, 50, 50);
    // Exactly 0 can be asked for because the photo is a PNG, which loses nothing when it is
    // written again.
    EXPECT_EQ(wmtest::MeanDifference(result, wmtest::Gradient(320, 240), away), 0.0);
  }
}

// Tabs separate the fields and line breaks the results, so a raw one inside a name would split a
// line in the wrong place.
TEST_F(CliPhotoTest, TabsLineBreaksAndBackslashesInNamesAreEscapedInTheLines) {
  fs::create_directories(folder);
  // The expected escaping, written independently of the tool. The backslash is doubled too;
  // without that, a name holding a real backslash and t would look the same as one holding a tab.
  auto escape = [](const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\t' ? "\\t" : c == '\n' ? "\\n" : c == '\\' ? "\\\\" : std::string(1, c);
    return out;
  };
  // Reads escapes in pairs from the left, so a doubled backslash followed by t gives a backslash
  // and t, where a plain search for \t would find a tab. A single backslash at the very end is
  // kept as it is.
  auto unescape = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] != '\\' || i + 1 == s.size()) {
        out += s[i];
        continue;
      }
      const char n = s[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
    }
    return out;
  };
  struct Case {
    std::string name;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"tab\there.png", true}, {"line\nbreak.png", true}, {"back\\slash\\t.png", true}, {"plain.png", true},
      {"gone\tand\nmissing.png", false},
  };
  // The output folder has a tab in its name as well, so the third field needs escaping even for
  // plain.png.
  std::vector<std::string> args = {"photo-remove", "--rect", "2,2,10,10", "--output-dir", (dir.path() / "o\tut").string()};
  for (const auto& c : cases) {
    // The missing photo is only named, not made, so the escaping is also checked on a FAILED line.
    if (c.exists) ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(64, 48), (folder / c.name).string())) << c.name;
    args.push_back((folder / c.name).string());
  }
  const auto r = Cli(args, false);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), cases.size()) << r.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(escape(cases[i].name));
    EXPECT_EQ(lines[i].status, cases[i].exists ? "OK" : "FAILED");
    EXPECT_EQ(lines[i].source, escape((folder / cases[i].name).string()));
    EXPECT_EQ(lines[i].third.find('\t'), std::string::npos);
    // The path has to be turned back before opening it, which shows that the escaped form leads to
    // the file that was written.
    if (cases[i].exists) EXPECT_EQ(wmtest::ReadImage(unescape(lines[i].third)).size(), QSize(64, 48)) << lines[i].third;
  }
}

// --json: one JSON object per photo in the order given, a success naming the output it wrote and a
// failure its reason; the output is a real photo of the source's size.
TEST(CliPhotoJson, EachPhotoGetsOneJsonObject) {
  testsupport::ScratchDir dir("cli-json");
  ASSERT_TRUE(wmtest::WriteImage(wmtest::Gradient(120, 90), dir.file("good photo.png")));
  const std::string missing = dir.file("missing.png");
  // The good photo comes first and the missing one second, so one run shows both shapes of result
  // and exits with 1.
  const auto r = testsupport::Run({testsupport::CliPath(), "photo-remove", "--json", "--rect", "10,10,30,20",
                                   "--output-dir", dir.file("out"), dir.file("good photo.png"), missing});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::istringstream lines(r.out);
  std::vector<QJsonObject> results;
  // Each line is parsed by itself, so an object spread over several lines or wrapped in an array
  // with the other would fail.
  for (std::string line; std::getline(lines, line);) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
    results.push_back(doc.object());
  }
  ASSERT_EQ(results.size(), 2u) << r.out;
  EXPECT_EQ(results[0].value("file").toString().toStdString(), dir.file("good photo.png"));
  EXPECT_TRUE(results[0].value("ok").toBool());
  const QImage written = wmtest::ReadImage(results[0].value("output").toString().toStdString());
  EXPECT_EQ(written.size(), QSize(120, 90));
  EXPECT_EQ(results[1].value("file").toString().toStdString(), missing);
  EXPECT_FALSE(results[1].value("ok").toBool());
  // A failure must give a reason and no output key, so a reader can tell the two kinds apart
  // without trusting a path that was never written.
  EXPECT_FALSE(results[1].value("error").toString().isEmpty());
  EXPECT_FALSE(results[1].contains("output"));
}
