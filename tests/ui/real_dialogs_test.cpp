// The real dialogs, shown through the default presenter over a real owner window and answered
// with mouse and key events delivered through the window system, where modality applies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QTranslator>
#include <QHeaderView>
#include <QTreeView>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <memory>

#include "dialogs/dialogs.h"
#include "platform/font_block.h"
#include "shell/app_style.h"
#include "shell/translations.h"
#include "test_support.h"
#include "ui_test_support.h"

namespace {

// Acts once a modal dialog other than the one active at construction is up. A dialog that never
// comes up leaves Acted() false; one that comes up after the timeout is rejected, so a test fails
// instead of hanging in exec().
class OnModal {
 public:
  explicit OnModal(std::function<void(QWidget*)> act, int timeoutMs = 15000)
      : before_(QApplication::activeModalWidget()), act_(std::move(act)) {
    clock_.start();
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(5);
    QObject::connect(timer_.get(), &QTimer::timeout, [this, timeoutMs] { Poll(timeoutMs); });
    timer_->start();
  }
  bool Acted() const { return acted_; }

 private:
  void Poll(int timeoutMs) {
    QWidget* modal = QApplication::activeModalWidget();
    const bool fresh = modal && modal != before_ && modal->isVisible();
    if (fresh && !acted_ && clock_.elapsed() <= timeoutMs) {
      timer_->stop();
      acted_ = true;
      act_(modal);  // may open further dialogs and run their loops
      return;
    }
    if (clock_.elapsed() > timeoutMs) {
      timer_->stop();
      if (auto* d = qobject_cast<QDialog*>(modal); d && fresh) d->reject();
    }
  }

  QPointer<QWidget> before_;
  std::function<void(QWidget*)> act_;
  std::unique_ptr<QTimer> timer_;
  QElapsedTimer clock_;
  bool acted_ = false;
};

// A click at the widget's centre handed to its window as the window system would: a window
// blocked by a modal dialog never receives it.
void Click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QWindow* window = w->window()->windowHandle();
  ASSERT_NE(window, nullptr);
  QTest::mouseClick(window, Qt::LeftButton, {}, w->mapTo(w->window(), w->rect().center()));
}

void Key(QWidget* dialog, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
  QTest::keyClick(dialog->windowHandle(), key, mods);
}

// Types text into the focused widget of the dialog's window, one key per character; works for
// characters outside Latin-1, which QTest::keyClicks cannot type.
void Type(QWidget* dialog, const QString& text) {
  for (const QChar c : text) {
    const Qt::Key key = c.isLetterOrNumber() && c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
    QTest::sendKeyEvent(QTest::Click, dialog->windowHandle(), key, QString(c), Qt::NoModifier);
  }
}

template <typename T = QPushButton>
T* Child(QWidget* dialog, const char* name) {
  auto* w = dialog ? dialog->findChild<T*>(name) : nullptr;
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// What a dialog looked like when it came up.
struct Seen {
  bool activeModal = false, enabled = false, visible = false;
  QWidget* parent = nullptr;
  void Take(QWidget* d) {
    activeModal = QApplication::activeModalWidget() == d;
    enabled = d->isEnabled();
    visible = d->isVisible();
    parent = d->parentWidget();
  }
  void Check(QWidget* owner) const {
    EXPECT_TRUE(activeModal);
    EXPECT_TRUE(enabled);
    EXPECT_TRUE(visible);
    EXPECT_EQ(parent, owner);
  }
};

// A visible top-level window registered as dialog owner, as the main window does, with a button
// that counts its clicks.
class RealDialogs : public ::testing::Test {
 protected:
  RealDialogs() : dir("real-dialogs") {
    owner.setObjectName("owner_window");
    owner.resize(640, 480);
    auto* col = new QVBoxLayout(&owner);
    button = new QPushButton("owner", &owner);
    button->setObjectName("owner_button");
    col->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, [this] { ++ownerClicks; });
    shell::DialogRegistry::Instance().RegisterOwner(&owner);
    owner.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&owner));
  }
  ~RealDialogs() override { EXPECT_FALSE(shell::DialogRegistry::Instance().AnyOpen()); }

  QString P(const std::string& name) const { return QString::fromStdString(dir.file(name)); }

  uitest::AppGuard appGuard;
  testsupport::ScratchDir dir;
  QWidget owner;
  QPushButton* button = nullptr;
  int ownerClicks = 0;
};

