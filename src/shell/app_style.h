#pragma once
class QApplication;

namespace shell {
// Installs the application font (a CJK sans that is present here) and the style sheet.
void ApplyAppStyle(QApplication& app);
}  // namespace shell
