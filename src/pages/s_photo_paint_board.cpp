#include "pages/s_photo_paint_board.h"

#include <QFutureWatcher>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pages/busy_cue.h"
#include "platform/log.h"
#include "platform/translated_text.h"
#include "services/thumbnail_worker.h"
#include "watermark/fine_inpaint.h"
#include "watermark/photo_io.h"
#include "watermark/mark_regions.h"
#include "watermark/photo_delete_wm_task.h"
#include "watermark/photo_unblend_task.h"

namespace pages {

namespace {

using watermark::MarkRect;
using watermark::MarkTool;

// The display copy never needs more pixels than a large screen shows; closer zooms draw from the
// full photo.
constexpr int kPreviewMaxSidePx = 2560;
const QColor kBoardColour(0, 0, 0);
const QColor kMarkColour(50, 94, 251, 150);

// Photos up to this size are read whole at once; larger ones on a worker.
constexpr qint64 kQuickDecodePixels = 4'000'000;

QImage ToImage(const cv::Mat& bgr) {
  if (bgr.empty()) return {};
  return QImage(bgr.data, bgr.cols, bgr.rows, static_cast<qsizetype>(bgr.step), QImage::Format_BGR888).copy();
}

// Where marks can draw, in photo pixels: rectangles and stroke points grown by the stroke width
// (erasers only clear).
QRect MarkBounds(const watermark::MarkSet& marks) {
  QRect b;
  for (const MarkRect& r : marks.rects)
    b |= QRect(QPoint(std::min(r.left, r.right), std::min(r.top, r.bottom)),
               QPoint(std::max(r.left, r.right), std::max(r.top, r.bottom)));
  for (size_t k = 0; k < marks.strokes.size(); ++k) {
    const int g = std::max(1, k < marks.strokeWidths.size() ? marks.strokeWidths[k] : 1) / 2 + 2;
    for (const QPoint& p : marks.strokes[k]) b |= QRect(p - QPoint(g, g), p + QPoint(g, g));
  }
  for (const watermark::MarkMask& m : marks.masks) b |= QRect(m.area.x, m.area.y, m.area.width, m.area.height);
  return b;
}

watermark::MarkSet Shifted(watermark::MarkSet marks, int dx, int dy) {
  const auto shift = [&](MarkRect& r) { r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; };
  for (auto& stroke : marks.strokes)
    for (QPoint& p : stroke) p += QPoint(dx, dy);
  for (MarkRect& r : marks.rects) shift(r);
  for (auto& group : marks.eraseGroups)
    for (MarkRect& r : group) shift(r);
  for (watermark::MarkMask& m : marks.masks) m.area += cv::Point(dx, dy);
  return marks;
}

// Draws photo pixels (BGR) scaled into the display rectangle d of out.
void DrawScaled(const cv::Mat& bgr, const QRect& d, QImage& out) {
  const QImage patch =
      ToImage(bgr).scaled(d.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(out.format());
  const qsizetype bytes = static_cast<qsizetype>(d.width()) * out.depth() / 8;
  const qsizetype offset = static_cast<qsizetype>(d.left()) * out.depth() / 8;
  for (int y = 0; y < d.height(); ++y) std::memcpy(out.scanLine(d.top() + y) + offset, patch.constScanLine(y), bytes);
}

// The display copy with the marks removed: only the inpainting window of the full photo is
// cleaned (the same pixels the export gets there) and drawn, scaled, over a copy of shown. The
// mask is drawn only over the area the marks reach, not the whole photo. Null when OpenCV refuses.
QImage CleanedDisplay(const cv::Mat& photo, const QImage& shown, const watermark::MarkSet& marks,
                      watermark::RemoveMethod method) {
  if (photo.empty() || shown.isNull()) return {};
  QImage out = shown.copy();
  try {
    const double sx = static_cast<double>(shown.width()) / photo.cols;
    const double sy = static_cast<double>(shown.height()) / photo.rows;
    const auto down = [](double v) { return static_cast<int>(std::floor(v)); };
    const auto up = [](double v) { return static_cast<int>(std::ceil(v)); };
    // The inpainting range, and room for rounding to display pixels.
    const int range = std::max(std::clamp(cvRound(watermark::kInpaintRadius), 1, 100), watermark::kFineInpaintMarginPx);
    const int margin = range + 3 + up(std::max(1 / sx, 1 / sy));
    const QRect b = MarkBounds(marks);
    if (b.isEmpty()) return out;
    const cv::Rect area = cv::Rect(b.x() - margin, b.y() - margin, b.width() + 2 * margin, b.height() + 2 * margin) &
                          cv::Rect(0, 0, photo.cols, photo.rows);
    if (area.empty()) return out;
    // Drawing is the same shifted by whole pixels, and the area meets the photo's edges wherever
    // marks are cut by them, so this is the full mask's part there.
    const cv::Mat mask = watermark::BuildMask(Shifted(marks, -area.x, -area.y), area.height, area.width);
    cv::Rect window = watermark::FillWindow(mask, method);
    if (window.empty()) return out;
    window += area.tl();
    // The display pixels covering the window, rounded outwards, and the photo pixels behind them;
    // inpainting any rectangle holding the window gives the export's pixels there.
    const QRect d = QRect(QPoint(down(window.x * sx), down(window.y * sy)),
                          QPoint(up(window.br().x * sx) - 1, up(window.br().y * sy) - 1))
                        .intersected(shown.rect());
    const cv::Rect behind(cv::Point(down(d.left() / sx), down(d.top() / sy)),
                          cv::Point(up((d.right() + 1) / sx), up((d.bottom() + 1) / sy)));
    const cv::Rect s = (behind | window) & area;
    cv::Mat part = photo(s).clone();
    if (!watermark::FillMarked(part, mask(s - area.tl()), method)) return {};
    DrawScaled(part, d, out);
  } catch (const cv::Exception&) {
    return {};
  }
  return out;
}

// The display copy with semi-transparent marks given back: the marked area with room around it
// (the estimate compares the marks with their surroundings) is cleaned as the unblending export
// cleans a photo on its own, and drawn, scaled, over a copy of shown. Null when OpenCV refuses.
QImage UnblendedDisplay(const cv::Mat& photo, const QImage& shown, const watermark::MarkSet& marks,
                        watermark::RemoveMethod method) {
  constexpr int kRoomPx = 48;
  if (photo.empty() || shown.isNull()) return {};
  QImage out = shown.copy();
  try {
    const QRect b = MarkBounds(marks);
    if (b.isEmpty()) return out;
    const cv::Rect area = cv::Rect(b.x() - kRoomPx, b.y() - kRoomPx, b.width() + 2 * kRoomPx, b.height() + 2 * kRoomPx) &
                          cv::Rect(0, 0, photo.cols, photo.rows);
    if (area.empty()) return out;
    watermark::UnblendPlan plan;
    plan.searchRegions =
        watermark::RegionsOfMask(watermark::BuildMask(Shifted(marks, -area.x, -area.y), area.height, area.width));
    cv::Mat part = photo(area).clone();
    bool anyMark = false;
    QString error;
    if (!watermark::CleanByPlan(part, plan, method, &anyMark, &error)) return {};
    const double sx = static_cast<double>(shown.width()) / photo.cols;
    const double sy = static_cast<double>(shown.height()) / photo.rows;
    // The display pixels wholly inside the area, and the photo pixels behind them.
    const QRect d = QRect(QPoint(static_cast<int>(std::ceil(area.x * sx)), static_cast<int>(std::ceil(area.y * sy))),
                          QPoint(static_cast<int>(std::floor(area.br().x * sx)) - 1,
                                 static_cast<int>(std::floor(area.br().y * sy)) - 1))
                        .intersected(shown.rect());
    if (d.isEmpty()) return out;
    const cv::Rect behind = cv::Rect(cv::Point(static_cast<int>(d.left() / sx), static_cast<int>(d.top() / sy)),
                                     cv::Point(static_cast<int>(std::ceil((d.right() + 1) / sx)),
                                               static_cast<int>(std::ceil((d.bottom() + 1) / sy)))) &
                            area;
    DrawScaled(part(behind - area.tl()), d, out);
  } catch (const cv::Exception&) {
    return {};
  }
  return out;
}

// The display copy of a photo: at most kPreviewMaxSidePx on its longer side.
QImage DisplayCopy(const cv::Mat& photo) {
  const QImage full(photo.data, photo.cols, photo.rows, static_cast<qsizetype>(photo.step), QImage::Format_BGR888);
  return std::max(photo.cols, photo.rows) > kPreviewMaxSidePx
             ? full.scaled(kPreviewMaxSidePx, kPreviewMaxSidePx, Qt::KeepAspectRatio, Qt::SmoothTransformation)
             : full.copy();
}

}  // namespace

SPhotoPaintBoard::SPhotoPaintBoard(QWidget* parent) : QWidget(parent), busy_(new BusyCue(this)) {
  setObjectName("painter");
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  UpdateCursor();
}

void SPhotoPaintBoard::SetTool(MarkTool tool) {
  tool_ = tool;
  UpdateCursor();
}

void SPhotoPaintBoard::SetPenWidth(int width) { penWidth_ = std::clamp(width, 1, 10); }

void SPhotoPaintBoard::SetEraserSize(int size) {
  eraserSize_ = std::clamp(size, 1, 10);
  UpdateCursor();
}

QString SPhotoPaintBoard::CursorName() const {
  return tool_ == MarkTool::Eraser ? QStringLiteral("circleS%1").arg(eraserSize_) : QString();
}

void SPhotoPaintBoard::UpdateCursor() {
  switch (tool_) {
    case MarkTool::Move: setCursor(Qt::SizeAllCursor); break;
    case MarkTool::Eraser: {
      const int d = 6 + eraserSize_ * 3;
      QPixmap circle(d + 2, d + 2);
      circle.fill(Qt::transparent);
      QPainter p(&circle);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(Qt::white, 1));
      p.drawEllipse(QRectF(1, 1, d, d));
      p.setPen(QPen(Qt::black, 1));
      p.drawEllipse(QRectF(2, 2, d - 2, d - 2));
      setCursor(QCursor(circle));
      break;
    }
    default: setCursor(Qt::CrossCursor); break;
  }
}

// ---- Photo and view ----

void SPhotoPaintBoard::ShowFailure(int i, const QString& path) {
  // Deleted or damaged since import: say so and keep the page usable.
  failure_ = QCoreApplication::translate("Kelvora", "无法打开该图片：%1").arg(path);
  photo_.release();
  shown_ = QImage();
  overlay_ = QImage();
  state_.SelectFile(i, QSize(), size());
  update();
  emit Changed();
}

bool SPhotoPaintBoard::ShowFile(int i, const QString& path, QString* reason, const QImage& thumbnail) {
  standIn_ = QImage();
  const quint64 generation = ++loadGeneration_;
  ++cleanGeneration_;
  busy_->End();
  showCleaned_ = false;
  cleaned_ = QImage();
  QString error;
  watermark::PhotoHeader header;
  const bool sized = watermark::ReadPhotoHeader(path, &header, &error) && header.size.isValid();
  const qint64 pixels = sized ? static_cast<qint64>(header.size.width()) * header.size.height() : 0;
  if (!sized || pixels <= kQuickDecodePixels) {
    // Small (or of unknown size): read whole at once, as the export reads it.
    photo_ = watermark::ReadPhotoForRemoval(path, &error);
    if (photo_.empty() || photo_.cols <= 0 || photo_.rows <= 0) {
      if (reason) *reason = error;
      ShowFailure(i, path);
      return false;
    }
    failure_.clear();
    shown_ = DisplayCopy(photo_);
    state_.SelectFile(i, QSize(photo_.cols, photo_.rows), size());
    RebuildOverlay();
    update();
    emit Changed();
    return true;
  }

  // Large: the full photo is read on a worker. A JPEG is shown at once at the board's size (its
  // decoder scales cheaply); anything else shows the busy cue until the worker is done. Marks can
  // be made meanwhile: they are kept in the photo's pixels, known from the header.
  failure_.clear();
  photo_.release();
  shown_ = QImage();
  if (header.format == "jpeg") {
    const QSize box = (QSizeF(size()) * devicePixelRatioF()).toSize().expandedTo(QSize(64, 64));
    shown_ = watermark::DecodePhotoWithin(path, box.boundedTo(QSize(kPreviewMaxSidePx, kPreviewMaxSidePx)),
                                          watermark::Pages::FirstOnly, &error);
  }
  if (shown_.isNull()) {
    busy_->Begin(kBusyLoading);
    if (shell::ThumbnailFits(thumbnail.size(), header.size)) standIn_ = thumbnail;
  }
  state_.SelectFile(i, header.size, size());
  RebuildOverlay();
  update();
  emit Changed();

  auto* watcher = new QFutureWatcher<LoadedPhoto>(this);
  connect(watcher, &QFutureWatcher<LoadedPhoto>::finished, this, [this, watcher, generation, i, path] {
    watcher->deleteLater();
    if (generation != loadGeneration_) return;  // another photo was chosen meanwhile
    LoadedPhoto loaded = watcher->result();
    if (loaded.photo.empty() || QSize(loaded.photo.cols, loaded.photo.rows) != state_.View().photo) {
      busy_->End();
      qCWarning(lcUi).noquote() << QStringLiteral("preview of %1 failed: %2").arg(path, loaded.error);
      ShowFailure(i, path);
      return;
    }
    photo_ = std::move(loaded.photo);
    shown_ = std::move(loaded.display);
    RebuildOverlay();
    if (showCleaned_) {
      StartCleaning();  // asked for before the photo was there
    } else {
      busy_->End();
    }
    update();
  });
  // The worker only reads the file: it hands back the photo and its display copy.
  pool_.clear();  // reads of photos no longer wanted that have not started
  watcher->setFuture(QtConcurrent::run(&pool_, [path] {
    LoadedPhoto loaded;
    loaded.photo = watermark::ReadPhotoForRemoval(path, &loaded.error);
    if (!loaded.photo.empty()) loaded.display = DisplayCopy(loaded.photo);
    return loaded;
  }));
  return true;
}

void SPhotoPaintBoard::ZoomIn() {
  if (state_.ZoomIn()) AfterChange();
}
void SPhotoPaintBoard::ZoomOut() {
  if (state_.ZoomOut()) AfterChange();
}
void SPhotoPaintBoard::ActualSize() {
  if (state_.ActualSize(size())) AfterChange();
}
void SPhotoPaintBoard::FitToWindow() {
  if (state_.View().photo.isEmpty()) return;
  state_.Fit(size());
  AfterChange();
}

void SPhotoPaintBoard::Undo() {
  if (state_.Undo()) {
    RebuildOverlay();
    AfterChange();
  }
}

void SPhotoPaintBoard::SetRemoveMethod(watermark::RemoveMethod method) {
  if (method_ == method) return;
  method_ = method;
  cleaned_ = QImage();
  ++cleanGeneration_;
  if (showCleaned_) SetCleanedPreview(true);
}

void SPhotoPaintBoard::SetUnblend(bool on) {
  if (unblend_ == on) return;
  unblend_ = on;
  cleaned_ = QImage();
  ++cleanGeneration_;
  if (showCleaned_) SetCleanedPreview(true);
}

bool SPhotoPaintBoard::AddFoundMarks(const std::vector<QRect>& areasPx) {
  if (photo_.empty() && shown_.isNull()) return false;
  bool added = false;
  for (const QRect& r : areasPx) added |= state_.AddRect(r.topLeft(), r.bottomRight() + QPoint(1, 1));
  if (!added) return false;
  RebuildOverlay();
  AfterChange();
  return true;
}

bool SPhotoPaintBoard::ImportMask(const cv::Mat& picture) {
  if (!state_.AddMask(picture)) return false;
  RebuildOverlay();
  AfterChange();
  return true;
}

void SPhotoPaintBoard::AfterChange() {
  cleaned_ = QImage();
  ++cleanGeneration_;
  if (showCleaned_) SetCleanedPreview(true);
  update();
  emit Changed();
}

void SPhotoPaintBoard::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // A board never fitted (shown before the widget had its size) is fitted now.
  if (!state_.View().photo.isEmpty() && state_.View().board.isEmpty()) state_.Fit(size());
}

