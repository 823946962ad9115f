/*
 * Paints the watermarks of the current file over its photo and lets the user select, drag and
 * resize them. The state lives in `batch_`: an edit goes there first, then the selection box is
 * brought in line, the layer repaints and `Edited` tells the page. A drag runs the other way, from
 * the box through `OnBoxMoved` into `batch_`. Three units meet here: display units in the model,
 * photo pixels in the boxes and layer coordinates in painting. `boxes_` runs parallel to the
 * current file's items, with a null slot for a tiled one. On a change of file the old boxes must
 * go before model and store switch, and new ones come after.
 */
#include "pages/s_more_photo.h"

#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

#include "player/ui/move_window_store.h"
#include "player/ui/s_move_window.h"
#include "watermark/renderer.h"

namespace pages {

using player::MoveWindowStore;
using player::MWBox;
using player::SMoveWindow;
using watermark::Placement;
using watermark::WatermarkItem;
using watermark::WatermarkKind;

namespace {

const QColor kOutlineColour(254, 254, 254);
const QColor kHandleColour(50, 94, 251);
const QColor kTextFillColour(50, 94, 251, 74);
constexpr int kOutlineWidthPx = 2;
constexpr double kHandleRadiusPx = 4.0;  // 8 x 8 circles on the corners
constexpr int kHandleGrabPx = 6;  // a little more than a dot, so a hand on it finds it

// Converts a length between two scales, rounding to nearest: 100 on a width of 800 becomes 500 on
// a width of 4000. With no source scale the value comes back unchanged, which avoids a division by
// zero.
int Scaled(int value, int to, int from) {
  return from > 0 ? static_cast<int>(std::lround(static_cast<double>(value) * to / from)) : value;
}

// The image as shown: the whole layer once it sits on the image; without an owner the page sized
// the layer, and the image is fitted into it.
QSize DisplayedIn(QSize client, QSize pixels, bool placed) {
  if (placed) return client;
  const QSize fitted = watermark::FitImage(pixels, client);
  return fitted.isEmpty() ? client : fitted;
}

// The item's box in photo pixels, kept inside the photo: the selection control refuses a box
// reaching outside, and a refused box would stay where it was and drag the watermark there.
MWBox PixelBox(const WatermarkItem& item, const watermark::FileWatermarkState& s, QSize pixels) {
  const int D = s.displayWidth, H = s.displayHeight;
  // Size is settled before position because the position's upper limit depends on it. For a 4000 x
  // 3000 photo displayed at 800 x 600, an item at (700, 100) of 200 x 50 gives w 1000 and h 250; x
  // would be 3500 but is held at 3000, and y is 500. The inner `std::max` calls keep each upper
  // bound from falling below the lower one, which `std::clamp` requires.
  const int w = std::clamp(Scaled(item.size.width(), pixels.width(), D), 1, std::max(1, pixels.width()));
  const int h = std::clamp(Scaled(item.size.height(), pixels.height(), H), 1, std::max(1, pixels.height()));
  const int x = std::clamp(Scaled(item.position.x(), pixels.width(), D), 0, std::max(0, pixels.width() - w));
  const int y = std::clamp(Scaled(item.position.y(), pixels.height(), H), 0, std::max(0, pixels.height() - h));
  return {x, y, w, h};
}

}  // namespace

SMorePhoto::SMorePhoto(QWidget* parent, shell::FileList* files) : QWidget(parent), batch_(files) {
  setObjectName(QStringLiteral("morephotoinphoto"));
  setAttribute(Qt::WA_NoSystemBackground);
}

SMorePhoto::~SMorePhoto() {
  // Leave no dangling entries in the process-wide store.
  auto& store = MoveWindowStore::Instance();
  for (const auto& box : boxes_) {
    if (!box) continue;
    // A box the store does not hold is left to Qt, which deletes it as a child of this widget.
    if (const int k = store.IndexOf(box); k >= 0) store.Delete(k);
  }
}

// ---- Geometry ----

QSize SMorePhoto::PixelSize() const {
  // The size recorded in the model wins; `pixelSize_`, given to `SelectFile`, serves only while
  // the model has none.
  const auto& s = batch_.State(batch_.Current());
  if (s.imageWidth > 0 && s.imageHeight > 0) return {s.imageWidth, s.imageHeight};
  return pixelSize_;
}

QSize SMorePhoto::ViewSize() const {
  const auto& s = batch_.State(batch_.Current());
  if (s.viewWidth > 0 && s.viewHeight > 0) return {s.viewWidth, s.viewHeight};
  return size();
}

// Centres the fitted image in the owner. If a photo fits an 800 x 600 owner as 800 x 400, the
// layer starts at (0, 100).
void SMorePhoto::FitToOwner() {
  if (!owner_) return;
  QSize fitted = watermark::FitImage(PixelSize(), owner_->size());
  if (fitted.isEmpty()) fitted = owner_->size();
  QRect r(QPoint((owner_->width() - fitted.width()) / 2, (owner_->height() - fitted.height()) / 2), fitted);
  // `setGeometry` works in the parent's coordinates. When the owner is itself the parent the
  // rectangle is already right; otherwise it is shifted by the owner's offset, taken through
  // global coordinates.
  if (QWidget* parent = parentWidget(); parent && parent != owner_)
    r.translate(parent->mapFromGlobal(owner_->mapToGlobal(QPoint(0, 0))));
  setGeometry(r);
}

// A null owner is allowed: the layer then works from its own size. Nothing is laid out here, so
// the new owner takes effect at the next `Refresh`, file change or owner resize.
void SMorePhoto::SetOwner(QWidget* owner) {
  if (owner_) owner_->removeEventFilter(this);
  owner_ = owner;
  if (owner_) owner_->installEventFilter(this);
}

void SMorePhoto::Refresh() {
  // Comes first because the lines below read `size()`, which this call may change.
  FitToOwner();
  batch_.SetLayerSize(owner_ ? owner_->size() : size());
  // Done here as well as in `resizeEvent`, since Qt sends no resize event when the size stays the
  // same and delays it while the widget is hidden.
  if (batch_.FileCount() > 0) batch_.Resize(DisplayedIn(size(), PixelSize(), owner_ != nullptr));
  // Tiled items keep a null slot in `boxes_`, so equal counts mean the slots still match and the
  // boxes can simply be placed again.
  if (static_cast<int>(boxes_.size()) != std::max(0, Count())) RebuildBoxes();
  PlaceAllBoxes();
  update();
}

void SMorePhoto::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Boxes cover the whole layer and keep their rectangles in photo pixels, so they follow.
  for (SMoveWindow* box : findChildren<SMoveWindow*>(Qt::FindDirectChildrenOnly)) box->setGeometry(rect());
  batch_.SetLayerSize(owner_ ? owner_->size() : size());
  if (batch_.FileCount() > 0) {
    const int before = Count();
    batch_.Resize(DisplayedIn(size(), PixelSize(), owner_ != nullptr));
    if (Count() != before) RebuildBoxes();  // templates waiting for the frame arrived
  }
  update();
}

