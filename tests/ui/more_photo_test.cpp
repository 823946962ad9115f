// The watermark layer over a 600 x 400 preview of a 1200 x 800 photo, driven with real mouse events
// offscreen: its selection boxes, their moves, and its painting against the exported picture.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <functional>
#include <vector>

#include "pages/s_more_photo.h"
#include "platform/font_block.h"
#include "player/ui/move_window_store.h"
#include "player/ui/s_move_window.h"
#include "services/file_list.h"
#include "ui_test_support.h"

using pages::SMorePhoto;
using player::MoveWindowStore;
using player::MWBox;
using player::SMoveWindow;
using watermark::Placement;
using watermark::WatermarkItem;

namespace {

const QColor kPhotoColour(120, 140, 160);

QImage Picture(QSize size, QColor colour) {
  QImage img(size, QImage::Format_ARGB32);
  img.fill(colour);
  return img;
}

class MorePhotoTest : public ::testing::Test {
 protected:
  MorePhotoTest() {
    Store().Clear();
    AddPhoto(1200, 800);
    window.resize(1000, 700);
    owner = new QWidget(&window);
    owner->setGeometry(0, 0, 600, 400);
    layer = new SMorePhoto(owner, &files);
    layer->SetOwner(owner);
    window.show();
    layer->Refresh();
    layer->LoadFiles(1);
    layer->SelectFile(0, 1200, 800);
  }
  ~MorePhotoTest() override { Store().Clear(); }
  static MoveWindowStore& Store() { return MoveWindowStore::Instance(); }

  // A photo appended to the list, as an import does (the store is told by the main window).
  void AddPhoto(int w, int h) {
    auto item = shell::FileItem::Make(QStringLiteral("/photos/%1.jpg").arg(files.Count()), 1);
    item->width = w;
    item->height = h;
    files.Add(item);
    Store().AddFiles(1);
  }
  const WatermarkItem& Item(int i) const { return layer->Batch().Items(layer->Batch().Current())[static_cast<size_t>(i)]; }
  // Where item i sits in photo pixels: twice its display units here.
  MWBox InPixels(int i) const {
    const WatermarkItem& it = Item(i);
    return {it.position.x() * 2, it.position.y() * 2, it.size.width() * 2, it.size.height() * 2};
  }
  QPoint CentreOfBox(int i) const {
    const player::MWRect r = layer->BoxOf(i)->WindowRect();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Press, move through the points, release: on the topmost control under the press, as a mouse does.
  void Drag(QPoint from, std::vector<QPoint> through) {
    QWidget* top = layer->childAt(from);
    ASSERT_NE(top, nullptr);
    QTest::mousePress(top, Qt::LeftButton, {}, from);
    QPoint last = from;
    for (QPoint p : through) QTest::mouseMove(top, last = p);
    QTest::mouseRelease(top, Qt::LeftButton, {}, last);
  }
  void Click(QPoint at) { Drag(at, {}); }
  bool AddText(const QString& text) {
    platform::FontBlock font = platform::DefaultFontBlock(96);
    font.height = -80;
    font.weight = 700;
    return layer->UpdateText(text, font, false);
  }

  uitest::AppGuard appGuard;
  shell::FileList files;
  QWidget window;
  QWidget* owner = nullptr;  // the preview image control
  SMorePhoto* layer = nullptr;
};

}  // namespace

TEST_F(MorePhotoTest, EveryWatermarkButATiledOneHasASelectionBoxInTheStore) {
  EXPECT_EQ(layer->objectName(), QStringLiteral("morephotoinphoto"));
  EXPECT_EQ(layer->geometry(), QRect(0, 0, 600, 400));
  ASSERT_TRUE(AddText(QStringLiteral("水印")));
  ASSERT_TRUE(layer->AddPicture(Picture({400, 100}, Qt::red), QStringLiteral("/logo.png")));
  ASSERT_EQ(Store().Count(0), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    SMoveWindow* box = layer->BoxOf(i);
    ASSERT_NE(box, nullptr);
    EXPECT_GE(Store().IndexOf(box), 0);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->geometry(), layer->rect());
    EXPECT_EQ(box->SourceWidth(), 1200);
    EXPECT_EQ(box->Box(), InPixels(i));
    EXPECT_EQ(box->property("id").toInt(), pages::kWatermarkBoxBaseId + i);
  }
  EXPECT_EQ(Store().Current(), layer->BoxOf(1));  // the new picture is selected