// ---- Marks ----

void SPhotoPaintBoard::RebuildOverlay() {
  overlay_ = QImage();
  const QSize photo = state_.View().photo;
  if (shown_.isNull() || photo.isEmpty() || !state_.Marks().HasWork()) return;
  // The task's own mask, at display resolution, so the screen shows the marks in the order they
  // were made, erasers included.
  const watermark::MarkSet scaled = watermark::ScaleMarks(state_.Marks(), photo, shown_.size());
  const cv::Mat mask = watermark::BuildMask(scaled, shown_.height(), shown_.width());
  overlay_ = QImage(shown_.size(), QImage::Format_ARGB32_Premultiplied);
  overlay_.fill(Qt::transparent);
  const QRgb tint = qPremultiply(kMarkColour.rgba());
  for (int y = 0; y < mask.rows; ++y) {
    const uchar* m = mask.ptr<uchar>(y);
    auto* line = reinterpret_cast<QRgb*>(overlay_.scanLine(y));
    for (int x = 0; x < mask.cols; ++x)
      if (m[x]) line[x] = tint;
  }
}

void SPhotoPaintBoard::EraseAt(QPoint p) {
  const QPoint c = state_.BoardToPhoto(p);
  const int h = state_.EraserHalfSidePx(eraserSize_);
  eraseSquares_.push_back({c.x() - h, c.y() - h, c.x() + h, c.y() + h});
}