shell::SDlgTipChina TwoButtonTip() {
  shell::SDlgTipChina tip(QStringLiteral("提示"), QStringLiteral("确定"), QStringLiteral("取消"));
  tip.AddLine(QStringLiteral("文件未保存，是否退出软件？"));
  return tip;
}

}  // namespace

TEST_F(RealDialogs, TipAnswersFollowTheButtonsAndKeys) {
  struct Case {
    const char* no;  // empty: one button
    const char* button;  // clicked, or null for the key
    Qt::Key key;
    int expected;
  } cases[] = {
      {"", "btn_ok", Qt::Key_unknown, shell::kTipOk},
      {"", nullptr, Qt::Key_Return, shell::kTipOk},  // the default button
      {"", "btn_close", Qt::Key_unknown, shell::kTipClosed},
      {"取消", "btn_ok", Qt::Key_unknown, shell::kTipOk},
      {"取消", "btn_no", Qt::Key_unknown, shell::kTipNo},
      {"取消", nullptr, Qt::Key_Return, shell::kTipOk},
      {"取消", nullptr, Qt::Key_Escape, shell::kTipClosed},
      {"取消", "btn_close", Qt::Key_unknown, shell::kTipClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button ? c.button : "key") + " with no-text '" + c.no + "'");
    shell::SDlgTipChina tip(QStringLiteral("提示"), QStringLiteral("确认"), QString::fromUtf8(c.no));
    tip.AddLine(QStringLiteral("无法识别该文件格式"));
    Seen seen;
    bool noShown = true;
    OnModal answer([&](QWidget* d) {
      seen.Take(d);
      auto* no = Child(d, "btn_no");
      auto* ok = Child(d, "btn_ok");
      noShown = no && no->isVisible();
      EXPECT_TRUE(ok && ok->isVisible());
      EXPECT_TRUE(owner.isEnabled());  // blocked by modality, never disabled
      if (c.button)
        Click(Child(d, c.button));
      else
        Key(d, c.key);
    });
    EXPECT_EQ(tip.RunModal(nullptr), c.expected);
    ASSERT_TRUE(answer.Acted());
    seen.Check(&owner);
    EXPECT_EQ(noShown, *c.no != 0);
  }
}

// In the program's own style the tip's lines sit on the dialog's white, not on a grey patch.
TEST_F(RealDialogs, TipLinesSitOnTheDialogsBackground) {
  const QString before = qApp->styleSheet();
  const QFont font = QApplication::font();
  shell::ApplyAppStyle(*qApp);
  shell::SDlgTipChina tip(QStringLiteral("提示"), QStringLiteral("确认"), QString());
  tip.AddLine(QStringLiteral("文件分辨率相同，效果更佳！"));
  QImage shot;
  QRect line;
  OnModal answer([&](QWidget* d) {
    QApplication::processEvents();
    shot = d->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto* label = d->findChild<QLabel*>("tip_line");
    if (label) line = QRect(label->mapTo(d, QPoint(0, 0)), label->size());
    Click(Child(d, "btn_ok"));
  });
  EXPECT_EQ(tip.RunModal(nullptr), shell::kTipOk);
  qApp->setStyleSheet(before);
  QApplication::setFont(font);
  ASSERT_TRUE(answer.Acted());
  ASSERT_FALSE(line.isEmpty());
  const QRgb dialog = shot.pixel(5, shot.height() - 5);  // the dialog's own background
  // Behind the text: the colour most of the line's pixels have, and the band right of the text.
  QHash<QRgb, int> counts;
  for (int y = line.top(); y <= line.bottom(); ++y)
    for (int x = line.left(); x <= line.right(); ++x) ++counts[shot.pixel(x, y)];
  QRgb behind = 0;
  int most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it)
    if (it.value() > most) most = it.value(), behind = it.key();
  EXPECT_EQ(QColor(behind).name(), QColor(dialog).name());
}