  layer->SetPlacement(Placement::Tiled);
  EXPECT_EQ(layer->BoxOf(1), nullptr);
  EXPECT_EQ(Store().Count(0), 1);

  layer->SetPlacement(Placement::Custom);
  ASSERT_NE(layer->BoxOf(1), nullptr);
  EXPECT_TRUE(layer->BoxOf(1)->isVisible());
  EXPECT_EQ(layer->BoxOf(1)->Box(), InPixels(1));
  EXPECT_EQ(Store().Count(0), 2);
  EXPECT_EQ(Store().Current(), layer->BoxOf(1));

  // A larger preview: the layer stays on the image and the boxes follow in control pixels.
  owner->resize(900, 600);
  EXPECT_EQ(layer->geometry(), QRect(0, 0, 900, 600));
  EXPECT_EQ(layer->Batch().State(0).viewWidth, 900);
  const player::MWRect r = layer->BoxOf(1)->WindowRect();
  EXPECT_NEAR(r.left, Item(1).position.x() * 3 / 2, 1);
  EXPECT_NEAR(r.Width(), Item(1).size.width() * 3 / 2, 1);
}

TEST_F(MorePhotoTest, PressingABoxSelectsItsWatermarkAndDraggingItMovesIt) {
  ASSERT_TRUE(AddText(QStringLiteral("水印")));
  ASSERT_TRUE(layer->AddPicture(Picture({400, 100}, Qt::red), QStringLiteral("/logo.png")));
  layer->SetNineCell(8);  // the picture out of the text's way
  EXPECT_EQ(layer->BoxOf(1)->Box(), InPixels(1));
  QSignalSpy selected(layer, &SMorePhoto::ItemSelected);
  QSignalSpy changed(layer, &SMorePhoto::ItemChanged);

  Click(CentreOfBox(0));
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).toInt(), 0);
  EXPECT_EQ(layer->SelectedItem(), 0);
  EXPECT_EQ(Store().Current(), layer->BoxOf(0));
  EXPECT_EQ(changed.count(), 0);

  const QPoint start = Item(0).position;
  const QSize size = Item(0).size;
  const qint64 bitmap = Item(0).image.cacheKey();
  const QPoint from = CentreOfBox(0);
  Drag(from, {from + QPoint(30, 10), from + QPoint(60, 30)});
  EXPECT_EQ(Item(0).position, start + QPoint(60, 30));  // display units = layer pixels here
  EXPECT_EQ(Item(0).size, size);
  EXPECT_EQ(Item(0).image.cacheKey(), bitmap);  // a move does not lay the text out again
  EXPECT_GE(changed.count(), 2);
  EXPECT_EQ(layer->BoxOf(0)->Box(), InPixels(0));
  EXPECT_EQ(Item(1).position, layer->Batch().Items(0)[1].position);

  // Resizing by the bottom-right corner: the text is stretched while the drag runs and laid out
  // again at image resolution once it ends.
  const player::MWRect r = layer->BoxOf(0)->WindowRect();
  const QPoint corner(r.right, r.bottom);  // just outside: the corner band
  QWidget* top = layer->childAt(corner);
  ASSERT_NE(top, nullptr);
  QTest::mousePress(top, Qt::LeftButton, {}, corner);
  QTest::mouseMove(top, corner + QPoint(40, 20));
  EXPECT_EQ(Item(0).size, size + QSize(40, 20));
  EXPECT_EQ(Item(0).image.cacheKey(), bitmap);
  QTest::mouseRelease(top, Qt::LeftButton, {}, corner + QPoint(40, 20));
  QCoreApplication::processEvents();
  EXPECT_EQ(Item(0).size, size + QSize(40, 20));
  EXPECT_EQ(Item(0).image.size(), (size + QSize(40, 20)) * 2);
}

