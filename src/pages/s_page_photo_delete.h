#pragma once
// SPagePhotoDelete: the page on which the user marks what must vanish from a batch of photos
// (rectangles, pen strokes, eraser passes on the paint board), carries a mark to every photo and
// exports the cleaned photos. Left: undo, the tool bar, the tool size, the output folder and apply
// to all; right (the main window's "photoPage"): the paint board.
#include <QHash>
#include <QString>

#include <vector>

#include "pages/page_handler_base.h"
#include "platform/translated_text.h"
#include "watermark/photo_unblend_task.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QWidget;

namespace pages {

class SPhotoPaintBoard;

inline constexpr platform::UiText kTipNoMarkToApply{QT_TRANSLATE_NOOP("Kelvora", "请先在图片上框选或涂抹要去除的区域")};
inline constexpr platform::UiText kTipMaskUnreadable{QT_TRANSLATE_NOOP("Kelvora", "无法读取蒙版：%1")};
inline constexpr platform::UiText kTipMaskEmpty{QT_TRANSLATE_NOOP("Kelvora", "蒙版中没有白色（要去除）的区域")};
inline constexpr platform::UiText kTipNoMarkFound{
    QT_TRANSLATE_NOOP("Kelvora", "未识别到水印，请手动框选或涂抹要去除的区域")};

class SPagePhotoDelete : public CPageHandlerBase {
  Q_OBJECT
 public:
  SPagePhotoDelete(shell::FileList& files, platform::IMessageSink* sink);
  ~SPagePhotoDelete() override;

  void Init(QWidget* root) override;
  void Enter(const QString& path) override;
  void FileSelected(int index) override;
  bool BeginExport(bool confirmed) override;

  SPhotoPaintBoard* Board() const { return board_; }

 protected:
  bool HasWork(int i) const override;
  watermark::TaskPtr MakeTask(int i, const shell::FileItemPtr& item) override;
  void SyncFileData(int appended) override;
  void ClearPreview() override;
  void DropFileData(int index, int next) override;
  void ResetControls() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildBoard();
  void ChooseTool(int k);
  void OnToolSize(int value);
  void ApplyToAll();
  void ImportMask();
  void DetectMarks();
  // Unblending: the batch's marks estimated once (with progress; the user may stop it) into
  // plans_. False when stopped.
  bool PlanUnblending();
  void ShowFile(int index);
  void UpdateUndo();
  void NoteMarks();
  QSize PhotoSizeOf(int i) const;

  SPhotoPaintBoard* board_ = nullptr;
  QWidget* play_ = nullptr;
  QPushButton* undo_ = nullptr;
  QPushButton* tools_[8] = {};
  QPushButton* preview_ = nullptr;
  QCheckBox* fine_ = nullptr;
  QCheckBox* unblend_ = nullptr;
  // Per file index, while an unblending export is being queued.
  std::vector<watermark::UnblendPlan> plans_;
  QWidget* sizePanel_ = nullptr;
  QSlider* sizeSlider_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  // Per file path, the marks last seen: a change of them (not of the view) is a change of design.
  QHash<QString, size_t> marksSeen_;
  bool previewLatched_ = false;  // a click on "查看去除效果" keeps the cleaned photo shown
  QTimer* previewHold_ = nullptr;  // runs while the button is held; once it fires, release hides
};

}  // namespace pages