TEST_F(RealDialogs, OpenFileAnswersFollowTheButtons) {
  const struct {
    const char* button;
    int expected;
  } cases[] = {{"dtof_btn_open_file", shell::kOpenFile},
               {"dtof_btn_open_files", shell::kOpenFolder},
               {"dtof_btn_close", shell::kOpenClosed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    shell::SDlgTipOPenFile notice;
    notice.SetMessage(QStringLiteral("成功导出3个文件"));
    Seen seen;
    OnModal answer([&](QWidget* d) {
      seen.Take(d);
      Click(Child(d, c.button));
    });
    EXPECT_EQ(notice.RunModal(&owner), c.expected);
    ASSERT_TRUE(answer.Acted());
    seen.Check(&owner);
  }
}

// A close request from the window system, or an Escape that reaches a dialog whose window is not
// active yet (so no shortcut fires), gives the dialog's own "closed" answer, never QDialog's 0;
// on the progress dialog it asks the work to stop and waits for it to end.
TEST_F(RealDialogs, CloseRequestsAndUnmatchedEscapeGiveTheClosedAnswer) {
  const std::function<void(QWidget*)> requests[] = {
      [](QWidget* d) { d->close(); },
      [](QWidget* d) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(d, &escape);
      },
  };
  for (const auto& request : requests) {
    shell::SDlgTipChina tip = TwoButtonTip();
    OnModal closeTip(request);
    EXPECT_EQ(tip.RunModal(&owner), shell::kTipClosed);
    ASSERT_TRUE(closeTip.Acted());

    shell::SDlgTipOPenFile notice;
    notice.SetMessage(QStringLiteral("成功导出3个文件"));
    OnModal closeNotice(request);
    EXPECT_EQ(notice.RunModal(&owner), shell::kOpenClosed);
    ASSERT_TRUE(closeNotice.Acted());

    std::atomic<bool> sawStop{false};
    std::atomic<bool> released{false};  // the work ends only after the check below
    bool openWhileWorking = false;
    OnModal closeProgress([&](QWidget* d) {
      request(d);
      QApplication::processEvents();
      openWhileWorking = d->isVisible();  // still up until the work ends
      released = true;
    });
    shell::SDlgWorkProgress progress(QStringLiteral("自动识别水印"), QStringLiteral("正在识别…"));
    const int answer = progress.RunModal(&owner, [&](const auto&, const std::atomic<bool>& stop) {
      for (int i = 0; i < 2000 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sawStop = stop.load();
      for (int i = 0; i < 2000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(answer, shell::kWorkStopped);
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(openWhileWorking);
  }
}

// While a tip is open the owner's button takes no click; once it is closed the same click works.
TEST_F(RealDialogs, AnOpenTipBlocksTheOwnerWindow) {
  shell::SDlgTipChina tip = TwoButtonTip();
  int clicksWhileOpen = -1;
  OnModal answer([&](QWidget* d) {
    Click(button);
    clicksWhileOpen = ownerClicks;
    EXPECT_TRUE(d->isVisible());
    Click(Child(d, "btn_no"));
  });
  EXPECT_EQ(tip.RunModal(&owner), shell::kTipNo);
  ASSERT_TRUE(answer.Acted());
  EXPECT_EQ(clicksWhileOpen, 0);
  Click(button);
  EXPECT_EQ(ownerClicks, 1);
}

// A tip opened from the OK action of another tip is owned by it, usable, and blocks its opener.
TEST_F(RealDialogs, ATipOpenedFromATipIsAnswerable) {
  shell::SDlgTipChina outer = TwoButtonTip();
  int innerResult = -1;
  Seen innerSeen;
  QPointer<QWidget> outerDialog;
  QWidget* outerSeen = nullptr;  // kept for the check after the dialog is gone
  int outerOkClicks = 0;
  outer.SetOkAction([&] {
    shell::SDlgTipChina inner(QStringLiteral("提示"), QStringLiteral("确认"), QString());
    inner.AddLine(QStringLiteral("此目录下没有可识别的文件格式"));
    OnModal answerInner([&](QWidget* d) {
      innerSeen.Take(d);
      Click(Child(outerDialog, "btn_no"));  // the opener is blocked now
      Click(Child(d, "btn_ok"));
    });
    innerResult = inner.RunModal(nullptr);
    EXPECT_TRUE(answerInner.Acted());
    return ++outerOkClicks == 2;  // the first OK keeps the outer tip open
  });
  OnModal answerOuter([&](QWidget* d) {
    outerDialog = d;
    outerSeen = d;
    Click(Child(d, "btn_ok"));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), d);
    Click(Child(d, "btn_ok"));
  });
  EXPECT_EQ(outer.RunModal(nullptr), shell::kTipOk);
  ASSERT_TRUE(answerOuter.Acted());
  EXPECT_EQ(innerResult, shell::kTipOk);
  EXPECT_EQ(outerOkClicks, 2);
  innerSeen.Check(outerSeen);
}

namespace {

// Clicks into the picker's file-name field, selects what it holds, types `text` over it and
// presses Return.
void TypeIntoPicker(QWidget* d, const QString& text) {
  auto* name = Child<QLineEdit>(d, "fileNameEdit");
  ASSERT_NE(name, nullptr);
  Click(name);
  EXPECT_TRUE(name->hasFocus());  // else the picker turns typed names into list selections
  Key(d, Qt::Key_A, Qt::ControlModifier);
  Type(d, text);
  EXPECT_EQ(name->text().toStdString(), text.toStdString());
  Key(d, Qt::Key_Return);
}

// Sorted and joined, so that a failure prints readable paths.
std::string Listed(QStringList l) {
  l.sort();
  return l.join(QLatin1Char('\n')).toStdString();
}

}  // namespace

TEST_F(RealDialogs, PickersReturnTheTypedPaths) {
  const QString album = P("相册 2024 été");
  ASSERT_TRUE(QDir().mkpath(album));
  uitest::WritePhoto((album + "/照片 一.png").toStdString(), 40, 30);
  uitest::WritePhoto((album + "/photo two.jpg").toStdString(), 40, 30);
  uitest::WritePhoto((album + "/skipped.png").toStdString(), 40, 30);

  struct Case {
    const char* what;
    int mode;
    QString start, typed;
    QStringList expected;
  } cases[] = {
      {"folder by full path", 1, {}, album, {album}},
      {"folder beside the start folder", 1, P(""), QStringLiteral("相册 2024 été"), {album}},
      {"one file by full path", 0, {}, album + "/照片 一.png", {album + "/照片 一.png"}},
      {"two files in the start folder", 0, album, QStringLiteral("\"照片 一.png\" \"photo two.jpg\""),
       {album + "/照片 一.png", album + "/photo two.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shell::CDlgFileSel picker;
    picker.SetPickMode(c.mode);
    picker.SetMultiSelect(c.mode == 0);
    picker.AddFilter("Photo", "*.png;*.jpg;");
    if (!c.start.isEmpty()) picker.SetStartFolder(c.start);
    Seen seen;
    bool isFileDialog = false;
    OnModal answer([&](QWidget* d) {
      seen.Take(d);
      isFileDialog = qobject_cast<QFileDialog*>(d) != nullptr;
      TypeIntoPicker(d, c.typed);
    });
    EXPECT_EQ(picker.Run(nullptr), shell::kPickChosen);
    ASSERT_TRUE(answer.Acted());
    seen.Check(&owner);
    EXPECT_TRUE(isFileDialog);
    EXPECT_EQ(Listed(picker.Paths()), Listed(c.expected));
    for (const QString& p : picker.Paths()) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  }
}

TEST_F(RealDialogs, EscapeCancelsEitherPicker) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    shell::CDlgFileSel picker;
    picker.SetPickMode(mode);
    picker.SetStartFolder(P(""));
    OnModal answer([&](QWidget* d) {
      EXPECT_TRUE(d->isEnabled());
      Key(d, Qt::Key_Escape);
    });
    EXPECT_EQ(picker.Run(&owner), shell::kPickCancelled);
    ASSERT_TRUE(answer.Acted());
    EXPECT_TRUE(picker.Paths().isEmpty());
  }
  // A start folder that is gone opens nothing.
  shell::CDlgFileSel picker;
  picker.SetStartFolder(P("gone"));
  EXPECT_EQ(picker.Run(&owner), shell::kPickNothing);
  EXPECT_TRUE(picker.Paths().isEmpty());
}

// A tip opened while the folder picker is open is owned by the picker and answerable; the picker
// still takes its path afterwards.
TEST_F(RealDialogs, ATipOpenedFromAPickerIsAnswerable) {
  const QString folder = P("素材 A");
  ASSERT_TRUE(QDir().mkpath(folder));
  shell::CDlgFileSel picker;
  picker.SetPickMode(1);
  picker.SetMultiSelect(false);
  Seen tipSeen;
  int tipResult = -1;
  QWidget* pickerSeen = nullptr;
  OnModal answerPicker([&](QWidget* d) {
    pickerSeen = d;
    shell::SDlgTipChina tip = TwoButtonTip();
    OnModal answerTip([&](QWidget* t) {
      tipSeen.Take(t);
      Click(Child(t, "btn_no"));
    });
    tipResult = tip.RunModal(nullptr);
    EXPECT_TRUE(answerTip.Acted());
    EXPECT_EQ(QApplication::activeModalWidget(), d);
    // A window manager gives the focus back to the picker when the tip closes; offscreen, the test does.
    d->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(d));
    TypeIntoPicker(d, folder);
  });
  EXPECT_EQ(picker.Run(nullptr), shell::kPickChosen);
  ASSERT_TRUE(answerPicker.Acted());
  tipSeen.Check(pickerSeen);
  EXPECT_EQ(tipResult, shell::kTipNo);
  EXPECT_EQ(Listed(picker.Paths()), Listed({folder}));
}

TEST_F(RealDialogs, FontDialogTakesAColourFromItsNestedColourDialog) {
  const platform::FontBlock start = platform::DefaultFontBlock(96);
  // Cancelled: nothing changes.
  shell::CDlgFontSel cancelled(start);
  Seen seen;
  OnModal cancel([&](QWidget* d) {
    seen.Take(d);
    Click(Child(d, "btn_no"));
  });
  EXPECT_EQ(cancelled.Run(nullptr), shell::kFontCancelled);
  ASSERT_TRUE(cancel.Acted());
  seen.Check(&owner);
  EXPECT_EQ(cancelled.Font(), start);

  // Escape, wherever the focus is in the font part, cancels the whole dialog: it never leaves an
  // empty frame with buttons behind.
  shell::CDlgFontSel escaped(start);
  bool stillOpen = true;
  OnModal escape([&](QWidget* d) {
    Key(d, Qt::Key_Escape);
    QApplication::processEvents();
    stillOpen = d->isVisible();
    if (stillOpen) qobject_cast<QDialog*>(d)->reject();
  });
  EXPECT_EQ(escaped.Run(nullptr), shell::kFontCancelled);
  ASSERT_TRUE(escape.Acted());
  EXPECT_FALSE(stillOpen);
  EXPECT_EQ(escaped.Font(), start);

  // A colour typed into the colour dialog opened from the font dialog, then OK.
  shell::CDlgFontSel chosen(start);
  Seen colourSeen;
  OnModal answer([&](QWidget* d) {
    QPointer<QWidget> fontDialog = d;
    OnModal colour([&](QWidget* c) {
      colourSeen.Take(c);
      QLineEdit* html = nullptr;
      for (auto* e : c->findChildren<QLineEdit*>())
        if (e->text().startsWith('#')) html = e;
      ASSERT_NE(html, nullptr);
      Click(html);
      Key(c, Qt::Key_A, Qt::ControlModifier);
      Type(c, QStringLiteral("#ff0000"));
      Key(c, Qt::Key_Return);
    });
    Click(Child(d, "btn_font_colour"));
    if (!colour.Acted()) QTest::qWaitFor([&] { return colour.Acted(); }, 5000);
    if (fontDialog) Click(Child(fontDialog, "btn_ok"));
  });
  EXPECT_EQ(chosen.Run(nullptr), shell::kFontChosen);
  ASSERT_TRUE(answer.Acted());
  EXPECT_TRUE(colourSeen.activeModal);
  EXPECT_TRUE(colourSeen.enabled);
  EXPECT_EQ(chosen.Font().color, 0x0000FFu);  // red in the low byte
  EXPECT_FALSE(chosen.Font().family.isEmpty());
  EXPECT_LT(chosen.Font().height, 0);  // a character height in pixels
}

namespace {

// Every text a user can read on a dialog and its children: titles, labels, buttons, group boxes,
// tabs, combo entries and the header of list views.
QStringList VisibleTexts(QWidget* dialog) {
  QStringList texts{dialog->windowTitle()};
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(dialog)) continue;
    if (auto* l = qobject_cast<QLabel*>(w)) texts << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) texts << g->title();
    if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
  }
  texts.removeAll(QString());
  return texts;
}

