/*
 * Keeps, for a list of photos, the marks painted on each, where each photo's board sits in its
 * parent, and a shared history of marks to repeat on other photos. Editing calls act on the
 * current file, which SelectFile sets after AddFiles has made room for it. Marks are held in photo
 * pixels and the board in parent pixels, with BoardToPhoto and PhotoToBoard converting between
 * them. Marks and board moves share one operations list per file, so Undo steps back through both
 * in order. A recorded mark reaches another photo when that photo is selected, or in the copy made
 * for export.
 */
#include "watermark/paint_board_state.h"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace watermark {

namespace {

// A zoom moves each side of the board by this fraction of the zoom step.
constexpr int kZoomStepDivisor = 10;

// A static object, so the reference handed out when no file is current stays valid after the call.
const MarkSet& EmptyMarks() {
  static const MarkSet empty;
  return empty;
}

const BoardView& EmptyView() {
  static const BoardView empty;
  return empty;
}

// The photo fitted into parent with its aspect ratio kept, centred; empty when either is empty.
QRect FittedBoard(QSize photo, QSize parent) {
  // Guards the divisions below, where pw or ph is the divisor.
  if (photo.isEmpty() || parent.isEmpty()) return {};
  const int64_t pw = photo.width(), ph = photo.height();
  int w = parent.width(), h = parent.height();
  // Compares the two aspect ratios by cross-multiplying in 64 bits, which avoids both rounding and
  // int overflow. A 4000x3000 photo in a 1000x600 parent gives 2,400,000 against 3,000,000, so the
  // height limits: w becomes 800 and the board is (100, 0, 800, 600). The lower limit of 1 keeps a
  // very thin photo's board from becoming empty.
  if (pw * parent.height() > ph * parent.width())
    h = static_cast<int>(std::max<int64_t>(1, (ph * w + pw / 2) / pw));
  else
    w = static_cast<int>(std::max<int64_t>(1, (pw * h + ph / 2) / ph));
  return QRect((parent.width() - w) / 2, (parent.height() - h) / 2, w, h);
}

// The smallest board a zoom out leaves, with the zoom step's aspect ratio, centred in board.
QRect SmallestBoard(const QRect& board, QSize step) {
  // Starts from the minimum width and, if the height that follows exceeds the minimum height,
  // starts from that height instead, so neither side exceeds its minimum. The step must not be
  // empty, since its sides are divisors; ZoomOut checks that first.
  int w = kMinBoardWidthPx;
  int h = static_cast<int>(int64_t{kMinBoardWidthPx} * step.height() / step.width());
  if (h > kMinBoardHeightPx) {
    h = kMinBoardHeightPx;
    w = static_cast<int>(int64_t{kMinBoardHeightPx} * step.width() / step.height());
  }
  return QRect(board.x() + (board.width() - w) / 2, board.y() + (board.height() - h) / 2, w, h);
}

// Most board arithmetic divides by the photo's or the board's width, so callers test this first.
bool HasPhoto(const BoardView& v) { return !v.photo.isEmpty() && !v.board.isEmpty(); }

}  // namespace

void PaintBoardState::AddFiles(int n) {
  if (n > 0) files_.resize(files_.size() + static_cast<size_t>(n));
}

// Makes file i current and brings its marks up to date with the history. A pan in progress is
// dropped, because panStart_ belongs to the file being left.
void PaintBoardState::SelectFile(int i, QSize photo, QSize parent) {
  if (i < 0 || i >= FileCount()) return;
  current_ = i;
  panning_ = false;
  FileState& f = files_[static_cast<size_t>(i)];
  if (photo.isEmpty()) {
    // Gone or damaged since import: nothing to show, and the history waits for a real size.
    f.view = BoardView{};
    return;
  }
  // Selecting a file again at the same photo size keeps its zoom, pan and undo rectangles. A new
  // size, or a view emptied by an earlier failed load, starts again from the fitted board.
  if (photo != f.view.photo || f.view.board.isEmpty()) {
    f.view = BoardView{};
    f.view.photo = photo;
    f.view.board = FittedBoard(photo, parent);
    f.view.zoomStep = f.view.board.size();
  }
  // historyApplied counts the entries this file has already been through, so each is considered
  // once and a mark undone here does not return on the next selection. Entries whose lastFileIndex
  // is below i are passed over: they were recorded before this file was in the list.
  for (size_t j = static_cast<size_t>(f.historyApplied); j < history_.size(); ++j)
    if (history_[j].lastFileIndex >= i) AddEntry(f.marks, history_[j], photo);
  f.historyApplied = static_cast<int>(history_.size());
}

