/*
 * Edits the watermark selected in layer_ through a text tab, a picture tab and a list, for photos
 * and videos alike. A change in a control goes through a small handler to the layer, whose batch
 * holds the watermarks of the files. A selection travels the other way through
 * LoadSelectedIntoControls, with signals blocked so that filling a control does not count as an
 * edit. textStarted_ decides whether typing creates a watermark or changes the selected one. Init
 * has to build the controls before anything resets or switches them; SetLayer supplies the layer,
 * and handlers that run without one return early.
 */
#include "pages/s_page_watermark_add.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/dialogs.h"
#include "pages/elided_label.h"
#include "pages/s_more_photo.h"
#include "pages/s_nine_square_button.h"
#include "pages/template_picker.h"
#include "platform/translated_text.h"
#include "services/import.h"
#include "watermark/design_file.h"
#include "watermark/design_templates.h"

namespace pages {

namespace {

using watermark::Placement;
using watermark::WatermarkKind;

// A lasting empty list for SelectedKind and RefreshList to refer to when there is no layer or
// nothing on the file.
const std::vector<watermark::WatermarkItem> kNoItems;
// A margin of half the picture leaves the grid no room; pixels up to a large photo's side.
constexpr int kMaxMarginPercent = 49;
constexpr int kMaxMarginPx = 20000;

// Returns the dialog's result, which callers compare with kTipOk. An empty no is passed on as the
// second button's text.
int Tip(const QString& text, QWidget* owner, const QString& ok, const QString& no = {}) {
  shell::SDlgTipChina tip(platform::kWordTip, ok, no);
  tip.AddLine(text);
  return tip.RunModal(owner);
}

QLabel* Caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setProperty("class", "field_caption");
  return l;
}

// An id of 0 means that the button gets no id property.
QPushButton* Button(const char* name, const QString& text, QWidget* parent, int id = 0) {
  auto* b = ToolButton(text, name, parent);
  if (id) b->setProperty("id", id);
  return b;
}

}  // namespace

SPageWatermarkAdd::SPageWatermarkAdd(int functionIndex, const WatermarkAddNames& names, shell::FileList& files,
                                     platform::IMessageSink* sink)
    : CPageHandlerBase(functionIndex, files, sink), names_(names) {}

SPageWatermarkAdd::~SPageWatermarkAdd() = default;

// ---- Number rules ----

std::pair<QString, int> SPageWatermarkAdd::NormaliseNumber(const QString& text, NumberKind kind, bool clamp) {
  QString t = text;
  // Text that breaks a rule becomes "0" instead of being cut: "1000" is too long, and "05" has a
  // leading zero, so both give "0". A single "0" passes.
  if (t.size() > 3) t = QStringLiteral("0");
  if (t.size() > 1 && t.startsWith(QLatin1Char('0'))) t = QStringLiteral("0");
  for (const QChar c : t)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) t = QStringLiteral("0");
  // Empty text converts to 0 as well; the last step of the method keeps it apart from a typed
  // zero.
  int value = t.toInt();
  switch (kind) {
    case NumberKind::Rotation:
      // Without clamp an angle that is too large is thrown away rather than limited: 400 gives 0,
      // with clamp 360.
      if (value > 360) value = clamp ? 360 : 0;
      break;
    case NumberKind::Opacity:
      value = std::min(value, 100);  // above 100 would be an invisible watermark
      break;
    case NumberKind::PictureSize:
      // The slider starts at 10: a smaller size would leave the two apart.
      if (value > 100) value = clamp ? 100 : 10;
      // With clamp 150 becomes 100, without it 10; a 7 becomes 10 in both cases.
      if (value < 10) value = 10;
      break;
  }
  // Empty text stays empty, which tells OnNumberFinished that nothing was typed. Otherwise the
  // text is rewritten from the value, so the two returned parts agree.
  if (!t.isEmpty()) t = QString::number(value);
  return {t, value};
}

// ---- Building ----