QRect SMorePhoto::ItemRectInView(const WatermarkItem& item) const {
  const auto& s = batch_.State(batch_.Current());
  if (s.displayWidth <= 0 || s.displayHeight <= 0) return {};
  const QSize view = ViewSize();
  const double sx = static_cast<double>(view.width()) / s.displayWidth;
  const double sy = static_cast<double>(view.height()) / s.displayHeight;
  // Truncated as the export truncates, so the preview and the file agree.
  const double x = item.position.x() * sx, y = item.position.y() * sy;
  const int left = static_cast<int>(x), top = static_cast<int>(y);
  // The far edges are truncated, not the width and height. At a scale of 0.75, x 10 and width 21
  // give edges 7 and 23, so 16 wide; truncating the width alone would give 15.
  const int right = static_cast<int>(x + item.size.width() * sx);
  const int bottom = static_cast<int>(y + item.size.height() * sy);
  return QRect(left, top, right - left, bottom - top);
}

// ---- Files ----

void SMorePhoto::LoadFiles(int n) {
  batch_.LoadFiles(n);
  update();
}

void SMorePhoto::SelectFile(int i, int pixelWidth, int pixelHeight) {
  if (i < 0 || i >= batch_.FileCount()) return;
  // Must precede the switch below: `DropBoxes` works on the store's current file, which is still
  // the old one.
  DropBoxes();
  pixelSize_ = QSize(pixelWidth, pixelHeight);
  const auto& s = batch_.State(i);
  const QSize pixels = s.imageWidth > 0 && s.imageHeight > 0 ? QSize(s.imageWidth, s.imageHeight) : pixelSize_;
  const QSize area = owner_ ? owner_->size() : size();
  batch_.SetLayerSize(area);
  // The layer still has the previous photo's shape, so the displayed size is fitted into the
  // owner's area instead of being read from the layer.
  batch_.SelectFile(i, DisplayedIn(area, pixels, false));
  // `PixelSize` reads the model's current file, so this has to follow `batch_.SelectFile`.
  FitToOwner();
  // The file may have been shown before at another preview size: its view is the current one.
  batch_.Resize(DisplayedIn(size(), PixelSize(), owner_ != nullptr));
  // The store must be on the new file before `RebuildBoxes`, which registers boxes under the
  // store's current file.
  MoveWindowStore::Instance().SwitchFile(i);
  RebuildBoxes();
  update();
}

