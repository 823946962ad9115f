#pragma once
// SPagePhotoAdd: the page on which text and picture watermarks are designed over a photo of the
// batch and exported onto every photo. Left: the editing tabs of SPageWatermarkAdd; right (the main
// window's "photoAddPage"): the photo fitted into the preview with the watermark layer on top.
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QThreadPool>

#include "pages/s_page_watermark_add.h"

class QLabel;
class QWidget;

namespace pages {

class BusyCue;

class SPagePhotoAdd : public SPageWatermarkAdd {
  Q_OBJECT
 public:
  SPagePhotoAdd(shell::FileList& files, platform::IMessageSink* sink);
  ~SPagePhotoAdd() override;

  void Enter(const QString& path) override;
  void FileSelected(int index) override;
  bool BeginExport(bool confirmed) override;

 protected:
  void BuildView() override;
  watermark::TaskPtr MakeTask(int i, const shell::FileItemPtr& item) override;
  void ClearPreview() override;
  void DropFileData(int index, int next) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  // Shows photo index: at once when it decodes quickly at the size shown, else an empty frame of
  // its shape with a busy cue while a worker decodes it; a sharper picture follows from the worker
  // when the screen could show more.
  void ShowPhoto(int index);
  void ShowDecoded(int index, QImage photo, const QString& reason);
  void ShowPlaceholder(int index, QSize size, const QImage& thumbnail);
  void ShowFailure(int index, const QString& reason);
  // The pixels the preview frame shows, at most the preview resolution.
  QSize PreviewBox() const;
  void FitPreview();

  struct DecodedPreview {
    QImage image;
    QString reason;
  };

  QPointer<QWidget> previewFrame_;  // "realFollow": the area the photo is fitted into
  QLabel* image_ = nullptr;         // "img_photoShow"
  QLabel* previewError_ = nullptr;
  QImage shown_;                    // the photo shown, at most preview resolution
  QSize photoSize_;                 // its pixel size, upright
  BusyCue* busy_ = nullptr;
  quint64 loadGeneration_ = 0;      // the photo the page waits for; older decodes are dropped
  // The page's decoding workers; last, so that it is gone first: the page waits for what runs.
  QThreadPool pool_;
};

}  // namespace pages