void PaintBoardState::RemoveFile(int k) {
  if (k < 0 || k >= FileCount()) return;
  files_.erase(files_.begin() + k);
  // Entries must keep covering the same photos after the indices shift: with lastFileIndex 4,
  // removing file 2 leaves 3. An entry that covered only file 0 drops to -1 and then matches no
  // file.
  for (HistoryEntry& e : history_)
    if (e.lastFileIndex >= k) --e.lastFileIndex;
  if (current_ > k) {
    --current_;
  } else if (current_ == k) {
    // The file that slid into slot k becomes current; if the last one was removed, nothing is
    // current.
    current_ = k < FileCount() ? k : -1;
    panning_ = false;
  }
}

void PaintBoardState::Clear() {
  files_.clear();
  history_.clear();
  current_ = -1;
  panning_ = false;
}

PaintBoardState::FileState* PaintBoardState::CurrentFile() {
  return current_ >= 0 && current_ < FileCount() ? &files_[static_cast<size_t>(current_)] : nullptr;
}

const PaintBoardState::FileState* PaintBoardState::CurrentFile() const {
  return current_ >= 0 && current_ < FileCount() ? &files_[static_cast<size_t>(current_)] : nullptr;
}

const MarkSet& PaintBoardState::Marks() const {
  const FileState* f = CurrentFile();
  return f ? f->marks : EmptyMarks();
}

const MarkSet& PaintBoardState::MarksOf(int i) const {
  return i >= 0 && i < FileCount() ? files_[static_cast<size_t>(i)].marks : EmptyMarks();
}

const BoardView& PaintBoardState::View() const {
  const FileState* f = CurrentFile();
  return f ? f->view : EmptyView();
}

// Both axes use the width ratio, so the rounding of the board's height does not skew the result.
// With a 4000x3000 photo on a board at (100, 0) of 800x600, the centre is (500, 300) and board
// point (300, 150) maps to (1000, 750). Points off the board are clamped to the photo's edges; the
// upper limit is the width or height itself, one past the last pixel.
QPoint PaintBoardState::BoardToPhoto(QPoint boardPoint) const {
  const BoardView& v = View();
  if (!HasPhoto(v)) return {};
  // Multiplied before dividing so that whole offsets stay whole (no 199.999 truncated to 199).
  const QPointF centre = QRectF(v.board).center();
  const double scale = static_cast<double>(v.photo.width());
  const double x = v.photo.width() / 2.0 + (boardPoint.x() - centre.x()) * scale / v.board.width();
  const double y = v.photo.height() / 2.0 + (boardPoint.y() - centre.y()) * scale / v.board.width();
  return QPoint(static_cast<int>(std::clamp(std::trunc(x), 0.0, static_cast<double>(v.photo.width()))),
                static_cast<int>(std::clamp(std::trunc(y), 0.0, static_cast<double>(v.photo.height()))));
}

QPointF PaintBoardState::PhotoToBoard(QPointF photoPoint) const {
  const BoardView& v = View();
  if (!HasPhoto(v)) return {};
  const QPointF centre = QRectF(v.board).center();
  const double scale = static_cast<double>(v.board.width());
  return QPointF(centre.x() + (photoPoint.x() - v.photo.width() / 2.0) * scale / v.photo.width(),
                 centre.y() + (photoPoint.y() - v.photo.height() / 2.0) * scale / v.photo.width());
}

double PaintBoardState::Zoom() const {
  const BoardView& v = View();
  return HasPhoto(v) ? static_cast<double>(v.board.width()) / v.photo.width() : 0.0;
}