// Texts the toolkit shows when no translation is loaded.
QStringList EnglishAmong(const QStringList& texts) {
  static const QStringList english = {
      "Look in:", "File name:", "Files of type:", "Directory:", "Choose", "Cancel", "Open", "Find Directory",
      "&Open", "&Choose", "Font", "&Font", "Font st&yle", "&Size", "Effects", "Stri&keout", "&Underline",
      "Wr&iting System", "Sample", "Select Color", "&Basic colors", "&Custom colors", "&Add to Custom Colors",
      "&Pick Screen Color", "Hu&e:", "&Sat:", "&Val:", "&Red:", "&Green:", "Bl&ue:", "A&lpha channel:",
      "&HTML:", "OK", "Folder", "File", "PNG File", "Drive"};
  QStringList found;
  for (const QString& t : texts)
    if (english.contains(t)) found << t;
  return found;
}

}  // namespace

// With the toolkit's translations installed as the program installs them, the pickers, the font
// dialog and the colour dialog opened from it show no English; the font dialog opens on the
// watermark's own face and its size is the text's height in pixels.
TEST_F(RealDialogs, ToolkitDialogsSpeakChineseAndFontDialogOpensOnTheWatermarksFont) {
  ASSERT_GT(shell::InstallTranslations(*QCoreApplication::instance(), shell::UiLanguage::kChinese), 0);
  struct Untranslate {
    ~Untranslate() {
      for (auto* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
      }
    }
  } untranslate;

  ASSERT_TRUE(QDir().mkpath(P("相册")));
  uitest::WritePhoto(dir.file("photo.png"), 4, 4);
  // Another program's picker left its columns narrow in the toolkit's shared settings, which every
  // picker reads back: the columns must still show their texts whole.
  {
    QFileDialog other;
    other.setDirectory(P(""));
    auto* list = other.findChild<QTreeView*>("treeView");
    ASSERT_NE(list, nullptr);
    for (int c = 1; c < 4; ++c) list->header()->resizeSection(c, 24);
  }
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode == 0 ? "file picker" : "folder picker");
    shell::CDlgFileSel picker;
    picker.SetPickMode(mode);
    picker.AddFilter("Photo", "*.png;");
    picker.SetStartFolder(P(""));
    QStringList texts;
    OnModal answer([&](QWidget* d) {
      texts = VisibleTexts(d);
      // The kinds in the list's type column, once the folder has been read.
      if (auto* list = d->findChild<QTreeView*>("treeView")) {
        QAbstractItemModel* model = list->model();
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(list->rootIndex()) >= (mode == 0 ? 2 : 1); }, 5000));
        for (int r = 0; r < model->rowCount(list->rootIndex()); ++r)
          texts << model->index(r, 2, list->rootIndex()).data().toString();
        // Size, kind and date are shown whole, neither cut to "…" nor past the list's edge.
        const auto clipped = [&] {
          QStringList cut;
          for (int r = 0; r < model->rowCount(list->rootIndex()); ++r)
            for (int c = 1; c < model->columnCount(list->rootIndex()); ++c) {
              const QString text = model->index(r, c, list->rootIndex()).data().toString();
              const QHeaderView* header = list->header();
              if (!list->isColumnHidden(c) && !text.isEmpty() &&
                  (list->fontMetrics().horizontalAdvance(text) + 4 > header->sectionSize(c) ||
                   header->sectionViewportPosition(c) + header->sectionSize(c) > list->viewport()->width()))
                cut << text;
            }
          return cut;
        };
        QTest::qWaitFor([&] { return clipped().isEmpty(); }, 2000);
        EXPECT_EQ(clipped(), QStringList()) << clipped().join(" | ").toStdString();
      }
      Key(d, Qt::Key_Escape);
    });
    EXPECT_EQ(picker.Run(&owner), shell::kPickCancelled);
    ASSERT_TRUE(answer.Acted());
    EXPECT_EQ(EnglishAmong(texts), QStringList()) << texts.join(" | ").toStdString();
  }

  platform::FontBlock start = platform::DefaultFontBlock(96);
  start.family = platform::InstalledFamily(QStringLiteral("微软雅黑"));
  start.height = -87;
  start.weight = 700;
  shell::CDlgFontSel dialog(start);
  QStringList fontTexts, colourTexts;
  QFont opened;
  OnModal answer([&](QWidget* d) {
    fontTexts = VisibleTexts(d);
    if (auto* choice = d->findChild<QFontDialog*>("font_choice")) opened = choice->currentFont();
    QPointer<QWidget> fontDialog = d;
    OnModal colour([&](QWidget* c) {
      colourTexts = VisibleTexts(c);
      Key(c, Qt::Key_Escape);
    });
    Click(Child(d, "btn_font_colour"));
    if (!colour.Acted()) QTest::qWaitFor([&] { return colour.Acted(); }, 5000);
    if (fontDialog) Click(Child(fontDialog, "btn_ok"));
  });
  EXPECT_EQ(dialog.Run(nullptr), shell::kFontChosen);
  ASSERT_TRUE(answer.Acted());
  EXPECT_EQ(EnglishAmong(fontTexts), QStringList()) << fontTexts.join(" | ").toStdString();
  EXPECT_EQ(EnglishAmong(colourTexts), QStringList()) << colourTexts.join(" | ").toStdString();
  EXPECT_NE(start.family, QStringLiteral("微软雅黑"));  // an installed CJK face stands in for it
  EXPECT_EQ(opened.family(), start.family);
  EXPECT_EQ(qRound(opened.pointSizeF()), 87);
  // Accepted unchanged: the same face and size come back.
  EXPECT_EQ(dialog.Font().family, start.family);
  EXPECT_EQ(dialog.Font().height, -87);
}
