/*
 * Builds and runs the application's modal dialogs as Qt widgets. The small request classes collect
 * texts and options, ask the registry for an owner when the caller gives none, hand the request to
 * the presenter in force and return an integer answer. The real presenter builds each window on
 * the stack and runs it in a nested event loop, listed in the registry for just that time so that
 * further dialogs can find it as their owner. The progress dialog bypasses the presenter and runs
 * its own loop beside a worker thread. The presenter pointer and the registry's lists are
 * process-wide and unlocked, so they belong to the GUI thread.
 */
#include "dialogs/dialogs.h"

#include <QApplication>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <thread>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <QFontDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/log.h"
#include "platform/translated_text.h"
#include "services/helpers.h"

namespace shell {

namespace {

// A caption bar that moves its window when dragged.
class DialogCaption : public QWidget {
 public:
  explicit DialogCaption(QWidget* parent) : QWidget(parent) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // The window system carries out the drag itself, so no move events need handling here.
    // windowHandle() is null until the native window exists, hence the check.
    if (e->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
  }
};

// The caption does not close the dialog on its own: onClose decides the answer, which lets the
// progress dialog turn the close button into a stop request. The returned widget is already a
// child of the dialog, and the caller still has to put it in a layout.
QWidget* MakeCaption(QDialog* dialog, const QString& titleName, const QString& title, const QString& closeName,
                     std::function<void()> onClose) {
  auto* caption = new DialogCaption(dialog);
  caption->setObjectName("dlg_caption");
  caption->setFixedHeight(40);
  auto* row = new QHBoxLayout(caption);
  row->setContentsMargins(16, 0, 8, 0);
  auto* label = new QLabel(title, caption);
  label->setObjectName(titleName);
  auto* close = new QPushButton(caption);
  close->setObjectName(closeName);
  close->setToolTip(QCoreApplication::translate("Kelvora", "关闭"));
  close->setFixedSize(28, 28);
  close->setText(QStringLiteral("✕"));
  // The dialog is the connection's context, so the connection ends with it. The lambda keeps a
  // copy of onClose taken now, so the function must already be filled in when it is passed.
  QObject::connect(close, &QPushButton::clicked, dialog, [onClose] { onClose(); });
  row->addWidget(label);
  row->addStretch();
  row->addWidget(close);
  return caption;
}

// Runs a dialog application-modal, registered so that a dialog it opens is owned by it.
int RunRegistered(QDialog& dialog) {
  // Modality has to be set before exec() shows the window; changing it on a visible window has no
  // effect until it is shown again.
  dialog.setWindowModality(Qt::ApplicationModal);
  DialogRegistry::Instance().DialogOpened(&dialog);
  const int result = dialog.exec();
  // The registry holds plain pointers and does not notice a dialog's destruction, so the entry
  // must go before the caller's stack dialog does.
  DialogRegistry::Instance().DialogClosed(&dialog);
  return result;
}

// Escape and close requests reach a dialog as reject() when its shortcuts do not fire (a window
// not yet active): they must give the dialog's own "closed" answer, never QDialog's 0.
class RejectAs : public QDialog {
 public:
  RejectAs(QWidget* owner, std::function<void()> onReject)
      : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), onReject_(std::move(onReject)) {}
  // QDialog's close handling also calls reject() and ignores the close event if the dialog is
  // still visible afterwards. A callback that does not call done() therefore keeps the dialog
  // open.
  void reject() override { onReject_(); }

 private:
  std::function<void()> onReject_;
};

class RealPresenter : public IDialogPresenter {
 public:
  int ShowTip(const TipRequest& request, QWidget* owner) override {
    // Both actions are empty on this path, so either button closes the dialog at once with its
    // code.
    TipDialogWindow dialog(request, {}, {}, owner);
    return RunRegistered(dialog);
  }
  int ShowOpenFile(const QString& message, QWidget* owner) override;
  int Pick(PickRequest& request, QWidget* owner) override;
  int ChooseFont(platform::FontBlock& font, QWidget* owner) override;
};

// The single instance is created on first use. Its address also matters: the tip dialog compares
// it with the current presenter to choose how actions are run.
RealPresenter& Real() {
  static RealPresenter presenter;
  return presenter;
}

IDialogPresenter* g_presenter = nullptr;


}  // namespace

