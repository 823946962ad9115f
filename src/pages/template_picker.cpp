/*
 * Shows the saved templates in an icon list and works on the selected one. Reload reads templates_
 * and fills the list in the same order, so a list row is also an index into templates_, and
 * Selected relies on that. Renaming and deleting go through the watermark functions and then
 * Reload, while using a template copies it into chosen_ and closes the dialog with Accepted.
 * Pointers from Selected do not survive a Reload.
 */
#include "pages/template_picker.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/dialogs.h"
#include "platform/translated_text.h"

namespace pages {

namespace {

constexpr int kPreviewSidePx = 120;

int Tip(const QString& text, QWidget* owner, const QString& ok, const QString& no = {}) {
  shell::SDlgTipChina tip(platform::kWordTip, ok, no);
  tip.AddLine(text);
  return tip.RunModal(owner);
}

}  // namespace

// The text is trimmed, so a name of blanks comes back empty just like a cancelled dialog, and
// RenameSelected treats both as no change.
QString AskTemplateName(QWidget* parent, const QString& title, const QString& initial) {
  QInputDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("dlg_template_name"));
  dialog.setWindowTitle(title);
  dialog.setLabelText(QCoreApplication::translate("Kelvora", "模板名称："));
  dialog.setTextValue(initial);
  dialog.setOkButtonText(platform::kWordOk);
  dialog.setCancelButtonText(platform::kWordCancel);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.textValue().trimmed();
}

STemplatePicker::STemplatePicker(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlg_use_template"));
  setWindowTitle(QCoreApplication::translate("Kelvora", "使用模板"));
  resize(560, 420);
  auto* col = new QVBoxLayout(this);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("list_templates"));
  list_->setViewMode(QListView::IconMode);
  list_->setIconSize(QSize(kPreviewSidePx, kPreviewSidePx));
  list_->setResizeMode(QListView::Adjust);
  list_->setMovement(QListView::Static);
  list_->setSpacing(8);
  col->addWidget(list_, 1);
  empty_ = new QLabel(kTemplateNoneYet, this);
  empty_->setAlignment(Qt::AlignCenter);
  col->addWidget(empty_);
  auto* row = new QHBoxLayout();
  use_ = new QPushButton(QCoreApplication::translate("Kelvora", "使用"), this);
  use_->setObjectName(QStringLiteral("btn_template_use"));
  rename_ = new QPushButton(QCoreApplication::translate("Kelvora", "重命名"), this);
  rename_->setObjectName(QStringLiteral("btn_template_rename"));
  delete_ = new QPushButton(QCoreApplication::translate("Kelvora", "删除"), this);
  delete_->setObjectName(QStringLiteral("btn_template_delete"));
  auto* cancel = new QPushButton(platform::kWordCancel, this);
  cancel->setObjectName(QStringLiteral("btn_template_cancel"));
  row->addWidget(rename_);
  row->addWidget(delete_);
  row->addStretch();
  row->addWidget(use_);
  row->addWidget(cancel);
  col->addLayout(row);
  use_->setDefault(true);
  connect(use_, &QPushButton::clicked, this, &STemplatePicker::UseSelected);
  connect(rename_, &QPushButton::clicked, this, &STemplatePicker::RenameSelected);
  connect(delete_, &QPushButton::clicked, this, &STemplatePicker::DeleteSelected);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &STemplatePicker::UseSelected);
  // The row is -1 when nothing is selected, which disables the three buttons that need a template.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    for (QPushButton* b : {use_, rename_, delete_}) b->setEnabled(row >= 0);
  });
  // Comes last because it uses the list, the label and the buttons built above.
  Reload();
}

void STemplatePicker::Reload() {
  // Read before templates_ is replaced, while row and index still match, and copied because the
  // pointed-to entry goes away with the old vector.
  const QString keep = Selected() ? Selected()->name : QString();
  templates_ = watermark::ListTemplates();
  list_->clear();
  // The first row is the fallback when the earlier selection has gone; an empty list has -1.
  int row = templates_.empty() ? -1 : 0;
  for (size_t i = 0; i < templates_.size(); ++i) {
    QPixmap preview(templates_[i].PreviewPath());
    if (preview.isNull()) {
      preview = QPixmap(kPreviewSidePx, kPreviewSidePx * 3 / 4);
      preview.fill(Qt::lightGray);
    }
    list_->addItem(new QListWidgetItem(QIcon(preview), templates_[i].name));
    if (templates_[i].name == keep) row = static_cast<int>(i);
  }
  list_->setCurrentRow(row);
  empty_->setVisible(templates_.empty());
  // Set here as well, because setCurrentRow emits no signal when the row stays the same, as with
  // -1 on a list that was empty from the start.
  for (QPushButton* b : {use_, rename_, delete_}) b->setEnabled(row >= 0);
}

// The result points into templates_ and is valid until the next Reload. The upper bound also
// covers a moment when the list and the vector differ in length.
const watermark::DesignTemplate* STemplatePicker::Selected() const {
  const int row = list_ ? list_->currentRow() : -1;
  return row >= 0 && row < static_cast<int>(templates_.size()) ? &templates_[static_cast<size_t>(row)] : nullptr;
}

void STemplatePicker::UseSelected() {
  if (const auto* t = Selected()) {
    // Stored before accept() ends exec(), so Chosen() has its value when the caller resumes;
    // cancelling leaves it empty.
    chosen_ = *t;
    accept();
  }
}

void STemplatePicker::RenameSelected() {
  const auto* t = Selected();
  if (!t) return;
  // A copy, so the entry does not depend on templates_ while the name dialog runs its own event
  // loop.
  const watermark::DesignTemplate entry = *t;
  const QString name = AskTemplateName(this, QCoreApplication::translate("Kelvora", "重命名模板"), entry.name);
  if (name.isEmpty()) return;
  QString error;
  // On failure the user sees the reason and the list stays as it is, selection included.
  if (!watermark::RenameTemplate(entry, name, &error)) {
    Tip(error, this, platform::kWordOk);
    return;
  }
  Reload();
  // Reload looks for the old name, which has just changed, and falls back to the first row; this
  // puts the selection back on the renamed template.
  for (int i = 0; i < static_cast<int>(templates_.size()); ++i)
    if (templates_[static_cast<size_t>(i)].name == name) list_->setCurrentRow(i);
}

void STemplatePicker::DeleteSelected() {
  const auto* t = Selected();
  if (!t) return;
  // Copied for the same reason as in RenameSelected: the question below is modal and runs an event
  // loop.
  const watermark::DesignTemplate entry = *t;
  // Any answer but kTipOk, such as closing the question, keeps the template.
  if (Tip(kTipDeleteTemplate, this, platform::kWordConfirm, platform::kWordCancel) != shell::kTipOk) return;
  watermark::DeleteTemplate(entry);
  Reload();
}

}  // namespace pages
