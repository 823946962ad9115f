#include "pages/s_page_photo_add.h"

#include <QButtonGroup>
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
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/dialogs.h"
#include "pages/s_more_photo.h"
#include "pages/s_nine_square_button.h"
#include "platform/log.h"
#include "services/import.h"
#include "watermark/photo_add_wm_task.h"

namespace pages {

namespace {

using watermark::Placement;
using watermark::WatermarkKind;

// Control ids the layouts give.
constexpr int kIdTabText = 20010402;
constexpr int kIdTextPlacement = 200104101;
constexpr int kIdPicturePlacement = 200104104;
// The preview never needs more pixels than a large screen shows.
constexpr int kPreviewMaxSidePx = 2560;
constexpr int kPreviewMarginPx = 30;

const std::vector<watermark::WatermarkItem> kNoItems;

int Tip(const QString& text, QWidget* owner, const QString& ok, const QString& no = {}) {
  shell::SDlgTipChina tip(QStringLiteral("提示"), ok, no);
  tip.AddLine(text);
  return tip.RunModal(owner);
}

QLabel* Caption(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setProperty("class", "field_caption");
  return l;
}

QPushButton* Button(const char* name, const QString& text, QWidget* parent, int id = 0) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  if (id) b->setProperty("id", id);
  return b;
}

}  // namespace

SPagePhotoAdd::SPagePhotoAdd(shell::FileList& files, platform::IMessageSink* sink)
    : CPageHandlerBase(kPhotoAdd, files, sink) {}

SPagePhotoAdd::~SPagePhotoAdd() {
  // The preview lives in the main window's preview area, which outlives the page.
  if (previewFrame_) delete previewFrame_->parentWidget();
}

// ---- Number rules ----

std::pair<QString, int> SPagePhotoAdd::NormaliseNumber(const QString& text, NumberKind kind) {
  QString t = text;
  if (t.size() > 3) t = QStringLiteral("0");
  if (t.size() > 1 && t.startsWith(QLatin1Char('0'))) t = QStringLiteral("0");
  for (const QChar c : t)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) t = QStringLiteral("0");
  int value = t.toInt();
  switch (kind) {
    case NumberKind::Rotation:
      if (value > 360) value = 0;
      break;
    case NumberKind::Opacity:
      value = std::min(value, 100);  // above 100 would be an invisible watermark
      break;
    case NumberKind::PictureSize:
      if (value > 100 || value < 10) value = 10;
      break;
  }
  if (!t.isEmpty()) t = QString::number(value);
  return {t, value};
}

// ---- Building ----

void SPagePhotoAdd::Init(QWidget* root) {
  CPageHandlerBase::Init(root);
  auto* col = new QVBoxLayout(root);
  col->setContentsMargins(16, 12, 16, 12);
  col->setSpacing(10);
  auto* title = new QLabel(QStringLiteral("图片加水印"), root);
  title->setObjectName("page_title");
  title->setProperty("class", "page_title");
  col->addWidget(title);

  auto* tabRow = new QHBoxLayout();
  const char* names[3] = {"btn_photo_text_watermark", "btn_photo_photo_watermark", "btn_photo_watermark_list"};
  const QString texts[3] = {QStringLiteral("文字水印"), QStringLiteral("图片水印"), QStringLiteral("水印列表")};
  for (int i = 0; i < 3; ++i) {
    tabButtons_[i] = Button(names[i], texts[i], root, kIdTabText + i);
    tabButtons_[i]->setCheckable(true);
    tabButtons_[i]->setProperty("class", "tab_button");
    tabRow->addWidget(tabButtons_[i]);
    connect(tabButtons_[i], &QPushButton::clicked, this, [this, i] { SwitchTab(i); });
  }
  col->addLayout(tabRow);

  tabs_ = new QStackedWidget(root);
  tabs_->setObjectName("tab_btn_list_photo_page");
  tabs_->addWidget(BuildTextTab(tabs_));
  tabs_->addWidget(BuildPictureTab(tabs_));
  tabs_->addWidget(BuildListTab(tabs_));
  col->addWidget(tabs_, 1);

  BuildPreview();
  ResetControls();
  SwitchTab(kTextTab);
}