IDialogPresenter& DialogPresenter() { return g_presenter ? *g_presenter : Real(); }
// Only the pointer is kept, so an installed presenter must stay alive until it is replaced or null
// is set.
void SetDialogPresenter(IDialogPresenter* presenter) { g_presenter = presenter; }

// ---- Tip dialog ----

SDlgTipChina::SDlgTipChina(QString title, QString okText, QString noText) {
  request_.title = std::move(title);
  request_.okText = std::move(okText);
  request_.noText = std::move(noText);
}

SDlgTipChina::SDlgTipChina(QString title, const QString& line1, const QString& line2, QString iconSkin,
                           QString okText, QString noText)
    : SDlgTipChina(std::move(title), std::move(okText), std::move(noText)) {
  request_.iconSkin = std::move(iconSkin);
  // Empty lines are dropped here so that they take no room and do not count towards the visible
  // lines. AddLine, by contrast, keeps an empty text as a line of its own.
  if (!line1.isEmpty()) request_.lines << line1;
  if (!line2.isEmpty()) request_.lines << line2;
}

SDlgTipChina& SDlgTipChina::AddLine(const QString& text) {
  request_.lines << text;
  return *this;
}

// Zero or a negative count shows all lines. A positive count matters only when there are more
// lines than that: 3 with five lines gives a scrolling area three lines high, while 3 with two
// lines changes nothing.
SDlgTipChina& SDlgTipChina::SetVisibleLines(int n) {
  request_.visibleLines = n;
  return *this;
}

int SDlgTipChina::RunModal(QWidget* owner) {
  if (!owner) owner = DialogRegistry::Instance().OwnerForNewDialog();
  qCInfo(lcUi).noquote() << QStringLiteral("dialog \"%1\" shown: %2").arg(request_.title, request_.lines.join(QStringLiteral(" / ")));
  int result;
  // The real window receives the actions itself, because an action that returns false must be able
  // to keep it open. An installed presenter gets only the request; the matching action then runs
  // after its answer, and the action's return value does not alter the result.
  if (&DialogPresenter() == &Real()) {
    TipDialogWindow dialog(request_, okAction_, noAction_, owner);
    result = RunRegistered(dialog);
  } else {
    result = DialogPresenter().ShowTip(request_, owner);
    if (result == kTipOk && okAction_) okAction_();
    if (result == kTipNo && noAction_) noAction_();
  }
  qCInfo(lcUi).noquote() << QStringLiteral("dialog \"%1\" answered %2").arg(request_.title).arg(result);
  return result;
}