void SPhotoPaintBoard::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || state_.View().photo.isEmpty()) return QWidget::mousePressEvent(e);
  pressed_ = true;
  pressPoint_ = lastPoint_ = e->position().toPoint();
  switch (tool_) {
    case MarkTool::Move: state_.BeginPan(); break;
    case MarkTool::Pen: stroke_ = {state_.BoardToPhoto(pressPoint_)}; break;
    case MarkTool::Eraser:
      eraseSquares_.clear();
      EraseAt(pressPoint_);
      break;
    case MarkTool::Rectangle: break;
  }
}

void SPhotoPaintBoard::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_) return;
  const QPoint p = e->position().toPoint();
  switch (tool_) {
    case MarkTool::Move:
      state_.PanTo(p - pressPoint_);
      break;
    case MarkTool::Pen: {
      const QPoint q = state_.BoardToPhoto(p);
      if (stroke_.empty() || stroke_.back() != q) stroke_.push_back(q);
      break;
    }
    case MarkTool::Eraser: EraseAt(p); break;
    case MarkTool::Rectangle:
      if (state_.View().board.contains(p)) lastPoint_ = p;
      break;
  }
  if (tool_ != MarkTool::Rectangle) lastPoint_ = p;
  update();
}

void SPhotoPaintBoard::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return QWidget::mouseReleaseEvent(e);
  Finish(e->position().toPoint());
}

