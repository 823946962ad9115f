#pragma once
// The language of the user interface and the translations that go with it. Chinese is the
// program's own language (its texts are written in Chinese); English comes from the compiled
// catalogue kelvora_en.qm built into the program. The toolkit's own dialogs (file and folder
// pickers, the font and colour dialogs, standard buttons, context menus) get Qt's Chinese catalogue
// in Chinese and stay in their untranslated English in English.
#include <QString>

class QCoreApplication;

namespace shell {

enum class UiLanguage { kChinese, kEnglish };

// KELVORA_LANG ("zh_CN", "zh", "en", "en_US" ...) wins when it names Chinese or English; otherwise
// the locale decides: Chinese for zh*, and for C / POSIX / no locale at all (the program's default
// language), English for every other locale.
UiLanguage ChooseUiLanguage(const QString& kelvoraLang, const QString& localeName);

// The locale the messages follow, as POSIX orders it: LC_ALL, then LC_MESSAGES, then LANG.
QString MessageLocaleName();

// The language from this process's environment.
UiLanguage UiLanguageFromEnvironment();

// Installs the translations of language on app. Returns how many catalogues were loaded (a missing
// one is logged; the UI then shows the Chinese source texts or the toolkit's English). UI thread,
// before any widget is made.
int InstallTranslations(QCoreApplication& app, UiLanguage language);

}  // namespace shell
