// Kelvora desktop program: single instance, installation check, main window.
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

#include "shell/app_settings.h"
#include "shell/folders.h"
#include "shell/helpers.h"
#include "shell/ui/app_style.h"
#include "shell/ui/dialogs.h"
#include "shell/ui/main_dlg.h"
#include "shell/ui/single_instance.h"

namespace {

const QString kProductTitle = QStringLiteral("Kelvora");

bool InstallationComplete() {
  return shell::IsDirectory(shell::DataFolder()) && shell::Exists(shell::ConfigIniPath());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(kProductTitle);
  QApplication::setApplicationVersion(QStringLiteral("2.0.0"));
  QApplication::setQuitOnLastWindowClosed(false);
  shell::ApplyAppStyle(app);

  shell::CSingleExeBack guard;
  guard.SetMutexName(QStringLiteral("MUTEX_KELVORA"));
  guard.SetWindowTitle(kProductTitle);
  if (!guard.Check()) {
    guard.SendActivation();
    return 0;
  }

  if (!InstallationComplete()) {
    shell::SDlgTipChina tip(kProductTitle, QStringLiteral("下载软件"), QStringLiteral("取消"));
    tip.AddLine(QStringLiteral("检测到程序不完整，请重新下载安装！"));
    if (tip.RunModal(nullptr) == shell::kTipOk) QDesktopServices::openUrl(QUrl(shell::LoadWebAddresses().download));
    return 0;
  }

  shell::CMainDlg window;
  guard.OnActivation([&window] { window.Activate(); });
  window.show();
  return app.exec();
}