void SMorePhoto::RemoveFile(int k, int next) {
  const int before = batch_.FileCount();
  if (k < 0 || k >= before) return;
  DropBoxes();
  batch_.RemoveFile(k, next);
  if (batch_.FileCount() > 0) {
    auto& store = MoveWindowStore::Instance();
    // The main window drops file k from the store right after the page removed it; until then
    // the store still counts it.
    const int shown = batch_.Current();
    // Example with k = 2: if the model now shows 3, the store still has the removed file at 2 and
    // the same file is its number 4. A shown file 1 lies before the gap and keeps its number. Once
    // the counts differ, the model's number is used as it is.
    store.SwitchFile(store.FileCount() == before && shown >= k ? shown + 1 : shown);
    FitToOwner();
    batch_.Resize(DisplayedIn(size(), PixelSize(), owner_ != nullptr));
    RebuildBoxes();
  }
  update();
}

void SMorePhoto::Clear() {
  DropBoxes();
  batch_.Clear();
  update();
}

// ---- Items ----

void SMorePhoto::SelectItem(int i) {
  if (i < 0 || i >= Count()) return;
  batch_.SelectItem(i);
  SelectStoreBox();
  update();
}

void SMorePhoto::RemoveItem(int i) {
  if (i < 0 || i >= Count()) return;
  // Read before the removal, as the comparison below needs the old numbering.
  const int selected = SelectedItem();
  DeleteBox(i);
  // The slot goes too, not just the box, so that later boxes keep the same index as their items.
  boxes_.erase(boxes_.begin() + i);
  batch_.RemoveItem(i);
  // An earlier item went: the selection stays on the same watermark, as the store's current box does.
  if (i < selected) batch_.SelectItem(selected - 1);
  RenumberBoxes();
  SelectStoreBox();
  update();
  emit Edited(batch_.Current());
}

void SMorePhoto::SetRotation(int degrees) {
  batch_.SetRotation(degrees);
  update();
  emit Edited(batch_.Current());
}

void SMorePhoto::SetOpacity(int opacity) {
  batch_.SetOpacity(opacity);
  update();
  emit Edited(batch_.Current());
}

void SMorePhoto::SetPictureSize(int percent) {
  batch_.SetPictureSize(percent);
  PlaceBox(SelectedItem());
  update();
  emit Edited(batch_.Current());
}

void SMorePhoto::SetPlacement(Placement placement) {
  const int i = SelectedItem();
  if (i < 0) return;
  batch_.SetPlacement(placement);
  // A tiled item has no box, but its slot stays as null. Leaving the tiled placement fills that
  // slot again, while a change between the other two placements keeps the existing box.
  if (placement == Placement::Tiled)
    DeleteBox(i);
  else if (i < static_cast<int>(boxes_.size()) && !boxes_[static_cast<size_t>(i)])
    CreateBox(i);
  PlaceBox(i);  // a nine-position box is fixed, the others drag
  RenumberBoxes();
  SelectStoreBox();
  update();
  emit Edited(batch_.Current());
}

void SMorePhoto::SetNineCell(int cell) {
  if (cell < 0 || cell > 8) return;
  batch_.SetNineCell(cell);
  PlaceBox(SelectedItem());
  update();
  emit Edited(batch_.Current());
}

