// kelvora-cli photo-remove --deblend and kelvora-cli detect, driven as a user runs them: photos
// with a semi-transparent mark laid over them by the test, outputs decoded and compared with the
// photos before the mark; detect's JSON parsed and its rectangles checked against the mark.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sstream>
#include <string>
#include <vector>

#include "deblend_fixtures.h"
#include "test_support.h"
#include "wm_test_support.h"

using namespace deblendtest;

namespace {

// Splits a result line at its tabs. An empty field after a last tab is not returned, so the size
// checks count fields up to the last one with text.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

// A final line break adds no empty entry, so the size can be compared directly with the number of
// inputs.
std::vector<std::string> OutputLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Holds the marked photos with what is needed to judge the results. MakePhotos fills clean,
// coverage and paths in step, so one index means the same photo in all three. GoogleTest builds a
// new fixture for each test, so the lists start empty.
class CliDeblendTest : public ::testing::Test {
 protected:
  // Takes the arguments by value and puts the program and command in front, leaving the caller's
  // list unchanged.
  testsupport::CommandResult Cli(const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), {testsupport::CliPath(), command});
    return testsupport::Run(args, 300);
  }

  // count marked photos (white text at 40 %, moved by up to two pixels each), as PNG.
  void MakePhotos(int count, const std::string& ext = "png") {
    // The fixed seed gives the same shifts on every run. The upper bound of uniform is exclusive,
    // so (-2, 3) yields -2 to 2.
    cv::RNG rng(11);
    for (int k = 0; k < count; ++k) {
      const cv::Point drift(rng.uniform(-2, 3), rng.uniform(-2, 3));
      clean.push_back(PhotoLike(kSize.width, kSize.height, 300 + k));
      coverage.push_back(TextCoverage(kSize, kText + drift));
      paths.push_back(dir.file("photo" + std::to_string(k) + "." + ext));
      // ASSERT_TRUE needs a function returning void and leaves only MakePhotos on failure; the
      // calling test carries on.
      ASSERT_TRUE(wmtest::WriteImage(ToImage(Blend(clean.back(), coverage.back(), {255, 255, 255}, 0.4f)), paths.back(), 92));
    }
  }

  const cv::Size kSize{260, 180};
  // Shifted by up to two pixels, this box spans x 48 to 232 and y 118 to 162, which the rectangle
  // 40,110,200,60 used below still encloses.
  const cv::Rect kText{50, 120, 180, 40};
  wmtest::ScopedApp app;
  testsupport::ScratchDir dir{"cli-deblend"};
  std::vector<cv::Mat> clean, coverage;
  std::vector<std::string> paths;
};

}  // namespace

TEST_F(CliDeblendTest, BatchIsUnblendedAPhotoWithoutTheMarkIsCopiedAndADamagedOneFailsAlone) {
  MakePhotos(5);
  const std::string plain = dir.file("plain.png");
  ASSERT_TRUE(wmtest::WriteImage(ToImage(PhotoLike(kSize.width, kSize.height, 777)), plain));
  const QByteArray png = wmtest::EncodeImage(ToImage(PhotoLike(kSize.width, kSize.height, 778)), "png");
  const std::string damaged = dir.file("damaged.png");
  // Only the first third of the PNG is written, so the file begins like a valid picture but its
  // data breaks off.
  ASSERT_TRUE(wmtest::WriteBytes(damaged, png.left(png.size() / 3)));
  std::vector<std::string> args = {"--deblend", "--rect", "40,110,200,60", "--output-dir", dir.file("out")};
  std::vector<std::string> inputs = paths;
  // The second insertion counts positions after the first, giving photo0, plain, photo1, damaged,
  // photo2, photo3, photo4. The odd ones sit inside the batch, so photos after them are checked
  // too.
  inputs.insert(inputs.begin() + 1, plain);
  inputs.insert(inputs.begin() + 3, damaged);
  args.insert(args.end(), inputs.begin(), inputs.end());

  const auto r = Cli("photo-remove", args);
  // One failed input makes the whole run exit with 1, although the others are still written.
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  const auto lines = OutputLines(r.out);
  ASSERT_EQ(lines.size(), inputs.size()) << r.out << r.err;
  // Index into clean and coverage. It advances only for marked photos, because plain and damaged
  // shift the positions: inputs[4] is photo2.
  size_t marked = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const auto f = Fields(lines[i]);
    ASSERT_GE(f.size(), 3u);
    EXPECT_EQ(f[1], inputs[i]);
    if (inputs[i] == damaged) {
      EXPECT_EQ(f[0], "FAILED");
      continue;
    }
    ASSERT_EQ(f[0], "OK");
    if (inputs[i] == plain) {
      // Written unchanged, byte for byte, and said so.
      ASSERT_EQ(f.size(), 4u);
      // The fourth field says in Chinese that the watermark was not found and the photo was saved
      // unchanged.
      EXPECT_EQ(f[3], "未发现该水印，已原样保存");
      EXPECT_EQ(wmtest::ReadBytes(f[2]), wmtest::ReadBytes(plain));
      continue;
    }
    EXPECT_EQ(f.size(), 3u);
    const cv::Mat out = FromImage(wmtest::ReadImage(f[2]));
    const cv::Mat footprint = Footprint(coverage[marked]);
    // Measured only where the mark lay, since the untouched pixels would hide a poor result. For
    // 8-bit values 34 dB is a root mean square error of about 5 levels.
    EXPECT_GT(PsnrOver(out, clean[marked], footprint), 34.0);
    // Far from the rectangle nothing changed.
    const cv::Mat input = FromImage(wmtest::ReadImage(inputs[i]));
    cv::Mat diff;
    cv::absdiff(out, input, diff);
    // Blanks the given rectangle plus ten pixels on each side, from 30,100 to 250,180. The view
    // shares its data with diff, so this changes diff itself. reshape(1) then gives countNonZero
    // the single channel it requires.
    diff(cv::Rect(30, 100, 220, 80)).setTo(0);
    EXPECT_EQ(cv::countNonZero(diff.reshape(1)), 0);
    ++marked;
  }
  EXPECT_EQ(marked, paths.size());
}