// The request is read only during construction, while the actions are copied into the button
// connections. The window has no system frame, so the caption row supplies the title, the close
// button and the dragging.
TipDialogWindow::TipDialogWindow(const TipRequest& request, std::function<bool()> okAction,
                                 std::function<bool()> noAction, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("dlg_tip");
  setWindowTitle(request.title);
  setModal(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(MakeCaption(this, "title_name", request.title, "btn_close", [this] { done(kTipClosed); }));
  auto* line = new QFrame(this);
  line->setObjectName("dlg_line");
  line->setFixedHeight(1);
  outer->addWidget(line);

  auto* content = new QWidget(this);
  content->setObjectName("wnd_content");
  auto* contentRow = new QHBoxLayout(content);
  contentRow->setContentsMargins(30, 20, 30, 10);
  auto* icon = new QLabel(content);
  icon->setObjectName("img_tip");
  if (request.iconSkin.isEmpty()) {
    // The label stays in the row even without an icon, and a fixed size of zero keeps it from
    // taking width from the text.
    icon->setFixedSize(0, 0);
  } else {
    icon->setPixmap(QPixmap(request.iconSkin));
  }
  contentRow->addWidget(icon, 0, Qt::AlignTop);

  auto* scroll = new QScrollArea(content);
  scroll->setObjectName("wnd_tip");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* tip = new QWidget(scroll);
  auto* lines = new QVBoxLayout(tip);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  int widest = 0, lineHeight = 0;
  for (const QString& text : request.lines) {
    auto* label = new QLabel(text, tip);
    label->setProperty("class", "cls_tip_txt");
    label->setObjectName("tip_line");
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setContentsMargins(2, 2, 2, 2);
    // The 4 added to width and height is the label's 2 pixel margin on both sides. A text 300
    // pixels wide needs 304; one of 797 needs 801, which exceeds kMaxTextWidth and so is wrapped.
    const QSize extent = TextExtent(label->font(), text, true);
    widest = std::max(widest, extent.width() + 4);
    lineHeight = std::max(lineHeight, QFontMetrics(label->font()).height() + 4);
    if (extent.width() + 4 > kMaxTextWidth) label->setWordWrap(true);
    lines->addWidget(label);
  }
  lines->addStretch();
  scroll->setWidget(tip);
  scroll->setWidgetResizable(true);
  // The dialog's own background shows behind the lines, not the scroll area's grey window colour.
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->viewport()->setAutoFillBackground(false);
  tip->setAutoFillBackground(false);
  const int textWidth = std::min(widest, kMaxTextWidth);
  // The extra 14 pixels are added under the same condition that switches the vertical bar on, so
  // the bar does not cover text. With a widest line of 500, ten lines and four visible, the area
  // is 514 wide.
  scroll->setFixedWidth(textWidth + (request.visibleLines > 0 && request.lines.size() > request.visibleLines ? 14 : 0));
  const int shown = request.visibleLines > 0 ? std::min<int>(request.visibleLines, request.lines.size())
                                             : static_cast<int>(request.lines.size());
  tip->adjustSize();
  const int fullHeight = tip->sizeHint().height();
  // A cut list is sized by the tallest single line: three visible lines of 20 pixels give 60.
  // Otherwise the area takes the full height of its content, so nothing needs scrolling.
  scroll->setFixedHeight(request.visibleLines > 0 && request.lines.size() > request.visibleLines
                             ? shown * lineHeight
                             : std::max(fullHeight, lineHeight));
  if (request.visibleLines > 0 && request.lines.size() > request.visibleLines)
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  contentRow->addWidget(scroll, 1);
  outer->addWidget(content, 1);

  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(30, 10, 30, 20);
  buttons->addStretch();
  auto* no = new QPushButton(request.noText, this);
  no->setObjectName("btn_no");
  // An empty button text means the dialog has no such button. The hidden button's shortcut does
  // not fire either.
  no->setVisible(!request.noText.isEmpty());
  no->setShortcut(QKeySequence(Qt::Key_N));
  auto* ok = new QPushButton(request.okText, this);
  ok->setObjectName("btn_ok");
  ok->setVisible(!request.okText.isEmpty());
  ok->setDefault(true);
  buttons->addWidget(no);
  buttons->addWidget(ok);
  outer->addLayout(buttons);
  // Both buttons go through Finish, so neither closes the dialog before its action has agreed.
  connect(ok, &QPushButton::clicked, this, [this, okAction] { Finish(kTipOk, okAction); });
  connect(no, &QPushButton::clicked, this, [this, noAction] { Finish(kTipNo, noAction); });

  adjustSize();
  // The layout's natural size is taken first and then raised to the minimum, so a short notice
  // opens at 320 by 204 and a longer one keeps the size it needs.
  resize(std::max(width(), kMinWidth), std::max(height(), kMinHeight));
  setMinimumSize(kMinWidth, kMinHeight);
  // The owner may be a child widget, so its top-level window is used. For a window at (100, 100)
  // sized 1000 by 800 the centre is (599, 499); a 320 by 204 dialog has its own centre at (159,
  // 101) and so moves to (440, 398).
  if (owner) move(owner->window()->geometry().center() - rect().center());
}

// Escape and close requests arrive here and give the same answer as the caption's close button,
// without running either action.
void TipDialogWindow::reject() { done(kTipClosed); }

// A missing action counts as agreement. An action runs while the dialog is still open and
// registered, so a message it shows without naming an owner is placed over this dialog; returning
// false leaves the user here to try again.
void TipDialogWindow::Finish(int code, const std::function<bool()>& action) {
  if (action && !action()) return;
  done(code);
}

// ---- Work progress ----

int SDlgWorkProgress::RunModal(QWidget* owner, const Work& work) {
  if (!owner) owner = DialogRegistry::Instance().OwnerForNewDialog();
  qCInfo(lcUi).noquote() << QStringLiteral("progress dialog shown: %1").arg(text_);
  // Declared before the dialog because the dialog's reject callback refers to it, yet filled in
  // later because its body needs the label and the stop button. The callback reads it through a
  // reference at call time, so it only has to be set before exec().
  std::function<void()> askStop;
  RejectAs dialog(owner, [&] { askStop(); });
  dialog.setObjectName("dlg_work_progress");
  dialog.setWindowTitle(title_);
  // Shared by both threads: the GUI thread sets it and the worker polls it through the reference
  // passed to the work.
  std::atomic<bool> stop{false};
  auto* outer = new QVBoxLayout(&dialog);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* content = new QWidget(&dialog);
  content->setObjectName("wnd_content");
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(30, 20, 30, 10);
  col->setSpacing(12);
  auto* label = new QLabel(text_, content);
  label->setProperty("class", "cls_tip_txt");
  label->setObjectName("work_text");
  auto* bar = new QProgressBar(content);
  bar->setObjectName("work_progress");
  bar->setRange(0, 100);
  bar->setValue(0);
  col->addWidget(label);
  col->addWidget(bar);
  auto* stopButton = new QPushButton(QCoreApplication::translate("Kelvora", "停止"), &dialog);
  stopButton->setObjectName("btn_stop");
  // A stop waits for the work to notice; the dialog closes when it has ended.
  askStop = [&] {
    // exchange() returns the previous value, so the first request gets false and goes on, while
    // repeated clicks or Escape get true and leave. The log entry and the label change thus happen
    // once.
    if (stop.exchange(true)) return;
    qCInfo(lcUi).noquote() << QStringLiteral("progress dialog stopped: %1").arg(text_);
    stopButton->setEnabled(false);
    label->setText(QCoreApplication::translate("Kelvora", "正在停止…"));
  };
  // MakeCaption copies the function, so this call must come after askStop has been assigned.
  outer->addWidget(MakeCaption(&dialog, "title_name", title_, "btn_close", askStop));
  outer->addWidget(content, 1);
  auto* buttons = new QHBoxLayout();
  buttons->setContentsMargins(30, 10, 30, 20);
  buttons->addStretch();
  buttons->addWidget(stopButton);
  outer->addLayout(buttons);
  QObject::connect(stopButton, &QPushButton::clicked, &dialog, askStop);
  dialog.resize(std::max(dialog.sizeHint().width(), 420), std::max(dialog.sizeHint().height(), 180));
  if (owner) dialog.move(owner->window()->geometry().center() - dialog.rect().center());

  // The dialog outlives the worker: it is joined before RunModal returns.
  std::thread worker([&] {
    const auto progress = [&](int percent) {
      // Widgets may only be touched on the GUI thread, so the update is queued to the bar's
      // thread. The percentage is captured by value because this call has returned by the time it
      // is applied. Out-of-range values are clamped: -5 shows 0 and 140 shows 100.
      QMetaObject::invokeMethod(bar, [bar, percent] { bar->setValue(std::clamp(percent, 0, 100)); }, Qt::QueuedConnection);
    };
    // The work may use the progress function and the stop flag only until it returns, as both are
    // locals of this function or of the thread. An exception leaving the work would end the
    // process, as for any std::thread.
    work(progress, stop);
    // Queued after the work's own progress updates, so those are applied first. The flag is read
    // when the call runs, not when it is queued: a stop pressed in between still counts as
    // stopped.
    QMetaObject::invokeMethod(&dialog, [&dialog, &stop] { dialog.done(stop ? kWorkStopped : kWorkDone); },
                              Qt::QueuedConnection);
  });
  // Close requests from outside (the window manager, a quit) become a stop, never an early end.
  dialog.setWindowModality(Qt::ApplicationModal);
  DialogRegistry::Instance().DialogOpened(&dialog);
  int result = dialog.exec();
  DialogRegistry::Instance().DialogClosed(&dialog);
  // Any other code means the event loop ended without the worker's done(), for example 0 when the
  // application quits. Raising the flag tells the work to give up; without it the join below could
  // last as long as the whole job.
  if (result != kWorkDone && result != kWorkStopped) {
    stop = true;
    result = kWorkStopped;
  }
  // After a normal end the worker has nothing left to do and this returns quickly. After an early
  // end it blocks the GUI thread until the work returns, so the work must not itself wait for the
  // GUI thread.
  worker.join();
  // Calls the worker queued after the dialog closed must not reach it.
  QCoreApplication::removePostedEvents(&dialog);
  // Two removals are needed because the closing call is queued on the dialog and the percentages
  // on the bar. They must follow the join, since only then can nothing more be queued.
  QCoreApplication::removePostedEvents(bar);
  qCInfo(lcUi).noquote() << QStringLiteral("progress dialog ended: %1 (%2)")
                                .arg(text_, result == kWorkDone ? QStringLiteral("done") : QStringLiteral("stopped"));
  return result;
}

// ---- Export-finished dialog ----

SDlgTipOPenFile& SDlgTipOPenFile::SetMessage(const QString& text) {
  message_ = text;
  return *this;
}

// Only the user's choice is returned; opening the file or its folder is left to the caller.
int SDlgTipOPenFile::RunModal(QWidget* owner) {
  if (!owner) owner = DialogRegistry::Instance().OwnerForNewDialog();
  qCInfo(lcUi).noquote() << QStringLiteral("finish dialog shown: %1").arg(message_);
  const int result = DialogPresenter().ShowOpenFile(message_, owner);
  qCInfo(lcUi).noquote() << QStringLiteral("finish dialog answered %1").arg(result);
  return result;
}

int RealPresenter::ShowOpenFile(const QString& message, QWidget* owner) {
  // The callback captures the dialog while it is still being constructed, which works because it
  // is not called until the dialog runs.
  RejectAs dialog(owner, [&dialog] { dialog.done(kOpenClosed); });
  dialog.setObjectName("dlg_open_file");
  dialog.setWindowTitle(platform::kWordTip);
  auto* outer = new QVBoxLayout(&dialog);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(MakeCaption(&dialog, "dtof_title_name", platform::kWordTip, "dtof_btn_close",
                               [&dialog] { dialog.done(kOpenClosed); }));
  auto* tip = new QLabel(message, &dialog);
  tip->setObjectName("dof_wnd_tip");
  tip->setAlignment(Qt::AlignCenter);
  tip->setWordWrap(true);
  outer->addWidget(tip, 1);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(30, 10, 30, 24);
  auto* folder = new QPushButton(QCoreApplication::translate("Kelvora", "打开文件夹"), &dialog);
  folder->setObjectName("dtof_btn_open_files");
  auto* file = new QPushButton(QCoreApplication::translate("Kelvora", "打开文件"), &dialog);
  file->setObjectName("dtof_btn_open_file");
  row->addWidget(folder);
  row->addWidget(file);
  outer->addLayout(row);
  QObject::connect(folder, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(kOpenFolder); });
  QObject::connect(file, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(kOpenFile); });
  dialog.resize(320, 204);
  if (owner) dialog.move(owner->window()->geometry().center() - dialog.rect().center());
  return RunRegistered(dialog);
}

