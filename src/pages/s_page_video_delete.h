#pragma once
// SPageVideoDelete: the page on which the user draws rectangles over the playing video to mark
// what the export rubs out (delogo), sets each video's time range and exports the batch. Left:
// undo, the drawing toggle, the time range, the output folder and apply to all; right: the video
// area of the main window (SPageVideoMangage), whose player area holds the rectangles.
//
// The rectangles of every file live in player::MoveWindowStore in source units, which are the
// upright video's pixels: the export converts them without going through the screen.
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pages/page_handler_base.h"
#include "pages/s_video_export_options.h"
#include "pages/s_video_time_range.h"
#include "platform/translated_text.h"
#include "player/move_geometry.h"
#include "video/video_wm_jobs.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace player {
class SMoveWindow;
}

namespace pages {

class BusyCue;
class SPageVideoMangage;

inline constexpr int kIdFirstMoveWindow = 20220915;
inline constexpr int kIdLastMoveWindow = 30220915;

// The six time edits: start hour, minute, second, end hour, minute, second.
inline constexpr int kIdVdFirstTimeEdit = 19230116;

inline constexpr platform::UiText kTipSameResolution{QT_TRANSLATE_NOOP("Kelvora", "文件分辨率相同，效果更佳！")};
inline constexpr platform::UiText kTipNoRectToApply{QT_TRANSLATE_NOOP("Kelvora", "请先在视频上框选要去除的区域")};
inline constexpr platform::UiText kTipNoVideoMarkFound{
    QT_TRANSLATE_NOOP("Kelvora", "未识别到水印，请点击“选择框”手动框选要去除的区域")};
inline constexpr platform::UiText kTipUnblendPreviewFailed{QT_TRANSLATE_NOOP("Kelvora", "无法预览半透明水印还原：%1")};

class SPageVideoDelete : public CPageHandlerBase {
  Q_OBJECT
 public:
  SPageVideoDelete(shell::FileList& files, platform::IMessageSink* sink);
  ~SPageVideoDelete() override;

  void Init(QWidget* root) override;
  void Enter(const QString& path) override;
  void FileSelected(int index) override;
  bool BeginExport(bool confirmed) override;

  SPageVideoMangage* VideoManager() const { return video_; }
  const video::VideoTimeSetting& TimeSetting(int file) const;
  // File's rectangles in video pixels, as its export rubs them out; empty while its size is unknown.
  std::vector<video::DelogoRect> RegionsOf(int file) const;
  // File's export range; false when it is empty (the start not before the end).
  bool RangeOf(int file, int64_t* startUs, int64_t* endUs) const;

 protected:
  bool HasWork(int i) const override;
  watermark::TaskPtr MakeTask(int i, const shell::FileItemPtr& item) override;
  void SyncFileData(int appended) override;
  void ClearPreview() override;
  void DropFileData(int index, int next) override;
  void ResetControls() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  struct UndoStep {
    bool created = true;
    QPointer<player::SMoveWindow> window;
    player::MWBox before;  // a change: the rectangle before it, in source units
  };
  struct FileData {
    video::VideoTimeSetting time;
    std::vector<UndoStep> undo;
  };

  void ToggleDrawing();
  bool RemovePending();
  bool StartPending();
  player::SMoveWindow* NewRectangle(QWidget* area, int frameW, int frameH);
  void OnCreated(player::SMoveWindow* window);
  void OnChangeStarted(player::SMoveWindow* window);
  void OnMoved(player::SMoveWindow* window);
  void Undo();
  void ApplyToAll();
  void UpdateUndo();
  // Shows the current file's removal on the picture while "预览去除效果" is on, else clears it.
  void UpdatePreview();
  // Finds the current video's static logos and adds them as rectangles (undoable).
  void DetectMarks();
  // Unblending previewed: the current file's logo is estimated on a worker, a moment after the
  // rectangles last changed, and its plan handed to the player; null hides it.
  void ShowUnblended(bool on);
  void StartEstimate();
  void CancelEstimate();
  void SetShownPlan(std::shared_ptr<const MCUnblendPlan> plan);
  void FitRectangles();
  QSize FrameOf(int file) const;
  FileData* Current();

  QPointer<SPageVideoMangage> video_;
  QPointer<QWidget> playerArea_;
  std::vector<FileData> data_;
  int counter_ = 0;  // ids and names of new rectangles; never reused
  // A press on a rectangle that may become a change: its rectangle before the press.
  QPointer<player::SMoveWindow> changing_;
  player::MWBox changeBefore_;

  QPushButton* undo_ = nullptr;
  QPushButton* draw_ = nullptr;
  QPushButton* toAll_ = nullptr;
  QPushButton* preview_ = nullptr;
  QPushButton* detect_ = nullptr;
  QCheckBox* unblend_ = nullptr;
  BusyCue* busy_ = nullptr;
  SVideoTimeRange* time_ = nullptr;
  SVideoExportOptions* exportOptions_ = nullptr;
  std::vector<QString> refused_;  // lines of the files an export run left out

  // The last estimate for the preview, for the file and rectangles it was made on (plan null when
  // it failed), and the one the player shows.
  struct PreviewEstimate {
    QString path;
    std::vector<video::DelogoRect> regions;
    std::shared_ptr<const MCUnblendPlan> plan;
  };
  PreviewEstimate estimate_;
  std::shared_ptr<const MCUnblendPlan> shownPlan_;
  QTimer estimateDelay_;
  uint64_t estimateGeneration_ = 0;
  std::shared_ptr<std::atomic<bool>> estimateStop_;
  QThreadPool pool_;  // declared last: destroyed first, after its running estimate was told to stop
};

}  // namespace pages
