#pragma once
// VisibleTextDump: an aid for checking the language of the whole screen. When the environment
// variable KELVORA_TEXT_DUMP is set, the key F12 (in any window of the program, modal dialogs
// included) writes every text a user can see to the log: window titles, labels, buttons, edits and
// their placeholders, spin-box prefixes and suffixes, combo-box items, tab texts, the rows a list
// shows, the actions of menus and button menus, and tool tips. Without the variable nothing is
// installed.
#include <QObject>
#include <QStringList>

class QApplication;
class QWidget;

namespace shell {

// The texts of window and of its visible descendants, each as "text\t(class objectName)".
QStringList VisibleTexts(const QWidget& window);

class VisibleTextDump : public QObject {
 public:
  // Installs a dump on app when KELVORA_TEXT_DUMP is set; owned by app.
  static void InstallIfAsked(QApplication& app);

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit VisibleTextDump(QObject* parent) : QObject(parent) {}
  void Dump();

  int dumps_ = 0;
};

}  // namespace shell