// ---- Picker ----

void CDlgFileSel::AddFilter(const QString& name, const QString& pattern) {
  // A filter without a pattern would match no file name, so it is left out.
  if (pattern.isEmpty()) return;
  request_.filters.emplace_back(name, pattern);
}

int CDlgFileSel::Run(QWidget* owner) {
  // The request survives between runs, so old paths are cleared first; otherwise Paths() would
  // still return the previous choice after a cancelled run.
  request_.chosen.clear();
  if (!owner) owner = DialogRegistry::Instance().OwnerForNewDialog();
  const int result = DialogPresenter().Pick(request_, owner);
  qCInfo(lcUi).noquote() << QStringLiteral("%1 picker answered %2 with %3 path(s)")
                                .arg(request_.pickFolders ? QStringLiteral("folder") : QStringLiteral("file"))
                                .arg(result)
                                .arg(request_.chosen.size());
  return result;
}

namespace {

// The type column of the file dialog in Chinese: folders, drives, and files by their extension.
class KindNamesInChinese : public QFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override {
    // Roots are tested before folders because a root is a directory too and would otherwise be
    // labelled as one. For files only the last extension counts: "a.tar.gz" becomes "GZ 文件".
    if (info.isRoot()) return QCoreApplication::translate("Kelvora", "驱动器");
    if (info.isDir()) return QCoreApplication::translate("Kelvora", "文件夹");
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QCoreApplication::translate("Kelvora", "文件")
                            : suffix.toUpper() + QCoreApplication::translate("Kelvora", " 文件");
  }
};

}  // namespace