SPagePhotoAdd::NumberPair SPagePhotoAdd::AddNumberRow(QWidget* parent, QVBoxLayout* col, const QString& label,
                                                      const char* sliderName, int sliderId, const char* editName,
                                                      int editId, int min, int max, int value, const QString& unit,
                                                      NumberKind kind) {
  NumberPair pair;
  pair.kind = kind;
  auto* row = new QHBoxLayout();
  row->addWidget(Caption(label, parent));
  pair.slider = new QSlider(Qt::Horizontal, parent);
  pair.slider->setObjectName(QLatin1String(sliderName));
  pair.slider->setProperty("id", sliderId);
  pair.slider->setRange(min, max);
  pair.slider->setValue(value);
  pair.edit = new QLineEdit(QString::number(value), parent);
  pair.edit->setObjectName(QLatin1String(editName));
  pair.edit->setProperty("id", editId);
  pair.edit->setMaxLength(4);  // one more than allowed, so the length rule can see it
  pair.edit->setFixedWidth(56);
  row->addWidget(pair.slider, 1);
  row->addWidget(pair.edit);
  row->addWidget(new QLabel(unit, parent));
  col->addLayout(row);
  connect(pair.slider, &QSlider::valueChanged, this, [this, pair](int v) { OnSlider(pair, v); });
  connect(pair.edit, &QLineEdit::textEdited, this, [this, pair] { OnNumberEdited(pair); });
  return pair;
}