void SPhotoPaintBoard::leaveEvent(QEvent* e) {
  // The pointer left the board: whatever is being drawn ends here.
  if (pressed_) Finish(lastPoint_);
  QWidget::leaveEvent(e);
}

void SPhotoPaintBoard::Finish(QPoint p) {
  pressed_ = false;
  // A click without a drag changes nothing, whatever the tool.
  const bool moved = p != pressPoint_;
  bool marked = false;
  switch (tool_) {
    case MarkTool::Move:
      state_.EndPan();
      break;
    case MarkTool::Pen:
      if (moved && stroke_.size() > 1) {
        state_.AddStroke(std::move(stroke_), penWidth_);
        marked = true;
      }
      break;
    case MarkTool::Eraser:
      if (moved && !eraseSquares_.empty()) {
        state_.AddEraseGroup(std::move(eraseSquares_));
        marked = true;
      }
      break;
    case MarkTool::Rectangle:
      marked = moved && state_.AddRect(state_.BoardToPhoto(pressPoint_), state_.BoardToPhoto(p));
      break;
  }
  stroke_.clear();
  eraseSquares_.clear();
  if (marked) RebuildOverlay();
  AfterChange();
}

void SPhotoPaintBoard::wheelEvent(QWheelEvent* e) {
  e->accept();
  const int steps = e->angleDelta().y();
  if (steps == 0 || state_.View().photo.isEmpty()) return;
  // About the cursor: the photo point under it stays under it.
  const QPointF cursor = e->position();
  const double zoom = state_.Zoom();
  const QPointF board = QRectF(state_.View().board).center();
  const QPointF anchor(state_.View().photo.width() / 2.0 + (cursor.x() - board.x()) / zoom,
                       state_.View().photo.height() / 2.0 + (cursor.y() - board.y()) / zoom);
  if (!(steps > 0 ? state_.ZoomIn() : state_.ZoomOut())) return;
  state_.ShiftBoard((cursor - state_.PhotoToBoard(anchor)).toPoint());
  AfterChange();
}

