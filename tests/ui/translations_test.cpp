/*
 * Checks how the UI language is chosen and whether the English translation is complete, in the
 * catalogue's source and in the running widgets. The choice is tested first on plain strings, then
 * through real environment variables. The catalogue is read as XML by ReadTs for completeness,
 * then exercised through Language, which installs translators on the shared application object and
 * removes them when it goes out of scope. A text matching kChinese counts as untranslated in these
 * catalogue and window checks.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

#include "engine/mc_error.h"
#include "platform/translated_text.h"
#include "services/import.h"
#include "shell/main_dlg.h"
#include "shell/text_dump.h"
#include "shell/translations.h"
#include "ui_test_support.h"

namespace {

using shell::UiLanguage;

// Besides the ideographs, the ranges take in CJK punctuation and full-width forms, so a leftover
// "，" or "。" in an otherwise English text is also found.
const QRegularExpression kChinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));

// The %1..%9 of a text, sorted, each once.
QStringList Placeholders(const QString& text) {
  QStringList found;
  // Only numbered markers match; a %n is not collected.
  auto it = QRegularExpression(QStringLiteral("%[1-9]")).globalMatch(text);
  while (it.hasNext()) found << it.next().captured();
  // Sorting lets a translation reorder its arguments: "%2 of %1" and "%1: %2" both give %1, %2.
  found.sort();
  found.removeDuplicates();
  return found;
}

// One message element of the .ts file. An empty type means the translation carries no mark such as
// "unfinished".
struct TsEntry {
  QString source;
  QString type;              // the translation's type attribute: "unfinished", "vanished", ...
  QStringList translations;  // one, or the plural forms
  bool numerus = false;
};

// Reads the messages in file order in one forward pass. On failure it fills error and returns
// whatever was read so far; on success error is left untouched, so the caller must pass in an
// empty string.
std::vector<TsEntry> ReadTs(const QString& path, QString* error) {
  std::vector<TsEntry> entries;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot open ") + path;
    return entries;
  }
  QXmlStreamReader xml(&file);
  TsEntry entry;
  // atEnd() also turns true after a parse error, so malformed XML ends the loop and is told apart
  // only by hasError() below.
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement() && xml.name() == QLatin1String("message")) {
      // Starts afresh, or the translations of the previous message would pile up in this one.
      entry = TsEntry{};
      entry.numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
    } else if (xml.isStartElement() && xml.name() == QLatin1String("source")) {
      entry.source = xml.readElementText();
    } else if (xml.isStartElement() && xml.name() == QLatin1String("translation")) {
      entry.type = xml.attributes().value(QLatin1String("type")).toString();
      // In a counted message the translation element holds numerusform children, and
      // readElementText() raises an error on child elements. They are left to the next branch,
      // which adds one string per form.
      if (!entry.numerus) entry.translations << xml.readElementText();
    } else if (xml.isStartElement() && xml.name() == QLatin1String("numerusform")) {
      entry.translations << xml.readElementText();
    } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
      entries.push_back(entry);
    }
  }
  if (xml.hasError()) *error = xml.errorString();
  return entries;
}

// Installs the language's translations for one test and takes them away again.
struct Language {
  // App() comes first because the next line dereferences the application instance.
  explicit Language(UiLanguage language) {
    uitest::App();
    loaded = shell::InstallTranslations(*QCoreApplication::instance(), language);
  }
  // Takes away every translator that is a child of the application, not just those this object
  // installed, so two Language objects must not overlap. findChildren() returns a separate list,
  // which deleting the children does not disturb.
  ~Language() {
    for (auto* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
  }
  int loaded = 0;
};

}  // namespace

// Both inputs are passed as arguments, so the environment plays no part. An unrecognised first
// value falls through to the locale: "klingon" gives English with en_GB and Chinese with zh_CN. C,
// POSIX and an empty locale count as Chinese.
TEST(UiLanguage, KelvoraLangWinsThenTheLocaleChineseByDefault) {
  struct Case {
    const char* kelvoraLang;
    const char* locale;
    UiLanguage expected;
  } cases[] = {
      {"", "zh_CN.UTF-8", UiLanguage::kChinese},
      {"", "zh_TW.UTF-8", UiLanguage::kChinese},
      {"", "zh", UiLanguage::kChinese},
      {"", "en_US.UTF-8", UiLanguage::kEnglish},
      {"", "de_DE.UTF-8", UiLanguage::kEnglish},
      {"", "fr_FR@euro", UiLanguage::kEnglish},
      {"", "C.UTF-8", UiLanguage::kChinese},
      {"", "C", UiLanguage::kChinese},
      {"", "POSIX", UiLanguage::kChinese},
      {"", "", UiLanguage::kChinese},
      {"en", "zh_CN.UTF-8", UiLanguage::kEnglish},
      {"en_US", "C.UTF-8", UiLanguage::kEnglish},
      {"zh_CN", "en_US.UTF-8", UiLanguage::kChinese},
      {"zh", "de_DE.UTF-8", UiLanguage::kChinese},
      {"klingon", "en_GB.UTF-8", UiLanguage::kEnglish},
      {"klingon", "zh_CN.UTF-8", UiLanguage::kChinese},
      {"zhx", "en_US.UTF-8", UiLanguage::kEnglish},  // not a Chinese name: the locale decides
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::ChooseUiLanguage(QString::fromUtf8(c.kelvoraLang), QString::fromUtf8(c.locale)), c.expected)
        << "KELVORA_LANG=" << c.kelvoraLang << " locale=" << c.locale;
  }
}

// The locale of the messages as POSIX orders it: LC_ALL, then LC_MESSAGES, then LANG.
TEST(UiLanguage, FromTheEnvironmentLcAllThenLcMessagesThenLang) {
  // The set flag is needed because qgetenv() returns an empty array both for an unset variable and
  // for an empty one. The order of the names must match values[] below, as both are indexed by i.
  struct Saved {
    const char* name;
    QByteArray value;
    bool set;
  } saved[] = {{"LC_ALL", {}, false}, {"LC_MESSAGES", {}, false}, {"LANG", {}, false}, {"KELVORA_LANG", {}, false}};
  for (Saved& v : saved) {
    v.set = qEnvironmentVariableIsSet(v.name);
    v.value = qgetenv(v.name);
  }
  struct Case {
    const char *lcAll, *lcMessages, *lang, *kelvoraLang;
    UiLanguage expected;
  } cases[] = {
      {"en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", "", UiLanguage::kEnglish},
      {"", "zh_CN.UTF-8", "en_US.UTF-8", "", UiLanguage::kChinese},
      {"", "", "de_DE.UTF-8", "", UiLanguage::kEnglish},
      {"", "", "C.UTF-8", "", UiLanguage::kChinese},
      {"", "", "", "", UiLanguage::kChinese},
      {"zh_CN.UTF-8", "", "", "en", UiLanguage::kEnglish},
  };
  // The checks in this loop must stay EXPECT: a failing ASSERT would return at once and skip the
  // restore below, leaking the changed variables into later tests.
  for (const Case& c : cases) {
    const char* values[] = {c.lcAll, c.lcMessages, c.lang, c.kelvoraLang};
    for (int i = 0; i < 4; ++i) {
      // An empty string in the table means the variable is absent, not set to nothing.
      if (*values[i])
        qputenv(saved[i].name, values[i]);
      else
        qunsetenv(saved[i].name);
    }
    EXPECT_EQ(shell::UiLanguageFromEnvironment(), c.expected)
        << c.lcAll << " / " << c.lcMessages << " / " << c.lang << " / " << c.kelvoraLang;
  }
  for (const Saved& v : saved) {
    if (v.set)
      qputenv(v.name, v.value);
    else
      qunsetenv(v.name);
  }
}

// Every entry of the catalogue is translated, into text without Chinese, keeping each %1..%9 of
// its source; counted texts have a singular and a plural.
TEST(EnglishCatalogue, EveryEntryIsFinishedAndKeepsItsPlaceholders) {
  QString error;
  const std::vector<TsEntry> entries =
      ReadTs(QStringLiteral(KELVORA_SOURCE_DIR "/resources/translations/kelvora_en.ts"), &error);
  // Without these two assertions an unreadable or nearly empty catalogue would pass, since the
  // loop would have little or nothing to check.
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_GT(entries.size(), 200u);
  for (const TsEntry& e : entries) {
    SCOPED_TRACE(e.source.toStdString());
    EXPECT_TRUE(e.type.isEmpty()) << "translation is " << e.type.toStdString();
    // Two forms for a counted text, one otherwise.
    ASSERT_EQ(e.translations.size(), e.numerus ? 2 : 1);
    for (const QString& t : e.translations) {
      EXPECT_FALSE(t.trimmed().isEmpty());
      EXPECT_FALSE(t.contains(kChinese)) << t.toStdString();
      EXPECT_EQ(Placeholders(t), Placeholders(e.source)) << t.toStdString();
    }
  }
}

// The compiled catalogue is built into the program; texts kept as constants follow it, counts take
// their English form, and the engine's error texts are translated where they are shown.
TEST(EnglishCatalogue, BuiltInAndUsedByConstantsCountsAndEngineErrors) {
  {
    // The inner block ends this object before the Chinese one is created; its destructor would
    // otherwise strip the translators of both.
    Language english(UiLanguage::kEnglish);
    ASSERT_EQ(english.loaded, 1);
    // The same constant yields Chinese further down, so its text has to be looked up on
    // conversion, not fixed at start-up.
    EXPECT_EQ(QString(shell::kExitQuestion), QStringLiteral("Your work is not saved. Quit anyway?"));
    EXPECT_EQ(shell::kFinishNotice.Counted(1), QStringLiteral("Done! 1 file was processed successfully."));
    EXPECT_EQ(shell::kFinishNotice.Counted(3), QStringLiteral("Done! 3 files were processed successfully."));
    EXPECT_EQ(shell::kRefusedEmpty.Text(), QStringLiteral("The file is empty"));
    EXPECT_EQ(shell::SizeText(2048), QStringLiteral("Size: 2.00 KB"));

    std::vector<int> codes = {AVERROR_BSF_NOT_FOUND,
                              AVERROR_BUG,
                              AVERROR_BUG2,
                              AVERROR_BUFFER_TOO_SMALL,
                              AVERROR_DECODER_NOT_FOUND,
                              AVERROR_DEMUXER_NOT_FOUND,
                              AVERROR_ENCODER_NOT_FOUND,
                              AVERROR_EOF,
                              AVERROR_EXIT,
                              AVERROR_EXTERNAL,
                              AVERROR_FILTER_NOT_FOUND,
                              AVERROR_INPUT_CHANGED,
                              AVERROR_INVALIDDATA,
                              AVERROR_MUXER_NOT_FOUND,
                              AVERROR_OPTION_NOT_FOUND,
                              AVERROR_OUTPUT_CHANGED,
                              AVERROR_PATCHWELCOME,
                              AVERROR_PROTOCOL_NOT_FOUND,
                              AVERROR_STREAM_NOT_FOUND,
                              AVERROR_UNKNOWN,
                              AVERROR_EXPERIMENTAL,
                              AVERROR_INPUT_CHANGED | AVERROR_OUTPUT_CHANGED};
    // AVERROR negates an errno value, so this adds -1 to -133.
    for (int e = 1; e < 134; ++e) codes.push_back(AVERROR(e));
    int chineseRows = 0;
    for (int code : codes) {
      const std::string text = ErrorText(code);
      // Texts already free of Chinese need no translation and are not counted.
      if (!QString::fromStdString(text).contains(kChinese)) continue;
      ++chineseRows;
      const QString shown = platform::TranslatedEngineText(text);
      EXPECT_FALSE(shown.contains(kChinese)) << code << ": " << text;
    }
    // Keeps the loop from passing emptily: if ErrorText stopped giving Chinese, every code would
    // be skipped.
    EXPECT_GT(chineseRows, 50);
    EXPECT_FALSE(platform::TranslatedEngineText(kNotRegularFileText).contains(kChinese));
  }
  // In Chinese the texts are the sources, byte for byte.
  Language chinese(UiLanguage::kChinese);
  EXPECT_EQ(QString(shell::kExitQuestion), QString::fromUtf8("文件未保存，是否退出软件？"));
  EXPECT_EQ(shell::kFinishNotice.Counted(3), QString::fromUtf8("恭喜您，已为您成功处理3个文件。"));
  EXPECT_EQ(shell::SizeText(2048), QString::fromUtf8("大小: 2.00KB"));
}

// The dump the real-window test reads: labels, buttons, combo items, placeholders and tool tips
// of the visible widgets, and nothing of a hidden one.
TEST(VisibleTextDump, NamesTheTextsOfVisibleWidgetsOnly) {
  uitest::App();
  QWidget window;
  window.setWindowTitle(QStringLiteral("title"));
  auto* col = new QVBoxLayout(&window);
  col->addWidget(new QLabel(QStringLiteral("label"), &window));
  auto* button = new QPushButton(QStringLiteral("button"), &window);
  button->setToolTip(QStringLiteral("tip"));
  col->addWidget(button);
  auto* combo = new QComboBox(&window);
  combo->addItems({QStringLiteral("first"), QStringLiteral("second")});
  col->addWidget(combo);
  auto* hidden = new QLabel(QStringLiteral("hidden"), &window);
  col->addWidget(hidden);
  // An explicit hide() persists when the parent is shown, so this label stays hidden after
  // window.show().
  hidden->hide();
  // Child widgets report themselves visible only once their window is shown.
  window.show();
  QStringList texts;
  // Each line is tab-separated with the text in its first field; the rest is dropped so that whole
  // texts can be compared.
  for (const QString& line : shell::VisibleTexts(window)) texts << line.section(QLatin1Char('\t'), 0, 0);
  for (const char* expected : {"title", "label", "button", "tip", "first", "second"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected;
  EXPECT_FALSE(texts.contains(QStringLiteral("hidden")));
}

// The main window in English: the home page and the four upload pages show no Chinese.
TEST(EnglishCatalogue, MainWindowHomeAndUploadPagesShowNoChinese) {
  // Declared before the window, so the translations are in place while its widgets are built and
  // outlast it on destruction.
  Language english(UiLanguage::kEnglish);
  uitest::AppGuard guard;
  shell::FileList files;
  shell::CMainDlg window(files);
  window.resize(1214, 814);
  window.show();
  // Returns the offending lines instead of a yes or no, so a failed comparison with "" prints the
  // untranslated texts. The window is read anew on each call.
  auto chinese = [&] {
    QStringList found;
    for (const QString& line : shell::VisibleTexts(window))
      if (line.contains(kChinese)) found << line;
    return found.join(QLatin1Char('\n')).toStdString();
  };
  EXPECT_EQ(chinese(), "");
  for (int tile :
       {shell::kIdVideoRemoveTile, shell::kIdVideoAddTile, shell::kIdPhotoRemoveTile, shell::kIdPhotoAddTile}) {
    window.ChooseFunction(tile);
    EXPECT_EQ(chinese(), "") << tile;
    window.GoBack();
  }
}