void SPagePhotoAdd::AddPlacementRow(QWidget* parent, QVBoxLayout* col, KindControls& k, const char* const names[3],
                                    int firstId, const char* pickerName) {
  auto* row = new QHBoxLayout();
  row->addWidget(Caption(QStringLiteral("位置"), parent));
  const QString texts[3] = {QStringLiteral("自定义"), QStringLiteral("平铺 "), QStringLiteral("九宫格 ")};
  auto* group = new QButtonGroup(parent);
  for (int i = 0; i < 3; ++i) {
    k.placement[i] = new QRadioButton(texts[i], parent);
    k.placement[i]->setObjectName(QLatin1String(names[i]));
    k.placement[i]->setProperty("id", firstId + i);
    group->addButton(k.placement[i]);
    row->addWidget(k.placement[i]);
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
}

QWidget* SPagePhotoAdd::BuildTextTab(QWidget* parent) {
  auto* tab = new QWidget(parent);
  auto* col = new QVBoxLayout(tab);
  col->setContentsMargins(0, 0, 0, 0);
  auto* head = new QHBoxLayout();
  head->addWidget(Caption(QStringLiteral("水印文字"), tab));
  head->addStretch();
  auto* again = Button("btn_photo_add_string_again", QStringLiteral("再次添加"), tab);
  head->addWidget(again);
  col->addLayout(head);
  content_ = new QPlainTextEdit(tab);
  content_->setObjectName("edit_photo_add_string_content");
  content_->setFixedHeight(80);
  content_->setPlaceholderText(QStringLiteral("请输入水印文字"));
  col->addWidget(content_);
  auto* fontRow = new QHBoxLayout();
  fontRow->addWidget(Caption(QStringLiteral("字体样式"), tab));
  auto* fontButton = Button("imgbtn_string_style_photo_page", QStringLiteral("字体"), tab);
  fontRow->addWidget(fontButton);
  fontRow->addStretch();
  col->addLayout(fontRow);
  text_.rotation = AddNumberRow(tab, col, QStringLiteral("旋转角度"), "slider_photo_add_string_rotate", 200104107,
                                "edit_photo_add_string_rotate", 200104108, 0, 360, 0, QStringLiteral("度"),
                                NumberKind::Rotation);
  text_.opacity = AddNumberRow(tab, col, QStringLiteral("透明度"), "slider_photo_add_string_transparency", 200104109,
                               "edit_photo_add_string_transparency", 200104110, 0, 100, 100, QStringLiteral("%"),
                               NumberKind::Opacity);
  const char* const radios[3] = {"radio_photo_add_string_custom", "radio_photo_add_string_tiled",
                                 "radio_photo_add_string_sudoku"};
  AddPlacementRow(tab, col, text_, radios, kIdTextPlacement, "pa_ninebtn_text");
  col->addWidget(AddOutputPanel(tab, {"pa_window_between_text", "pa_ratio_text_origin", "pa_ratio_text_custom",
                                      "pa_edit_custom_dir_text", "pa_btn_open_file_text", "pa_btn_open_files_text",
                                      220420, 220422}));
  auto* toAll = Button("pa_to_all_twm", QStringLiteral("应用到全部"), tab);
  col->addWidget(toAll);
  col->addStretch();
  connect(again, &QPushButton::clicked, this, &SPagePhotoAdd::StartNewText);
  connect(content_, &QPlainTextEdit::textChanged, this, &SPagePhotoAdd::OnContentChanged);
  connect(fontButton, &QPushButton::clicked, this, &SPagePhotoAdd::ChooseFont);
  connect(toAll, &QPushButton::clicked, this, &SPagePhotoAdd::ApplyToAll);
  return tab;
}

QWidget* SPagePhotoAdd::BuildPictureTab(QWidget* parent) {
  auto* tab = new QWidget(parent);
  auto* col = new QVBoxLayout(tab);
  col->setContentsMargins(0, 0, 0, 0);
  auto* head = new QHBoxLayout();
  head->addWidget(Caption(QStringLiteral("图片水印"), tab));
  head->addStretch();
  auto* again = Button("btn_pa_photo_add_again", QStringLiteral("再次添加"), tab);
  head->addWidget(again);
  col->addLayout(head);
  picture_.size = AddNumberRow(tab, col, QStringLiteral("图片大小"), "slider_photo_add_photo_size", 200104111,
                               "edit_photo_add_photo_size", 200104112, 10, 100, 31, QStringLiteral("%"),
                               NumberKind::PictureSize);
  picture_.rotation = AddNumberRow(tab, col, QStringLiteral("旋转角度"), "slider_photo_add_photo_rotate", 200104113,
                                   "edit_photo_add_photo_rotate", 200104114, 0, 360, 0, QStringLiteral("度"),
                                   NumberKind::Rotation);
  picture_.opacity = AddNumberRow(tab, col, QStringLiteral("透明度"), "slider_photo_add_photo_transparency",
                                  200104115, "edit_photo_add_photo_transparency", 200104116, 0, 100, 100,
                                  QStringLiteral("%"), NumberKind::Opacity);
  const char* const radios[3] = {"radio_photo_add_photo_custom", "radio_photo_add_photo_tiled",
                                 "radio_photo_add_photo_sudoku"};
  AddPlacementRow(tab, col, picture_, radios, kIdPicturePlacement, "pa_ninebtn_photo");
  col->addWidget(AddOutputPanel(tab, {"pa_window_between_photo", "pa_ratio_photo_origin", "pa_ratio_photo_custom",
                                      "pa_edit_custom_dir_photo", "pa_btn_open_file_photo", "pa_btn_open_files_photo",
                                      220421, 220423}));
  auto* toAll = Button("pa_to_all_pwm", QStringLiteral("应用到全部"), tab);
  col->addWidget(toAll);
  col->addStretch();
  connect(again, &QPushButton::clicked, this, &SPagePhotoAdd::AddPictureWatermark);
  connect(toAll, &QPushButton::clicked, this, &SPagePhotoAdd::ApplyToAll);
  return tab;
}

QWidget* SPagePhotoAdd::BuildListTab(QWidget* parent) {
  auto* tab = new QWidget(parent);
  auto* col = new QVBoxLayout(tab);
  col->setContentsMargins(0, 0, 0, 0);
  list_ = new QListWidget(tab);
  list_->setObjectName("pa_list_wm");
  listEmpty_ = new QLabel(QStringLiteral("暂无水印"), tab);
  listEmpty_->setObjectName("pa_list_bg_noting");
  listEmpty_->setAlignment(Qt::AlignCenter);
  listEmpty_->setMinimumSize(245, 189);
  col->addWidget(list_, 1);
  col->addWidget(listEmpty_, 1);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!layer_ || row < 0 || row == layer_->SelectedItem()) return;
    layer_->SelectItem(row);
    LoadSelectedIntoControls();
  });
  return tab;
}