TEST_F(MorePhotoTest, APressAndReleaseWithoutMovingLeavesTheWatermarkWhereItIs) {
  ASSERT_TRUE(layer->AddPicture(Picture({300, 150}, Qt::red), QStringLiteral("/logo.png")));
  const QSize size = Item(0).size;
  struct Case {
    const char* name;
    QPoint at;  // layer pixels
  };
  for (const Case& c : {Case{"origin", {0, 0}}, Case{"left edge", {0, 123}}, Case{"top edge", {77, 0}},
                        Case{"bottom-right corner", {600 - size.width(), 400 - size.height()}},
                        Case{"inside", {101, 57}}}) {
    SCOPED_TRACE(c.name);
    layer->BoxMoved(QRect(c.at, size));
    ASSERT_EQ(Item(0).position, c.at);
    EXPECT_EQ(layer->BoxOf(0)->Box(), InPixels(0));
    QSignalSpy changed(layer, &SMorePhoto::ItemChanged);
    Click(CentreOfBox(0));
    EXPECT_EQ(Item(0).position, c.at);
    EXPECT_EQ(Item(0).size, size);
    EXPECT_EQ(changed.count(), 0);
  }

  // Past the photo's edge (a template carried to a narrower photo can put it there): the box is
  // kept inside, and a press does not pull the watermark in.
  layer->BoxMoved(QRect(QPoint(-20, -10), size));
  EXPECT_EQ(layer->BoxOf(0)->Box(), (MWBox{0, 0, size.width() * 2, size.height() * 2}));
  Click(CentreOfBox(0));
  EXPECT_EQ(Item(0).position, QPoint(-20, -10));
}

TEST_F(MorePhotoTest, NineCellOutsideTheGridChangesNothing) {
  ASSERT_TRUE(layer->AddPicture(Picture({300, 150}, Qt::red), QStringLiteral("/logo.png")));
  layer->SetNineCell(2);
  const QPoint placed = Item(0).position;
  EXPECT_EQ(placed, watermark::NineGridPosition(2, {600, 400}, Item(0).size));
  EXPECT_EQ(layer->BoxOf(0)->Box(), InPixels(0));
  layer->SetNineCell(9);
  layer->SetNineCell(-1);
  EXPECT_EQ(layer->NineCell(), 2);
  EXPECT_EQ(Item(0).position, placed);
  EXPECT_EQ(layer->BoxOf(0)->Box(), InPixels(0));
}

TEST_F(MorePhotoTest, DeletingAnEarlierWatermarkKeepsTheCurrentBoxOnTheSameWatermark) {
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  const int cells[] = {0, 4, 8};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(layer->AddPicture(Picture({300, 150}, colours[i]), QStringLiteral("/p%1.png").arg(i)));
    layer->SetNineCell(cells[i]);
  }
  layer->SelectItem(1);
  ASSERT_EQ(Store().Current(), layer->BoxOf(1));
  const QPoint green = Item(1).position, blue = Item(2).position;

  layer->RemoveItem(0);
  ASSERT_EQ(layer->Count(), 2);
  EXPECT_EQ(Item(0).image.pixelColor(0, 0), QColor(Qt::green));
  EXPECT_EQ(layer->SelectedItem(), 0);
  EXPECT_EQ(Store().Current(), layer->BoxOf(0));
  EXPECT_EQ(layer->BoxOf(0)->Box(), InPixels(0));
  EXPECT_EQ(layer->BoxOf(0)->property("id").toInt(), pages::kWatermarkBoxBaseId);

  // The current box still drives the green picture, and only it.
  const QPoint from = CentreOfBox(0);
  Drag(from, {from + QPoint(-50, 0)});
  EXPECT_EQ(Item(0).position, green + QPoint(-50, 0));
  EXPECT_EQ(Item(1).position, blue);

  // Deleting the selected one moves the selection to the last watermark, box and all.
  layer->RemoveItem(0);
  EXPECT_EQ(layer->SelectedItem(), 0);
  EXPECT_EQ(Store().Current(), layer->BoxOf(0));
  EXPECT_EQ(Store().Count(0), 1);
}

TEST_F(MorePhotoTest, EachFileShowsItsOwnBoxesAndARemovedFileTakesItsOwnAlong) {
  AddPhoto(600, 400);
  AddPhoto(1200, 800);
  layer->LoadFiles(2);
  ASSERT_TRUE(layer->AddPicture(Picture({300, 150}, Qt::red), QStringLiteral("/a.png")));
  ASSERT_TRUE(AddText(QStringLiteral("水印")));
  layer->MakeTemplate();  // the text goes to every file

  layer->SelectFile(1, 600, 400);
  EXPECT_EQ(Store().CurrentFile(), 1);
  ASSERT_EQ(layer->Count(), 1);
  ASSERT_NE(layer->BoxOf(0), nullptr);
  EXPECT_EQ(layer->BoxOf(0)->SourceWidth(), 600);
  EXPECT_EQ(Store().Count(1), 1);
  EXPECT_EQ(Store().Count(0), 0);  // the boxes of the file left are gone with it

  layer->SelectFile(0, 1200, 800);
  EXPECT_EQ(Store().Count(0), 2);
  EXPECT_EQ(layer->BoxOf(1)->Box(), InPixels(1));

  // The page removes file 0 first, then the main window drops it from the store.
  files.Remove(0);
  layer->RemoveFile(0, 1);  // shows what was file 2
  ASSERT_TRUE(Store().RemoveFile(0, 1));
  EXPECT_EQ(Store().CurrentFile(), 1);
  ASSERT_EQ(layer->Count(), 1);
  EXPECT_EQ(Store().Count(1), 1);
  EXPECT_EQ(Store().Current(), layer->BoxOf(0));
  EXPECT_TRUE(layer->BoxOf(0)->isVisible());
  EXPECT_EQ(layer->BoxOf(0)->Box(), InPixels(0));
}