void SPageWatermarkAdd::Init(QWidget* root) {
  CPageHandlerBase::Init(root);
  auto* col = new QVBoxLayout(root);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(10);
  auto* title = new QLabel(QCoreApplication::translate(platform::kUiContext, names_.title), root);
  title->setObjectName("page_title");
  title->setProperty("class", "page_title");
  auto* titleRow = new QHBoxLayout();
  titleRow->addWidget(title);
  titleRow->addStretch();
  const char* kind = Index() == kPhotoAdd ? "photo_add" : "video_add";
  // The bytes behind constData() last until the end of this statement, so the pointer is of no use
  // after the call. On the photo page the name comes out as btn_photo_add_save_template.
  auto* saveTemplate =
      ToolButton(QCoreApplication::translate("Kelvora", "保存为模板"),
                 QStringLiteral("btn_%1_save_template").arg(QLatin1String(kind)).toLatin1().constData(), root);
  auto* useTemplate =
      ToolButton(QCoreApplication::translate("Kelvora", "使用模板"),
                 QStringLiteral("btn_%1_use_template").arg(QLatin1String(kind)).toLatin1().constData(), root);
  for (QPushButton* b : {saveTemplate, useTemplate}) {
    b->setProperty("class", "ghost_button");
    // No taller than the title: the controls below keep their places.
    b->setFixedHeight(title->sizeHint().height());
    b->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 10px; }"));
    titleRow->addWidget(b);
  }
  connect(saveTemplate, &QPushButton::clicked, this, &SPageWatermarkAdd::SaveAsTemplate);
  connect(useTemplate, &QPushButton::clicked, this, &SPageWatermarkAdd::UseTemplate);
  col->addLayout(titleRow);

  auto* tabRow = new QHBoxLayout();
  const QString texts[3] = {QCoreApplication::translate("Kelvora", "文字水印"),
                            QCoreApplication::translate("Kelvora", "图片水印"),
                            QCoreApplication::translate("Kelvora", "水印列表")};
  for (int i = 0; i < 3; ++i) {
    tabButtons_[i] = Button(names_.tabButtons[i], texts[i], root, names_.firstTabId + i);
    tabButtons_[i]->setCheckable(true);
    tabButtons_[i]->setProperty("class", "tab_button");
    tabRow->addWidget(tabButtons_[i]);
    // SwitchTab sets the checked state of all three buttons. It can do so without calling itself
    // because setChecked does not emit clicked.
    connect(tabButtons_[i], &QPushButton::clicked, this, [this, i] { SwitchTab(i); });
  }
  col->addLayout(tabRow);

  tabs_ = new QStackedWidget(root);
  tabs_->setObjectName(QLatin1String(names_.tabs));
  // A short window scrolls the design controls instead of squeezing them below their height; the
  // tab's output folder block and "应用到全部" stay whole below them, never cut by the scrolling edge.
  auto scrolled = [this](QWidget* tab, const char* pinnedName, const QString& folderName = {}) {
    auto* page = new QWidget(tabs_);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(names_.rowSpacingPx);
    auto* area = new QScrollArea(page);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    area->viewport()->setAutoFillBackground(false);
    area->setWidget(tab);
    tab->setAutoFillBackground(false);  // setWidget turned it on: the card shows through
    v->addWidget(area, 1);
    // The block was built inside the tab and is taken out here: adding a widget to another layout
    // removes it from its old one and gives it the new parent. A name that is not found leaves the
    // tab as it is.
    if (!folderName.isEmpty())
      if (auto* folder = tab->findChild<OutputFolderPanel*>(folderName)) v->addWidget(folder);
    if (pinnedName)
      if (auto* pinned = tab->findChild<QPushButton*>(QLatin1String(pinnedName))) v->addWidget(pinned);
    return page;
  };
  // The order of these three calls sets the stack indexes, and they have to match the tab buttons:
  // text 0, picture 1, list 2. SwitchTab uses one number for both.
  tabs_->addWidget(scrolled(BuildTextTab(tabs_), names_.textToAll, names_.textFolder.block));
  tabs_->addWidget(scrolled(BuildPictureTab(tabs_), names_.pictureToAll, names_.pictureFolder.block));
  tabs_->addWidget(scrolled(BuildListTab(tabs_), nullptr));
  col->addWidget(tabs_, 1);

  BuildView();
  // Comes after the three tabs because it reaches into controls of both kinds, such as relative
  // and picker, without testing them.
  ResetControls();
  SwitchTab(kTextTab);
}

// Ties a slider and an edit to one value. The slider takes changes through OnSlider; the edit is
// followed while typing by OnNumberEdited and corrected at the end by OnNumberFinished.
SPageWatermarkAdd::NumberPair SPageWatermarkAdd::AddNumberRow(QWidget* parent, QVBoxLayout* col, const QString& label,
                                                              const NumberPairNames& names, int min, int max,
                                                              int value, const QString& unit, NumberKind kind) {
  NumberPair pair;
  pair.kind = kind;
  auto* row = new QHBoxLayout();
  row->addWidget(Caption(label, parent));
  pair.slider = new QSlider(Qt::Horizontal, parent);
  pair.slider->setObjectName(QLatin1String(names.slider));
  pair.slider->setProperty("id", names.sliderId);
  // The range comes before the value: a new slider ends at 99, so an opacity of 100 set first
  // would be cut to 99.
  pair.slider->setRange(min, max);
  pair.slider->setValue(value);
  pair.edit = new QLineEdit(QString::number(value), parent);
  pair.edit->setObjectName(QLatin1String(names.edit));
  pair.edit->setProperty("id", names.editId);
  pair.edit->setMaxLength(4);  // one more than allowed, so the length rule can see it
  pair.edit->setFixedWidth(56);
  row->addWidget(pair.slider, 1);
  row->addWidget(pair.edit);
  row->addWidget(new QLabel(unit, parent));
  col->addLayout(row);
  // The handlers keep copies of pair, so kind, slider and edit must all be filled in by now. The
  // starting value was set before the connection and therefore changes no watermark.
  connect(pair.slider, &QSlider::valueChanged, this, [this, pair](int v) { OnSlider(pair, v); });
  // textEdited reports typing only. The setText calls elsewhere in the page do not come back
  // through it.
  connect(pair.edit, &QLineEdit::textEdited, this, [this, pair] { OnNumberEdited(pair); });
  connect(pair.edit, &QLineEdit::editingFinished, this, [this, pair] { OnNumberFinished(pair); });
  return pair;
}