constexpr int kPickerMinWidthPx = 860;
constexpr int kPickerMinHeightPx = 520;

int RealPresenter::Pick(PickRequest& request, QWidget* owner) {
  // A start folder that is not a directory ends the call before a dialog is shown, with the same
  // code as an empty selection. An empty start folder is allowed and leaves the choice to the
  // toolkit.
  if (!request.startFolder.isEmpty() && !IsDirectory(request.startFolder)) return kPickNothing;
  // The toolkit's translations leave the kinds of the type column in English. Declared before the
  // dialog, so that it outlives it: the dialog's reader thread may still ask it about files while
  // the dialog is being destroyed (a picker closed at once on a big folder).
  KindNamesInChinese kinds;
  QFileDialog dialog(owner);
  dialog.setOption(QFileDialog::DontUseNativeDialog, false);
  dialog.setIconProvider(&kinds);
  // In folder mode the filters, multiSelect and mustExist are not looked at.
  if (request.pickFolders) {
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
  } else {
    // multiSelect takes precedence: ExistingFiles accepts only existing files, so turning
    // mustExist off has an effect only when a single file is picked.
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles
                                           : (request.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile));
    QStringList filters;
    for (const auto& [name, pattern] : request.filters) {
      QString globs = pattern;
      // Qt separates patterns with spaces, not semicolons. "*.jpg;*.png;" becomes "*.jpg *.JPG
      // *.png *.PNG", and the empty piece after the last semicolon is skipped.
      globs.replace(QLatin1Char(';'), QLatin1Char(' '));
      // Match upper-case extensions too: the lists are written in lower case.
      QStringList both;
      for (const QString& g : globs.split(QLatin1Char(' '), Qt::SkipEmptyParts)) both << g << g.toUpper();
      filters << QStringLiteral("%1 (%2)").arg(name, both.join(QLatin1Char(' ')));
    }
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
  }
  if (!request.startFolder.isEmpty()) dialog.setDirectory(request.startFolder);
  // At the toolkit's default size the list's last columns lie past its edge.
  dialog.resize(std::max(dialog.width(), kPickerMinWidthPx), std::max(dialog.height(), kPickerMinHeightPx));
  // The toolkit brings back the column widths any Qt program's picker last left in its shared
  // settings: once a folder is read, size, kind and date get the width their texts need and the
  // name what is left.
  auto* list = dialog.findChild<QTreeView*>("treeView");
  auto* model = dialog.findChild<QFileSystemModel*>();
  // findChild() gives null when the dialog has no such widget or model; the picker then opens
  // without the column adjustment.
  if (list && model) {
    // The signal comes for each folder that is loaded, so the widths are worked out again as the
    // user moves about. The list as context ends the connection with it.
    QObject::connect(model, &QFileSystemModel::directoryLoaded, list, [list] {
      QHeaderView* header = list->header();
      int others = 0;
      for (int c = 1; c < header->count(); ++c) {
        if (list->isColumnHidden(c)) continue;
        list->resizeColumnToContents(c);
        others += header->sectionSize(c);
      }
      // With a 840 pixel viewport and 400 used by the other columns, the name gets 440. If the
      // others need more than there is, the difference is negative and the header's minimum is
      // used instead.
      header->resizeSection(0, std::max(header->minimumSectionSize(), list->viewport()->width() - others));
    });
  }
  if (RunRegistered(dialog) != QDialog::Accepted) return kPickCancelled;
  request.chosen = dialog.selectedFiles();
  return request.chosen.isEmpty() ? kPickNothing : kPickChosen;
}

