/*
 * Builds the output-folder controls and passes clicks on as signals, without deciding anything
 * about the folder. The page base handles the signals and writes the resulting mode and path back
 * through the accessors, into each of its panels. The metadata check box is the exception: it
 * loads and saves the program setting itself.
 */
#include "pages/output_folder_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

#include "platform/translated_text.h"
#include "services/app_settings.h"

namespace pages {

OutputFolderPanel::OutputFolderPanel(const OutputFolderNames& names, QWidget* parent) : QWidget(parent) {
  setObjectName(names.block);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  auto* title = new QLabel(QCoreApplication::translate("Kelvora", "输出目录"), this);
  title->setProperty("class", "section_title");
  origin_ = new QRadioButton(QCoreApplication::translate("Kelvora", "源文件目录"), this);
  origin_->setObjectName(names.originRadio);
  // CPageHandlerBase::FindChildById searches for this property.
  origin_->setProperty("id", names.originId);
  // The starting state, with the change button disabled below, matches the page base, whose
  // customMode_ starts false.
  origin_->setChecked(true);
  custom_ = new QRadioButton(QCoreApplication::translate("Kelvora", "自定义目录"), this);
  custom_->setObjectName(names.customRadio);
  custom_->setProperty("id", names.customId);
  // The group makes the radios exclusive, so the page base only has to check one and the other
  // clears itself.
  auto* group = new QButtonGroup(this);
  group->addButton(origin_);
  group->addButton(custom_);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(names.edit);
  edit_->setReadOnly(true);
  change_ = new QPushButton(QCoreApplication::translate("Kelvora", "更改路径"), this);
  change_->setObjectName(names.changeButton);
  change_->setToolTip(QCoreApplication::translate("Kelvora", "更改路径"));
  change_->setEnabled(false);
  open_ = new QPushButton(QCoreApplication::translate("Kelvora", "打开文件夹"), this);
  open_->setObjectName(names.openButton);
  open_->setToolTip(QCoreApplication::translate("Kelvora", "打开文件夹"));
  change_->setProperty("class", "ghost_button");
  open_->setProperty("class", "ghost_button");
  grid->addWidget(title, 0, 0, 1, 3);
  grid->addWidget(origin_, 1, 0);
  grid->addWidget(custom_, 1, 1);
  grid->addWidget(edit_, 2, 0, 1, 3);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addWidget(change_);
  buttons->addWidget(open_);
  grid->addLayout(buttons, 3, 0, 1, 3);
  if (!names.stripMetadataBox.isEmpty()) {
    strip_ = new QCheckBox(QCoreApplication::translate("Kelvora", "导出时去除照片信息（含位置）"), this);
    strip_->setObjectName(names.stripMetadataBox);
    strip_->setToolTip(QCoreApplication::translate("Kelvora", "不保留相机信息、拍摄时间、GPS位置、版权等照片信息"));
    // Set before toggled is connected, so loading the setting does not save it again.
    strip_->setChecked(shell::LoadStripPhotoMetadata());
    grid->addWidget(strip_, 4, 0, 1, 3);
    connect(strip_, &QCheckBox::toggled, this, [](bool on) { shell::SaveStripPhotoMetadata(on); });
  }
  if (!names.namePatternEdit.isEmpty()) {
    // Beside the folder buttons, so the block keeps its height.
    namePattern_ = new QLineEdit(this);
    namePattern_->setObjectName(names.namePatternEdit);
    namePattern_->setPlaceholderText(QCoreApplication::translate("Kelvora", "文件名，如 {name}_wm"));
    namePattern_->setToolTip(kNamePatternHint);
    // The stretch gives the edit the width the buttons leave over; without an edit, an empty
    // stretch keeps the buttons at the left.
    buttons->addWidget(namePattern_, 1);
  } else {
    buttons->addStretch();
  }

  // clicked, unlike toggled, is not sent by setChecked. The page base can therefore check the
  // radios of its panels without setting off OriginChosen or CustomChosen again.
  connect(origin_, &QRadioButton::clicked, this, &OutputFolderPanel::OriginChosen);
  connect(custom_, &QRadioButton::clicked, this, &OutputFolderPanel::CustomChosen);
  connect(change_, &QPushButton::clicked, this, &OutputFolderPanel::ChangeClicked);
  connect(open_, &QPushButton::clicked, this, &OutputFolderPanel::OpenClicked);
}

void OutputFolderPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!strip_) return;
  // Another panel may have changed the setting while this one was hidden. The blocker keeps the
  // refresh from reaching the toggled handler and being written back.
  const QSignalBlocker block(strip_);
  strip_->setChecked(shell::LoadStripPhotoMetadata());
}

}  // namespace pages
