#pragma once
// SPageWatermarkAdd: what the two add pages share: three tabs (text, picture, list) with the
// property controls that edit the selected watermark of the layer (SMorePhoto), the watermark list,
// the font dialog, the picture picker and apply to all. The pages differ in the names of their
// controls (WatermarkAddNames), in what the layer lies over (a fitted photo or the playing video)
// and in the task a file's export becomes.
#include <QPointer>
#include <QString>

#include <optional>
#include <utility>

#include "pages/page_handler_base.h"
#include "platform/font_block.h"
#include "platform/translated_text.h"
#include "watermark/watermark_model.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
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

inline constexpr platform::UiText kTipApplyToAll{QT_TRANSLATE_NOOP("Kelvora", "文件分辨率相同，效果更佳！")};
inline constexpr platform::UiText kTipDeleteWatermark{QT_TRANSLATE_NOOP("Kelvora", "确定要删除水印吗？")};
inline constexpr platform::UiText kTipPictureUnreadable{QT_TRANSLATE_NOOP("Kelvora", "无法识别该文件格式")};
inline constexpr platform::UiText kTipTemplateNeedsWatermark{
    QT_TRANSLATE_NOOP("Kelvora", "请先在当前文件上添加水印，再保存为模板")};
inline constexpr platform::UiText kTipTemplateSaved{QT_TRANSLATE_NOOP("Kelvora", "模板已保存")};
inline constexpr platform::UiText kTipTemplateUnusable{QT_TRANSLATE_NOOP("Kelvora", "该模板无法使用：")};

// A slider with its number edit.
struct NumberPairNames {
  const char* slider;
  int sliderId;
  const char* edit;
  int editId;
};

// The names and ids a page gives its editing controls.
struct WatermarkAddNames {
  const char* title;
  const char* tabButtons[3];
  int firstTabId;
  const char* tabs;
  const char* content;
  int contentHeightPx;
  int rowSpacingPx;  // between the rows of a tab; -1: the style's
  const char* textAgain;
  const char* fontButton;
  const char* pictureAgain;
  NumberPairNames textRotation, textOpacity, pictureSize, pictureRotation, pictureOpacity;
  const char* textRadios[3];
  int firstTextRadioId;
  const char* pictureRadios[3];
  int firstPictureRadioId;
  const char* textPicker;
  const char* picturePicker;
  OutputFolderNames textFolder, pictureFolder;
  const char* textToAll;
  const char* pictureToAll;
  const char* list;
  const char* listEmpty;
  // Out-of-range numbers are clamped into the range rather than reset.
  bool clampNumbers;
};

class SPageWatermarkAdd : public CPageHandlerBase {
  Q_OBJECT
 public:
  ~SPageWatermarkAdd() override;

  void Init(QWidget* root) override;

  SMorePhoto* Layer() const { return layer_; }

  // What a number edit's text becomes, and its value: the rules of the property edits. With clamp,
  // a number beyond the range becomes its nearest end.
  enum class NumberKind { Rotation, Opacity, PictureSize };
  static std::pair<QString, int> NormaliseNumber(const QString& text, NumberKind kind, bool clamp = false);

 protected:
  SPageWatermarkAdd(int functionIndex, const WatermarkAddNames& names, shell::FileList& files,
                    platform::IMessageSink* sink);

  // Builds what the layer lies over and creates the layer (SetLayer).
  virtual void BuildView() = 0;
  // Controls a tab adds above its output-folder block (tab: kTextTab or kPictureTab).
  virtual void AddTabExtras(QWidget* /*tab*/, QVBoxLayout* /*col*/, int /*tab*/) {}

  bool HasWork(int i) const override;
  void SyncFileData(int appended) override;
  void ClearPreview() override;
  void DropFileData(int index, int next) override;
  void ResetControls() override;

  enum Tab { kTextTab = 0, kPictureTab = 1, kListTab = 2 };
  void SetLayer(SMorePhoto* layer);
  // The controls show file's watermarks after the layer switched to it.
  void ShowFileWatermarks();
  // Delete and the arrows act on the selected watermark while the focus is within area.
  void InstallKeys(QWidget* area);
  void RefreshList();

  SMorePhoto* layer_ = nullptr;

 private:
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
    QWidget* marginRow = nullptr;        // nine-grid only
    QSpinBox* marginX = nullptr;
    QSpinBox* marginY = nullptr;
    QComboBox* marginUnit = nullptr;     // "%" or "像素"
    QCheckBox* relative = nullptr;       // the size follows each file
  };

  QWidget* BuildTextTab(QWidget* parent);
  QWidget* BuildPictureTab(QWidget* parent);
  QWidget* BuildListTab(QWidget* parent);
  NumberPair AddNumberRow(QWidget* parent, QVBoxLayout* col, const QString& label, const NumberPairNames& names,
                          int min, int max, int value, const QString& unit, NumberKind kind);
  void AddPlacementRow(QWidget* parent, QVBoxLayout* col, KindControls& k, const char* const names[3],
                       int firstId, const char* pickerName);

  void SwitchTab(int tab);
  void OnSlider(const NumberPair& pair, int value);
  void OnNumberEdited(const NumberPair& pair);
  // Return or the focus leaving: the number's rules apply.
  void OnNumberFinished(const NumberPair& pair);
  void ApplyNumber(NumberKind kind, int value);
  void OnPlacement(KindControls& k, int placement);
  void OnMargin(const KindControls& k);
  void OnRelative(bool on);
  void OnContentChanged();
  void StartNewText();
  void ChooseFont();
  // The font of a text not yet typed: the default face, its size left to the picture.
  static platform::FontBlock NewTextFont();
  void AddPictureWatermark();
  void ApplyToAll();
  void SaveAsTemplate();
  void UseTemplate();
  void DeleteWatermark(int index);
  void Nudge(int dx, int dy);

  enum class LoadText { Yes, No };
  void LoadSelectedIntoControls(LoadText loadText = LoadText::Yes);
  void SetKindEnabled(KindControls& k, bool enabled);
  bool RefuseWhenFull();
  watermark::WatermarkKind SelectedKind() const;

  const WatermarkAddNames& names_;
  QStackedWidget* tabs_ = nullptr;
  QPushButton* tabButtons_[3] = {};
  QPlainTextEdit* content_ = nullptr;
  KindControls text_, picture_;
  QListWidget* list_ = nullptr;
  QLabel* listEmpty_ = nullptr;
  std::optional<platform::FontBlock> font_;
  bool textStarted_ = false;
};

}  // namespace pages