// No --rect is passed, so the result depends on detection as well as on unblending. The limit is
// lower than with a given rectangle: 27 dB is an error of about 11 levels.
TEST_F(CliDeblendTest, WithoutARegionTheDetectedMarkIsUnblended) {
  MakePhotos(4);
  std::vector<std::string> args = {"--deblend", "--output-dir", dir.file("out")};
  args.insert(args.end(), paths.begin(), paths.end());
  const auto r = Cli("photo-remove", args);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto lines = OutputLines(r.out);
  ASSERT_EQ(lines.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto f = Fields(lines[i]);
    ASSERT_EQ(f.size(), 3u) << lines[i];
    const cv::Mat out = FromImage(wmtest::ReadImage(f[2]));
    EXPECT_GT(PsnrOver(out, clean[i], Footprint(coverage[i])), 27.0) << lines[i];
  }
}

TEST_F(CliDeblendTest, DetectPrintsOneJsonObjectPerPhoto) {
  MakePhotos(4);
  const std::string plain = dir.file("plain.png");
  ASSERT_TRUE(wmtest::WriteImage(ToImage(PhotoLike(kSize.width, kSize.height, 901)), plain));
  std::vector<std::string> inputs = paths;
  // The unmarked photo must stay last, because the loop recognises it by its index.
  inputs.push_back(plain);
  const auto r = Cli("detect", inputs);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto lines = OutputLines(r.out);
  ASSERT_EQ(lines.size(), inputs.size()) << r.out;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(lines[i]), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const QJsonObject o = doc.object();
    EXPECT_EQ(o.value("file").toString().toStdString(), inputs[i]);
    const QJsonArray marks = o.value("marks").toArray();
    // toArray() gives an empty array for a missing or wrongly typed value, so only isArray() tells
    // a real empty list from an absent one.
    ASSERT_TRUE(o.value("marks").isArray());
    if (i == inputs.size() - 1) {
      EXPECT_TRUE(marks.isEmpty());
      continue;
    }
    ASSERT_EQ(marks.size(), 1);
    const QJsonObject m = marks[0].toObject();
    const cv::Rect got(m.value("x").toInt(), m.value("y").toInt(), m.value("width").toInt(), m.value("height").toInt());
    const cv::Rect text = cv::boundingRect(Footprint(coverage[i]));
    // An intersection equal to the text box means the detected rectangle covers all of it. The
    // next two checks keep it inside the frame and smaller than the whole frame, so reporting the
    // entire picture would fail.
    EXPECT_EQ(got & text, text);
    EXPECT_EQ(got & cv::Rect(0, 0, kSize.width, kSize.height), got);
    EXPECT_LT(got.area(), kSize.area());
    // Rough, and 0 when it cannot be told.
    EXPECT_GE(m.value("opacity").toInt(), 0);
    EXPECT_LE(m.value("opacity").toInt(), 100);
  }

  // One photo without any mark: an empty list.
  const auto one = Cli("detect", {plain});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  // at(0) throws if nothing was printed, where [0] would be undefined.
  const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(OutputLines(one.out).at(0))).object();
  EXPECT_TRUE(o.value("marks").isArray());
  EXPECT_TRUE(o.value("marks").toArray().isEmpty());
}
