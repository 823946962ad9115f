#pragma once
// The output-folder block of a page: "源文件目录" / "自定义目录" radios, the read-only edit with the
// custom folder, and the change-folder and open-folder buttons. A page with two tabs has two blocks
// that the page base keeps in step.
#include <QString>
#include <QWidget>

#include "platform/translated_text.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace pages {

struct OutputFolderNames {
  QString block;         // the block itself
  QString originRadio;   // "源文件目录"
  QString customRadio;   // "自定义目录"
  QString edit;          // read-only custom folder
  QString changeButton;  // tip "更改路径"
  QString openButton;    // tip "打开文件夹"
  int originId = 0;
  int customId = 0;
  // Photo pages: the check box that leaves photo information out of exports; none when empty.
  QString stripMetadataBox;
  // Add pages: the edit of the output name pattern ("{name}_wm"); none when empty.
  QString namePatternEdit;
};

inline constexpr platform::UiText kNamePatternHint{
    QT_TRANSLATE_NOOP("Kelvora", "默认：原文件名+随机数；可用 {name}_wm、{date}、{index:3}")};

class OutputFolderPanel : public QWidget {
  Q_OBJECT
 public:
  OutputFolderPanel(const OutputFolderNames& names, QWidget* parent);

  QRadioButton* OriginRadio() const { return origin_; }
  QRadioButton* CustomRadio() const { return custom_; }
  QLineEdit* Edit() const { return edit_; }
  QPushButton* ChangeButton() const { return change_; }
  QPushButton* OpenButton() const { return open_; }
  // Null unless the block was made with stripMetadataBox. It shows the program's setting each
  // time the block is shown and writes it when clicked, so every photo block agrees.
  QCheckBox* StripMetadataBox() const { return strip_; }
  // Null unless the block was made with namePatternEdit.
  QLineEdit* NamePatternEdit() const { return namePattern_; }

 signals:
  void OriginChosen();
  void CustomChosen();
  void ChangeClicked();
  void OpenClicked();

 private:
  QRadioButton* origin_;
  QRadioButton* custom_;
  QLineEdit* edit_;
  QPushButton* change_;
  QPushButton* open_;
  QCheckBox* strip_ = nullptr;
  QLineEdit* namePattern_ = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace pages
