#pragma once
// Qt's own Chinese translations, so that the toolkit's dialogs (file and folder pickers, the font
// and colour dialogs, standard buttons and context menus) speak the language of the rest of the UI.
class QCoreApplication;

namespace shell {

// Installs Qt's Simplified Chinese translations from the system's Qt translation folder on app.
// Returns how many catalogues were loaded (0 when the package is missing; the UI then falls back
// to the toolkit's English and the log says so). UI thread, before any dialog is shown.
int InstallToolkitTranslations(QCoreApplication& app);

}  // namespace shell