int PaintBoardState::EraserHalfSidePx(int eraserSize) const {
  const BoardView& v = View();
  if (!HasPhoto(v)) return 0;
  // The full side is rounded to photo pixels first, then halved as an integer. Size 20 on an 800
  // px board of a 4000 px photo gives a side of 100 and a half side of 50.
  return static_cast<int>(eraserSize * static_cast<double>(v.photo.width()) / v.board.width() + 0.5) / 2;
}

// Must run before the board changes. It pushes one rectangle and one Move operation together, the
// pair that Undo takes off again.
void PaintBoardState::SaveBoardForUndo(FileState& f) {
  f.view.undoRects.push_back(f.view.board);
  f.marks.operations.push_back(static_cast<int>(MarkTool::Move));
}

void PaintBoardState::Fit(QSize parent) {
  FileState* f = CurrentFile();
  if (!f || !HasPhoto(f->view)) return;
  const QRect fitted = FittedBoard(f->view.photo, parent);
  if (fitted.isEmpty()) return;
  // Updated even if the board already fits, because later zoom steps are measured from this size.
  f->view.zoomStep = fitted.size();
  if (fitted == f->view.board) return;  // nothing to undo
  SaveBoardForUndo(*f);
  f->view.board = fitted;
  f->view.remembered = QRect();
}

bool PaintBoardState::ActualSize(QSize parent) {
  FileState* f = CurrentFile();
  if (!f || !HasPhoto(f->view)) return false;
  const QSize photo = f->view.photo;
  // One photo pixel per board pixel, centred. A photo larger than the parent gets a negative
  // origin and overhangs on both sides.
  const QRect actual((parent.width() - photo.width()) / 2, (parent.height() - photo.height()) / 2, photo.width(),
                     photo.height());
  if (actual == f->view.board) return false;
  SaveBoardForUndo(*f);
  f->view.board = actual;
  f->view.remembered = QRect();
  return true;
}

bool PaintBoardState::ZoomIn() {
  FileState* f = CurrentFile();
  if (!f || !HasPhoto(f->view)) return false;
  BoardView& v = f->view;
  // A rectangle remembered by ZoomOut is restored exactly; otherwise each side moves out by a
  // tenth of the zoom step. With a step of 800x600, an 800x600 board becomes 960x720, and the next
  // zoom adds the same 160x120 again.
  QRect next = v.remembered;
  if (next.isEmpty()) {
    const int dx = v.zoomStep.width() / kZoomStepDivisor, dy = v.zoomStep.height() / kZoomStepDivisor;
    next = v.board.adjusted(-dx, -dy, dx, dy);
  }
  if (next == v.board) return false;
  // The board may not exceed twice the photo's size in either direction; a step that would is
  // refused, not shortened.
  if (int64_t{next.width()} > 2 * int64_t{v.photo.width()} || int64_t{next.height()} > 2 * int64_t{v.photo.height()})
    return false;
  SaveBoardForUndo(*f);
  v.board = next;
  v.remembered = QRect();
  return true;
}

bool PaintBoardState::ZoomOut() {
  FileState* f = CurrentFile();
  if (!f || !HasPhoto(f->view)) return false;
  BoardView& v = f->view;
  if (v.board.width() <= kMinBoardWidthPx || v.board.height() <= kMinBoardHeightPx || v.zoomStep.isEmpty())
    return false;
  const int dx = v.zoomStep.width() / kZoomStepDivisor, dy = v.zoomStep.height() / kZoomStepDivisor;
  QRect next = v.board.adjusted(dx, dy, -dx, -dy);
  QRect remembered;
  // Also catches a board narrower than the two steps taken off it, whose adjusted size is
  // negative. The board being left is remembered, since stepping out from the smallest one would
  // not lead back to it.
  if (next.width() < kMinBoardWidthPx || next.height() < kMinBoardHeightPx) {
    next = SmallestBoard(v.board, v.zoomStep);
    remembered = v.board;
  }
  if (next == v.board) return false;
  SaveBoardForUndo(*f);
  v.board = next;
  // An ordinary step stores an empty rectangle here, so ZoomIn goes back to plain steps.
  v.remembered = remembered;
  return true;
}