// The handlers keep a reference or pointer to k, so it has to be one of the page's own members
// (text_ or picture_) and not a local object.
void SPageWatermarkAdd::AddPlacementRow(QWidget* parent, QVBoxLayout* col, KindControls& k, const char* const names[3],
                                        int firstId, const char* pickerName) {
  auto* row = new QHBoxLayout();
  row->addWidget(Caption(QCoreApplication::translate("Kelvora", "位置"), parent));
  const QString texts[3] = {QCoreApplication::translate("Kelvora", "自定义"),
                            QCoreApplication::translate("Kelvora", "平铺 "),
                            QCoreApplication::translate("Kelvora", "九宫格 ")};
  auto* group = new QButtonGroup(parent);
  for (int i = 0; i < 3; ++i) {
    k.placement[i] = new QRadioButton(texts[i], parent);
    k.placement[i]->setObjectName(QLatin1String(names[i]));
    k.placement[i]->setProperty("id", firstId + i);
    group->addButton(k.placement[i]);
    row->addWidget(k.placement[i]);
    // clicked is used because it leaves out setChecked: loading a watermark into the radios must
    // not set its placement again. The index i is the number OnPlacement expects: 0 custom, 1
    // tiled, 2 grid.
    connect(k.placement[i], &QRadioButton::clicked, this, [this, &k, i] { OnPlacement(k, i); });
  }
  row->addStretch();
  col->addLayout(row);
  k.picker = new SNineSquareButton(parent);
  k.picker->setObjectName(QLatin1String(pickerName));
  k.picker->setFixedSize(107, 107);
  k.picker->hide();
  col->addWidget(k.picker);
  connect(k.picker, &SNineSquareButton::NinePosChanged, this, [this](int cell) {
    if (layer_) layer_->SetNineCell(cell);
  });

  // The grid's distance from the edges, as a share of each file or in its pixels.
  k.marginRow = new QWidget(parent);
  auto* margins = new QHBoxLayout(k.marginRow);
  margins->setContentsMargins(0, 0, 0, 0);
  margins->addWidget(Caption(QCoreApplication::translate("Kelvora", "边距"), k.marginRow));
  k.marginX = new QSpinBox(k.marginRow);
  k.marginY = new QSpinBox(k.marginRow);
  k.marginUnit = new QComboBox(k.marginRow);
  k.marginUnit->addItems({QStringLiteral("%"), QCoreApplication::translate("Kelvora", "像素")});
  for (QSpinBox* box : {k.marginX, k.marginY}) box->setRange(0, kMaxMarginPercent);
  k.marginX->setPrefix(QCoreApplication::translate("Kelvora", "左右 "));
  k.marginY->setPrefix(QCoreApplication::translate("Kelvora", "上下 "));
  // Set before the connections below, so the starting margin of 1 percent is not sent to a
  // watermark.
  k.marginX->setValue(1);
  k.marginY->setValue(1);
  margins->addWidget(k.marginX);
  margins->addWidget(k.marginY);
  margins->addWidget(k.marginUnit);
  margins->addStretch();
  k.marginRow->hide();
  col->addWidget(k.marginRow);
  const KindControls* kc = &k;
  for (QSpinBox* box : {k.marginX, k.marginY})
    connect(box, &QSpinBox::valueChanged, this, [this, kc] { OnMargin(*kc); });
  // A change of unit keeps the number and does not convert it: 30 percent becomes 30 pixels. A
  // number beyond the new range is cut, so 200 pixels become 49 percent.
  connect(k.marginUnit, &QComboBox::currentIndexChanged, this, [this, kc] {
    const bool px = kc->marginUnit->currentIndex() == 1;
    for (QSpinBox* box : {kc->marginX, kc->marginY}) {
      // A smaller range can change the value, which would send a half-updated margin for each box.
      // With both silent, the single OnMargin call afterwards sends the finished one.
      const QSignalBlocker b(box);
      box->setRange(0, px ? kMaxMarginPx : kMaxMarginPercent);
    }
    OnMargin(*kc);
  });
  k.relative = new QCheckBox(QCoreApplication::translate("Kelvora", "大小随每个文件缩放（按宽高比例）"), parent);
  k.relative->setToolTip(QCoreApplication::translate("Kelvora", "文字高度、图片宽度按当前文件的比例用到每个文件"));
  col->addWidget(k.relative);
  connect(k.relative, &QCheckBox::toggled, this, &SPageWatermarkAdd::OnRelative);
}

// Both distances and the unit are read afresh on any change, so the layer gets a complete margin
// and the controls need no copy of it.
void SPageWatermarkAdd::OnMargin(const KindControls& k) {
  if (!layer_ || layer_->SelectedItem() < 0) return;
  watermark::GridMargin margin;
  margin.x = k.marginX->value();
  margin.y = k.marginY->value();
  margin.unit = k.marginUnit->currentIndex() == 1 ? watermark::MarginUnit::Px : watermark::MarginUnit::Percent;
  layer_->SetGridMargin(margin);
}

// Turns the item's present size into a share of the file shown, so switching the option on does
// not start from a new size. Text is measured by height and a picture by width: font size 54 on a
// display height of 1080 gives 5, a picture 480 wide on 1920 gives 25.
void SPageWatermarkAdd::OnRelative(bool on) {
  if (!layer_ || layer_->SelectedItem() < 0) return;
  const auto& item = layer_->Batch().Items(layer_->Batch().Current())[static_cast<size_t>(layer_->SelectedItem())];
  const auto& state = layer_->Batch().State(layer_->Batch().Current());
  // Stays 0 when the option is off, and LoadSelectedIntoControls shows a relative size of 0 as
  // unchecked.
  double percent = 0;
  if (on && item.kind == WatermarkKind::Text && state.displayHeight > 0)
    percent = item.textStyle.fontSize * 100.0 / state.displayHeight;
  else if (on && state.displayWidth > 0)
    percent = item.size.width() * 100.0 / state.displayWidth;
  layer_->SetRelativeSize(percent);
}