void SMorePhoto::SetGridMargin(const watermark::GridMargin& margin) {
  batch_.SetGridMargin(margin);
  PlaceBox(SelectedItem());
  update();
  emit Edited(batch_.Current());
}

void SMorePhoto::SetRelativeSize(double percent) {
  batch_.SetRelativeSize(percent);
  PlaceBox(SelectedItem());
  update();
  emit Edited(batch_.Current());
}

bool SMorePhoto::UpdateText(const QString& text, const platform::FontBlock& font, bool editExisting,
                            watermark::WatermarkBatch::FontHeight height) {
  // The model decides whether a text is edited or added. A changed count shows that an item was
  // added, which needs a new slot and box; otherwise placing the selected box is enough.
  const int before = Count();
  if (!batch_.UpdateText(text, font, editExisting, height)) return false;
  if (Count() != before) RebuildBoxes();
  else PlaceBox(SelectedItem());
  update();
  emit Edited(batch_.Current());
  return true;
}

bool SMorePhoto::AddPicture(const QImage& bitmap, const QString& path) {
  if (!batch_.AddPicture(bitmap, path)) return false;
  RebuildBoxes();
  update();
  emit Edited(batch_.Current());
  return true;
}

// Takes a rectangle from the caller, not from a box, so the selection box has to be placed again
// from the model's result. `OnBoxMoved` handles the user's own drags.
void SMorePhoto::BoxMoved(QRect rect) {
  batch_.BoxMoved(rect);
  PlaceBox(SelectedItem());
  update();
  emit Edited(batch_.Current());
}

void SMorePhoto::MakeTemplate() {
  batch_.MakeTemplate();
  emit Edited(-1);
}

bool SMorePhoto::AddDesign(const watermark::Design& design, QString* error) {
  // On failure the boxes stay as they are and no signal is sent. On success -1 is emitted, because
  // the design goes to every file.
  if (!watermark::AddDesignToBatch(design, &batch_, error)) return false;
  RebuildBoxes();
  update();
  emit Edited(-1);
  return true;
}

void SMorePhoto::SetDecorations(Decorations decorations) {
  decorations_ = decorations;
  update();
}

// ---- Selection boxes ----

QRect SMorePhoto::SelectedRect() const {
  const int i = SelectedItem();
  const auto& items = batch_.Items(batch_.Current());
  return i >= 0 && i < static_cast<int>(items.size()) ? ItemRectInView(items[static_cast<size_t>(i)]) : QRect();
}

// Null also for an index out of range, including -1 for no selection, so callers can pass
// `SelectedItem()` unchecked.
SMoveWindow* SMorePhoto::BoxOf(int i) const {
  return i >= 0 && i < static_cast<int>(boxes_.size()) ? boxes_[static_cast<size_t>(i)].data() : nullptr;
}

// Empty slots are skipped, so a null `box` gives -1 and is not mistaken for a tiled item.
int SMorePhoto::ItemOfBox(const QObject* box) const {
  for (size_t i = 0; i < boxes_.size(); ++i)
    if (boxes_[i] && boxes_[i].data() == box) return static_cast<int>(i);
  return -1;
}

void SMorePhoto::DropBoxes() {
  auto& store = MoveWindowStore::Instance();
  const int file = store.CurrentFile();
  // Runs from the end so that a deletion does not shift the entries still to be visited. Boxes
  // with another parent belong to someone else and stay; null entries are cleared out.
  for (int k = store.Count(file) - 1; k >= 0; --k) {
    SMoveWindow* w = store.At(file, k);
    if (!w || w->parentWidget() == this) store.Delete(k);
  }
  // A box already destroyed reads as null through its `QPointer`, and deleting null does nothing.
  for (const auto& box : boxes_) delete box.data();  // any the store did not hold
  boxes_.clear();
}

void SMorePhoto::RebuildBoxes() {
  DropBoxes();
  const int n = std::max(0, Count());
  // Gives each item a null slot first, since `CreateBox` refuses an index outside `boxes_`.
  boxes_.resize(static_cast<size_t>(n));
  const auto& items = batch_.Items(batch_.Current());
  for (int i = 0; i < n; ++i)
    if (items[static_cast<size_t>(i)].placement != Placement::Tiled) CreateBox(i);
  RenumberBoxes();
  SelectStoreBox();
}

