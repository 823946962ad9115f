#pragma once
// SMorePhoto: the transparent watermark layer laid over the preview image of the add pages. It is a
// thin view over the batch's watermark model (watermark::WatermarkBatch): it paints the current
// file's watermarks as the export will draw them, keeps one selection box (player::SMoveWindow,
// registered in MoveWindowStore for the current file) per watermark that is not tiled, and turns
// the boxes' moves into model edits.
//
// Geometry: the layer places itself on the image fitted into its owner (the preview image control),
// so its client rectangle is the displayed image; item positions are display units of the file
// (watermark_model.h), the boxes work in the photo's pixels. UI thread only.
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <vector>

#include "platform/font_block.h"
#include "watermark/design_file.h"
#include "watermark/watermark_batch.h"

namespace player {
class SMoveWindow;
}
namespace shell {
class FileList;
}

namespace pages {

// Id of the first watermark's selection box; box i gets this plus i.
inline constexpr int kWatermarkBoxBaseId = 20220915;

class SMorePhoto : public QWidget {
  Q_OBJECT
 public:
  // files: the list the model reads pixel sizes from (null: the process-wide list).
  explicit SMorePhoto(QWidget* parent = nullptr, shell::FileList* files = nullptr);
  ~SMorePhoto() override;

  // The preview image control whose client rectangle frames the displayed image; the layer follows
  // its resizes.
  void SetOwner(QWidget* owner);
  // Places the layer on the displayed image and brings the boxes and the painting up to date.
  void Refresh();

  void LoadFiles(int n);
  // Shows file i, a photo of pixelWidth x pixelHeight: its displayed size is taken from the layer.
  void SelectFile(int i, int pixelWidth, int pixelHeight);
  void SelectItem(int i);
  void RemoveItem(int i);
  void RemoveFile(int k, int next);
  void Clear();

  int Count() const { return batch_.Count(); }
  int TextCount() const { return batch_.TextCount(); }
  int PictureCount() const { return batch_.PictureCount(); }
  int SelectedItem() const { return batch_.SelectedItem(); }

  void SetRotation(int degrees);
  void SetOpacity(int opacity);
  void SetPictureSize(int percent);
  void SetPlacement(watermark::Placement placement);
  int NineCell() const { return batch_.NineCell(); }
  void SetNineCell(int cell);
  void SetGridMargin(const watermark::GridMargin& margin);
  void SetRelativeSize(double percent);

  bool UpdateText(const QString& text, const platform::FontBlock& font, bool editExisting,
                  watermark::WatermarkBatch::FontHeight height = watermark::WatermarkBatch::FontHeight::ItemKeeps);
  bool AddPicture(const QImage& bitmap, const QString& path);
  // Moves/resizes the selected watermark to rect, in layer coordinates.
  void BoxMoved(QRect rect);
  void MakeTemplate();
  // Adds a saved design to every file of the batch and shows it on this one (see
  // watermark::AddDesignToBatch). False with a message.
  bool AddDesign(const watermark::Design& design, QString* error);
  void TakeSnapshot() { batch_.TakeSnapshot(); }
  int HasWatermarks(int i) const { return batch_.HasWatermarks(i); }

  watermark::WatermarkBatch& Batch() { return batch_; }
  const watermark::WatermarkBatch& Batch() const { return batch_; }

  // The selected watermark's rectangle in layer coordinates, as painted; empty without a selection.
  QRect SelectedRect() const;
  // The selection box of item i of the current file; null for a tiled item.
  player::SMoveWindow* BoxOf(int i) const;

  // Outlines and corner handles are painted unless hidden; hiding them lets a test compare the
  // painting with the exported picture.
  enum class Decorations { Shown, Hidden };
  void SetDecorations(Decorations decorations);

 signals:
  // The user pressed the selection box of item index.
  void ItemSelected(int index);
  // A selection box moved or resized its watermark.
  void ItemChanged();
  // The design of file `file` changed (-1: of every file, after apply to all).
  void Edited(int file);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QSize PixelSize() const;
  QSize ViewSize() const;
  QRect ItemRectInView(const watermark::WatermarkItem& item) const;
  void FitToOwner();
  // One box per non-tiled item of the current file, in the store and in boxes_.
  void RebuildBoxes();
  // Takes this layer's boxes of the store's current file out of the store and deletes them.
  void DropBoxes();
  void CreateBox(int item);
  void DeleteBox(int item);
  void PlaceBox(int item);
  void PlaceAllBoxes();
  void RenumberBoxes();
  void SelectStoreBox();
  int ItemOfBox(const QObject* box) const;
  void OnBoxMoved(player::SMoveWindow* box, int x, int y, int w, int h);
  void OnBoxChosen(int storeIndex);
  void FinishDrag();

  watermark::WatermarkBatch batch_;
  QPointer<QWidget> owner_;
  QSize pixelSize_;  // the photo shown, as the page gave it
  std::vector<QPointer<player::SMoveWindow>> boxes_;  // by item of the current file
  Decorations decorations_ = Decorations::Shown;
  bool dragDeferred_ = false;  // a drag left a text bitmap to render at its end
};

}  // namespace pages
