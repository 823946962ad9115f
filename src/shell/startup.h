#pragma once
// Start-up of the desktop program: the single-instance guard, the installation check and the main
// window, in that order.
#include "platform/translated_text.h"

class QApplication;

namespace shell {

inline constexpr platform::UiText kInstallIncomplete{
    QT_TRANSLATE_NOOP("Kelvora", "检测到程序不完整，请重新下载安装！")};

// The data folder and its config.ini must exist; otherwise the user is told (and may open the
// download page) and false is returned.
bool CheckInstallation();

// Runs the program; returns the exit code (0 for a second instance or an incomplete installation).
int RunKelvora(QApplication& app);

}  // namespace shell
