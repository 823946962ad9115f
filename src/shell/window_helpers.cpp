/*
 * These helpers work on this process's own Qt widgets and belong on the UI thread.
 */
#include "shell/window_helpers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include "services/helpers.h"

namespace shell {

void BringToFront(QWidget* window, QWidget* insertAfter) {
  if (!window) return;
  // Clears only the minimised bit, so a maximised window comes back maximised.
  if (window->isMinimized()) window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  if (insertAfter) {
    window->stackUnder(insertAfter);
  } else {
    window->raise();
    window->activateWindow();
  }
}

QWidget* FindWindowWithWait(const QString& className, const QString& title, int waitMs) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      // Qt's class name includes the namespace, so className must too.
      if (QString::fromLatin1(w->metaObject()->className()) != className) continue;
      if (!title.isEmpty() && w->windowTitle() != title) continue;
      return w;
    }
    if (clock.elapsed() >= waitMs) return nullptr;
    // Events are handled between looks so that a window can still appear while this call waits.
    // The list is searched before the clock is tested, so even a wait of 0 gets one look.
    QApplication::processEvents(QEventLoop::AllEvents, 100);
    QThread::msleep(100);
  }
}

QSize TextExtent(const QWidget* window, const QString& text, bool multiLine) {
  return TextExtent(window ? window->font() : QFont(), text, multiLine);
}

}  // namespace shell