// Text has no size row, so text_.size keeps a null slider; the loops over the number pairs skip it
// for that reason.
QWidget* SPageWatermarkAdd::BuildTextTab(QWidget* parent) {
  auto* tab = new QWidget(parent);
  auto* col = new QVBoxLayout(tab);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(names_.rowSpacingPx);
  auto* head = new QHBoxLayout();
  head->addWidget(Caption(QCoreApplication::translate("Kelvora", "水印文字"), tab));
  head->addStretch();
  auto* again = Button(names_.textAgain, QCoreApplication::translate("Kelvora", "再次添加"), tab);
  head->addWidget(again);
  col->addLayout(head);
  content_ = new QPlainTextEdit(tab);
  content_->setObjectName(QLatin1String(names_.content));
  content_->setFixedHeight(names_.contentHeightPx);
  content_->setPlaceholderText(QCoreApplication::translate("Kelvora", "请输入水印文字"));
  col->addWidget(content_);
  auto* fontRow = new QHBoxLayout();
  fontRow->addWidget(Caption(QCoreApplication::translate("Kelvora", "字体样式"), tab));
  auto* fontButton = Button(names_.fontButton, QCoreApplication::translate("Kelvora", "字体"), tab);
  fontRow->addWidget(fontButton);
  fontRow->addStretch();
  col->addLayout(fontRow);
  text_.rotation = AddNumberRow(tab, col, QCoreApplication::translate("Kelvora", "旋转角度"), names_.textRotation, 0,
                                360, 0, QCoreApplication::translate("Kelvora", "度"), NumberKind::Rotation);
  text_.opacity = AddNumberRow(tab, col, QCoreApplication::translate("Kelvora", "透明度"), names_.textOpacity, 0, 100,
                               100, QStringLiteral("%"), NumberKind::Opacity);
  AddPlacementRow(tab, col, text_, names_.textRadios, names_.firstTextRadioId, names_.textPicker);
  AddTabExtras(tab, col, kTextTab);
  // The folder panel and the button after it are only parked in this column; Init moves them below
  // the scrolling part.
  col->addWidget(AddOutputPanel(tab, names_.textFolder));
  auto* toAll = Button(names_.textToAll, QCoreApplication::translate("Kelvora", "应用到全部"), tab);
  col->addWidget(toAll);
  col->addStretch();
  connect(again, &QPushButton::clicked, this, &SPageWatermarkAdd::StartNewText);
  // textChanged also fires when the program sets the text, unlike textEdited of the number fields.
  // Code that clears or fills content_ therefore blocks its signals first.
  connect(content_, &QPlainTextEdit::textChanged, this, &SPageWatermarkAdd::OnContentChanged);
  connect(fontButton, &QPushButton::clicked, this, &SPageWatermarkAdd::ChooseFont);
  connect(toAll, &QPushButton::clicked, this, &SPageWatermarkAdd::ApplyToAll);
  return tab;
}

QWidget* SPageWatermarkAdd::BuildPictureTab(QWidget* parent) {
  auto* tab = new QWidget(parent);
  auto* col = new QVBoxLayout(tab);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(names_.rowSpacingPx);
  auto* head = new QHBoxLayout();
  head->addWidget(Caption(QCoreApplication::translate("Kelvora", "图片水印"), tab));
  head->addStretch();
  auto* again = Button(names_.pictureAgain, QCoreApplication::translate("Kelvora", "再次添加"), tab);
  head->addWidget(again);
  col->addLayout(head);
  // The lower end of 10 is the same floor that NormaliseNumber applies to picture sizes, so a
  // corrected number fits the slider.
  picture_.size = AddNumberRow(tab, col, QCoreApplication::translate("Kelvora", "图片大小"), names_.pictureSize, 10,
                               100, 31, QStringLiteral("%"), NumberKind::PictureSize);
  picture_.rotation = AddNumberRow(tab, col, QCoreApplication::translate("Kelvora", "旋转角度"), names_.pictureRotation,
                                   0, 360, 0, QCoreApplication::translate("Kelvora", "度"), NumberKind::Rotation);
  picture_.opacity = AddNumberRow(tab, col, QCoreApplication::translate("Kelvora", "透明度"), names_.pictureOpacity, 0,
                                  100, 100, QStringLiteral("%"), NumberKind::Opacity);
  AddPlacementRow(tab, col, picture_, names_.pictureRadios, names_.firstPictureRadioId, names_.picturePicker);
  AddTabExtras(tab, col, kPictureTab);
  col->addWidget(AddOutputPanel(tab, names_.pictureFolder));
  auto* toAll = Button(names_.pictureToAll, QCoreApplication::translate("Kelvora", "应用到全部"), tab);
  col->addWidget(toAll);
  col->addStretch();
  connect(again, &QPushButton::clicked, this, &SPageWatermarkAdd::AddPictureWatermark);
  connect(toAll, &QPushButton::clicked, this, &SPageWatermarkAdd::ApplyToAll);
  return tab;
}

QWidget* SPageWatermarkAdd::BuildListTab(QWidget* parent) {
  auto* tab = new QWidget(parent);
  auto* col = new QVBoxLayout(tab);
  col->setContentsMargins(0, 0, 0, 0);
  list_ = new QListWidget(tab);
  list_->setObjectName(QLatin1String(names_.list));
  listEmpty_ = new QLabel(QCoreApplication::translate("Kelvora", "暂无水印"), tab);
  listEmpty_->setObjectName(QLatin1String(names_.listEmpty));
  listEmpty_->setAlignment(Qt::AlignCenter);
  listEmpty_->setMinimumSize(245, 189);
  col->addWidget(list_, 1);
  col->addWidget(listEmpty_, 1);
  // A row number is also the index of the watermark on the current file. Row -1 means that no row
  // is current, and the selected row needs no second selection.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!layer_ || row < 0 || row == layer_->SelectedItem()) return;
    layer_->SelectItem(row);
    LoadSelectedIntoControls();
  });
  return tab;
}

// The layer must not be null, because it is used at once. Each call adds its own connections, so
// calling it twice with one layer would run the handlers twice.
void SPageWatermarkAdd::SetLayer(SMorePhoto* layer) {
  layer_ = layer;
  layer_->Batch().SetNoticeHandler([this](const QString& text) { Tip(text, DialogOwner(), platform::kWordConfirm); });
  layer_->Batch().SetMediaKind(MediaKind() == 1 ? watermark::MediaKindOfFile::Video : watermark::MediaKindOfFile::Photo);
  // A watermark picked on the picture brings its own tab forward, and SwitchTab then loads its
  // values.
  connect(layer_, &SMorePhoto::ItemSelected, this, [this](int) {
    SwitchTab(SelectedKind() == WatermarkKind::Text ? kTextTab : kPictureTab);
  });
  connect(layer_, &SMorePhoto::ItemChanged, this, &SPageWatermarkAdd::RefreshList);
  connect(layer_, &SMorePhoto::Edited, this, &SPageWatermarkAdd::DesignChanged);
}

