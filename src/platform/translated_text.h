#pragma once
// The program's own user-visible texts go through Qt's translation system with the Chinese text as
// the source, in one context. A text kept as a constant (often made before the translator is
// installed) is a UiText: it is translated each time it is used, so it follows the language chosen
// at start-up. Texts used in one place call QCoreApplication::translate(kUiContext, ...) directly.
#include <QCoreApplication>
#include <QString>

#include <string>
#include <utility>

namespace platform {

inline constexpr char kUiContext[] = "Kelvora";

class UiText {
 public:
  // source: QT_TRANSLATE_NOOP("Kelvora", "...") so that lupdate finds it, or QT_TRANSLATE_N_NOOP for a
  // text that holds a count (English has a singular and a plural form).
  explicit constexpr UiText(const char* source) : source_(source) {}

  QString Text() const { return QCoreApplication::translate(kUiContext, source_); }
  operator QString() const { return Text(); }
  template <typename... Args>
  QString arg(Args&&... args) const {
    return Text().arg(std::forward<Args>(args)...);
  }
  // A text holding a count as %1, in the form that suits n.
  QString Counted(int n) const { return QCoreApplication::translate(kUiContext, source_, nullptr, n).arg(n); }
  // The untranslated Chinese source (UTF-8).
  const char* Source() const { return source_; }

 private:
  const char* source_;
};

// A UTF-8 text from code that cannot use Qt (the engine, the player core), translated when shown.
// The texts themselves are listed for lupdate in platform/engine_texts.cpp.
QString TranslatedEngineText(const char* utf8);
inline QString TranslatedEngineText(const std::string& utf8) { return TranslatedEngineText(utf8.c_str()); }

// Words of many dialogs.
inline constexpr UiText kWordTip{QT_TRANSLATE_NOOP("Kelvora", "提示")};
inline constexpr UiText kWordConfirm{QT_TRANSLATE_NOOP("Kelvora", "确认")};
inline constexpr UiText kWordOk{QT_TRANSLATE_NOOP("Kelvora", "确定")};
inline constexpr UiText kWordCancel{QT_TRANSLATE_NOOP("Kelvora", "取消")};

}  // namespace platform
