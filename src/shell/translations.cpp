/*
 * The interface language is chosen from environment variables, and the matching Qt catalogue is
 * then installed on the application. UiLanguageFromEnvironment gathers the values and
 * ChooseUiLanguage decides from its arguments alone, so the rule can be exercised without touching
 * the environment. InstallTranslations acts on the result through LoadInto, which leaves nothing
 * behind when loading fails.
 */
#include "shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <functional>

#include "platform/log.h"

namespace shell {

namespace {

// "zh_CN.UTF-8" -> "zh_cn": the language part of a locale or language name, lower case.
QString LanguagePart(const QString& name) {
  QString s = name.trimmed().toLower();
  // The territory stays, so the callers compare prefixes; both encoding and modifier go, as in
  // "de_DE.UTF-8@euro", which becomes "de_de".
  for (QChar stop : {QLatin1Char('.'), QLatin1Char('@')}) {
    const qsizetype at = s.indexOf(stop);
    if (at >= 0) s.truncate(at);
  }
  return s;
}

// The separator is part of the test so that a longer code merely beginning with "zh" does not
// match.
bool IsChinese(const QString& part) {
  return part == QLatin1String("zh") || part.startsWith(QLatin1String("zh_")) || part.startsWith(QLatin1String("zh-"));
}
bool IsEnglish(const QString& part) {
  return part == QLatin1String("en") || part.startsWith(QLatin1String("en_")) || part.startsWith(QLatin1String("en-"));
}

bool LoadInto(QCoreApplication& app, const QString& what, const std::function<bool(QTranslator&)>& load) {
  auto* translator = new QTranslator(&app);  // owned by the application from here on
  // installTranslator also refuses a translator without contents, so success means that the
  // catalogue is really in use.
  if (load(*translator) && app.installTranslator(translator)) return true;
  qCWarning(lcShell).noquote() << "no translation" << what;
  delete translator;
  return false;
}

}  // namespace

// With "fr" and "en_US.UTF-8" the first value names neither language, so the locale decides and
// the result is English. "C.UTF-8" is cut to "c" and gives Chinese.
UiLanguage ChooseUiLanguage(const QString& kelvoraLang, const QString& localeName) {
  const QString chosen = LanguagePart(kelvoraLang);
  if (IsChinese(chosen)) return UiLanguage::kChinese;
  if (IsEnglish(chosen)) return UiLanguage::kEnglish;
  const QString locale = LanguagePart(localeName);
  if (locale.isEmpty() || locale == QLatin1String("c") || locale == QLatin1String("posix") || IsChinese(locale))
    return UiLanguage::kChinese;
  return UiLanguage::kEnglish;
}

// A variable set to an empty string is passed over like an unset one.
QString MessageLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty()) return value;
  }
  return QString();
}

UiLanguage UiLanguageFromEnvironment() {
  const QString asked = qEnvironmentVariable("KELVORA_LANG");
  const QString locale = MessageLocaleName();
  if (!asked.isEmpty() && !IsChinese(LanguagePart(asked)) && !IsEnglish(LanguagePart(asked)))
    qCWarning(lcShell).noquote() << "KELVORA_LANG" << asked << "is neither zh_CN nor en; the locale decides";
  return ChooseUiLanguage(asked, locale);
}

int InstallTranslations(QCoreApplication& app, UiLanguage language) {
  if (language == UiLanguage::kEnglish) {
    return LoadInto(app, QStringLiteral("kelvora_en"),
                    [](QTranslator& t) { return t.load(QStringLiteral("kelvora_en"), QStringLiteral(":/i18n")); })
               ? 1
               : 0;
  }
  // The program's texts are Chinese already; qtbase holds the toolkit's dialogs and standard buttons.
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // Qt builds the file name from the locale and falls back to less specific names, such as
  // qtbase_zh after qtbase_zh_CN.
  const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China);
  return LoadInto(
             app, QStringLiteral("qtbase (Chinese) in ") + folder,
             [&](QTranslator& t) { return t.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder); })
             ? 1
             : 0;
}

}  // namespace shell
