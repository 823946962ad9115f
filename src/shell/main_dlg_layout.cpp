// Builds the widgets of the main window. Every control that code or tests look for carries its
// name as objectName and, where it has one, its numeric id as the "id" property.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "pages/function_pages.h"
#include "pages/s_page_video_mangage.h"
#include "platform/translated_text.h"
#include "shell/file_strip.h"
#include "shell/main_dlg.h"

namespace shell {

namespace {

// An id of 0 means the button has none: the "id" property is then not set at all, so reading it
// yields an invalid QVariant instead of 0. An empty tip is skipped in the same way.
QPushButton* Button(const QString& name, const QString& text, QWidget* parent, int id = 0,
                    const QString& tip = {}) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  if (id) b->setProperty("id", id);
  if (!tip.isEmpty()) b->setToolTip(tip);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// A text of a table kept as QT_TRANSLATE_NOOP.
QString Tr(const char* source) { return QCoreApplication::translate(platform::kUiContext, source); }

// With a null cls the label gets no "class" property, the dynamic property by which a style sheet
// can select a group of widgets.
QLabel* Label(const QString& name, const QString& text, QWidget* parent, const char* cls = nullptr) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  if (cls) l->setProperty("class", cls);
  return l;
}

// A bar that moves the window when dragged (the caption and bottom parts).
class SCtrlPart : public QWidget {
 public:
  SCtrlPart(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    // A subclass of QWidget does not paint a style sheet background by itself; this attribute
    // makes the style draw it.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(40);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // windowHandle() is null until the native window exists, hence the check. startSystemMove()
    // hands the drag to the window system, so no move or release handling is needed here.
    if (e->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
  }
  void mouseDoubleClickEvent(QMouseEvent*) override {
    window()->isMaximized() ? window()->showNormal() : window()->showMaximized();
  }
};

// The drop area of the upload page; drops on any of its children arrive here too.
class DropArea : public QWidget {
 public:
  DropArea(CMainDlg* main, QWidget* parent) : QWidget(parent), main_(main) {
    setObjectName("dfi_drag_file");
    setAcceptDrops(true);
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedSize(638, 328);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    // A drag without URLs is not accepted, so neither the highlight nor a drop follows.
    if (e->mimeData()->hasUrls()) {
      // The link action tells the drag source that its files stay where they are; after a move
      // action a source may remove its originals.
      e->setDropAction(Qt::LinkAction);
      e->accept();
      setProperty("dragging", true);
      // Changing a dynamic property does not restyle a widget. Polishing again makes the style
      // evaluate rules that depend on "dragging".
      style()->polish(this);
    }
  }
  void dragLeaveEvent(QDragLeaveEvent*) override {
    setProperty("dragging", false);
    style()->polish(this);
  }
  void dropEvent(QDropEvent* e) override {
    // A drop is not followed by a drag leave event, so the highlight has to be cleared here as
    // well.
    setProperty("dragging", false);
    style()->polish(this);
    // Only local files are kept. A drop of nothing but remote URLs leaves the list empty, and it
    // is passed on like that.
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
    e->setDropAction(Qt::LinkAction);
    e->accept();
    // Importing is only queued here, so the handler returns to the drag source without waiting for
    // files to be read.
    main_->ImportDropped(paths);
  }

