/*
 * An event filter on the application turns F12 into a log listing of the texts held by the visible
 * widgets. Dump walks the top-level windows, VisibleTexts picks the widgets that belong to each
 * one, and AddWidget asks each widget for its texts by type, with AddMenu and AddView handling
 * menus and item models. The texts come from widget properties and models rather than from painted
 * pixels, so text that is clipped or scrolled out of view is listed too.
 */
#include "shell/text_dump.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>

#include "platform/log.h"

namespace shell {

namespace {

constexpr int kMaxRowsPerView = 100;
constexpr int kCustomRoles = 32;  // item delegates paint texts kept in user roles

// Accepts null, so a button without a menu needs no test at the call. Entries of submenus carry
// the same suffix as the widget the walk began at.
void AddMenu(const QMenu* menu, QStringList& texts, const QString& where) {
  if (!menu) return;
  for (const QAction* a : menu->actions()) {
    if (!a->text().isEmpty()) texts << a->text() + where;
    if (a->menu()) AddMenu(a->menu(), texts, where);
  }
}

// Reads the rows directly under the view's root index, at most 100 of them; the children of a
// tree's rows are not followed.
void AddView(const QAbstractItemView& view, QStringList& texts, const QString& where) {
  const QAbstractItemModel* model = view.model();
  if (!model) return;
  const QModelIndex root = view.rootIndex();
  const int rows = std::min(model->rowCount(root), kMaxRowsPerView);
  const int columns = model->columnCount(root);
  QList<int> roles = {Qt::DisplayRole, Qt::ToolTipRole};
  for (int r = 0; r < kCustomRoles; ++r) roles << Qt::UserRole + r;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const QModelIndex index = model->index(row, column, root);
      for (int role : roles) {
        const QVariant value = model->data(index, role);
        // Only values stored as a QString count: converting the variant would also list numbers
        // and other data as text.
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) texts << value.toString() + where;
      }
    }
  }
  // A header the view shows (the pickers' columns).
  for (int column = 0; column < columns; ++column) {
    // The type test also drops the plain section numbers that Qt's base model returns when a model
    // names no headers.
    const QVariant header = model->headerData(column, Qt::Horizontal, Qt::DisplayRole);
    if (header.typeId() == QMetaType::QString) texts << header.toString() + where;
  }
}

// The tests are independent, not alternatives, because one widget can match several: a QToolButton
// gives its text as a QAbstractButton and its menu as a QToolButton.
void AddWidget(const QWidget& w, QStringList& texts) {
  const QString where = QStringLiteral("\t(%1 %2)").arg(QLatin1String(w.metaObject()->className()), w.objectName());
  auto add = [&](const QString& text) {
    if (!text.isEmpty()) texts << text + where;
  };
  // A child widget can carry a window title too, but no title bar shows it.
  if (w.isWindow()) add(w.windowTitle());
  add(w.toolTip());
  if (auto* label = qobject_cast<const QLabel*>(&w)) add(label->text());
  if (auto* button = qobject_cast<const QAbstractButton*>(&w)) add(button->text());
  if (auto* push = qobject_cast<const QPushButton*>(&w)) AddMenu(push->menu(), texts, where);
  if (auto* tool = qobject_cast<const QToolButton*>(&w)) AddMenu(tool->menu(), texts, where);
  if (auto* menu = qobject_cast<const QMenu*>(&w)) AddMenu(menu, texts, where);
  if (auto* edit = qobject_cast<const QLineEdit*>(&w)) {
    add(edit->text());
    add(edit->placeholderText());
  }
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(&w)) {
    add(plain->toPlainText());
    add(plain->placeholderText());
  }
  // QPlainTextEdit does not derive from QTextEdit, so each needs its own cast.
  if (auto* rich = qobject_cast<const QTextEdit*>(&w)) {
    add(rich->toPlainText());
    add(rich->placeholderText());
  }
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(&w)) add(spin->text());
  if (auto* combo = qobject_cast<const QComboBox*>(&w))
    for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
  if (auto* tabs = qobject_cast<const QTabBar*>(&w))
    for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
  if (auto* group = qobject_cast<const QGroupBox*>(&w)) add(group->title());
  if (auto* view = qobject_cast<const QAbstractItemView*>(&w)) AddView(*view, texts, where);
  for (const QAction* a : w.actions()) add(a->text());
}

}  // namespace

QStringList VisibleTexts(const QWidget& window) {
  QStringList texts;
  if (!window.isVisible()) return texts;
  AddWidget(window, texts);
  for (const QWidget* child : window.findChildren<QWidget*>()) {
    // A dialog parented to this window is among its descendants but is a window of its own; Dump
    // reaches it as a top-level widget, and this test keeps it from being listed twice.
    if (child->isVisible() && child->window() == &window) AddWidget(*child, texts);
  }
  return texts;
}

// The variable is read once, at this call, and an empty value counts as unset.
void VisibleTextDump::InstallIfAsked(QApplication& app) {
  if (qEnvironmentVariableIsEmpty("KELVORA_TEXT_DUMP")) return;
  app.installEventFilter(new VisibleTextDump(&app));
  qCInfo(lcShell) << "visible texts: F12 writes them to the log";
}

bool VisibleTextDump::eventFilter(QObject* watched, QEvent* event) {
  // The first widget the key reaches takes it (the window's own QWindow is not a widget).
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F12 &&
      watched->isWidgetType()) {
    // A held key is still swallowed, but only the first press writes a dump.
    if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) Dump();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void VisibleTextDump::Dump() {
  const int number = ++dumps_;
  qCInfo(lcShell).noquote() << QStringLiteral("visible texts begin %1").arg(number);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    for (const QString& text : VisibleTexts(*window)) {
      QString line = text;
      // Keeps one text on one log line, so the lines between the begin and end marks can be read
      // one by one.
      line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
      qCInfo(lcShell).noquote() << QStringLiteral("visible text: ") + line;
    }
  }
  qCInfo(lcShell).noquote() << QStringLiteral("visible texts end %1").arg(number);
}

}  // namespace shell
