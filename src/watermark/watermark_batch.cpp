/*
 * Holds the watermarks of a batch of files and draws them into the output pictures. Editing works
 * on the current file in display units, a frame fixed when the file is first shown; a design meant
 * for several files waits as a template until each file is shown or exported. TakeSnapshot copies
 * the editing state, and RenderFileFrom reads that copy alone for items, templates and sizes,
 * scaling from display units to image pixels. A change made after TakeSnapshot therefore reaches
 * the output only with the next snapshot.
 */
#include "watermark/watermark_batch.h"

#include <QColorSpace>

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "services/file_list.h"
#include "services/folders.h"
#include "services/helpers.h"
#include "watermark/photo_io.h"
#include "watermark/renderer.h"

namespace watermark {

// What an export needs, copied so that editing can go on meanwhile. The vectors other than
// templates run parallel: entry i of each belongs to file i. A render keeps the snapshot alive
// through its shared_ptr even when a newer one replaces it.
struct WatermarkBatch::Snapshot {
  std::vector<std::vector<WatermarkItem>> itemLists;
  std::vector<FileWatermarkState> states;
  std::vector<WatermarkTemplate> templates;
  std::vector<QSize> imageSizes;
  std::vector<QString> paths;
  std::vector<int> numbers;
  QSize layerSize;
};

namespace {

// Items() and State() return references and hand these out for an index out of range, so they have
// to outlive the call.
const std::vector<WatermarkItem> kNoItems;
const FileWatermarkState kNoState;

// Compares width / height: 4000 x 3000 and 1600 x 1200 match, 4000 x 3000 and 4000 x 3001 do not.
// A height of 0 (size unknown) matches nothing, so such a file takes no frame from its neighbour.
bool SameAspect(int w1, int h1, int w2, int h2) {
  if (h1 <= 0 || h2 <= 0) return false;
  return std::fabs(static_cast<double>(w1) / h1 - static_cast<double>(w2) / h2) < 1e-6;
}

// Three units meet in this class: image pixels, the display frame that item positions and sizes
// are stored in, and the view, which is the size on screen right now. Only the view follows later
// window changes.
QSize DisplayOf(const FileWatermarkState& s) { return {s.displayWidth, s.displayHeight}; }
QSize ImageOf(const FileWatermarkState& s) { return {s.imageWidth, s.imageHeight}; }

// The bitmap RenderText makes on this file for a box of `box` display units.
QSize BitmapSizeOn(const FileWatermarkState& s, QSize box) { return TextBitmapSize(box, DisplayOf(s), ImageOf(s)); }

// A text item whose bitmap was made for another box (a drag in progress, or a deferred render).
bool TextIsStale(const WatermarkItem& item, const FileWatermarkState& s) {
  // The bitmap's recorded size is compared with the one its box would get now, so no separate flag
  // is needed: moving an item leaves both equal, resizing it generally does not.
  return item.kind == WatermarkKind::Text &&
         QSize(item.textStyle.bitmapWidth, item.textStyle.bitmapHeight) != BitmapSizeOn(s, item.size);
}

// Where any tile of a tiled item of this size can meet the canvas, in the coordinates of the tile
// at the origin: a tile repeated along an axis is seen from its start to the canvas' length back.
QRectF TiledCanvas(const WatermarkItem& item, QSize target) {
  // Example: a 200 x 100 item on a 1000 x 80 canvas has a gap of 80. 280 < 1000, so it repeats
  // along x; 180 is not below 80, so it does not along y. The result starts at (-1000, 0) and is
  // 2000 x 80. The sums are 64-bit so that a huge box cannot overflow.
  const int w = item.size.width(), h = item.size.height(), gap = static_cast<int>(0.4 * w);  // as RenderTiles steps
  const bool columns = qint64(w) + gap < target.width(), rows = qint64(h) + gap < target.height();
  const double left = columns ? -target.width() : 0, top = rows ? -target.height() : 0;
  return QRectF(left, top, target.width() - left, target.height() - top);
}

// A new text's character height in display units: the font's pixel height on this file, or a
// share of the displayed height when the font leaves the size open (height 0).
double NewTextFontSize(const FileWatermarkState& s, const platform::FontBlock& font) {
  if (font.height == 0) return kNewTextHeightRatio * s.displayHeight;
  return std::abs(font.height) / PixelsPerDisplayUnit(DisplayOf(s), ImageOf(s));
}

// Points the selection of one kind at the first item of that kind, or at -1 when none is left.
// Needed after an erase, which shifts the indices behind the removed item.
void RecountSelection(std::vector<WatermarkItem>& items, FileWatermarkState& s, WatermarkKind kind) {
  int& selected = kind == WatermarkKind::Text ? s.selectedText : s.selectedPicture;
  selected = -1;
  for (size_t j = 0; j < items.size(); ++j) {
    if (items[j].kind == kind) {
      selected = static_cast<int>(j);
      break;
    }
  }
}

}  // namespace

// Without a list of its own the batch works on the application's shared one.
WatermarkBatch::WatermarkBatch(shell::FileList* files)
    : files_(files ? files : &shell::FileList::Instance()) {}

WatermarkBatch::~WatermarkBatch() = default;

void WatermarkBatch::Notice(const QString& text) const {
  if (notice_) notice_(text);
}

// The facts of a file, read from disk once and then served from a cache keyed by path. The lock is
// not held while reading, so a slow file does not block other renders; two threads may then read
// the same file, and the later result simply replaces the earlier one.
FileFacts WatermarkBatch::FactsOf(const QString& path, int number, QSize pixels) const {
  FileFacts facts;
  {
    std::lock_guard lock(factsMutex_);
    const auto it = factsCache_.find(path);
    if (it != factsCache_.end()) facts = it->second;
  }
  // A null name means the cache had no entry for this path.
  if (facts.name.isNull()) {
    facts = ReadFileFacts(path, kind_, number, pixels);
    std::lock_guard lock(factsMutex_);
    factsCache_[path] = facts;
  }
  // Number and size belong to the call, not to the file on disk: a cached entry may carry those of
  // an earlier position in the batch, so both are set afresh each time.
  facts.index = number;
  facts.size = pixels;
  return facts;
}

// For a file of the live list. The list's pixel size wins over the one remembered in the state,
// and without a numbering callback the number is the index plus one. An index the list does not
// know gives empty facts.
FileFacts WatermarkBatch::FactsFor(int file) const {
  const auto item = files_->Item(file);
  if (!item) return {};
  const FileWatermarkState& s = State(file);
  QSize pixels = item->width > 0 && item->height > 0 ? QSize(item->width, item->height) : ImageOf(s);
  return FactsOf(item->path, numbering_ ? numbering_(file) : file + 1, pixels);
}

namespace {

// Renders with the text filled in for one file; the item keeps its text as typed. The facts are
// read only when the text has something to fill in.
template <typename Facts>
void RenderFilledIn(WatermarkItem& item, const Facts& facts, QSize box, QSize layer, QSize image,
                    const std::optional<QRect>& part = std::nullopt) {
  // facts is a callable, so text without placeholders never causes a metadata read.
  if (!HasTextFields(item.textStyle.text)) {
    RenderText(item, box, layer, image, part);
    return;
  }
  const QString typed = item.textStyle.text;
  // The expanded text is there only while the bitmap is made. Were it kept, a template made from
  // this item would carry this file's name or date to the others.
  item.textStyle.text = ExpandTextFields(typed, facts());
  RenderText(item, box, layer, image, part);
  item.textStyle.text = typed;
}

}  // namespace

// The export's way in: path, number and sizes come as arguments, from the snapshot, so neither the
// file list nor the states being edited are read. RenderTextOn is the counterpart for editing and
// reads the live state.
void WatermarkBatch::RenderTextFor(const QString& path, int number, QSize pixels, WatermarkItem& item, QSize box,
                                   QSize layer, QSize image, const std::optional<QRect>& part) const {
  RenderFilledIn(item, [&] { return FactsOf(path, number, pixels); }, box, layer, image, part);
}

void WatermarkBatch::RenderTextOn(int file, WatermarkItem& item, QSize box) const {
  const FileWatermarkState& s = State(file);
  RenderFilledIn(item, [&] { return FactsFor(file); }, box, DisplayOf(s), ImageOf(s));
}

// Adds a state and an empty item list for the last n files of the list, which must already hold
// them. With 10 files and n = 3 those are files 7 to 9. States and item lists grow together,
// because the rest of the class uses one index for both.
void WatermarkBatch::LoadFiles(int n) {
  const int total = files_->Count();
  const bool first = states_.empty();
  for (int k = std::max(0, total - n); k < total; ++k) {
    FileWatermarkState s;
    if (auto item = files_->Item(k)) {
      s.imageWidth = item->width;
      s.imageHeight = item->height;
    }
    states_.push_back(s);
    itemLists_.emplace_back();
  }
  if (first) current_ = 0;
}

// Makes file i the current one. On its first showing it also gets its display frame, and after
// that the templates it has not received yet.
void WatermarkBatch::SelectFile(int i, QSize displayed) {
  if (i < 0 || i >= static_cast<int>(states_.size())) return;
  FileWatermarkState& s = states_[static_cast<size_t>(i)];
  // The size may have been unknown when the file was loaded, so it is taken again from the list.
  if (auto item = files_->Item(i); item && item->width > 0 && item->height > 0) {
    s.imageWidth = item->width;
    s.imageHeight = item->height;
  }
  // A width of 0 marks a file never shown. Once set, the frame stays, since the positions of the
  // file's items are expressed in it.
  if (s.displayWidth == 0) {
    const FileWatermarkState* prev =
        current_ >= 0 && current_ < static_cast<int>(states_.size()) && current_ != i
            ? &states_[static_cast<size_t>(current_)]
            : nullptr;
    // Without a size from the caller the frame is what the picture would take up in the layer.
    if (displayed.isEmpty()) displayed = FitImage(ImageOf(s), layerSize_);
    if (prev && prev->displayWidth > 0 &&
        SameAspect(prev->imageWidth, prev->imageHeight, s.imageWidth, s.imageHeight)) {
      // Same shape as the file shown before: inherit its frame so a design carries over 1:1.
      s.displayWidth = prev->displayWidth;
      // Example: after a 4000 x 3000 photo shown at 800 x 600, a 2000 x 1500 one also gets 800 x
      // 600, whatever displayed says. An item at (100, 50) then sits at the same relative place on
      // both.
      s.displayHeight = prev->displayHeight;
      s.viewWidth = prev->viewWidth;
      s.viewHeight = prev->viewHeight;
      s.displayFixed = true;
    } else if (!displayed.isEmpty()) {
      s.displayWidth = s.viewWidth = displayed.width();
      s.displayHeight = s.viewHeight = displayed.height();
      s.displayFixed = true;
    }
  }
  // Set only now, because the code above still needs the file shown before.
  current_ = i;
  ApplyPendingTemplates(i);
}

// Follows a change of the shown size. The display frame is taken from it once, if it is still
// open; later calls touch only the view, and BoxMoved converts between the two.
void WatermarkBatch::Resize(QSize displayed) {
  if (states_.empty() || displayed.isEmpty()) return;
  FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  const bool frameFixedNow = !s.displayFixed;
  if (!s.displayFixed) {
    s.displayWidth = displayed.width();
    s.displayHeight = displayed.height();
    s.displayFixed = true;
  }
  s.viewWidth = displayed.width();
  s.viewHeight = displayed.height();
  // Templates wait for the frame: re-created against a zero frame they would land at the origin.
  if (frameFixedNow) ApplyPendingTemplates(current_);
}

// Adds an item on top of the file's others and selects it. The counts by kind are kept here and in
// RemoveItem, and HasWatermarks relies on them. The limit per file is the caller's to check.
void WatermarkBatch::AppendItem(int file, WatermarkItem item) {
  auto& items = itemLists_[static_cast<size_t>(file)];
  FileWatermarkState& s = states_[static_cast<size_t>(file)];
  const int index = static_cast<int>(items.size());
  if (item.kind == WatermarkKind::Text) {
    ++s.textCount;
    s.selectedText = index;
  } else {
    ++s.pictureCount;
    s.selectedPicture = index;
  }
  s.selectedItem = index;
  items.push_back(std::move(item));
}

// Gives file f the templates added since it last received any. templatesApplied counts how far it
// has come: with 3 templates and a count of 1, the second and third are looked at.
void WatermarkBatch::ApplyPendingTemplates(int f) {
  FileWatermarkState& s = states_[static_cast<size_t>(f)];
  const QSize display = DisplayOf(s);
  if (display.isEmpty()) return;  // the frame is not known yet; Resize comes back here
  bool refused = false;
  for (size_t t = static_cast<size_t>(std::max(0, s.templatesApplied)); t < templates_.size(); ++t) {
    WatermarkTemplate& tmpl = templates_[t];
    // The template was made for files up to lastFileIndex; a file added to the batch later does
    // not get it.
    if (tmpl.lastFileIndex < f) continue;
    --tmpl.pendingFiles;
    // The limit holds for apply-to-all too: the file keeps what it has and the user is told.
    if (static_cast<int>(itemLists_[static_cast<size_t>(f)].size()) >= kMaxWatermarksPerFile) {
      refused = true;
      continue;
    }
    WatermarkItem item = RecreateFromTemplate(tmpl, display, PixelsPerDisplayUnit(display, ImageOf(s)));
    if (item.kind == WatermarkKind::Text) RenderTextOn(f, item, item.size);
    AppendItem(f, std::move(item));
  }
  // Skipped and refused templates count as dealt with too. Deleting an item later does not bring a
  // refused one back, and the notice appears once per call, not once per template.
  s.templatesApplied = static_cast<int>(templates_.size());
  if (refused) Notice(kNoticeTooManyWatermarks);
}

// Selects item i of the current file and remembers it as the latest of its kind, which UpdateText
// falls back on when a picture is selected.
void WatermarkBatch::SelectItem(int i) {
  if (states_.empty()) return;
  auto& items = itemLists_[static_cast<size_t>(current_)];
  if (i < 0 || i >= static_cast<int>(items.size())) return;
  FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  s.selectedItem = i;
  (items[static_cast<size_t>(i)].kind == WatermarkKind::Text ? s.selectedText : s.selectedPicture) = i;
}

void WatermarkBatch::RemoveItem(int i) {
  if (states_.empty()) return;
  auto& items = itemLists_[static_cast<size_t>(current_)];
  if (i < 0 || i >= static_cast<int>(items.size())) return;
  FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  const WatermarkKind kind = items[static_cast<size_t>(i)].kind;
  items.erase(items.begin() + i);
  if (kind == WatermarkKind::Text)
    --s.textCount;
  else
    --s.pictureCount;
  // Runs after the erase, so that it sees the indices as they are now.
  RecountSelection(items, s, kind);
  // Removing the selected item, or one below it, selects the topmost that is left, or -1 when the
  // list is empty. Removing one above it leaves the selection alone.
  if (i <= s.selectedItem) s.selectedItem = static_cast<int>(items.size()) - 1;
}

// Drops file k from the batch. next is an index into the list after the removal; one out of range
// falls back to the first file.
void WatermarkBatch::RemoveFile(int k, int next) {
  if (k < 0 || k >= static_cast<int>(states_.size())) return;
  // Files behind k move down by one, so a template that reached file 4 reaches file 3 once file 2
  // is gone. This keeps files added later outside its range.
  for (auto& t : templates_) {
    if (t.lastFileIndex >= k) {
      --t.lastFileIndex;
      --t.pendingFiles;
    }
  }
  itemLists_.erase(itemLists_.begin() + k);
  states_.erase(states_.begin() + k);
  if (states_.empty()) {
    current_ = 0;
    return;
  }
  if (next < 0 || next >= static_cast<int>(states_.size())) next = 0;
  // With current_ already at next, SelectFile finds no previous file to inherit a frame from; a
  // file not shown before gets its frame from the layer size.
  current_ = next;
  SelectFile(next, {});
}

// The last snapshot is left in place, so a render that uses it is not disturbed.
void WatermarkBatch::Clear() {
  itemLists_.clear();
  states_.clear();
  templates_.clear();
  current_ = 0;
}

// -1 means there is no file at all, 0 a file without watermarks.
int WatermarkBatch::Count() const {
  if (states_.empty()) return -1;
  return static_cast<int>(itemLists_[static_cast<size_t>(current_)].size());
}

int WatermarkBatch::TextCount() const { return states_.empty() ? 0 : states_[static_cast<size_t>(current_)].textCount; }

int WatermarkBatch::PictureCount() const {
  return states_.empty() ? 0 : states_[static_cast<size_t>(current_)].pictureCount;
}

int WatermarkBatch::SelectedItem() const {
  if (states_.empty() || itemLists_[static_cast<size_t>(current_)].empty()) return -1;
  return states_[static_cast<size_t>(current_)].selectedItem;
}

// The setters below go through this, so without a selection they do nothing. The pointer goes into
// the item list and is invalid as soon as items are added or removed.
WatermarkItem* WatermarkBatch::Selected() {
  const int i = SelectedItem();
  if (i < 0) return nullptr;
  auto& items = itemLists_[static_cast<size_t>(current_)];
  return i < static_cast<int>(items.size()) ? &items[static_cast<size_t>(i)] : nullptr;
}

void WatermarkBatch::SetRotation(int degrees) {
  if (auto* item = Selected()) item->rotation = degrees;
}

void WatermarkBatch::SetOpacity(int opacity) {
  if (auto* item = Selected()) item->opacity = opacity;
}

void WatermarkBatch::SetPictureSize(int percent) {
  WatermarkItem* item = Selected();
  if (!item || item->kind != WatermarkKind::Picture) return;
  item->sizePercent = percent;
  if (item->relativeSize > 0) item->relativeSize = percent;  // the share the size control now says
  // The box is worked out from the picture's own size rather than from the present box, so
  // repeated changes do not add up rounding errors.
  item->size = PictureBoxForPercent(percent, item->position, DisplayOf(states_[static_cast<size_t>(current_)]),
                                    item->image.size());
}

void WatermarkBatch::SetPlacement(Placement placement) {
  if (auto* item = Selected()) item->placement = placement;
}

int WatermarkBatch::NineCell() const {
  const int i = SelectedItem();
  return i < 0 ? -1 : itemLists_[static_cast<size_t>(current_)][static_cast<size_t>(i)].nineCell;
}

// Cells run from 0 to 8, others are ignored. The position is computed from the item's present size
// and margin and stored as a plain position; the placement mode itself is not changed here.
void WatermarkBatch::SetNineCell(int cell) {
  if (cell < 0 || cell > 8) return;
  WatermarkItem* item = Selected();
  if (!item) return;
  item->nineCell = cell;
  const FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  item->position = NineGridPosition(cell, DisplayOf(s), item->size, item->margin, PixelsPerDisplayUnit(DisplayOf(s), ImageOf(s)));
}

void WatermarkBatch::SetGridMargin(const GridMargin& margin) {
  WatermarkItem* item = Selected();
  if (!item) return;
  item->margin = margin;
  // Setting the same cell again moves the item to where the new margin puts it. With another
  // placement the margin is only stored.
  if (item->placement == Placement::NineGrid) SetNineCell(item->nineCell);
}

// Ties the item's size to the picture: a share of the displayed width for a picture, of the
// displayed height for a text's characters. 0 or less ends the tie and leaves the size as it is.
void WatermarkBatch::SetRelativeSize(double percent) {
  WatermarkItem* item = Selected();
  if (!item) return;
  item->relativeSize = std::max(0.0, percent);
  if (percent <= 0) return;
  const FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  if (item->kind == WatermarkKind::Picture) {
    // The size control takes whole percents while relativeSize keeps the fraction: 33.6 gives a
    // sizePercent of 34.
    item->sizePercent = static_cast<int>(std::lround(percent));
    item->size = PictureBoxForPercent(item->sizePercent, item->position, DisplayOf(s), item->image.size());
    return;
  }
  // Example: 5 percent of a 600 unit high display gives characters of 30 units.
  SetTextFontSize(s.displayHeight * percent / 100.0);
}

void WatermarkBatch::SetTextFontSize(double fontSize) {
  WatermarkItem* item = Selected();
  // Written as !(fontSize > 0) so that NaN is refused along with zero and negative sizes.
  if (!item || item->kind != WatermarkKind::Text || !(fontSize > 0)) return;
  if (item->textStyle.fontSize > 0) {
    const double f = fontSize / item->textStyle.fontSize;
    // The box grows with the characters so that the text keeps its layout: from size 20 to 30, a
    // 100 x 41 box becomes 150 x 61. At least 1 unit is kept each way, as a box shrunk to 0 could
    // not be scaled up again.
    item->size = QSize(std::max(1, static_cast<int>(item->size.width() * f)), std::max(1, static_cast<int>(item->size.height() * f)));
  }
  item->textStyle.fontSize = fontSize;
  RenderTextOn(current_, *item, item->size);
}

// Changes the selected text, or the text last selected when a picture is selected now. With
// editExisting off, or no text on the file, it adds a new one instead. Returns whether a text was
// changed or added.
bool WatermarkBatch::UpdateText(const QString& text, const platform::FontBlock& font, bool editExisting,
                                FontHeight height) {
  if (states_.empty()) return false;
  FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  auto& items = itemLists_[static_cast<size_t>(current_)];
  const QSize display = DisplayOf(s);
  if (editExisting && s.textCount > 0) {
    int index = s.selectedItem;
    if (index < 0 || index >= static_cast<int>(items.size()) || items[static_cast<size_t>(index)].kind != WatermarkKind::Text)
      index = s.selectedText;
    if (index >= 0 && index < static_cast<int>(items.size())) {
      WatermarkItem& item = items[static_cast<size_t>(index)];
      item.textStyle.text = text;
      item.textStyle.font = font;
      // The font's height replaces the size only when the caller asks for it and the font has one.
      // Otherwise a text scaled by dragging keeps its size when its font or wording changes.
      if (height == FontHeight::FromFont && font.height != 0)
        item.textStyle.fontSize = std::abs(font.height) / PixelsPerDisplayUnit(display, ImageOf(s));
      else if (item.textStyle.fontSize <= 0)
        item.textStyle.fontSize = NewTextFontSize(s, font);
      RenderTextOn(current_, item, item.size);
      return true;
    }
  }
  // Only a new text must be non-empty; an existing one may be cleared by editing. Without a
  // display frame there is nothing to measure the box against.
  if (text.isEmpty() || display.isEmpty()) return false;
  if (static_cast<int>(items.size()) >= kMaxWatermarksPerFile) {
    Notice(kNoticeTooManyWatermarks);
    return false;
  }
  WatermarkItem item;
  item.kind = WatermarkKind::Text;
  item.textStyle.text = text;
  item.textStyle.font = font;
  item.textStyle.fontSize = NewTextFontSize(s, font);
  const QSize box(static_cast<int>(s.displayWidth * s.newItemRatio), static_cast<int>(s.displayHeight * s.newItemRatio));
  RenderTextOn(current_, item, box);
  // Centred in the display frame.
  item.position = {s.displayWidth / 2 - box.width() / 2, s.displayHeight / 2 - box.height() / 2};
  AppendItem(current_, std::move(item));
  return true;
}

// The height a new text gets when its font leaves it open, turned from display units into image
// pixels. At least 1 once there is a file, 0 without one.
int WatermarkBatch::NewTextPixelHeight() const {
  if (states_.empty()) return 0;
  const FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  const double px = kNewTextHeightRatio * s.displayHeight * PixelsPerDisplayUnit(DisplayOf(s), ImageOf(s));
  return std::max(1, static_cast<int>(std::lround(px)));
}

bool WatermarkBatch::AddPicture(const QImage& bitmap, const QString& path) {
  if (states_.empty() || bitmap.isNull()) return false;
  FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  if (s.displayWidth <= 0) return false;
  if (static_cast<int>(itemLists_[static_cast<size_t>(current_)].size()) >= kMaxWatermarksPerFile) {
    Notice(kNoticeTooManyWatermarks);
    return false;
  }
  WatermarkItem item;
  item.kind = WatermarkKind::Picture;
  item.source = path;
  item.image = bitmap.convertToFormat(QImage::Format_ARGB32);
  const double width = s.displayWidth * s.newItemRatio;
  // The width is a share of the display width and the height follows the bitmap's proportions:
  // with a display of 800 and a ratio of 0.5, a 300 x 150 bitmap becomes 400 x 200.
  item.size = {static_cast<int>(width), static_cast<int>(width / bitmap.width() * bitmap.height())};
  item.position = {s.displayWidth / 2 - item.size.width() / 2, s.displayHeight / 2 - item.size.height() / 2};
  AppendItem(current_, std::move(item));
  return true;
}

// Takes over the box after the user moved or resized it in the view. With TextRender other than
// Now the bitmap stays as it is, and RenderDeferredTexts catches up later.
void WatermarkBatch::BoxMoved(QRect box, TextRender render, TextSize textSize) {
  WatermarkItem* item = Selected();
  if (!item) return;
  const FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  double fx = 1.0, fy = 1.0;  // view units back to the display frame
  // With a view of 1000 and a display frame of 500 the factor is 0.5, so x = 101 is stored as 50.
  // Before sizes are known the factors stay 1.
  if (s.viewWidth > 0 && s.viewHeight > 0 && s.displayWidth > 0) {
    fx = static_cast<double>(s.displayWidth) / s.viewWidth;
    fy = static_cast<double>(s.displayHeight) / s.viewHeight;
  }
  const QSize before = item->size;
  item->position = {static_cast<int>(box.x() * fx), static_cast<int>(box.y() * fy)};
  item->size = QSize(static_cast<int>(box.width() * fx), static_cast<int>(box.height() * fy));
  if (item->kind == WatermarkKind::Text && textSize == TextSize::FollowBox && item->size != before &&
      before.width() > 0 && before.height() > 0 && !item->size.isEmpty()) {
    // By the smaller of the two ratios: a corner drag scales the text with the box, an edge drag
    // makes room without enlarging it, and a text that fitted its box still fits.
    const double ratio = std::min(static_cast<double>(item->size.width()) / before.width(),
                                  static_cast<double>(item->size.height()) / before.height());
    // A 200 x 50 box dragged to 400 x 50 has ratios 2 and 1, so the text keeps its size; dragged
    // to 400 x 100 it doubles.
    item->textStyle.fontSize *= ratio;
  }
  // A size that follows each file follows what the user made of it here.
  if (item->relativeSize > 0 && item->size != before && s.displayWidth > 0 && s.displayHeight > 0)
    item->relativeSize = item->kind == WatermarkKind::Text ? item->textStyle.fontSize * 100.0 / s.displayHeight
                                                           : item->size.width() * 100.0 / s.displayWidth;
  // A move keeps the bitmap; only a new size needs the text laid out again.
  if (render == TextRender::Now && TextIsStale(*item, s)) RenderTextOn(current_, *item, item->size);
}

// Renders anew the texts whose bitmap no longer fits their box, on all files. Files without a
// frame are passed over, as their box has no scale yet.
void WatermarkBatch::RenderDeferredTexts() {
  for (size_t f = 0; f < states_.size(); ++f) {
    const FileWatermarkState& s = states_[f];
    if (s.displayWidth <= 0 || s.displayHeight <= 0) continue;
    for (WatermarkItem& item : itemLists_[f])
      if (TextIsStale(item, s)) RenderTextOn(static_cast<int>(f), item, item.size);
  }
}

// Offers the selected item to the other files of the batch, so a single file has no use for it.
void WatermarkBatch::MakeTemplate() {
  const int n = static_cast<int>(states_.size());
  if (n <= 1) return;
  const WatermarkItem* item = Selected();
  if (!item) return;
  FileWatermarkState& s = states_[static_cast<size_t>(current_)];
  templates_.push_back(MakeTemplateFromItem(*item, DisplayOf(s), n));
  // The current file already holds the original; counting the template as received keeps it from
  // getting a second copy.
  ++s.templatesApplied;
}

// Adds templates for the whole batch, the current file included, which gets them at once if its
// frame is known. The others receive them when shown or exported.
void WatermarkBatch::AddTemplates(std::vector<WatermarkTemplate> templates) {
  const int n = static_cast<int>(states_.size());
  if (n == 0) return;
  for (WatermarkTemplate& t : templates) {
    t.lastFileIndex = n - 1;
    t.pendingFiles = n;
    templates_.push_back(std::move(t));
  }
  ApplyPendingTemplates(current_);
}

void WatermarkBatch::TakeSnapshot() {
  // Comes first, because an export draws the files' own texts from the bitmaps copied here and
  // does not lay them out again.
  RenderDeferredTexts();
  auto snap = std::make_shared<Snapshot>();
  snap->itemLists = itemLists_;
  snap->states = states_;
  snap->templates = templates_;
  snap->layerSize = layerSize_;
  for (size_t k = 0; k < states_.size(); ++k) {
    QSize size = ImageOf(states_[k]);
    const auto item = files_->Item(static_cast<int>(k));
    // The list's size goes first, as it may have become known after the state was created.
    if (item && item->width > 0 && item->height > 0) size = QSize(item->width, item->height);
    snap->imageSizes.push_back(size);
    snap->paths.push_back(item ? item->path : QString());
    snap->numbers.push_back(numbering_ ? numbering_(static_cast<int>(k)) : static_cast<int>(k) + 1);
  }
  // The lock covers only the exchange of the pointer; building the snapshot does not hold up a
  // render that is starting.
  std::lock_guard lock(snapshotMutex_);
  snapshot_ = std::move(snap);
}

// The number of the file's own watermarks. If it has none, 1 when a template would still reach it
// on export, else 0.
int WatermarkBatch::HasWatermarks(int i) const {
  if (i < 0 || i >= static_cast<int>(states_.size())) return 0;
  const auto& s = states_[static_cast<size_t>(i)];
  const int count = s.textCount + s.pictureCount;
  if (count != 0) return count;
  // As RenderFile decides: a file shown since a template was made has received it already (and
  // its user may have deleted it), so only templates it has not received count.
  const size_t from = s.displayWidth == 0 ? 0 : static_cast<size_t>(std::max(0, s.templatesApplied));
  for (size_t t = from; t < templates_.size(); ++t)
    if (templates_[t].lastFileIndex >= i) return 1;
  return 0;
}

const std::vector<WatermarkItem>& WatermarkBatch::Items(int file) const {
  if (file < 0 || file >= static_cast<int>(itemLists_.size())) return kNoItems;
  return itemLists_[static_cast<size_t>(file)];
}

const FileWatermarkState& WatermarkBatch::State(int file) const {
  if (file < 0 || file >= static_cast<int>(states_.size())) return kNoState;
  return states_[static_cast<size_t>(file)];
}

// Leaves the caller's image intact. Without a source the watermarks are drawn alone on a
// transparent canvas. The overload below takes the image over, which saves a copy of the photo.
RenderResult WatermarkBatch::RenderFile(const QString& outputPath, int i, const QImage* source) const {
  return RenderFileFrom(outputPath, i, source ? *source : QImage());
}

RenderResult WatermarkBatch::RenderFile(const QString& outputPath, int i, QImage&& source) const {
  return RenderFileFrom(outputPath, i, std::move(source));
}

// Draws file i of the latest snapshot and saves it. Result stays as constructed when there is no
// snapshot, the index or size does not fit, or nothing was drawn; no file is written then.
RenderResult WatermarkBatch::RenderFileFrom(const QString& outputPath, int i, QImage source) const {
  std::shared_ptr<const Snapshot> snap;
  {
    std::lock_guard lock(snapshotMutex_);
    snap = snapshot_;
  }
  RenderResult result;
  if (!snap || i < 0 || i >= static_cast<int>(snap->imageSizes.size()) ||
      i >= static_cast<int>(snap->states.size()))
    return result;

  const QSize target = snap->imageSizes[static_cast<size_t>(i)];
  if (target.isEmpty()) return result;
  const FileWatermarkState& s = snap->states[static_cast<size_t>(i)];

  // Templates this file has not received yet, re-created at image scale one at a time while they
  // are drawn: each text's visible part may be as large as the photo, so only one is held at once.
  std::vector<size_t> templateIndices;
  // Starts at the end, so that a file which has received everything gets no template twice.
  size_t from = snap->templates.size();
  if (s.displayWidth == 0)
    from = 0;
  else if (s.templatesApplied != static_cast<int>(snap->templates.size()))
    from = static_cast<size_t>(std::max(0, s.templatesApplied));
  const size_t ownCount =
      s.displayWidth > 0 && i < static_cast<int>(snap->itemLists.size()) ? snap->itemLists[static_cast<size_t>(i)].size() : 0;
  for (size_t t = from; t < snap->templates.size(); ++t) {
    if (snap->templates[t].lastFileIndex < i) continue;
    // The same limit as when the file is shown, so the export matches the preview.
    if (ownCount + templateIndices.size() >= static_cast<size_t>(kMaxWatermarksPerFile)) break;
    // Only indices are collected; the items are built one by one in the drawing loop below.
    templateIndices.push_back(t);
  }
  auto makeTemplateItem = [&](size_t t) {
    const WatermarkTemplate& tmpl = snap->templates[t];
    // Recreated against the photo's own size, so position and size come out in image pixels and
    // are drawn at scale 1.
    WatermarkItem item = RecreateFromTemplate(tmpl, target);
    if (item.kind == WatermarkKind::Text && tmpl.refWidth > 0 && tmpl.refHeight > 0) {
      QSize shown = FitImage(target, snap->layerSize);
      if (shown.isEmpty()) shown = QSize(tmpl.refWidth, tmpl.refHeight);
      // How much larger this file is shown than the frame the template was made in, by the larger
      // of both ratios. Made at 800 x 600 and shown at 400 x 600, the ratios are 0.5 and 1, so r
      // is 1.
      double r = std::max(static_cast<double>(shown.width()) / tmpl.refWidth,
                          static_cast<double>(shown.height()) / tmpl.refHeight);
      if (tmpl.relativeSize > 0 && tmpl.textStyle.fontSize > 0)
        r = shown.height() * tmpl.relativeSize / 100.0 / tmpl.textStyle.fontSize;
      // The box in units of shown. With relativeSize 5, a shown height of 600 and a template font
      // of 20, r is 600 * 5 / 100 / 20 = 1.5, so the characters become 30, which is 5 percent of
      // 600.
      const QSize box(static_cast<int>(tmpl.width * r), static_cast<int>(tmpl.height * r));
      item.textStyle.fontSize = tmpl.textStyle.fontSize * r;  // in the units of `shown`, as the box
      // The rendering works with a box in units of shown, while draw() needs the size in image
      // pixels, so that one is put back afterwards.
      const QSize keep = item.size;
      // Where draw() below puts it: at scale 1, a tiled item's first tile at the origin.
      const QRectF drawn(item.placement == Placement::Tiled ? QPoint(0, 0) : item.position, item.size);
      // Only the part of the text that can be seen on the photo is rendered; for tiles that is the
      // part any of them may show.
      RenderTextFor(snap->paths[static_cast<size_t>(i)], snap->numbers[static_cast<size_t>(i)], target, item, box, shown, target,
                 VisibleBitmapPart(TextBitmapSize(box, shown, target), drawn, item.rotation,
                                   item.placement == Placement::Tiled ? TiledCanvas(item, target) : QRectF(QPoint(0, 0), target)));
      item.size = keep;
    }
    return item;
  };

  // An opaque photo of the right size is painted on directly (one copy); anything else is drawn
  // over a transparent canvas.
  const bool onPhoto = !source.isNull() && !source.hasAlphaChannel() && source.size() == target;
  // The photo's colour profile goes back into the output, so its colours read as they did.
  const QColorSpace colorSpace = source.colorSpace();
  QImage canvas;
  if (onPhoto) {
    // Sole owner after a move: painted in place, no copy of the photo.
    canvas = std::move(source).convertToFormat(QImage::Format_RGB32);
  } else {
    canvas = QImage(target, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
  }
  int textCount = 0, pictureCount = 0;
  {
    // The block ends the painter before the canvas is converted and saved.
    QPainter painter(&canvas);
    SetHighQuality(painter);
    if (!onPhoto && !source.isNull()) painter.drawImage(QRect(QPoint(0, 0), target), source);

    const int w = target.width(), h = target.height();
    // The file's own items come in display units with the scale to image pixels in sx and sy;
    // template items are already in pixels and use 1.
    auto draw = [&](const WatermarkItem& item, double sx, double sy, bool own) {
      if (item.placement == Placement::Tiled) {
        int tw = item.size.width(), th = item.size.height();
        if (own) {
          // One scale for both directions, and the height derived from the width, so tiles keep
          // their proportions: 100 x 40 at scales 4 and 3.9 gives 400 x 160.
          const double scale = std::max(sx, sy);
          tw = static_cast<int>(item.size.width() * scale);
          th = item.size.width() > 0 ? static_cast<int>(static_cast<qint64>(tw) * item.size.height() / item.size.width()) : 0;
        }
        painter.drawImage(0, 0, RenderTiles(target, item, w, h, tw, th));
      } else {
        const double x = item.position.x() * sx, y = item.position.y() * sy;
        // Both corners are cut to whole pixels and the size is their difference: x = 10, width 33
        // and a scale of 2.5 give a left edge of 25, a right edge of 107 and a width of 82.
        const int left = static_cast<int>(x), top = static_cast<int>(y);
        const int right = static_cast<int>(x + item.size.width() * sx);
        const int bottom = static_cast<int>(y + item.size.height() * sy);
        DrawItem(painter, item, QRectF(left, top, right - left, bottom - top));
      }
      (item.kind == WatermarkKind::Text ? textCount : pictureCount)++;
    };

    if (s.displayWidth > 0 && s.displayHeight > 0 && i < static_cast<int>(snap->itemLists.size())) {
      const double sx = static_cast<double>(w) / s.displayWidth, sy = static_cast<double>(h) / s.displayHeight;
      for (const auto& item : snap->itemLists[static_cast<size_t>(i)]) draw(item, sx, sy, true);
    }
    // Drawn after the file's own items and therefore on top of them, the same order AppendItem
    // gives when the file is shown.
    for (const size_t t : templateIndices) draw(makeTemplateItem(t), 1.0, 1.0, false);
  }
  if (textCount == 0 && pictureCount == 0) return result;

  QString path = outputPath;
  // No path given: the picture goes into the application's own folder as a PNG, a format that can
  // hold the transparent canvas.
  if (path.isEmpty()) {
    QString folder = shell::WatermarkPictureFolder();
    shell::MakeDirectoryPath(&folder);
    shell::EnsureTrailingSeparator(folder);
    // Named after this process, so that a later start can tell its leftovers from ones in use.
    path = shell::MakeNumberedPath(folder, shell::OverlayNamePrefix(), QStringLiteral(".png"));
  }
  if (!onPhoto && !source.isNull() && !source.hasAlphaChannel())
    canvas = canvas.convertToFormat(QImage::Format_RGB32);
  if (colorSpace.isValid()) canvas.setColorSpace(colorSpace);
  result.path = path;
  result.status = WritePhoto(canvas, path, 100, &result.reason) ? RenderResult::Status::Saved : RenderResult::Status::SaveFailed;
  return result;
}

}  // namespace watermark