 private:
  CMainDlg* main_;
};

// A home tile: title and two hint lines, clickable as a whole.
QPushButton* Tile(const QString& name, int id, const QString& title, const QString& hint1, const QString& hint2,
                  const QString& glyph, QWidget* parent) {
  // The button's own text stays empty because the child labels show the content. QPushButton takes
  // its size hint from its own text and icon and not from a layout inside it, so the fixed size
  // below is what gives the labels their room.
  auto* tile = Button(name, QString(), parent, id);
  tile->setProperty("class", "home_tile");
  tile->setFixedSize(350, 215);
  auto* col = new QVBoxLayout(tile);
  col->setContentsMargins(32, 28, 32, 28);
  col->setSpacing(6);
  auto* icon = Label(name + "_icon", glyph, tile, "tile_icon");
  icon->setFixedSize(56, 56);
  icon->setAlignment(Qt::AlignCenter);
  col->addWidget(icon);
  col->addSpacing(10);
  col->addWidget(Label(name + "_title", title, tile, "tile_title"));
  col->addWidget(Label(name + "_hint1", hint1, tile, "tile_hint"));
  col->addWidget(Label(name + "_hint2", hint2, tile, "tile_hint"));
  col->addStretch();
  // Lets press, release and hover reach the button beneath the labels. It must run after the last
  // label is added, because findChildren() sees only children that already exist.
  for (auto* child : tile->findChildren<QLabel*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  return tile;
}

}  // namespace

// Builds the whole widget tree at once: caption, a stack of three screens, bottom bar. The
// builders store controls in members as they go, and BuildFunctionPage() passes files_ and sink_
// on to the strip and its adapter, so both must be set before this is called.
void CMainDlg::BuildLayout() {
  auto* frame = new QWidget(this);
  frame->setObjectName("main_frame");
  frame->setAttribute(Qt::WA_StyledBackground, true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(frame);
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(BuildCaptionBar());
  indexAndFun_ = new QStackedWidget(frame);
  indexAndFun_->setObjectName("indexAndFun");
  // The order of these three calls fixes the stack indices 0, 1 and 2, which are the numbers
  // documented for Screen(). Inserting a page before another shifts them.
  indexAndFun_->addWidget(BuildHomePage());
  indexAndFun_->addWidget(BuildUploadPage());
  indexAndFun_->addWidget(BuildFunctionPage());
  // Only the stack has a stretch factor, so it takes the height left over by the two bars of 40
  // pixels each.
  col->addWidget(indexAndFun_, 1);
  col->addWidget(BuildBottomBar());
}

QWidget* CMainDlg::BuildCaptionBar() {
  auto* bar = new SCtrlPart("part_caption", this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(14, 0, 6, 0);
  row->setSpacing(4);
  auto* icon = Label("img_logo", QString(), bar);
  icon->setPixmap(QIcon(QStringLiteral(":/icons/kelvora.png")).pixmap(22, 22));
  row->addWidget(icon);
  row->addSpacing(6);
  row->addWidget(Label("text_title", QStringLiteral("Kelvora"), bar, "caption_title"));
  row->addStretch();
  auto* menuButton = Button("btn_menu", QStringLiteral("☰"), bar, 0, QCoreApplication::translate("Kelvora", "菜单"));
  auto* minButton = Button("btn_min", QStringLiteral("—"), bar, 0, QCoreApplication::translate("Kelvora", "最小化"));
  maxButton_ = Button("btn_max", QStringLiteral("☐"), bar, 0, QCoreApplication::translate("Kelvora", "最大化"));
  restoreButton_ = Button("btn_restore", QStringLiteral("❐"), bar, 0, QCoreApplication::translate("Kelvora", "还原"));
  // A hidden widget takes no space in a layout, so the maximize and restore buttons can sit side
  // by side in the row and look like one button, as long as one of them is hidden.
  restoreButton_->hide();
  auto* closeButton = Button("btn_close", QStringLiteral("✕"), bar, 0, QCoreApplication::translate("Kelvora", "关闭"));
  for (auto* b : {menuButton, minButton, maxButton_, restoreButton_, closeButton}) {
    b->setProperty("class", "caption_button");
    b->setFixedSize(36, 30);
    row->addWidget(b);
  }
  // Has to come after the loop, which gives the close button the common class first.
  closeButton->setProperty("class", "caption_close");

  auto* menu = new QMenu(this);
  // The lambdas read web_ when the entry is clicked, not when the menu is built, so addresses
  // filled in later still take effect. The number set as data identifies an action independently
  // of its translated text.
  menu->setObjectName("menu");
  menu->addAction(QCoreApplication::translate("Kelvora", "软件教程"), this, [this] { OpenAddress(web_.tutorial); })
      ->setData(1);
  menu->addAction(QCoreApplication::translate("Kelvora", "问题反馈"), this, [this] { OpenAddress(web_.feedback); })
      ->setData(3);
  menu->addAction(QCoreApplication::translate("Kelvora", "检查更新"))->setData(4);
  menu->addAction(QCoreApplication::translate("Kelvora", "关于我们"))->setData(6);
  // Opens the menu 10 pixels below the button's lower left corner. popup() returns at once, unlike
  // exec(), so the click handler does not wait for a choice.
  connect(menuButton, &QPushButton::clicked, this,
          [menu, menuButton] { menu->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height() + 10))); });
  connect(minButton, &QPushButton::clicked, this, &QWidget::showMinimized);
  connect(maxButton_, &QPushButton::clicked, this, &QWidget::showMaximized);
  connect(restoreButton_, &QPushButton::clicked, this, &QWidget::showNormal);
  // Goes through the exit routine, which can decide against quitting; its result is not needed
  // here.
  connect(closeButton, &QPushButton::clicked, this, [this] { RequestExit(); });
  return bar;
}

QWidget* CMainDlg::BuildBottomBar() {
  auto* bar = new SCtrlPart("part_bottom", this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 0, 16, 0);
  auto* web = Button("btn_web", QCoreApplication::translate("Kelvora", "官方网站"), bar);
  auto* customer = Button("btn_customer", QCoreApplication::translate("Kelvora", "在线客服"), bar);
  auto* update = Button("btn_update", QCoreApplication::translate("Kelvora", "软件升级"), bar, 0,
                        QCoreApplication::translate("Kelvora", "软件升级"));
  update->hide();  // shown only when a newer version is known
  for (auto* b : {web, customer, update}) b->setProperty("class", "link_button");
  connect(web, &QPushButton::clicked, this, [this] { OpenAddress(web_.website); });
  connect(customer, &QPushButton::clicked, this, [this] { OpenAddress(web_.customerService); });
  row->addWidget(web);
  row->addWidget(customer);
  row->addStretch();
  row->addWidget(update);
  row->addWidget(Label("version", kVersionText, bar, "version_text"));
  return bar;
}

QWidget* CMainDlg::BuildHomePage() {
  auto* page = new QWidget(this);
  page->setObjectName("page_index");
  auto* col = new QVBoxLayout(page);
  // The stretch of 2 above and 3 below places the heading and tiles a little above the middle.
  col->addStretch(2);
  auto* heading =
      Label("text_home_title", QCoreApplication::translate("Kelvora", "选择功能，开始处理"), page, "home_heading");
  heading->setAlignment(Qt::AlignCenter);
  col->addWidget(heading);
  col->addSpacing(28);
  // The texts are only marked for translation in this table; Tr() looks them up when the tile is
  // made. The glyph is a plain symbol and skips translation.
  struct T {
    int id;
    const char *title, *h1, *h2, *glyph;
  } tiles[] = {
      {kIdVideoRemoveTile, QT_TRANSLATE_NOOP("Kelvora", "视频去水印"),
       QT_TRANSLATE_NOOP("Kelvora", "框选水印区，可批量去水"), QT_TRANSLATE_NOOP("Kelvora", "印，一件快速操作去水印"),
       "▣"},
      {kIdVideoAddTile, QT_TRANSLATE_NOOP("Kelvora", "视频加水印"),
       QT_TRANSLATE_NOOP("Kelvora", "支持视频中加文字和图片水"), QT_TRANSLATE_NOOP("Kelvora", "印，多个位置同时加水印"),
       "▶"},
      {kIdPhotoRemoveTile, QT_TRANSLATE_NOOP("Kelvora", "图片去水印"),
       QT_TRANSLATE_NOOP("Kelvora", "框选图片水印区，可批量去"),
       QT_TRANSLATE_NOOP("Kelvora", "水印，一件快速操作去水印"), "◩"},
      {kIdPhotoAddTile, QT_TRANSLATE_NOOP("Kelvora", "图片加水印"),
       QT_TRANSLATE_NOOP("Kelvora", "可添加文字和照片水印，多个"), QT_TRANSLATE_NOOP("Kelvora", "位置同时加水印"), "✚"},
  };
  for (int rowIndex = 0; rowIndex < 2; ++rowIndex) {
    auto* row = new QHBoxLayout();
    row->setSpacing(28);
    row->addStretch();
    for (int k = 0; k < 2; ++k) {
      // The table is read row by row with two tiles each: row 1, column 0 gives 1 * 2 + 0 = 2, the
      // photo removal tile.
      const T& t = tiles[rowIndex * 2 + k];
      auto* tile = Tile(QStringLiteral("btn_switch_page_%1").arg(t.id), t.id, Tr(t.title), Tr(t.h1), Tr(t.h2),
                        QString::fromUtf8(t.glyph), page);
      // The id is copied into the lambda because t refers to the local table, which is gone by the
      // time a tile is clicked.
      connect(tile, &QPushButton::clicked, this, [this, id = t.id] { ChooseFunction(id); });
      row->addWidget(tile);
    }
    row->addStretch();
    col->addLayout(row);
    if (rowIndex == 0) col->addSpacing(28);
  }
  col->addStretch(3);
  return page;
}

// Built once and shared by the four functions, which is why the name and hint labels start empty.
// Each way of adding files from here asks for the function page to be shown once files were added.
QWidget* CMainDlg::BuildUploadPage() {
  auto* page = new QWidget(this);
  page->setObjectName("page_function_index");
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(20, 12, 20, 20);
  auto* top = new QHBoxLayout();
  // The function page has a back button with the same object name and id, so a search by name must
  // start from the page and not from the window.
  auto* back = Button("btn_back_1115", QCoreApplication::translate("Kelvora", "‹ 返回"), page, kIdBack);
  back->setProperty("class", "back_button");
  auto* toPage = Button("btn_toPage", QCoreApplication::translate("Kelvora", "进入编辑"), page);
  toPage->setEnabled(false);
  toPage->hide();
  auto* addFolder = Button("btn_function_index_files_add", QCoreApplication::translate("Kelvora", "添加文件夹"), page,
                           0, QCoreApplication::translate("Kelvora", "添加文件夹"));
  auto* addFile = Button("btn_function_index_file_add", QCoreApplication::translate("Kelvora", "添加文件"), page, 0,
                         QCoreApplication::translate("Kelvora", "添加文件"));
  addFolder->setProperty("class", "ghost_button");
  addFile->setProperty("class", "primary_button");
  top->addWidget(back);
  top->addStretch();
  top->addWidget(toPage);
  top->addWidget(addFolder);
  top->addWidget(addFile);
  col->addLayout(top);
  col->addStretch(1);

  auto* drop = new DropArea(this, page);
  auto* dropCol = new QVBoxLayout(drop);
  dropCol->setContentsMargins(40, 40, 40, 40);
  auto* upload = Button("btn_file_upload", QString(), drop, kIdUpload);
  upload->setProperty("class", "upload_area");
  // The drop area is 638 by 328 with margins of 40, which leaves 558 by 248 inside. This minimum
  // fits into that, and the expanding policy fills the rest.
  upload->setMinimumSize(554, 244);
  upload->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* upCol = new QVBoxLayout(upload);
  upCol->setSpacing(10);
  auto* upload2 = Button("btn_file_upload2", QStringLiteral("↑"), upload);
  upload2->setProperty("class", "upload_icon");
  upload2->setFixedSize(72, 72);
  auto* upload3 =
      Button("btn_file_upload3", QCoreApplication::translate("Kelvora", "点击或拖拽文件到这里上传"), upload);
  upload3->setProperty("class", "upload_text");
  pageName_ = Label("text_pageName", QString(), upload, "upload_name");
  pageHint_ = Label("text_pageFun", QString(), upload, "upload_hint");
  // The list type is spelled out because the buttons and labels have different pointer types and a
  // common one cannot be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{upload2, upload3, pageName_, pageHint_}) {
    upCol->addWidget(w, 0, Qt::AlignHCenter);
  }
  // Put in front of the widgets already added; together with the stretch at the end it centers
  // them vertically.
  upCol->insertStretch(0);
  upCol->addStretch();
  dropCol->addWidget(upload);
  auto* center = new QHBoxLayout();
  center->addStretch();
  center->addWidget(drop);
  center->addStretch();
  col->addLayout(center);
  col->addStretch(2);