// ---- Font and colour ----

int CDlgFontSel::Run(QWidget* owner) {
  if (!owner) owner = DialogRegistry::Instance().OwnerForNewDialog();
  // The presenter works on a copy, so whatever it does to the font before a cancel leaves Font()
  // unchanged.
  platform::FontBlock chosen = font_;
  const int result = DialogPresenter().ChooseFont(chosen, owner);
  if (result == kFontChosen) font_ = chosen;
  qCInfo(lcUi).noquote() << QStringLiteral("font dialog answered %1").arg(result);
  return result;
}

int RealPresenter::ChooseFont(platform::FontBlock& font, QWidget* owner) {
  QDialog dialog(owner);
  dialog.setObjectName("dlg_font");
  dialog.setWindowTitle(QCoreApplication::translate("Kelvora", "字体样式"));
  auto* col = new QVBoxLayout(&dialog);
  // The toolkit's font dialog without its own buttons, inside ours, so that the colour sits beside it.
  auto* fonts = new QFontDialog(&dialog);
  fonts->setObjectName("font_choice");
  fonts->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
  // A QFontDialog is a window of its own by default; these flags turn it into an ordinary child
  // that the layout can hold.
  fonts->setWindowFlags(Qt::Widget);
  // Escape or Return in the font part answers for the whole dialog (the part alone would hide).
  QObject::connect(fonts, &QDialog::rejected, &dialog, &QDialog::reject);
  QObject::connect(fonts, &QDialog::accepted, &dialog, &QDialog::accept);
  // The dialog's size is the text's character height in pixels of the picture, the unit a design
  // keeps; its face is an installed one, or the dialog would open on whatever face sorts first.
  QFont current = platform::ToQFont(font);
  // The family list is emptied first so that the installed face set next is the only one asked
  // for.
  current.setFamilies({});
  current.setFamily(platform::InstalledFamily(font.family));
  // The pixel height is put in the point-size field and its sign dropped, so a height of -24 shows
  // as 24. The same number is turned back into a pixel height when the choice is accepted.
  current.setPointSizeF(font.height != 0 ? std::abs(font.height) : current.pixelSize());
  fonts->setCurrentFont(current);
  col->addWidget(fonts);
  auto* row = new QHBoxLayout();
  QColor colour = platform::ToQColor(font);
  auto* colourButton = new QPushButton(QCoreApplication::translate("Kelvora", "颜色"), &dialog);
  colourButton->setObjectName("btn_font_colour");
  // The colour is captured by reference, so each call paints the current value. Both the variable
  // and this function outlive the dialog's event loop, which the click handler relies on.
  const auto showColour = [colourButton, &colour] {
    colourButton->setStyleSheet(QStringLiteral("QPushButton#btn_font_colour { border-left: 18px solid %1; }")
                                    .arg(colour.name()));
  };
  showColour();
  QObject::connect(colourButton, &QPushButton::clicked, &dialog, [&] {
    QColorDialog colours(colour, &dialog);
    colours.setObjectName("dlg_colour");
    colours.setOption(QColorDialog::DontUseNativeDialog);
    // The colour dialog is registered on top of the font dialog. Accepting it changes only the
    // local colour; the caller's font gets it only if the font dialog is accepted as well.
    if (RunRegistered(colours) == QDialog::Accepted) {
      colour = colours.currentColor();
      showColour();
    }
  });
  auto* cancel = new QPushButton(platform::kWordCancel, &dialog);
  cancel->setObjectName("btn_no");
  auto* ok = new QPushButton(platform::kWordOk, &dialog);
  ok->setObjectName("btn_ok");
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  row->addWidget(colourButton);
  row->addStretch();
  row->addWidget(cancel);
  row->addWidget(ok);
  col->addLayout(row);
  if (RunRegistered(dialog) != QDialog::Accepted) return kFontCancelled;

  const QFont f = fonts->currentFont();
  // Starting from a copy of the input keeps the fields this dialog does not edit.
  platform::FontBlock chosen = font;
  chosen.family = f.family();
  if (f.pointSizeF() > 0) {
    // Heights are stored negative, in whole pixels and at least 1, and pointSize in tenths. A size
    // of 24 gives -24 and 240; 10.5 rounds to -11 but keeps 105; 0.3 would round to 0 and is
    // raised to -1.
    chosen.height = -std::max(1, static_cast<int>(std::lround(f.pointSizeF())));
    chosen.pointSize = static_cast<int>(f.pointSizeF() * 10 + 0.5);
  } else if (f.pixelSize() > 0) {
    // Reached when the font carries a pixel size, for which pointSizeF() is -1. pointSize then
    // keeps its earlier value.
    chosen.height = -f.pixelSize();
  }
  // Weights are reduced to two values, so a demi-bold face, which lies below Bold, is stored as
  // 400.
  chosen.weight = f.weight() >= QFont::Bold ? 700 : 400;
  chosen.italic = f.italic();
  chosen.underline = f.underline();
  chosen.strikeOut = f.strikeOut();
  chosen.color = platform::ToColorRef(colour);
  font = chosen;
  return kFontChosen;
}