void SMorePhoto::CreateBox(int i) {
  const QSize pixels = PixelSize();
  // Without a pixel size the box would have no coordinate space, so the slot stays null.
  if (pixels.isEmpty() || i < 0 || i >= static_cast<int>(boxes_.size())) return;
  auto* box = new SMoveWindow(this);
  box->setGeometry(rect());
  // Tells the box the photo's size as "width,height", for example "4000,3000", the space in which
  // `PlaceBox` and `OnBoxMoved` exchange rectangles.
  box->SetAttribute(QStringLiteral("srcvideo"), QStringLiteral("%1,%2").arg(pixels.width()).arg(pixels.height()));
  box->SetAttribute(QStringLiteral("needActSize"), QStringLiteral("1"));
  box->SetAttribute(QStringLiteral("isneedrcetbg"), QStringLiteral("0"));
  box->SetHandleRadius(kHandleGrabPx);
  // The slot is filled before `PlaceBox`, which finds the box through it. The signals are
  // connected only afterwards, so this first placement cannot come back as a user's move.
  boxes_[static_cast<size_t>(i)] = box;
  PlaceBox(i);
  connect(box, &SMoveWindow::PosChanged, this, [this, box](int x, int y, int w, int h) { OnBoxMoved(box, x, y, w, h); });
  connect(box, &SMoveWindow::CurrentChanged, this, &SMorePhoto::OnBoxChosen);
  connect(box, &SMoveWindow::ChangeStarted, this, [this, box] {
    // A press on the current box of an item the page had not selected (a tiled one, say).
    const int item = ItemOfBox(box);
    if (item >= 0 && item != SelectedItem()) {
      batch_.SelectItem(item);
      update();
      emit ItemSelected(item);
    }
  });
  // Lets `eventFilter` see the mouse release that ends a drag.
  box->installEventFilter(this);
  MoveWindowStore::Instance().Add(box);
}

void SMorePhoto::DeleteBox(int i) {
  SMoveWindow* box = BoxOf(i);
  if (!box) return;
  auto& store = MoveWindowStore::Instance();
  if (const int k = store.IndexOf(box); k >= 0)
    store.Delete(k);  // the store's current box stays on the same rectangle
  else
    delete box;
  // Only the box goes. The slot stays so that the other indexes hold; `RemoveItem` erases it when
  // the item itself is removed.
  boxes_[static_cast<size_t>(i)] = nullptr;
}

void SMorePhoto::PlaceBox(int i) {
  SMoveWindow* box = BoxOf(i);
  if (!box) return;
  const auto& s = batch_.State(batch_.Current());
  const auto& items = batch_.Items(batch_.Current());
  // With a zero display size `Scaled` would return display units unchanged, and the box would take
  // them for photo pixels.
  if (i >= static_cast<int>(items.size()) || s.displayWidth <= 0 || s.displayHeight <= 0) return;
  const WatermarkItem& item = items[static_cast<size_t>(i)];
  // The grid cell decides where a nine-position watermark sits: its box only selects it.
  box->SetDrag(item.placement == Placement::NineGrid ? SMoveWindow::Drag::Fixed : SMoveWindow::Drag::Free);
  box->SetBox(PixelBox(item, s, PixelSize()));
}

void SMorePhoto::PlaceAllBoxes() {
  for (int i = 0; i < static_cast<int>(boxes_.size()); ++i) PlaceBox(i);
}

// Names and ids follow the item index, so they must be renewed after an item is removed. Tiled
// items leave gaps: with item 1 of three tiled, the ids are 20220915 and 20220917.
void SMorePhoto::RenumberBoxes() {
  for (size_t i = 0; i < boxes_.size(); ++i) {
    if (!boxes_[i]) continue;
    const int id = kWatermarkBoxBaseId + static_cast<int>(i);
    boxes_[i]->setObjectName(QStringLiteral("move_window_click%1").arg(id));
    boxes_[i]->setProperty("id", id);
  }
}

void SMorePhoto::SelectStoreBox() {
  auto& store = MoveWindowStore::Instance();
  // A tiled item has no box to look up; when nothing is found, the store's current box stays as it
  // was.
  if (const int k = store.IndexOf(BoxOf(SelectedItem())); k >= 0) store.Select(k);
}

