// The photo add page keeps a text's size part of the design: a new text reads on the photo, apply
// to all carries it to a photo of another size at the same share, and the font dialog speaks in
// pixels of the photo. Driven by objectName with real key and mouse events.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>

#include "pages/s_more_photo.h"
#include "services/file_list.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"
#include "test_support.h"
#include "ui_test_support.h"
#include "window_fixture.h"

namespace {

class TextDesignPage : public uitest::WindowTest {
 protected:
  TextDesignPage() : WindowTest("text-design", shell::kIdPhotoAddTile) {
    uitest::WritePhoto(dir.file("small.png"), 868, 651, Qt::white);
    uitest::WritePhoto(dir.file("large.png"), 4000, 3000, Qt::white);
    EXPECT_TRUE(uitest::ImportDropped(window, {P("small.png"), P("large.png")}));
    QTest::qWait(20);  // layouts settle
  }
  pages::SMorePhoto* Layer() { return Find<pages::SMorePhoto>("morephotoinphoto"); }
  const watermark::WatermarkItem& Text() {
    return Layer()->Batch().Items(Layer()->Batch().Current()).at(0);
  }
  // The text as the preview paints it over a white photo: its ink's bounds, as a share of the
  // displayed photo.
  QRectF PreviewInkShare() {
    Layer()->SetDecorations(pages::SMorePhoto::Decorations::Hidden);
    QImage shown(Layer()->size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::white);
    Layer()->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    Layer()->SetDecorations(pages::SMorePhoto::Decorations::Shown);
    int left = shown.width(), top = shown.height(), right = -1, bottom = -1;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        if (qGray(shown.pixel(x, y)) < 128) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < 0) return {};
    return QRectF(double(left) / shown.width(), double(top) / shown.height(), double(right - left + 1) / shown.width(),
                  double(bottom - top + 1) / shown.height());
  }
};

}  // namespace

TEST_F(TextDesignPage, ATextKeepsItsShareOfEveryPhotoAndTheFontDialogSpeaksInItsPixels) {
  QTest::keyClicks(Find<QPlainTextEdit>("edit_photo_add_string_content"), QStringLiteral("Kelvora"));
  ASSERT_EQ(Layer()->Count(), 1);
  // A new text reads on the photo: some 6 % of its height, not 14 screen points.
  EXPECT_NEAR(-Text().textStyle.font.height, 0.06 * 651, 1.0);
  const QRectF small = PreviewInkShare();
  ASSERT_FALSE(small.isEmpty());
  EXPECT_GT(small.height(), 0.03);

  // The font dialog opens on the text's height in pixels of this photo; twice that doubles it.
  platform::FontBlock bigger = Text().textStyle.font;
  bigger.height *= 2;
  presenter.fontAnswers = {bigger};
  QTest::mouseClick(Find<QWidget>("imgbtn_string_style_photo_page"), Qt::LeftButton);
  ASSERT_EQ(presenter.fontsShown.size(), 1u);
  EXPECT_EQ(presenter.fontsShown[0].height, Text().textStyle.font.height / 2);
  const QRectF doubled = PreviewInkShare();
  EXPECT_NEAR(doubled.height(), 2 * small.height(), 0.1 * small.height());

  // Apply to all, then the 4000 x 3000 photo: the same share of the picture, and the dialog
  // now speaks in its pixels.
  QTest::mouseClick(Find<QWidget>("pa_to_all_twm"), Qt::LeftButton);
  window.Strip()->SelectRow(1, true);
  QTest::qWait(20);
  ASSERT_EQ(Layer()->Batch().Current(), 1);
  ASSERT_EQ(Layer()->Count(), 1);
  const QRectF large = PreviewInkShare();
  ASSERT_FALSE(large.isEmpty());
  EXPECT_NEAR(large.width(), doubled.width(), 0.02 * doubled.width() + 1.0 / Layer()->width());
  EXPECT_NEAR(large.height(), doubled.height(), 0.02 * doubled.height() + 1.0 / Layer()->height());
  EXPECT_NEAR(-Text().textStyle.font.height, 2 * 0.06 * 3000, 3.0);
  presenter.fontAnswers.clear();  // cancelled: nothing changes
  QTest::mouseClick(Find<QWidget>("imgbtn_string_style_photo_page"), Qt::LeftButton);
  ASSERT_EQ(presenter.fontsShown.size(), 2u);
  EXPECT_EQ(presenter.fontsShown[1].height, Text().textStyle.font.height);
}