// ---- Registry ----

DialogRegistry& DialogRegistry::Instance() {
  static DialogRegistry registry;
  return registry;
}

// The newest visible, unminimised dialog wins, so a nested dialog appears above the one that
// caused it. Failing that, the most recently registered visible window is used; null means the new
// dialog gets no owner.
QWidget* DialogRegistry::OwnerForNewDialog() const {
  for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it)
    if ((*it)->isVisible() && !(*it)->isMinimized()) return *it;
  for (auto it = owners_.rbegin(); it != owners_.rend(); ++it)
    if ((*it)->isVisible()) return *it;
  return nullptr;
}

void DialogRegistry::RegisterOwner(QWidget* window) {
  if (!window) return;
  owners_.push_back(window);
  // Without this the list would keep a dangling pointer that OwnerForNewDialog would then call.
  // The handler only compares the pointer, since the window is already being destroyed, and it
  // removes every entry if a window was registered twice.
  QObject::connect(window, &QObject::destroyed, [this, window] {
    owners_.erase(std::remove(owners_.begin(), owners_.end(), window), owners_.end());
  });
}

// Owners are never disabled with setEnabled: a disabled window disables every dialog parented to
// it, the dialog that should answer included. The dialog's application modality blocks the owners'
// input instead and leaves the dialog, and the dialogs it opens itself, usable.
void DialogRegistry::DialogOpened(QWidget* dialog) { dialogs_.push_back(dialog); }

void DialogRegistry::DialogClosed(QWidget* dialog) {
  // Removal goes by pointer rather than from the end, so the order of closing does not matter, and
  // a dialog that is not listed is ignored.
  dialogs_.erase(std::remove(dialogs_.begin(), dialogs_.end(), dialog), dialogs_.end());
}

}  // namespace shell
