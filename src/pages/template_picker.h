#pragma once
// "使用模板": the saved templates by name with their previews; the user picks one to use, or
// renames or deletes templates (deleting asks first). A template is chosen with "使用" or a
// double click.
#include <QDialog>

#include <optional>
#include <vector>

#include "platform/translated_text.h"
#include "watermark/design_templates.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace pages {

inline constexpr platform::UiText kTipDeleteTemplate{QT_TRANSLATE_NOOP("Kelvora", "确定要删除该模板吗？")};
inline constexpr platform::UiText kTemplateNoneYet{
    QT_TRANSLATE_NOOP("Kelvora", "还没有模板：在设计好水印后点击“保存为模板”")};

class STemplatePicker : public QDialog {
  Q_OBJECT
 public:
  explicit STemplatePicker(QWidget* parent);
  // The template chosen, after exec() returned Accepted.
  std::optional<watermark::DesignTemplate> Chosen() const { return chosen_; }

 private:
  void Reload();
  const watermark::DesignTemplate* Selected() const;
  void UseSelected();
  void RenameSelected();
  void DeleteSelected();

  QListWidget* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* use_ = nullptr;
  QPushButton* rename_ = nullptr;
  QPushButton* delete_ = nullptr;
  std::vector<watermark::DesignTemplate> templates_;
  std::optional<watermark::DesignTemplate> chosen_;
};

// Asks for a template's name ("保存为模板" or a rename); empty when cancelled.
QString AskTemplateName(QWidget* parent, const QString& title, const QString& initial);

}  // namespace pages