void SPageWatermarkAdd::InstallKeys(QWidget* area) {
  // Delete removes the selected watermark; the arrows nudge it (Shift: ten pixels).
  auto* del = new QShortcut(QKeySequence::Delete, area, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(del, &QShortcut::activated, this, [this] {
    if (layer_ && layer_->SelectedItem() >= 0) DeleteWatermark(layer_->SelectedItem());
  });
  const struct {
    int key, dx, dy;
  } arrows[] = {{Qt::Key_Left, -1, 0}, {Qt::Key_Right, 1, 0}, {Qt::Key_Up, 0, -1}, {Qt::Key_Down, 0, 1}};
  for (const auto& a : arrows) {
    for (int step : {1, 10}) {
      const QKeySequence seq(step == 1 ? a.key : static_cast<int>(Qt::SHIFT) | a.key);
      auto* s = new QShortcut(seq, area, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
      // The direction and step are copied into the handler, since the arrows table is gone when a
      // key is pressed.
      connect(s, &QShortcut::activated, this, [this, a, step] { Nudge(a.dx * step, a.dy * step); });
    }
  }
}

// ---- Files ----

void SPageWatermarkAdd::SyncFileData(int appended) {
  if (layer_) layer_->LoadFiles(appended);
}

// Needs a layer, as it asks for the count without a test. The tab follows the kind of the selected
// watermark, so a file whose selection is a picture opens on the picture tab.
void SPageWatermarkAdd::ShowFileWatermarks() {
  LoadSelectedIntoControls();
  if (layer_->Count() > 0) SwitchTab(SelectedKind() == WatermarkKind::Text ? kTextTab : kPictureTab);
  RefreshList();
}

void SPageWatermarkAdd::ClearPreview() {
  if (layer_) layer_->Clear();
  // The text being edited belonged to the cleared files, so the next typing has to create a
  // watermark.
  textStarted_ = false;
  if (content_) {
    const QSignalBlocker block(content_);
    content_->clear();
  }
  RefreshList();
}

void SPageWatermarkAdd::DropFileData(int index, int next) {
  if (layer_) layer_->RemoveFile(index, next);
}

bool SPageWatermarkAdd::HasWork(int i) const { return layer_ && layer_->HasWatermarks(i) != 0; }

// ---- Controls ----

void SPageWatermarkAdd::SwitchTab(int tab) {
  // The stack and the three buttons take the same index. No button group keeps the buttons
  // exclusive; the loop below does.
  tabs_->setCurrentIndex(tab);
  for (int i = 0; i < 3; ++i) tabButtons_[i]->setChecked(i == tab);
  RefreshList();
  // Without watermarks both kinds are switched off, also the one on the tab that is not shown.
  if (!layer_ || layer_->Count() <= 0) {
    SetKindEnabled(text_, false);
    SetKindEnabled(picture_, false);
    return;
  }
  if (tab == kListTab) return;
  // The batch remembers the last selected text and the last selected picture separately for the
  // file, with a negative index for none.
  const auto& state = layer_->Batch().State(layer_->Batch().Current());
  const int last = tab == kTextTab ? state.selectedText : state.selectedPicture;
  // ItemSelected is wired to this method, so an item that is already selected is not selected
  // again.
  if (last >= 0 && last != layer_->SelectedItem()) layer_->SelectItem(last);
  const bool has = tab == kTextTab ? layer_->TextCount() > 0 : layer_->PictureCount() > 0;
  // A file can hold pictures and no text, or the reverse, so the count of this kind decides and
  // not the total.
  SetKindEnabled(tab == kTextTab ? text_ : picture_, has);
  if (has) LoadSelectedIntoControls();
}

void SPageWatermarkAdd::SetKindEnabled(KindControls& k, bool enabled) {
  for (const NumberPair* p : {&k.rotation, &k.opacity, &k.size}) {
    if (!p->slider) continue;
    p->slider->setEnabled(enabled);
    p->edit->setEnabled(enabled);
    if (!enabled) {
      const int value = p->kind == NumberKind::Opacity ? 100 : 0;
      // Without the blocker the neutral value would go through OnSlider and change the watermark
      // still selected. Opacity rests at 100 and rotation at 0.
      const QSignalBlocker b(p->slider);
      p->slider->setValue(value);
      p->edit->setText(QString::number(value));
    }
  }
  for (QRadioButton* r : k.placement) r->setEnabled(enabled);
  k.relative->setEnabled(enabled);
  if (!enabled) {
    // The radio needs no blocker, because its handler listens to clicked and setChecked does not
    // emit that.
    k.placement[0]->setChecked(true);
    k.picker->hide();
    k.marginRow->hide();
    // This box is connected through toggled, which setChecked does emit; unblocked, it would end
    // the relative size of the selected watermark.
    const QSignalBlocker b(k.relative);
    k.relative->setChecked(false);
  }
}

void SPageWatermarkAdd::ResetControls() {
  SetKindEnabled(text_, false);
  SetKindEnabled(picture_, false);
  if (tabs_) SwitchTab(kTextTab);
}

// Answers Text when nothing is selected or the index is out of range, so a caller that must know
// whether there is a selection has to ask for SelectedItem as well.
watermark::WatermarkKind SPageWatermarkAdd::SelectedKind() const {
  const int i = layer_ ? layer_->SelectedItem() : -1;
  const auto& items = layer_ ? layer_->Batch().Items(layer_->Batch().Current()) : kNoItems;
  return i >= 0 && i < static_cast<int>(items.size()) ? items[static_cast<size_t>(i)].kind : WatermarkKind::Text;
}

// Copies the selected watermark into the controls of its kind and sends nothing back. With
// LoadText::No the edit and font_ stay untouched, because refilling the edit would move the cursor
// under the user's typing.
void SPageWatermarkAdd::LoadSelectedIntoControls(LoadText loadText) {
  const int i = layer_ ? layer_->SelectedItem() : -1;
  if (i < 0) return;
  const auto& item = layer_->Batch().Items(layer_->Batch().Current())[static_cast<size_t>(i)];
  // The kind of the item picks the controls, whatever tab is in front.
  KindControls& k = item.kind == WatermarkKind::Text ? text_ : picture_;
  SetKindEnabled(k, true);
  // Blocks the slider alone: setText on the edit does not emit textEdited and so reaches no
  // handler.
  const auto set = [](const NumberPair& p, int v) {
    if (!p.slider) return;
    const QSignalBlocker b(p.slider);
    p.slider->setValue(v);
    p.edit->setText(QString::number(v));
  };
  set(k.rotation, item.rotation);
  set(k.opacity, item.opacity);
  set(k.size, item.sizePercent);
  const int placement = static_cast<int>(item.placement);
  // The enum's number serves as the radio index; the clamp keeps an unexpected value inside the
  // three-element array.
  k.placement[std::clamp(placement, 0, 2)]->setChecked(true);
  k.picker->setVisible(item.placement == Placement::NineGrid);
  // A cell outside 0 to 8 is shown as 4, the middle of the grid, while the item itself keeps what
  // it has.
  k.picker->SetCell(item.nineCell >= 0 && item.nineCell <= 8 ? item.nineCell : 4);
  k.marginRow->setVisible(item.placement == Placement::NineGrid);
  {
    // The unit's handler normally sets the ranges of the two boxes. It is silent here, so the
    // range has to be set by hand, and before the values: 300 pixels would be cut to 49 under the
    // percent range.
    const QSignalBlocker bx(k.marginX), by(k.marginY), bu(k.marginUnit), br(k.relative);
    const bool px = item.margin.unit == watermark::MarginUnit::Px;
    k.marginUnit->setCurrentIndex(px ? 1 : 0);
    for (QSpinBox* box : {k.marginX, k.marginY}) box->setRange(0, px ? kMaxMarginPx : kMaxMarginPercent);
    // The boxes hold whole numbers, so 2.5 shows as 3. As signals are blocked, the item keeps 2.5
    // until the user changes a margin.
    k.marginX->setValue(static_cast<int>(std::lround(item.margin.x)));
    k.marginY->setValue(static_cast<int>(std::lround(item.margin.y)));
    k.relative->setChecked(item.relativeSize > 0);
  }
  if (item.kind == WatermarkKind::Text && loadText == LoadText::Yes) {
    // Typing now edits this watermark, with its own text and font.
    const QSignalBlocker b(content_);
    content_->setPlainText(item.textStyle.text);
    font_ = item.textStyle.font;
    textStarted_ = true;
  }
}

void SPageWatermarkAdd::OnSlider(const NumberPair& pair, int value) {
  // Rewriting the edit does not bring the value round again, since setText is not typing.
  pair.edit->setText(QString::number(value));
  ApplyNumber(pair.kind, value);
}

void SPageWatermarkAdd::OnNumberEdited(const NumberPair& pair) {
  // While typing, the text stays as typed ("2" on the way to "20" is below the size range): only
  // a number already within the range is followed.
  const QString typed = pair.edit->text();
  bool ok = false;
  const int value = typed.toInt(&ok);
  // These are the length and leading-zero rules of NormaliseNumber, plus the slider's range. For a
  // size of 10 to 100, "5" is left alone, "50" is followed and "500" is left alone until the edit
  // is finished.
  if (!ok || typed.size() > 3 || (typed.size() > 1 && typed.startsWith(QLatin1Char('0'))) ||
      value < pair.slider->minimum() || value > pair.slider->maximum())
    return;
  {
    // OnSlider would write into the edit while the user types, and would apply the value a second
    // time.
    const QSignalBlocker b(pair.slider);
    pair.slider->setValue(value);
  }
  if (layer_ && layer_->Count() > 0) ApplyNumber(pair.kind, value);
}

// Enforces the rules once the user leaves the edit or presses Enter, so the slider and the text
// agree afterwards: 150 typed for opacity ends as 100 in both.
void SPageWatermarkAdd::OnNumberFinished(const NumberPair& pair) {
  const auto [text, value] = NormaliseNumber(pair.edit->text(), pair.kind, names_.clampNumbers);
  if (text.isEmpty()) {
    pair.edit->setText(QString::number(pair.slider->value()));  // nothing typed: what it was
    return;
  }
  if (text != pair.edit->text()) pair.edit->setText(text);
  // A number followed while typing is already on the slider and on the watermark, so nothing is
  // applied again.
  if (pair.slider->value() == value) return;
  {
    const QSignalBlocker b(pair.slider);
    pair.slider->setValue(value);
  }
  if (layer_ && layer_->Count() > 0) ApplyNumber(pair.kind, value);
}

// The common way from both number controls to the layer. Without a selected watermark the value
// has nowhere to go and is dropped.
void SPageWatermarkAdd::ApplyNumber(NumberKind kind, int value) {
  if (!layer_ || layer_->SelectedItem() < 0) return;
  switch (kind) {
    case NumberKind::Rotation: layer_->SetRotation(value); break;
    case NumberKind::Opacity: layer_->SetOpacity(value); break;
    case NumberKind::PictureSize: layer_->SetPictureSize(value); break;
  }
}

void SPageWatermarkAdd::OnPlacement(KindControls& k, int placement) {
  if (!layer_ || layer_->SelectedItem() < 0) return;
  if (placement == 2) {
    // A negative cell means that none has been chosen yet, and 4 is the middle one.
    const int cell = layer_->NineCell() < 0 ? 4 : layer_->NineCell();
    // The cell is set before the placement, so the grid has a valid cell by the time it takes
    // effect.
    layer_->SetNineCell(cell);
    layer_->SetPlacement(Placement::NineGrid);
    k.picker->SetCell(cell);
  } else {
    layer_->SetPlacement(placement == 1 ? Placement::Tiled : Placement::Custom);
  }
  k.picker->setVisible(placement == 2);
  k.marginRow->setVisible(placement == 2);
}

// True means that the user has been told and the caller has to stop. Without a layer it answers
// false, so callers test layer_ themselves.
bool SPageWatermarkAdd::RefuseWhenFull() {
  if (layer_ && layer_->Count() >= watermark::kMaxWatermarksPerFile) {
    Tip(watermark::kNoticeTooManyWatermarks, DialogOwner(), platform::kWordConfirm);
    return true;
  }
  return false;
}

// Creates nothing yet: it clears the edit and textStarted_, and the first character typed makes
// the watermark in OnContentChanged.
void SPageWatermarkAdd::StartNewText() {
  if (RefuseWhenFull()) return;
  textStarted_ = false;
  {
    // Emptying the edit is not typing: it must not start (or overwrite) a watermark.
    const QSignalBlocker b(content_);
    content_->clear();
  }
  // A new text starts at the size that reads on the picture, whatever the last one was given.
  if (font_) font_->height = 0;
  // The previous watermark is still selected at this point, so rows left enabled would change that
  // one instead of the coming text.
  SetKindEnabled(text_, false);
  content_->setFocus();
}

void SPageWatermarkAdd::OnContentChanged() {
  if (!layer_ || Files().Count() == 0) return;
  // Only typing that would create a watermark meets the limit; a text already started can be
  // edited on a full file.
  if (!textStarted_ && layer_->Count() >= watermark::kMaxWatermarksPerFile) {
    RefuseWhenFull();
    return;
  }
  if (!font_) font_ = NewTextFont();
  const QString text = content_->toPlainText();
  // An emptied edit leaves the watermark with its last text: going from "AB" to "A" to nothing
  // keeps "A". Removing it is left to DeleteWatermark.
  if (text.isEmpty()) return;
  // textStarted_ tells the layer whether to change the selected text or add one. If the layer
  // refuses, the flag stays false and the next change tries to add it again.
  if (layer_->UpdateText(text, *font_, textStarted_)) textStarted_ = true;
  LoadSelectedIntoControls(LoadText::No);  // the edit holds what is being typed
  RefreshList();
}

platform::FontBlock SPageWatermarkAdd::NewTextFont() {
  platform::FontBlock font = platform::DefaultFontBlock(platform::ScreenLogicalDpiY());
  font.height = 0;  // the share of the picture's height a new text gets
  return font;
}

void SPageWatermarkAdd::ChooseFont() {
  if (!font_) font_ = NewTextFont();
  // The dialog works on a copy, so cancelling it leaves the size in font_ as it was.
  platform::FontBlock shown = *font_;
  // The dialog shows the size the text has (or a new one will get) on the file shown.
  if (shown.height == 0 && layer_) shown.height = -layer_->Batch().NewTextPixelHeight();
  // The item's own height wins over the one in font_, which may be older than the last resize on
  // the picture.
  const int selected = layer_ ? layer_->SelectedItem() : -1;
  if (textStarted_ && selected >= 0 && SelectedKind() == WatermarkKind::Text)  // resized since it was loaded
    shown.height = layer_->Batch().Items(layer_->Batch().Current())[static_cast<size_t>(selected)].textStyle.font.height;
  shell::CDlgFontSel dialog(shown);
  if (dialog.Run(DialogOwner()) != shell::kFontChosen) return;
  font_ = dialog.Font();
  // Compared with what the dialog was given, not with the old font_. When only the typeface
  // changes, the item is told to keep its height; a new size is taken from the font.
  const bool sizeChosen = font_->height != shown.height;
  if (!sizeChosen) font_->height = shown.height;
  const QString text = content_->toPlainText();
  // Without a started text that is selected, the choice just waits in font_ for the next one.
  if (layer_ && textStarted_ && !text.isEmpty() && SelectedKind() == WatermarkKind::Text)
    layer_->UpdateText(text, *font_, true,
                       sizeChosen ? watermark::WatermarkBatch::FontHeight::FromFont
                                  : watermark::WatermarkBatch::FontHeight::ItemKeeps);
}

void SPageWatermarkAdd::AddPictureWatermark() {
  // The limit is tested last, so its message appears only where a picture could have been added at
  // all.
  if (!layer_ || Files().Count() == 0 || RefuseWhenFull()) return;
  shell::CDlgFileSel picker;
  picker.SetPickMode(0);
  picker.SetMultiSelect(false);
  picker.AddFilter(QStringLiteral("Photo"), shell::kPhotoExtensions);
  if (picker.Run(DialogOwner()) != shell::kPickChosen || picker.Paths().isEmpty()) return;
  const QString path = picker.Paths().first();
  QImageReader reader(path);
  // Has to precede read: it turns a photo the way its orientation tag says, so the watermark is
  // not added lying on its side.
  reader.setAutoTransform(true);
  const QImage bitmap = reader.read();
  if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) {
    Tip(kTipPictureUnreadable, DialogOwner(), platform::kWordConfirm);
    return;
  }
  // The layer can still refuse the picture; the tab and the list then stay as they were.
  if (!layer_->AddPicture(bitmap.convertToFormat(QImage::Format_ARGB32), path)) return;
  SwitchTab(kPictureTab);
  LoadSelectedIntoControls();
  RefreshList();
}

void SPageWatermarkAdd::ApplyToAll() {
  if (!layer_ || layer_->SelectedItem() < 0) return;
  SyncFileDataNow();
  // Any result other than kTipOk, such as a closed dialog, leaves the other files alone.
  if (Tip(kTipApplyToAll, DialogOwner(), platform::kWordConfirm) != shell::kTipOk) return;
  layer_->MakeTemplate();
}

void SPageWatermarkAdd::SaveAsTemplate() {
  if (!layer_ || layer_->Count() <= 0) {
    Tip(kTipTemplateNeedsWatermark, DialogOwner(), platform::kWordOk);
    return;
  }
  SyncFileDataNow();
  const QString name = AskTemplateName(DialogOwner(), QCoreApplication::translate("Kelvora", "保存为模板"), QString());
  // An empty name ends the method before anything is grabbed or written.
  if (name.isEmpty()) return;
  // What the user sees of the design, for the template list.
  QWidget* under = layer_->parentWidget() ? layer_->parentWidget() : layer_;
  // The parent is grabbed over the layer's area so that the picture below it is included;
  // geometry() is in the parent's coordinates, rect() in the layer's own. Scaling keeps the
  // proportions, so 1920 x 1080 becomes 160 x 90.
  const QImage preview = under->grab(under == layer_ ? layer_->rect() : layer_->geometry())
                             .toImage()
                             .scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QString error;
  const bool saved = watermark::SaveTemplate(name, layer_->Batch(), layer_->Batch().Current(), preview, &error);
  Tip(saved ? kTipTemplateSaved : error, DialogOwner(), platform::kWordOk);
}

void SPageWatermarkAdd::UseTemplate() {
  // A count of zero is allowed, unlike in SaveAsTemplate, because a template can be the first
  // thing put on a file. Only a negative count stops it.
  if (!layer_ || layer_->Count() < 0) return;
  STemplatePicker picker(DialogOwner());
  if (picker.exec() != QDialog::Accepted || !picker.Chosen()) return;
  watermark::Design design;
  QString error;
  // The design is added only if it could be loaded, and error holds the text of whichever step
  // failed.
  if (!watermark::LoadDesignFile(picker.Chosen()->DesignPath(), &design, &error) || !layer_->AddDesign(design, &error)) {
    Tip(kTipTemplateUnusable + error, DialogOwner(), platform::kWordOk);
    return;
  }
  LoadSelectedIntoControls();
  RefreshList();
}

void SPageWatermarkAdd::DeleteWatermark(int index) {
  // The index comes from a list row or from the selection, so it is checked against the current
  // count before the question is asked.
  if (!layer_ || index < 0 || index >= layer_->Count()) return;
  if (Tip(kTipDeleteWatermark, DialogOwner(), platform::kWordConfirm, platform::kWordCancel) != shell::kTipOk) return;
  layer_->RemoveItem(index);
  if (layer_->Count() > 0) {
    LoadSelectedIntoControls();
  } else {
    // With no watermark left, further typing must add a new text instead of updating one that is
    // gone.
    textStarted_ = false;
    SetKindEnabled(text_, false);
    SetKindEnabled(picture_, false);
  }
  RefreshList();
}

// Moves the selected box in the layer's own coordinates and keeps it inside. On a layer 640 wide,
// a box 100 wide at 535 moved by 10 stops at 540.
void SPageWatermarkAdd::Nudge(int dx, int dy) {
  const QRect r = layer_ ? layer_->SelectedRect() : QRect();
  if (r.isEmpty()) return;
  // The inner max keeps the upper bound from falling below 0 for a box wider than the layer; clamp
  // needs its bounds in order.
  const int left = std::clamp(r.left() + dx, 0, std::max(0, layer_->width() - r.width()));
  const int top = std::clamp(r.top() + dy, 0, std::max(0, layer_->height() - r.height()));
  // A box already at the edge is not reported as moved.
  if (left == r.left() && top == r.top()) return;
  layer_->BoxMoved(QRect(left, top, r.width(), r.height()));
  RefreshList();
}

// Builds all rows anew from the current file, so row numbers, button indexes and item indexes stay
// equal after an addition or a removal.
void SPageWatermarkAdd::RefreshList() {
  if (!list_) return;
  // Clearing the list and setting the current row would otherwise select watermarks and load them
  // into the controls.
  const QSignalBlocker b(list_);
  list_->clear();
  // The layer's count can be negative, which is treated as an empty list here.
  const int count = layer_ ? std::max(layer_->Count(), 0) : 0;
  const auto& items = layer_ && count > 0 ? layer_->Batch().Items(layer_->Batch().Current()) : kNoItems;
  for (int i = 0; i < count; ++i) {
    const auto& item = items[static_cast<size_t>(i)];
    auto* row = new QListWidgetItem(list_);
    row->setSizeHint(QSize(433, 75));
    auto* w = new QWidget(list_);
    auto* rowLayout = new QHBoxLayout(w);
    auto* thumb = new QLabel(w);
    thumb->setObjectName("ad_img_wm_show");
    thumb->setFixedSize(93, 62);
    // A text row keeps the empty label, so the captions of both kinds start at the same place.
    if (item.kind == WatermarkKind::Picture)
      thumb->setPixmap(QPixmap::fromImage(item.image.scaled(93, 62, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    const QString full = item.kind == WatermarkKind::Text ? item.textStyle.text : item.source;
    // Cut at the width the row gives it, however wide the list is.
    auto* label = new ElidedLabel(full, w);
    label->setObjectName("ad_text_wm");
    auto* del = new QPushButton(QCoreApplication::translate("Kelvora", "删除"), w);
    del->setObjectName("ad_btn_delete_wm");
    del->setProperty("id", i);
    // The index is fixed when the row is made; it stays right because deleting a watermark
    // rebuilds the list.
    connect(del, &QPushButton::clicked, this, [this, i] { DeleteWatermark(i); });
    rowLayout->addWidget(thumb);
    rowLayout->addWidget(label, 1);
    rowLayout->addWidget(del);
    list_->setItemWidget(row, w);
  }
  if (layer_ && layer_->SelectedItem() >= 0) list_->setCurrentRow(layer_->SelectedItem());
  // The list and its placeholder share the tab, and exactly one of them is shown.
  list_->setVisible(count > 0);
  listEmpty_->setVisible(count == 0);
}

}  // namespace pages