  auto pickThenEnter = [this] { ImportPickedFiles(AfterImport::ShowFunctionPage); };
  connect(back, &QPushButton::clicked, this, &CMainDlg::GoBack);
  connect(toPage, &QPushButton::clicked, this, &CMainDlg::EnterFunctionPage);
  // The icon and text buttons lie on top of the large button and take the clicks made on them, so
  // each needs its own connection. One click still starts one import, as the button under them
  // does not get it.
  connect(upload, &QPushButton::clicked, this, pickThenEnter);
  connect(upload2, &QPushButton::clicked, this, pickThenEnter);
  connect(upload3, &QPushButton::clicked, this, pickThenEnter);
  connect(addFile, &QPushButton::clicked, this, pickThenEnter);
  connect(addFolder, &QPushButton::clicked, this, [this] { PickAndImportFolder(AfterImport::ShowFunctionPage); });
  return page;
}

// Puts the editor stack and the preview stack side by side above the file strip, and ties the
// strip's selection to the current page. The editors themselves are not made here; the page only
// provides named, empty hosts for them.
QWidget* CMainDlg::BuildFunctionPage() {
  auto* page = new QWidget(this);
  page->setObjectName("page_function");
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(16, 10, 16, 12);
  col->setSpacing(10);
  auto* top = new QHBoxLayout();
  auto* back = Button("btn_back_1115", QCoreApplication::translate("Kelvora", "‹ 返回"), page, kIdBack);
  back->setProperty("class", "back_button");
  beginExport_ = Button("btn_begin_export", QCoreApplication::translate("Kelvora", "开始导出"), page, kIdBeginExport);
  beginExport_->setProperty("class", "primary_button");
  beginExport_->setEnabled(false);
  top->addWidget(back);
  top->addStretch();
  top->addWidget(beginExport_);
  col->addLayout(top);

  auto* middle = new QHBoxLayout();
  middle->setSpacing(12);
  auto* leftSide = new QWidget(page);
  leftSide->setObjectName("leftSide");
  leftSide->setFixedWidth(471);
  leftSide->setAttribute(Qt::WA_StyledBackground, true);
  auto* leftCol = new QVBoxLayout(leftSide);
  leftCol->setContentsMargins(0, 0, 0, 0);
  allFunPage_ = new QStackedWidget(leftSide);
  allFunPage_->setObjectName("allFunPage");
  // Host i is added as stack page i, so an index into funcPageHosts_ is also valid for
  // allFunPage_.
  for (int i = 0; i < 4; ++i) {
    funcPageHosts_[i] = new QWidget(allFunPage_);
    funcPageHosts_[i]->setObjectName(pages::PageName(i));
    allFunPage_->addWidget(funcPageHosts_[i]);
  }
  leftCol->addWidget(allFunPage_);
  allVieo_ = new QStackedWidget(page);
  allVieo_->setObjectName("allVieo");
  allVieo_->setAttribute(Qt::WA_StyledBackground, true);
  // Three previews serve four functions because both video functions share "videoPage". Indices of
  // allVieo_ therefore do not match those of allFunPage_, which run from 0 to 3.
  for (const char* name : {"videoPage", "photoPage", "photoAddPage"}) {
    auto* preview = new QWidget(allVieo_);
    preview->setObjectName(QString::fromLatin1(name));
    auto* pv = new QVBoxLayout(preview);
    auto* hint = Label(QStringLiteral("%1_hint").arg(QLatin1String(name)),
                       QCoreApplication::translate("Kelvora", "预览区域"), preview, "preview_hint");
    hint->setAlignment(Qt::AlignCenter);
    pv->addWidget(hint);
    allVieo_->addWidget(preview);
  }
  // Relies on "videoPage" being first in the list above, and must follow the loop because
  // widget(0) is null while the stack is empty.
  videoManager_ = new pages::SPageVideoMangage(allVieo_->widget(0));
  middle->addWidget(leftSide);
  middle->addWidget(allVieo_, 1);
  col->addLayout(middle, 1);

  auto* bottom = new QHBoxLayout();
  bottom->setSpacing(10);
  auto* buttons = new QVBoxLayout();
  auto* addFile = Button("btn_file_add", QCoreApplication::translate("Kelvora", "添加文件"), page, kIdAddFile,
                         QCoreApplication::translate("Kelvora", "添加文件"));
  auto* addFolder = Button("btn_files_add", QCoreApplication::translate("Kelvora", "添加文件夹"), page, kIdAddFolder,
                           QCoreApplication::translate("Kelvora", "添加文件夹"));
  auto* clear = Button("btn_file_delete", QCoreApplication::translate("Kelvora", "清空列表"), page, 0,
                       QCoreApplication::translate("Kelvora", "清空列表"));
  for (auto* b : {addFile, addFolder, clear}) {
    b->setProperty("class", "strip_button");
    buttons->addWidget(b);
  }
  buttons->addStretch();
  // The adapter comes first because the strip takes it in its constructor.
  adapter_ = new SLVFileAdapter(files_, this);
  strip_ = new SListViewExHor(adapter_, sink_, page);
  strip_->setFixedHeight(150);
  bottom->addLayout(buttons);
  bottom->addWidget(strip_, 1);
  col->addLayout(bottom);

  connect(back, &QPushButton::clicked, this, &CMainDlg::GoBack);
  connect(beginExport_, &QPushButton::clicked, this, &CMainDlg::BeginExport);
  // Stays on this page after the import, through the default argument. The method cannot be
  // connected directly, since the bool sent by clicked does not convert to AfterImport.
  connect(addFile, &QPushButton::clicked, this, [this] { ImportPickedFiles(); });
  connect(addFolder, &QPushButton::clicked, this, [this] { PickAndImportFolder(); });
  connect(clear, &QPushButton::clicked, this, &CMainDlg::ClearList);
  // A negative row means that no file is selected any more, and the window then leaves the
  // function page. Any other row goes to the current page; without a current page the change is
  // ignored, which avoids a null call.
  connect(strip_, &SListViewExHor::SelectionChanging, this, [this](int row) {
    if (row < 0) {
      GoBack();
    } else if (currentPage_) {
      currentPage_->FileSelected(row);
    }
  });
  connect(strip_, &SListViewExHor::MouseLeft, adapter_, &SLVFileAdapter::Refresh);
  return page;
}

}  // namespace shell
