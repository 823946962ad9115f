#pragma once
// SPagePhotoAdd: the page on which text and picture watermarks are designed over a photo of the
// batch and exported onto every photo. Left: three tabs (text, picture, list) with the property
// controls; right (the main window's "photoAddPage"): the photo fitted into the preview with the
// watermark layer on top.
#include <QImage>
#include <QPointer>
#include <QString>

#include <optional>

#include "pages/page_handler_base.h"
#include "platform/font_block.h"
#include "watermark/watermark_model.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace pages {

class SMorePhoto;
class SNineSquareButton;

inline const QString kTipApplyToAll = QStringLiteral("文件分辨率相同，效果更佳！");
inline const QString kTipDeleteWatermark = QStringLiteral("确定要删除水印吗？");
inline const QString kTipPictureUnreadable = QStringLiteral("无法识别该文件格式");

class SPagePhotoAdd : public CPageHandlerBase {
  Q_OBJECT
 public:
  SPagePhotoAdd(shell::FileList& files, platform::IMessageSink* sink);
  ~SPagePhotoAdd() override;

  void Init(QWidget* root) override;
  void Enter(const QString& path) override;
  void FileSelected(int index) override;
  bool BeginExport(bool confirmed) override;

  SMorePhoto* Layer() const { return layer_; }

  // What a number edit's text becomes, and its value: the rules of the property edits.
  enum class NumberKind { Rotation, Opacity, PictureSize };
  static std::pair<QString, int> NormaliseNumber(const QString& text, NumberKind kind);

 protected:
  bool HasWork(int i) const override;
  watermark::TaskPtr MakeTask(int i, const shell::FileItemPtr& item) override;
  void SyncFileData(int appended) override;
  void ClearPreview() override;
  void DropFileData(int index, int next) override;
  void ResetControls() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  enum Tab { kTextTab = 0, kPictureTab = 1, kListTab = 2 };
  // A slider with its number edit.
  struct NumberPair {
    QSlider* slider = nullptr;
    QLineEdit* edit = nullptr;
    NumberKind kind = NumberKind::Rotation;
  };
  // The controls one tab has for its kind of watermark.
  struct KindControls {
    NumberPair rotation, opacity, size;  // size: pictures only
    QRadioButton* placement[3] = {};     // custom, tiled, nine-grid
    SNineSquareButton* picker = nullptr;
  };

  QWidget* BuildTextTab(QWidget* parent);
  QWidget* BuildPictureTab(QWidget* parent);
  QWidget* BuildListTab(QWidget* parent);
  void BuildPreview();
  NumberPair AddNumberRow(QWidget* parent, QVBoxLayout* col, const QString& label, const char* sliderName,
                          int sliderId, const char* editName, int editId, int min, int max, int value,
                          const QString& unit, NumberKind kind);
  void AddPlacementRow(QWidget* parent, QVBoxLayout* col, KindControls& k, const char* const names[3],
                       int firstId, const char* pickerName);

  void SwitchTab(int tab);
  void OnSlider(const NumberPair& pair, int value);
  void OnNumberEdited(const NumberPair& pair);
  void ApplyNumber(NumberKind kind, int value);
  void OnPlacement(KindControls& k, int placement);
  void OnContentChanged();
  void StartNewText();
  void ChooseFont();
  void AddPictureWatermark();
  void ApplyToAll();
  void DeleteWatermark(int index);
  void Nudge(int dx, int dy);

  void ShowPhoto(int index);
  void FitPreview();
  enum class LoadText { Yes, No };
  void LoadSelectedIntoControls(LoadText loadText = LoadText::Yes);
  void SetKindEnabled(KindControls& k, bool enabled);
  void RefreshList();
  bool RefuseWhenFull();
  watermark::WatermarkKind SelectedKind() const;

  SMorePhoto* layer_ = nullptr;
  QStackedWidget* tabs_ = nullptr;
  QPushButton* tabButtons_[3] = {};
  QPlainTextEdit* content_ = nullptr;
  KindControls text_, picture_;
  QListWidget* list_ = nullptr;
  QLabel* listEmpty_ = nullptr;
  QPointer<QWidget> previewFrame_;  // "realFollow": the area the photo is fitted into
  QLabel* image_ = nullptr;         // "img_photoShow"
  QLabel* previewError_ = nullptr;
  QImage shown_;                    // the photo shown, at most preview resolution
  QSize photoSize_;                 // its pixel size, upright
  std::optional<platform::FontBlock> font_;
  bool textStarted_ = false;
};

}  // namespace pages
