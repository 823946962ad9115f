/*
 * Shows the imported files as a horizontal row of cards and turns mouse and key input into
 * selection and removal. The adapter reads the records live from the shared FileList but reports
 * the row count taken at its last Refresh, so a change to the list needs a Refresh before rows are
 * selected or painted. The delegate paints each card from the adapter's roles and shares the hover
 * row, the close button's rectangle and the shortened titles with the view. A removal is first put
 * to the sink, which can refuse it; only then do the list, the adapter and the selection change,
 * in that order.
 */
#include "shell/file_strip.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "services/import.h"

namespace shell {

// ---- Adapter ----

SLVFileAdapter::SLVFileAdapter(FileList& files, QObject* parent) : QAbstractListModel(parent), files_(files) {}

// Answers with the count of the last Refresh, not the list's own: a model may change its row count
// only inside a reset or insert, and the list can already have grown.
int SLVFileAdapter::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownCount_; }

// A row without a record yields an empty variant, which paint turns into an empty text, progress 0
// or a null image.
QVariant SLVFileAdapter::data(const QModelIndex& index, int role) const {
  FileItemPtr item = files_.Item(index.row());
  if (!item) return {};
  switch (role) {
    case Qt::DisplayRole:
    case kTitleRole: return item->title;
    case kFormatRole: return FormatText(item->extension);
    case kSizeRole: return SizeText(item->size);
    case kProgressRole: return item->progress.load();
    case kThumbRole: return item->Thumbnail();
    case Qt::ToolTipRole: return item->path;
    default: return {};
  }
}

// A changed count resets the model, which also drops the view's selection, so callers select again
// afterwards. With an equal count the rows are only reported as changed and the selection stays.
void SLVFileAdapter::Refresh() {
  const int count = files_.Count();
  if (count != shownCount_) {
    beginResetModel();
    shownCount_ = count;
    endResetModel();
  } else if (count > 0) {
    // Without a role list this means every role may have changed; the count test above keeps
    // index(count - 1) valid.
    emit dataChanged(index(0), index(count - 1));
  }
}

// ---- Delegate ----

namespace {

const QColor kCard(255, 255, 255);
const QColor kCardBorder(226, 230, 238);
const QColor kAccent(50, 94, 251);
const QColor kTextMain(38, 44, 58);
const QColor kTextHint(137, 146, 163);

}  // namespace

QString FileItemDelegate::ShownTitle(const QString& title, const QFont& font, int widthPx) {
  return QFontMetrics(font).elidedText(title, Qt::ElideRight, std::max(widthPx, 0));
}

// The height follows the viewport, cut to whole pixels and at least 60: a viewport of 140 gives
// 119, one of 60 gives 60 instead of 51.
QSize FileItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  const int h = static_cast<int>(view_->viewport()->height() * SListViewExHor::kItemHeightOfWhole);
  return {SListViewExHor::kItemWidth, std::max(h, 60)};
}

void FileItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  const QRect r = option.rect.adjusted(0, 4, 0, -2);
  const bool selected = option.state & QStyle::State_Selected;
  QPainterPath card;
  // The half-pixel inset puts a one-pixel border on whole pixels, so antialiasing does not blur
  // it.
  card.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p->fillPath(card, kCard);
  p->setPen(QPen(selected ? kAccent : kCardBorder, selected ? 2 : 1));
  p->drawPath(card);

  // "img_show": the thumbnail in a square on the left.
  const int side = std::min(r.height() - 16, 96);
  // An item 119 high leaves a card of 113; 113 - 16 = 97 is capped at 96, and the square starts 8
  // below the card's top.
  const QRect thumbBox(r.left() + 10, r.top() + (r.height() - side) / 2, side, side);
  p->fillRect(thumbBox, QColor(243, 245, 249));
  const QImage thumb = index.data(SLVFileAdapter::kThumbRole).value<QImage>();
  if (!thumb.isNull()) {
    // Keeps the shape and centres the rest: a 128 x 72 thumbnail becomes 96 x 54 with 21 pixels
    // free above it.
    const QImage scaled = thumb.scaled(thumbBox.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p->drawImage(thumbBox.left() + (side - scaled.width()) / 2, thumbBox.top() + (side - scaled.height()) / 2, scaled);
  }

  // Texts on the right: title (shortened to its edit), format, size.
  const int textLeft = thumbBox.right() + 12;
  // For a card 267 wide at x = 0 with a 96 square, the text starts at 117 and is 139 wide.
  const int textWidth = r.right() - textLeft - 10;
  QFont titleFont = option.font;
  titleFont.setPixelSize(14);
  titleFont.setBold(true);
  const QFontMetrics titleMetrics(titleFont);
  const QString title = index.data(SLVFileAdapter::kTitleRole).toString();
  const QString shown = ShownTitle(title, titleFont, textWidth);
  // ShownTitleAt reads this; an entry changes only when its row is painted again.
  view_->shownTitles_.insert(index.row(), shown);
  p->setFont(titleFont);
  p->setPen(kTextMain);
  p->drawText(QRect(textLeft, thumbBox.top(), textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, shown);
  QFont small = option.font;
  small.setPixelSize(12);
  p->setFont(small);
  p->setPen(kTextHint);
  p->drawText(QRect(textLeft, thumbBox.top() + 26, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
              index.data(SLVFileAdapter::kFormatRole).toString());
  p->drawText(QRect(textLeft, thumbBox.top() + 46, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
              index.data(SLVFileAdapter::kSizeRole).toString());

  // "slider_progress" and "text_progress".
  const int progress = index.data(SLVFileAdapter::kProgressRole).toInt();
  const QRect bar(textLeft, thumbBox.bottom() - 8, textWidth - 40, 6);
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(232, 236, 244));
  p->drawRoundedRect(bar, 3, 3);
  if (progress > 0) {
    p->setBrush(kAccent);
    // The clamp keeps the fill inside the bar: at 50 a bar 99 wide is filled for 49 pixels. The
    // number beside it is printed unclamped.
    p->drawRoundedRect(QRect(bar.left(), bar.top(), bar.width() * std::clamp(progress, 0, 100) / 100, bar.height()), 3, 3);
  }
  p->setPen(kTextHint);
  p->drawText(QRect(bar.right() + 6, bar.top() - 6, 34, 18), Qt::AlignLeft | Qt::AlignVCenter,
              QStringLiteral("%1").arg(progress));

  // "delete_item": shown while the mouse is over the item.
  if (index.row() == view_->hoverRow_) {
    // Takes the full item rectangle, not the inset card, because mousePressEvent tests the click
    // against the same one.
    const QRect close = view_->CloseRect(option.rect);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(0, 0, 0, 120));
    p->drawEllipse(close);
    p->setPen(QPen(Qt::white, 1.6));
    const QRect x = close.adjusted(5, 5, -5, -5);
    p->drawLine(x.topLeft(), x.bottomRight());
    p->drawLine(x.topRight(), x.bottomLeft());
  }
  p->restore();
}

// ---- View ----

SListViewExHor::SListViewExHor(SLVFileAdapter* adapter, platform::IMessageSink* sink, QWidget* parent)
    : QListView(parent), adapter_(adapter), sink_(sink) {
  setObjectName("listFile");
  setModel(adapter);
  setItemDelegate(new FileItemDelegate(this));
  setFlow(QListView::LeftToRight);
  setWrapping(false);
  setSpacing(kDivider / 2);
  // Allowed because sizeHint ignores the index; the view need not measure each card.
  setUniformItemSizes(true);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Without tracking, moves arrive only while a button is held and the hover button would not
  // appear.
  setMouseTracking(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  horizontalScrollBar()->setFixedHeight(12);
}

int SListViewExHor::CurrentRow() const {
  const auto rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// The range is checked against the adapter's last count. The signal goes out before the selection
// changes, so a receiver that asks CurrentRow still gets the old row.
void SListViewExHor::SelectRow(int row, bool notify) {
  if (row < 0 || row >= adapter_->rowCount()) {
    clearSelection();
    if (notify) emit SelectionChanging(-1);
    return;
  }
  if (notify) emit SelectionChanging(row);
  const QModelIndex idx = adapter_->index(row);
  selectionModel()->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect);
  scrollTo(idx);
}

QRect SListViewExHor::CloseRect(const QRect& item) const { return QRect(item.right() - 24, item.top() + 8, 18, 18); }

QString SListViewExHor::TitleTextAt(int i) const { return adapter_->data(adapter_->index(i), SLVFileAdapter::kTitleRole).toString(); }

void SListViewExHor::RemoveItem(int i) {
  const int n = adapter_->Files().Count();
  if (i < 0 || i >= n) return;
  const int c = CurrentRow();
  const int s = SelectionAfterRemoval(i, c, n);
  // A non-zero answer refuses the removal, and nothing has changed yet. s is the row to select
  // once the item is gone.
  if (sink_ && sink_->Send(platform::kMsgQueryRemove, static_cast<platform::WParam>(i), s) != 0) return;
  adapter_->Files().Remove(i);
  hoverRow_ = -1;
  // Must come before SelectRow, which checks against the refreshed count and restores the
  // selection a reset drops.
  adapter_->Refresh();
  if (s == -1) {
    clearSelection();
    if (sink_) sink_->Send(platform::kMsgLastRemoved, 0, i);
  } else {
    // Receivers are told only when the selected item itself was removed.
    SelectRow(s, i == c);
  }
  viewport()->update();
}

void SListViewExHor::resizeEvent(QResizeEvent* e) {
  QListView::resizeEvent(e);
  // Card heights depend on the viewport's height, so they are measured again.
  doItemsLayout();
}

void SListViewExHor::leaveEvent(QEvent* e) {
  hoverRow_ = -1;
  viewport()->update();
  emit MouseLeft();
  QListView::leaveEvent(e);
}

void SListViewExHor::mouseMoveEvent(QMouseEvent* e) {
  // Off the cards the index is invalid and its row is -1, the value for no hover.
  const int row = indexAt(e->pos()).row();
  if (row != hoverRow_) {
    hoverRow_ = row;
    viewport()->update();
  }
  QListView::mouseMoveEvent(e);
}

void SListViewExHor::mousePressEvent(QMouseEvent* e) {
  const QModelIndex idx = indexAt(e->pos());
  if (idx.isValid() && e->button() == Qt::LeftButton) {
    // Tested before selecting, so closing a card does not select it first; idx is stale after the
    // removal, hence the return.
    if (CloseRect(visualRect(idx)).contains(e->pos())) {
      RemoveItem(idx.row());
      return;
    }
    if (idx.row() != CurrentRow()) SelectRow(idx.row());
    return;
  }
  QListView::mousePressEvent(e);
}

void SListViewExHor::keyPressEvent(QKeyEvent* e) {
  const int n = adapter_->rowCount();
  const int c = CurrentRow();
  switch (e->key()) {
    case Qt::Key_Down:
    case Qt::Key_Right:
      // With nothing selected c is -1, so Right selects row 0 while Left does nothing.
      if (c + 1 < n) SelectRow(c + 1);
      return;
    case Qt::Key_Up:
    case Qt::Key_Left:
      if (c > 0) SelectRow(c - 1);
      return;
    case Qt::Key_Home:
    case Qt::Key_PageUp:
      if (n > 0) SelectRow(0);
      return;
    case Qt::Key_End:
    case Qt::Key_PageDown:
      if (n > 0) SelectRow(n - 1);
      return;
    default:
      e->ignore();  // Escape and Enter go to the owning window
  }
}

}  // namespace shell