void SPagePhotoAdd::BuildPreview() {
  QWidget* area = Root() ? Root()->window()->findChild<QWidget*>("photoAddPage") : nullptr;
  if (!area) return;
  for (QWidget* hint : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) hint->hide();
  auto* play = new QWidget(area);
  play->setObjectName("play");
  if (area->layout()) area->layout()->addWidget(play);
  auto* playCol = new QVBoxLayout(play);
  playCol->setContentsMargins(kPreviewMarginPx, kPreviewMarginPx, kPreviewMarginPx, kPreviewMarginPx);
  auto* parentWindow = new QWidget(play);
  parentWindow->setObjectName("parentWindow");
  playCol->addWidget(parentWindow);
  auto* parentCol = new QVBoxLayout(parentWindow);
  parentCol->setContentsMargins(0, 0, 0, 0);
  previewFrame_ = new QWidget(parentWindow);
  previewFrame_->setObjectName("realFollow");
  parentCol->addWidget(previewFrame_);
  image_ = new QLabel(previewFrame_);
  image_->setObjectName("img_photoShow");
  image_->setScaledContents(true);
  image_->setMouseTracking(true);
  previewError_ = new QLabel(previewFrame_);
  previewError_->setObjectName("preview_error");
  previewError_->setAlignment(Qt::AlignCenter);
  previewError_->setWordWrap(true);
  previewError_->hide();
  layer_ = new SMorePhoto(image_, &Files());
  layer_->setObjectName("morephotoinphoto");
  layer_->SetOwner(image_);
  layer_->Batch().SetNoticeHandler([this](const QString& text) { Tip(text, DialogOwner(), QStringLiteral("确认")); });
  previewFrame_->installEventFilter(this);
  connect(layer_, &SMorePhoto::ItemSelected, this, [this](int) {
    SwitchTab(SelectedKind() == WatermarkKind::Text ? kTextTab : kPictureTab);
  });
  connect(layer_, &SMorePhoto::ItemChanged, this, &SPagePhotoAdd::RefreshList);

  // Delete removes the selected watermark; the arrows nudge it (Shift: ten pixels).
  auto* del = new QShortcut(QKeySequence::Delete, play, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
  connect(del, &QShortcut::activated, this, [this] {
    if (layer_ && layer_->SelectedItem() >= 0) DeleteWatermark(layer_->SelectedItem());
  });
  const struct {
    int key, dx, dy;
  } arrows[] = {{Qt::Key_Left, -1, 0}, {Qt::Key_Right, 1, 0}, {Qt::Key_Up, 0, -1}, {Qt::Key_Down, 0, 1}};
  for (const auto& a : arrows) {
    for (int step : {1, 10}) {
      const QKeySequence seq(step == 1 ? a.key : static_cast<int>(Qt::SHIFT) | a.key);
      auto* s = new QShortcut(seq, play, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
      connect(s, &QShortcut::activated, this, [this, a, step] { Nudge(a.dx * step, a.dy * step); });
    }
  }
}

// ---- Files ----

void SPagePhotoAdd::SyncFileData(int appended) {
  if (layer_) layer_->LoadFiles(appended);
}

void SPagePhotoAdd::Enter(const QString& path) {
  CPageHandlerBase::Enter(path);
  ShowPhoto(0);
}

void SPagePhotoAdd::FileSelected(int index) {
  SyncFileDataNow();
  CPageHandlerBase::FileSelected(index);
  ShowPhoto(index);
}

void SPagePhotoAdd::ShowPhoto(int index) {
  if (!layer_) return;
  const shell::FileItemPtr item = Files().Item(index);
  if (!item) return;
  QString reason;
  QImage photo = watermark::LoadPhotoUpright(item->path, &reason);
  if (photo.isNull() || photo.width() <= 0 || photo.height() <= 0) {
    // Deleted or damaged since import: say so and keep the page usable.
    qCWarning(lcUi).noquote() << QStringLiteral("preview of %1 failed: %2").arg(item->path, reason);
    shown_ = QImage();
    photoSize_ = QSize();
    image_->hide();
    previewError_->setText(QStringLiteral("无法打开该图片：%1").arg(item->path));
    previewError_->show();
    previewError_->setGeometry(previewFrame_->rect());
    return;
  }
  previewError_->hide();
  image_->show();
  photoSize_ = photo.size();
  shown_ = std::max(photo.width(), photo.height()) > kPreviewMaxSidePx
               ? photo.scaled(kPreviewMaxSidePx, kPreviewMaxSidePx, Qt::KeepAspectRatio, Qt::SmoothTransformation)
               : std::move(photo);
  image_->setPixmap(QPixmap::fromImage(shown_));
  FitPreview();
  layer_->SelectFile(index, photoSize_.width(), photoSize_.height());
  LoadSelectedIntoControls();
  if (layer_->Count() > 0) SwitchTab(SelectedKind() == WatermarkKind::Text ? kTextTab : kPictureTab);
  RefreshList();
}

void SPagePhotoAdd::FitPreview() {
  if (!previewFrame_ || !photoSize_.isValid()) return;
  const int w = previewFrame_->width(), h = previewFrame_->height();
  const double s = std::min(static_cast<double>(w) / photoSize_.width(), static_cast<double>(h) / photoSize_.height());
  const int fw = std::max(1, static_cast<int>(photoSize_.width() * s));
  const int fh = std::max(1, static_cast<int>(photoSize_.height() * s));
  image_->setGeometry((w - fw) / 2, (h - fh) / 2, fw, fh);
  if (layer_) layer_->Refresh();
}

bool SPagePhotoAdd::eventFilter(QObject* watched, QEvent* e) {
  if (watched == previewFrame_ && e->type() == QEvent::Resize) {
    FitPreview();
    if (previewError_->isVisible()) previewError_->setGeometry(previewFrame_->rect());
  }
  return CPageHandlerBase::eventFilter(watched, e);
}

void SPagePhotoAdd::ClearPreview() {
  if (layer_) layer_->Clear();
  shown_ = QImage();
  photoSize_ = QSize();
  if (image_) image_->clear();
  textStarted_ = false;
  if (content_) {
    const QSignalBlocker block(content_);
    content_->clear();
  }
  RefreshList();
}

void SPagePhotoAdd::DropFileData(int index, int next) {
  if (!layer_) return;
  layer_->RemoveFile(index, next);
  if (Files().Count() > 1 && next >= 0) ShowPhoto(next > index ? next - 1 : next);
}

// ---- Export ----

bool SPagePhotoAdd::HasWork(int i) const { return layer_ && layer_->HasWatermarks(i) != 0; }

bool SPagePhotoAdd::BeginExport(bool confirmed) {
  // A running export keeps the design it started with.
  if (!confirmed || Runner().IsBusy() || !layer_) return false;
  SyncFileDataNow();
  layer_->TakeSnapshot();
  return CPageHandlerBase::BeginExport(confirmed);
}

watermark::TaskPtr SPagePhotoAdd::MakeTask(int i, const shell::FileItemPtr& item) {
  return std::make_shared<watermark::PhotoAddWMTask>(item->outputPath, item, i, &layer_->Batch(), Sink());
}

// ---- Controls ----

void SPagePhotoAdd::SwitchTab(int tab) {
  tabs_->setCurrentIndex(tab);
  for (int i = 0; i < 3; ++i) tabButtons_[i]->setChecked(i == tab);
  RefreshList();
  if (!layer_ || layer_->Count() <= 0) {
    SetKindEnabled(text_, false);
    SetKindEnabled(picture_, false);
    return;
  }
  if (tab == kListTab) return;
  const auto& state = layer_->Batch().State(layer_->Batch().Current());
  const int last = tab == kTextTab ? state.selectedText : state.selectedPicture;
  if (last >= 0 && last != layer_->SelectedItem()) layer_->SelectItem(last);
  const bool has = tab == kTextTab ? layer_->TextCount() > 0 : layer_->PictureCount() > 0;
  SetKindEnabled(tab == kTextTab ? text_ : picture_, has);
  if (has) LoadSelectedIntoControls();
}

void SPagePhotoAdd::SetKindEnabled(KindControls& k, bool enabled) {
  for (const NumberPair* p : {&k.rotation, &k.opacity, &k.size}) {
    if (!p->slider) continue;
    p->slider->setEnabled(enabled);
    p->edit->setEnabled(enabled);
    if (!enabled) {
      const int value = p->kind == NumberKind::Opacity ? 100 : 0;
      const QSignalBlocker b(p->slider);
      p->slider->setValue(value);
      p->edit->setText(QString::number(value));
    }
  }
  for (QRadioButton* r : k.placement) r->setEnabled(enabled);
  if (!enabled) {
    k.placement[0]->setChecked(true);
    k.picker->hide();
  }
}

void SPagePhotoAdd::ResetControls() {
  SetKindEnabled(text_, false);
  SetKindEnabled(picture_, false);
  if (tabs_) SwitchTab(kTextTab);
}

watermark::WatermarkKind SPagePhotoAdd::SelectedKind() const {
  const int i = layer_ ? layer_->SelectedItem() : -1;
  const auto& items = layer_ ? layer_->Batch().Items(layer_->Batch().Current()) : kNoItems;
  return i >= 0 && i < static_cast<int>(items.size()) ? items[static_cast<size_t>(i)].kind : WatermarkKind::Text;
}

void SPagePhotoAdd::LoadSelectedIntoControls(LoadText loadText) {
  const int i = layer_ ? layer_->SelectedItem() : -1;
  if (i < 0) return;
  const auto& item = layer_->Batch().Items(layer_->Batch().Current())[static_cast<size_t>(i)];
  KindControls& k = item.kind == WatermarkKind::Text ? text_ : picture_;
  SetKindEnabled(k, true);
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
  k.placement[std::clamp(placement, 0, 2)]->setChecked(true);
  k.picker->setVisible(item.placement == Placement::NineGrid);
  k.picker->SetCell(item.nineCell >= 0 && item.nineCell <= 8 ? item.nineCell : 4);
  if (item.kind == WatermarkKind::Text && loadText == LoadText::Yes) {
    // Typing now edits this watermark, with its own text and font.
    const QSignalBlocker b(content_);
    content_->setPlainText(item.textStyle.text);
    font_ = item.textStyle.font;
    textStarted_ = true;
  }
}

void SPagePhotoAdd::OnSlider(const NumberPair& pair, int value) {
  pair.edit->setText(QString::number(value));
  ApplyNumber(pair.kind, value);
}

void SPagePhotoAdd::OnNumberEdited(const NumberPair& pair) {
  const auto [text, value] = NormaliseNumber(pair.edit->text(), pair.kind);
  if (text != pair.edit->text()) pair.edit->setText(text);
  if (text.isEmpty()) return;
  {
    const QSignalBlocker b(pair.slider);
    pair.slider->setValue(value);
  }
  if (layer_ && layer_->Count() > 0) ApplyNumber(pair.kind, value);
}

void SPagePhotoAdd::ApplyNumber(NumberKind kind, int value) {
  if (!layer_ || layer_->SelectedItem() < 0) return;
  switch (kind) {
    case NumberKind::Rotation: layer_->SetRotation(value); break;
    case NumberKind::Opacity: layer_->SetOpacity(value); break;
    case NumberKind::PictureSize: layer_->SetPictureSize(value); break;
  }
}

void SPagePhotoAdd::OnPlacement(KindControls& k, int placement) {
  if (!layer_ || layer_->SelectedItem() < 0) return;
  if (placement == 2) {
    const int cell = layer_->NineCell() < 0 ? 4 : layer_->NineCell();
    layer_->SetNineCell(cell);
    layer_->SetPlacement(Placement::NineGrid);
    k.picker->SetCell(cell);
  } else {
    layer_->SetPlacement(placement == 1 ? Placement::Tiled : Placement::Custom);
  }
  k.picker->setVisible(placement == 2);
}

bool SPagePhotoAdd::RefuseWhenFull() {
  if (layer_ && layer_->Count() >= watermark::kMaxWatermarksPerFile) {
    Tip(watermark::kNoticeTooManyWatermarks, DialogOwner(), QStringLiteral("确认"));
    return true;
  }
  return false;
}

void SPagePhotoAdd::StartNewText() {
  if (RefuseWhenFull()) return;
  textStarted_ = false;
  {
    // Emptying the edit is not typing: it must not start (or overwrite) a watermark.
    const QSignalBlocker b(content_);
    content_->clear();
  }
  SetKindEnabled(text_, false);
  content_->setFocus();
}

void SPagePhotoAdd::OnContentChanged() {
  if (!layer_ || Files().Count() == 0) return;
  if (!textStarted_ && layer_->Count() >= watermark::kMaxWatermarksPerFile) {
    RefuseWhenFull();
    return;
  }
  if (!font_) font_ = platform::DefaultFontBlock(platform::ScreenLogicalDpiY());
  const QString text = content_->toPlainText();
  if (text.isEmpty()) return;
  if (layer_->UpdateText(text, *font_, textStarted_)) textStarted_ = true;
  LoadSelectedIntoControls(LoadText::No);  // the edit holds what is being typed
  RefreshList();
}

void SPagePhotoAdd::ChooseFont() {
  if (!font_) font_ = platform::DefaultFontBlock(platform::ScreenLogicalDpiY());
  shell::CDlgFontSel dialog(*font_);
  if (dialog.Run(DialogOwner()) != shell::kFontChosen) return;
  font_ = dialog.Font();
  const QString text = content_->toPlainText();
  if (layer_ && textStarted_ && !text.isEmpty() && SelectedKind() == WatermarkKind::Text)
    layer_->UpdateText(text, *font_, true);
}

void SPagePhotoAdd::AddPictureWatermark() {
  if (!layer_ || Files().Count() == 0 || RefuseWhenFull()) return;
  shell::CDlgFileSel picker;
  picker.SetPickMode(0);
  picker.SetMultiSelect(false);
  picker.AddFilter(QStringLiteral("Photo"), shell::kPhotoExtensions);
  if (picker.Run(DialogOwner()) != shell::kPickChosen || picker.Paths().isEmpty()) return;
  const QString path = picker.Paths().first();
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QImage bitmap = reader.read();
  if (bitmap.isNull() || bitmap.width() <= 0 || bitmap.height() <= 0) {
    Tip(kTipPictureUnreadable, DialogOwner(), QStringLiteral("确认"));
    return;
  }
  if (!layer_->AddPicture(bitmap.convertToFormat(QImage::Format_ARGB32), path)) return;
  SwitchTab(kPictureTab);
  LoadSelectedIntoControls();
  RefreshList();
}

void SPagePhotoAdd::ApplyToAll() {
  if (!layer_ || layer_->SelectedItem() < 0) return;
  SyncFileDataNow();
  if (Tip(kTipApplyToAll, DialogOwner(), QStringLiteral("确认")) != shell::kTipOk) return;
  layer_->MakeTemplate();
}

void SPagePhotoAdd::DeleteWatermark(int index) {
  if (!layer_ || index < 0 || index >= layer_->Count()) return;
  if (Tip(kTipDeleteWatermark, DialogOwner(), QStringLiteral("确认"), QStringLiteral("取消")) != shell::kTipOk) return;
  layer_->RemoveItem(index);
  if (layer_->Count() > 0) {
    LoadSelectedIntoControls();
  } else {
    textStarted_ = false;
    SetKindEnabled(text_, false);
    SetKindEnabled(picture_, false);
  }
  RefreshList();
}

void SPagePhotoAdd::Nudge(int dx, int dy) {
  const QRect r = layer_ ? layer_->SelectedRect() : QRect();
  if (r.isEmpty()) return;
  const int left = std::clamp(r.left() + dx, 0, std::max(0, layer_->width() - r.width()));
  const int top = std::clamp(r.top() + dy, 0, std::max(0, layer_->height() - r.height()));
  if (left == r.left() && top == r.top()) return;
  layer_->BoxMoved(QRect(left, top, r.width(), r.height()));
  RefreshList();
}

void SPagePhotoAdd::RefreshList() {
  if (!list_) return;
  const QSignalBlocker b(list_);
  list_->clear();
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
    if (item.kind == WatermarkKind::Picture)
      thumb->setPixmap(QPixmap::fromImage(item.image.scaled(93, 62, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    const QString full = item.kind == WatermarkKind::Text ? item.textStyle.text : item.source;
    auto* label = new QLabel(w);
    label->setObjectName("ad_text_wm");
    label->setToolTip(full);
    label->setText(label->fontMetrics().elidedText(QString(full).replace('\n', ' '), Qt::ElideRight, 260));
    auto* del = new QPushButton(QStringLiteral("删除"), w);
    del->setObjectName("ad_btn_delete_wm");
    del->setProperty("id", i);
    connect(del, &QPushButton::clicked, this, [this, i] { DeleteWatermark(i); });
    rowLayout->addWidget(thumb);
    rowLayout->addWidget(label, 1);
    rowLayout->addWidget(del);
    list_->setItemWidget(row, w);
  }
  if (layer_ && layer_->SelectedItem() >= 0) list_->setCurrentRow(layer_->SelectedItem());
  list_->setVisible(count > 0);
  listEmpty_->setVisible(count == 0);
}

}  // namespace pages
