#include "shell/startup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QSessionManager>
#include <QUrl>

#include "dialogs/dialogs.h"
#include "platform/log.h"
#include "platform/translated_text.h"
#include "services/app_settings.h"
#include "services/folders.h"
#include "services/helpers.h"
#include "shell/app_style.h"
#include "shell/main_dlg.h"
#include "shell/quit_signals.h"
#include "shell/single_instance.h"
#include "shell/text_dump.h"
#include "shell/translations.h"

namespace shell {

namespace {
const QString kProductTitle = QStringLiteral("Kelvora");

// The files named on the command line ("kelvora FILE..."), absolute; options are skipped up to a "--".
QStringList FilesFromArguments(const QStringList& arguments) {
  QStringList files;
  bool optionsEnded = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (!optionsEnded && a == QLatin1String("--")) {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && a.startsWith(QLatin1Char('-'))) continue;
    if (!a.isEmpty()) files << QFileInfo(a).absoluteFilePath();
  }
  return files;
}

// Later: a modal question must not run inside the caller (a socket's signal, the start-up).
void OpenLater(CMainDlg& window, const QStringList& files) {
  if (files.isEmpty()) return;
  QMetaObject::invokeMethod(&window, [&window, files] { window.OpenFiles(files); }, Qt::QueuedConnection);
}
}

bool CheckInstallation() {
  if (IsDirectory(DataFolder()) && Exists(ConfigIniPath())) return true;
  SDlgTipChina tip(kProductTitle, QCoreApplication::translate("Kelvora", "下载软件"), platform::kWordCancel);
  tip.AddLine(kInstallIncomplete);
  if (tip.RunModal(nullptr) == kTipOk) QDesktopServices::openUrl(QUrl(LoadWebAddresses().download));
  return false;
}

int RunKelvora(QApplication& app) {
  QApplication::setApplicationName(kProductTitle);
  QApplication::setApplicationVersion(QStringLiteral("2.0.0"));
  QApplication::setQuitOnLastWindowClosed(false);
  ApplyAppStyle(app);
  const UiLanguage language = UiLanguageFromEnvironment();
  InstallTranslations(app, language);

  const QStringList files = FilesFromArguments(QCoreApplication::arguments());
  CSingleExeBack guard;
  guard.SetMutexName(QStringLiteral("MUTEX_KELVORA"));
  guard.SetWindowTitle(kProductTitle);
  if (!guard.Check()) {
    guard.SendActivation(files);
    return 0;
  }
  if (!CheckInstallation()) return 0;

  // A log the user can send: start-up, imports, exports with FFmpeg's own lines, dialogs.
  if (!platform::StartFileLog(DataFolder() + QStringLiteral("kelvora.log")))
    qCWarning(lcShell).noquote() << "cannot write the log file in" << DataFolder();
  platform::ForwardFfmpegLog();
  qCInfo(lcShell).noquote() << platform::StartupLine(QApplication::applicationVersion());
  qCInfo(lcShell).noquote() << "data folder" << DataFolder();
  qCInfo(lcShell).noquote() << "user interface in" << (language == UiLanguage::kChinese ? "Chinese" : "English")
                            << "for the locale" << MessageLocaleName() << "and KELVORA_LANG"
                            << qEnvironmentVariable("KELVORA_LANG");
  // A kill, Ctrl-C or the end of the session ends the program in order, without questions. Made
  // before the window so that a second signal during the window's teardown cannot cut it short.
  QuitSignals quitSignals;
  CMainDlg window;
  guard.OnActivation([&window](const QStringList& handed) {
    window.Activate();
    OpenLater(window, handed);
  });
  QObject::connect(&quitSignals, &QuitSignals::QuitRequested, &window,
                   [&window](int number) { window.QuitWithoutAsking(QStringLiteral("signal %1").arg(number)); });
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window](QSessionManager&) {
    // Not from within the session manager's request: the quit is queued behind it.
    QMetaObject::invokeMethod(
        &window, [&window] { window.QuitWithoutAsking(QStringLiteral("the session ends")); }, Qt::QueuedConnection);
  });
  VisibleTextDump::InstallIfAsked(app);
  window.show();
  OpenLater(window, files);
  const int status = QApplication::exec();
  qCInfo(lcShell) << "exiting with status" << status;
  return status;
}

}  // namespace shell
