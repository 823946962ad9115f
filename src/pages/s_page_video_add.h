#pragma once
// SPageVideoAdd: the page on which text and picture watermarks are designed over the playing video
// and exported onto every video of the batch. Left: the editing tabs of SPageWatermarkAdd, each
// with the time range of the current video; right: the video area of the main window
// (SPageVideoMangage), whose player area holds the watermark layer. The export draws each video's
// watermarks into one transparent picture of the upright frame's size and lays it over every frame.
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

#include "pages/s_page_watermark_add.h"
#include "pages/s_video_export_options.h"
#include "platform/translated_text.h"
#include "video/video_wm_jobs.h"

class QLabel;
class QRadioButton;

namespace pages {

class SPageVideoMangage;
class SVideoTimeRange;

inline constexpr platform::UiText kTipOverlayNotWritten{QT_TRANSLATE_NOOP("Kelvora", "水印图片无法写入，该视频未导出")};

class SPageVideoAdd : public SPageWatermarkAdd {
  Q_OBJECT
 public:
  SPageVideoAdd(shell::FileList& files, platform::IMessageSink* sink);
  ~SPageVideoAdd() override;

  void Enter(const QString& path) override;
  void FileSelected(int index) override;
  bool BeginExport(bool confirmed) override;

  SPageVideoMangage* VideoManager() const { return video_; }
  const video::VideoTimeSetting& TimeSetting(int file) const;
  // File's export range; false when it is empty (the start not before the end).
  bool RangeOf(int file, int64_t* startUs, int64_t* endUs) const;

 protected:
  void BuildView() override;
  void AddTabExtras(QWidget* tab, QVBoxLayout* col, int which) override;
  bool HasWork(int i) const override;
  watermark::TaskPtr MakeTask(int i, const shell::FileItemPtr& item) override;
  void SyncFileData(int appended) override;
  void ClearPreview() override;
  void DropFileData(int index, int next) override;
  void ResetControls() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  video::VideoTimeSetting* CurrentTime();
  void RemoveOverlays();
  // The placement and folder radios show their text as labels of their own; a mouse-down on one
  // chooses its radio.
  void SplitRadioLabels();
  bool LabelPressed(QObject* watched);

  QPointer<SPageVideoMangage> video_;
  QPointer<SMorePhoto> ownLayer_;  // lives in the player area, which outlives the page
  SVideoTimeRange* time_ = nullptr;
  SVideoExportOptions* exportOptions_ = nullptr;
  std::vector<video::VideoTimeSetting> times_;
  std::vector<QString> overlays_;  // pictures of the last export, removed before the next one
  // While an export is being set up: each file's overlay, empty when it has none.
  std::vector<QString> overlayOf_;
  bool overlaysRendered_ = false;
  enum class LabelKind { TextPlacement, PicturePlacement, Folder };
  struct RadioLabel {
    QPointer<QLabel> label;
    QPointer<QRadioButton> radio;
    LabelKind kind;
  };
  std::vector<RadioLabel> radioLabels_;
};

}  // namespace pages