void PaintBoardState::BeginPan() {
  const FileState* f = CurrentFile();
  if (!f || !HasPhoto(f->view)) return;
  panStart_ = f->view.board;
  panning_ = true;
}

// delta is the whole distance since BeginPan, not since the last call, so repeated calls do not
// add up. Nothing is saved for undo until EndPan, which makes the whole drag one step.
void PaintBoardState::PanTo(QPoint delta) {
  FileState* f = CurrentFile();
  if (!f || !panning_) return;
  f->view.board = panStart_.translated(delta);
}

void PaintBoardState::EndPan() {
  FileState* f = CurrentFile();
  if (!f || !panning_) return;
  panning_ = false;
  if (f->view.board == panStart_) return;  // a click
  const QPoint moved = f->view.board.topLeft() - panStart_.topLeft();
  // Saved as it was before the pan, so that undo puts it back there.
  f->view.undoRects.push_back(panStart_);
  f->marks.operations.push_back(static_cast<int>(MarkTool::Move));
  // The remembered rectangle travels with the board so that zoom in stays centred on it.
  if (!f->view.remembered.isEmpty()) f->view.remembered.translate(moved);
}

// Moves the board without an undo step. It is ignored during a pan, where the next PanTo would
// overwrite it from panStart_.
void PaintBoardState::ShiftBoard(QPoint delta) {
  FileState* f = CurrentFile();
  if (!f || !HasPhoto(f->view) || panning_) return;
  f->view.board.translate(delta);
  if (!f->view.remembered.isEmpty()) f->view.remembered.translate(delta);
}

bool PaintBoardState::AddRect(QPoint a, QPoint b) {
  FileState* f = CurrentFile();
  if (!f || a == b) return false;
  // The corners may come from a drag in any direction: (50, 80) and (10, 20) give {10, 20, 50,
  // 80}.
  f->marks.AddRect({std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y())});
  return true;
}

void PaintBoardState::AddStroke(std::vector<QPoint> points, int width) {
  FileState* f = CurrentFile();
  if (!f || points.empty()) return;
  f->marks.AddStroke(std::move(points), width);
}

void PaintBoardState::AddEraseGroup(std::vector<MarkRect> squares) {
  FileState* f = CurrentFile();
  if (!f || squares.empty()) return;
  f->marks.AddEraseGroup(std::move(squares));
}

bool PaintBoardState::AddMask(const cv::Mat& picture) {
  FileState* f = CurrentFile();
  if (!f || f->view.photo.isEmpty()) return false;
  MarkMask mask = MaskOver(picture, f->view.photo);
  if (mask.area.empty()) return false;
  f->marks.AddMask(std::move(mask));
  return true;
}

bool PaintBoardState::CanUndo() const { return !Marks().operations.empty(); }

// Takes the newest operation and removes the last item of the list it names, which relies on those
// lists growing in step with operations. The history is left alone, so a mark already recorded
// still reaches the other photos.
bool PaintBoardState::Undo() {
  FileState* f = CurrentFile();
  if (!f || f->marks.operations.empty()) return false;
  MarkSet& m = f->marks;
  const int op = m.operations.back();
  m.operations.pop_back();
  switch (static_cast<MarkTool>(op)) {
    case MarkTool::Move:
      // The list can be empty while Move operations remain, because SelectFile resets the view but
      // not the marks.
      if (!f->view.undoRects.empty()) {
        f->view.board = f->view.undoRects.back();
        f->view.undoRects.pop_back();
      }
      f->view.remembered = QRect();  // it belonged to the board now left
      break;
    case MarkTool::Rectangle:
      if (!m.rects.empty()) m.rects.pop_back();
      break;
    case MarkTool::Pen:
      if (!m.strokes.empty()) m.strokes.pop_back();
      if (!m.strokeWidths.empty()) m.strokeWidths.pop_back();
      break;
    case MarkTool::Eraser:
      // The remaining groups are replayed from the lists whenever the marks are drawn.
      if (!m.eraseGroups.empty()) m.eraseGroups.pop_back();
      break;
    case MarkTool::Mask:
      if (!m.masks.empty()) m.masks.pop_back();
      break;
  }
  return true;
}