// ---- What you see is what you get ----

namespace {

struct Mask {
  QSize size;
  std::vector<char> on;
  int count = 0;
  QRect bounds;
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < size.width() && y < size.height() && on[static_cast<size_t>(y * size.width() + x)];
  }
};

// Pixels the watermarks changed: far from the flat photo colour.
Mask Changed(const QImage& image) {
  Mask m;
  m.size = image.size();
  m.on.assign(static_cast<size_t>(image.width() * image.height()), 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const int d = std::max({std::abs(c.red() - kPhotoColour.red()), std::abs(c.green() - kPhotoColour.green()),
                              std::abs(c.blue() - kPhotoColour.blue())});
      if (d > 40) {
        m.on[static_cast<size_t>(y * image.width() + x)] = 1;
        ++m.count;
        m.bounds |= QRect(x, y, 1, 1);
      }
    }
  }
  return m;
}

// Pixels of a with no pixel of b within radius.
int Unmatched(const Mask& a, const Mask& b, int radius) {
  int missing = 0;
  for (int y = 0; y < a.size.height(); ++y) {
    for (int x = 0; x < a.size.width(); ++x) {
      if (!a.At(x, y)) continue;
      bool found = false;
      for (int dy = -radius; dy <= radius && !found; ++dy)
        for (int dx = -radius; dx <= radius && !found; ++dx) found = b.At(x + dx, y + dy);
      if (!found) ++missing;
    }
  }
  return missing;
}

}  // namespace

TEST_F(MorePhotoTest, ThePreviewShowsWhatTheExportWrites) {
  QImage photo(1200, 800, QImage::Format_RGB32);
  photo.fill(kPhotoColour);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  layer->SetDecorations(SMorePhoto::Decorations::Hidden);

  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"text", [&] { ASSERT_TRUE(AddText(QStringLiteral("水印 Kelvora"))); }},
      {"rotated half-transparent picture",
       [&] {
         ASSERT_TRUE(layer->AddPicture(Picture({300, 150}, Qt::red), QStringLiteral("/red.png")));
         layer->SetRotation(30);
         layer->SetOpacity(50);
       }},
      {"tiled picture",
       [&] {
         ASSERT_TRUE(layer->AddPicture(Picture({200, 100}, QColor(0, 200, 0)), QStringLiteral("/green.png")));
         layer->SetPlacement(Placement::Tiled);
         layer->SetRotation(20);
         layer->SetOpacity(60);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    while (layer->Count() > 0) layer->RemoveItem(0);
    c.make();

    QImage preview = photo.scaled(layer->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    layer->render(&preview, QPoint(), QRegion(), QWidget::DrawChildren);

    layer->TakeSnapshot();
    const QString out = dir.filePath(QStringLiteral("%1.png").arg(c.name));
    ASSERT_TRUE(layer->Batch().RenderFile(out, 0, &photo).ok());
    const QImage exported = QImage(out).scaled(layer->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    ASSERT_EQ(exported.size(), preview.size());

    const Mask seen = Changed(preview), written = Changed(exported);
    ASSERT_GT(seen.count, 500);
    ASSERT_GT(written.count, 500);
    EXPECT_NEAR(seen.bounds.left(), written.bounds.left(), 2);
    EXPECT_NEAR(seen.bounds.top(), written.bounds.top(), 2);
    EXPECT_NEAR(seen.bounds.right(), written.bounds.right(), 2);
    EXPECT_NEAR(seen.bounds.bottom(), written.bounds.bottom(), 2);
    EXPECT_LE(Unmatched(seen, written, 2), seen.count / 200) << "of " << seen.count;
    EXPECT_LE(Unmatched(written, seen, 2), written.count / 200) << "of " << written.count;
  }
}
