/*
 * Start-up runs as a chain of gates: the single-instance guard first, then the installation check,
 * and only then the main window and the event loop. A later instance sends its activation and
 * returns 0 before the check, so it never shows the incomplete-installation dialog.
 */
#include "shell/ui/startup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

extern "C" {
#include <libavutil/log.h>
}

#include "shell/app_settings.h"
#include "shell/folders.h"
#include "shell/helpers.h"
#include "shell/ui/app_style.h"
#include "shell/ui/dialogs.h"
#include "shell/ui/main_dlg.h"
#include "shell/ui/single_instance.h"

namespace shell {

namespace {
const QString kProductTitle = QStringLiteral("Kelvora");
}

bool CheckInstallation() {
  if (IsDirectory(DataFolder()) && Exists(ConfigIniPath())) return true;
  SDlgTipChina tip(kProductTitle, QStringLiteral("下载软件"), QStringLiteral("取消"));
  tip.AddLine(QString::fromUtf8(kInstallIncomplete));
  // Either answer ends in false: opening the download page does not let this run continue.
  if (tip.RunModal(nullptr) == kTipOk) QDesktopServices::openUrl(QUrl(LoadWebAddresses().download));
  return false;
}

int RunKelvora(QApplication& app) {
  QApplication::setApplicationName(kProductTitle);
  QApplication::setApplicationVersion(QStringLiteral("2.0.0"));
  // Closing or hiding the last window does not end exec; the program needs an explicit quit.
  QApplication::setQuitOnLastWindowClosed(false);
  ApplyAppStyle(app);

  CSingleExeBack guard;
  guard.SetMutexName(QStringLiteral("MUTEX_KELVORA"));
  guard.SetWindowTitle(kProductTitle);
  if (!guard.Check()) {
    guard.SendActivation();
    return 0;
  }
  if (!CheckInstallation()) return 0;

  av_log_set_level(AV_LOG_QUIET);  // the media library's log has no reader in the desktop program
  CMainDlg window;
  guard.OnActivation([&window] { window.Activate(); });
  window.show();
  return QApplication::exec();
}

}  // namespace shell