// Copies the current file's newest mark into the history, looking past board moves, so that the
// other files now in the list receive it too.
bool PaintBoardState::RecordLastMark() {
  FileState* f = CurrentFile();
  if (!f || f->view.photo.isEmpty()) return false;
  const MarkSet& m = f->marks;
  const auto last = std::find_if(m.operations.rbegin(), m.operations.rend(), [](int op) {
    return op == static_cast<int>(MarkTool::Rectangle) || op == static_cast<int>(MarkTool::Pen) ||
           op == static_cast<int>(MarkTool::Eraser) || op == static_cast<int>(MarkTool::Mask);
  });
  if (last == m.operations.rend()) return false;
  // The mark is the last one of its kind at that point: count the operations of the kind up to it.
  const auto index = static_cast<size_t>(std::count(last, m.operations.rend(), *last) - 1);
  HistoryEntry e;
  e.photo = f->view.photo;
  e.kind = static_cast<MarkTool>(*last);
  // Limits the entry to files present now; those added later get higher indices and are not given
  // it.
  e.lastFileIndex = FileCount() - 1;
  switch (e.kind) {
    case MarkTool::Rectangle:
      if (index >= m.rects.size()) return false;
      e.rect = m.rects[index];
      break;
    case MarkTool::Pen:
      if (index >= m.strokes.size()) return false;
      e.points = m.strokes[index];
      e.width = index < m.strokeWidths.size() ? m.strokeWidths[index] : 1;
      break;
    case MarkTool::Mask:
      if (index >= m.masks.size()) return false;
      e.mask = m.masks[index];
      break;
    // Only Eraser gets here, as the search above accepts just four kinds.
    default:
      if (index >= m.eraseGroups.size()) return false;
      e.squares = m.eraseGroups[index];
      break;
  }
  history_.push_back(std::move(e));
  ++f->historyApplied;  // its own photo has the mark already
  return true;
}

// Builds the marks a file would have once selected, without changing its state, so files never
// opened still export the recorded marks. An index past the list gives an empty set, since no
// entry's lastFileIndex reaches that far.
MarkSet PaintBoardState::MarksForExport(int i, QSize photo) const {
  if (i < 0) return {};
  const bool known = i < FileCount();
  MarkSet out = known ? files_[static_cast<size_t>(i)].marks : MarkSet{};
  if (photo.isEmpty()) return out;  // no size to scale the history to
  const size_t applied = known ? static_cast<size_t>(files_[static_cast<size_t>(i)].historyApplied) : 0;
  for (size_t j = applied; j < history_.size(); ++j)
    if (history_[j].lastFileIndex >= i) AddEntry(out, history_[j], photo);
  return out;
}

// Puts the entry into a set of its own so that ScaleMarks can convert it from the size of the
// photo it was drawn on. The results are added through the same calls as hand-drawn marks, so Undo
// can remove them one by one.
void PaintBoardState::AddEntry(MarkSet& marks, const HistoryEntry& entry, QSize photo) {
  MarkSet one;
  switch (entry.kind) {
    case MarkTool::Rectangle:
      one.AddRect(entry.rect);
      break;
    case MarkTool::Pen:
      one.AddStroke(entry.points, entry.width);
      break;
    case MarkTool::Eraser:
      one.AddEraseGroup(entry.squares);
      break;
    case MarkTool::Mask:
      one.AddMask(entry.mask);
      break;
    default:
      return;
  }
  const MarkSet scaled = ScaleMarks(one, entry.photo, photo);
  for (const MarkRect& r : scaled.rects) marks.AddRect(r);
  for (size_t s = 0; s < scaled.strokes.size(); ++s) marks.AddStroke(scaled.strokes[s], scaled.strokeWidths[s]);
  for (const auto& g : scaled.eraseGroups) marks.AddEraseGroup(g);
  for (const MarkMask& m : scaled.masks) marks.AddMask(m);
}

}  // namespace watermark
