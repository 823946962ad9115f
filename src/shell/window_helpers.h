#pragma once
// Window helpers: bringing a window to the front, finding a top-level window with a wait, and
// measuring text in a window's font.
#include <QSize>
#include <QString>

class QWidget;

namespace shell {

// Shows the window, restores it when minimised, raises and activates it; with insertAfter it is
// stacked just under that window instead of on top.
void BringToFront(QWidget* window, QWidget* insertAfter = nullptr);

// A visible top-level window whose class name (its meta-object's) is className and whose title is
// title (empty: any), looked for every 100 ms until waitMs has passed. Null when none appeared.
QWidget* FindWindowWithWait(const QString& className, const QString& title, int waitMs);

// Text extent in the window's font (see the font overload in helpers.h).
QSize TextExtent(const QWidget* window, const QString& text, bool multiLine);

}  // namespace shell