// ---- Before and after ----

QImage SPhotoPaintBoard::CleanedPhoto() const {
  if (photo_.empty()) return {};
  cv::Mat copy = photo_.clone();
  QString error;
  if (unblend_) {
    watermark::UnblendPlan plan;
    plan.searchRegions = watermark::RegionsOfMask(watermark::BuildMask(state_.Marks(), copy.rows, copy.cols));
    bool anyMark = false;
    if (!watermark::CleanByPlan(copy, plan, method_, &anyMark, &error)) return {};
  } else if (!watermark::RemoveMarks(copy, state_.Marks(), &error, method_)) {
    return {};
  }
  return ToImage(copy);
}

void SPhotoPaintBoard::SetCleanedPreview(bool on) {
  showCleaned_ = on && failure_.isEmpty() && !state_.View().photo.isEmpty();
  if (!showCleaned_) {
    ++cleanGeneration_;
    if (!photo_.empty()) busy_->End();  // still loading: that cue stays
  } else if (cleaned_.isNull() && !photo_.empty()) {
    StartCleaning();
  } else if (photo_.empty()) {
    busy_->Begin(kBusyLoading);  // cleaned once the photo is read
  }
  update();
}

bool SPhotoPaintBoard::CleanedPreviewReady() const { return showCleaned_ && !cleaned_.isNull(); }