void SMorePhoto::OnBoxChosen(int storeIndex) {
  auto& store = MoveWindowStore::Instance();
  // Store indexes are not item indexes, since tiled items have no entry in the store. The box
  // pointer links the two.
  const int item = ItemOfBox(store.At(store.CurrentFile(), storeIndex));
  if (item < 0) return;
  batch_.SelectItem(item);
  update();
  emit ItemSelected(item);
}

// Takes the box's new rectangle in photo pixels and passes it to the model in layer coordinates.
// The box is not placed again here, because it is the source of the change.
void SMorePhoto::OnBoxMoved(SMoveWindow* box, int x, int y, int w, int h) {
  const int item = ItemOfBox(box);
  if (item < 0) return;
  const auto& s = batch_.State(batch_.Current());
  const QSize pixels = PixelSize();
  if (pixels.isEmpty() || s.displayWidth <= 0) return;
  if (item != SelectedItem()) batch_.SelectItem(item);
  // The box where the item already is (a press and release without moving): nothing changes, so
  // rounding between the units can never creep the watermark along.
  if (PixelBox(batch_.Items(batch_.Current())[static_cast<size_t>(item)], s, pixels) == MWBox{x, y, w, h}) return;
  const QSize view = ViewSize();
  // On a 4000 pixel wide photo shown 800 wide, x 1000 becomes 200.
  const QRect rect(Scaled(x, view.width(), pixels.width()), Scaled(y, view.height(), pixels.height()),
                   Scaled(w, view.width(), pixels.width()), Scaled(h, view.height(), pixels.height()));
  // Text rendering is put off during the drag, so that each step stays cheap; the flag below makes
  // `FinishDrag` catch up on release.
  batch_.BoxMoved(rect, watermark::TextRender::Deferred);
  dragDeferred_ = true;
  update();
  emit ItemChanged();
  emit Edited(batch_.Current());
}

void SMorePhoto::FinishDrag() {
  // A release without a move has nothing to render and ends here.
  if (!dragDeferred_) return;
  dragDeferred_ = false;
  batch_.RenderDeferredTexts();
  update();
}

bool SMorePhoto::eventFilter(QObject* watched, QEvent* e) {
  if (watched == owner_ && e->type() == QEvent::Resize) {
    // If this changes the layer's size, `resizeEvent` carries the new size on to the boxes and the
    // model.
    FitToOwner();
  } else if (e->type() == QEvent::MouseButtonRelease && ItemOfBox(watched) >= 0) {
    // The box finishes its drag while handling this release; the text is laid out after that.
    QMetaObject::invokeMethod(this, &SMorePhoto::FinishDrag, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, e);
}

// ---- Painting ----

void SMorePhoto::paintEvent(QPaintEvent*) {
  const int file = batch_.Current();
  const auto& items = batch_.Items(file);
  const auto& s = batch_.State(file);
  // Nothing can be scaled until the file has a display size.
  if (items.empty() || s.displayWidth <= 0 || s.displayHeight <= 0) return;
  QPainter painter(this);
  watermark::SetHighQuality(painter);
  for (const WatermarkItem& item : items) {
    if (item.placement == Placement::Tiled) {
      // The tiles come as one picture painted from the layer's origin. Tiled items skip the
      // outline and handles below, as they have no box to drag.
      painter.drawImage(0, 0, watermark::RenderTiles(size(), item, s.displayWidth, s.displayHeight));
      continue;
    }
    const QRect box = ItemRectInView(item);
    watermark::DrawItem(painter, item, QRectF(box));
    if (decorations_ == Decorations::Hidden) continue;
    painter.setPen(QPen(kOutlineColour, kOutlineWidthPx, Qt::DashLine));
    // The previous item's handles left a solid brush in the painter; without this reset the
    // outline would be filled with the handle colour.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kHandleColour);
    // The corners come from a `QRectF` because `QRect::right()` and `bottom()` lie one pixel
    // short: for x 0 and width 10 they give 9, while `QRectF` gives 10, where `drawRect` puts the
    // edge.
    const QRectF r(box);
    for (const QPointF corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
      painter.drawEllipse(corner, kHandleRadiusPx, kHandleRadiusPx);
    // Painted over the finished text, which shows through because the colour is translucent.
    if (item.kind == WatermarkKind::Text) painter.fillRect(box, kTextFillColour);
  }
}

}  // namespace pages