void SPhotoPaintBoard::StartCleaning() {
  const quint64 generation = ++cleanGeneration_;
  // Only the display copy is shown: cleaning the full photo and scaling it down took seconds.
  if (method_ == watermark::RemoveMethod::Telea && !unblend_) {
    // Telea cleans a mark's window in a fraction of the wait a user notices: done at once.
    cleaned_ = CleanedDisplay(photo_, shown_, state_.Marks(), method_);
    busy_->End();
    return;
  }
  // The fine fill and unblending take seconds on a large mark: on a worker, with the busy cue; the marks stay
  // on screen until the cleaned picture replaces them.
  busy_->Begin(kBusyWorking);
  auto* watcher = new QFutureWatcher<QImage>(this);
  connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != cleanGeneration_) return;  // the marks, the method or the photo changed
    busy_->End();
    cleaned_ = watcher->result();
    update();
  });
  // Copies of everything it reads: the photo and display copy are shared, never changed in place.
  watcher->setFuture(QtConcurrent::run(
      &pool_, [photo = photo_, shown = shown_, marks = state_.Marks(), method = method_, unblend = unblend_] {
        return unblend ? UnblendedDisplay(photo, shown, marks, method) : CleanedDisplay(photo, shown, marks, method);
      }));
}

// ---- Painting ----

void SPhotoPaintBoard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kBoardColour);
  if (!failure_.isEmpty()) {
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(20, 20, -20, -20), Qt::AlignCenter | Qt::TextWordWrap, failure_);
    return;
  }
  const QRectF board = state_.View().board;
  if (board.isEmpty()) return;
  if (shown_.isNull()) {
    // Still being read: the photo's place on the board, with its thumbnail when there is one.
    if (standIn_.isNull()) {
      painter.fillRect(board, QColor(0x2B, 0x2F, 0x38));
    } else {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(board, standIn_);
    }
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double zoom = state_.Zoom();
  const bool cleaned = showCleaned_ && !cleaned_.isNull();
  const QImage& picture = cleaned ? cleaned_ : shown_;
  if (!cleaned && !photo_.empty() && zoom * photo_.cols > shown_.width() * 1.01) {
    // Closer than the display copy: only the visible part of the full photo is drawn.
    const QRectF visible = board.intersected(QRectF(rect()));
    const QRectF source((visible.left() - board.left()) / zoom, (visible.top() - board.top()) / zoom,
                        visible.width() / zoom, visible.height() / zoom);
    const QImage full(photo_.data, photo_.cols, photo_.rows, static_cast<qsizetype>(photo_.step),
                      QImage::Format_BGR888);
    painter.drawImage(visible, full, source);
  } else {
    painter.drawImage(board, picture);
  }
  if (cleaned) return;
  if (!overlay_.isNull()) painter.drawImage(board, overlay_);

  // What is being drawn right now.
  if (!pressed_) return;
  painter.setRenderHint(QPainter::Antialiasing);
  if (tool_ == MarkTool::Pen && stroke_.size() > 1) {
    QPainterPath path(state_.PhotoToBoard(stroke_.front()));
    for (size_t k = 1; k < stroke_.size(); ++k) path.lineTo(state_.PhotoToBoard(stroke_[k]));
    painter.setPen(QPen(kMarkColour, std::max(1.0, penWidth_ * zoom), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
  } else if (tool_ == MarkTool::Rectangle && lastPoint_ != pressPoint_) {
    painter.fillRect(QRect(pressPoint_, lastPoint_).normalized(), kMarkColour);
  } else if (tool_ == MarkTool::Eraser) {
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    for (const MarkRect& s : eraseSquares_) {
      const QPointF a = state_.PhotoToBoard(QPointF(s.left, s.top));
      const QPointF b = state_.PhotoToBoard(QPointF(s.right, s.bottom));
      painter.drawRect(QRectF(a, b));
    }
  }
}

}  // namespace pages
