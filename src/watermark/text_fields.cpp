/*
 * Turns a text with placeholders such as {date:yyyy} into the text for one file, and builds output
 * file names from such patterns. The facts about a file are gathered once into a FileFacts.
 * Expansion then reads only that struct, so it touches no disk. A name pattern goes through the
 * same expansion before it is made fit for a file system, and a separate step numbers the path
 * when it is already in use.
 */
#include "watermark/text_fields.h"

#include <optional>

#include <sys/stat.h>

#include "services/helpers.h"
#include "services/media_probe_glue.h"
#include "watermark/photo_io.h"
#include "watermark/photo_metadata.h"

namespace watermark {

namespace {

const QString kDefaultDateFormat = QStringLiteral("yyyy-MM-dd");
// More digits than any batch has files; a longer width is surely a typing mistake.
constexpr int kMaxIndexWidth = 9;

enum class Field { None, Name, Date, Camera, Index, Width, Height };

// The match is exact and case-sensitive, so {Name} is not a field and stays in the text as typed.
Field FieldNamed(const QString& name) {
  struct Entry {
    const char16_t* english;
    const char16_t* chinese;
    Field field;
  };
  static const Entry kFields[] = {
      {u"name", u"文件名", Field::Name},     {u"date", u"拍摄日期", Field::Date}, {u"camera", u"相机", Field::Camera},
      {u"index", u"序号", Field::Index},     {u"width", u"宽", Field::Width},      {u"height", u"高", Field::Height},
  };
  for (const Entry& e : kFields)
    if (name == QStringView(e.english) || name == QStringView(e.chinese)) return e.field;
  return Field::None;
}

// The value of one placeholder's body ("date:yyyy"), or nothing when it is not one of ours.
std::optional<QString> FieldValue(const QString& body, const FileFacts& facts) {
  // Only the first colon splits, so a date format may hold colons itself: "date:hh:mm" gives the
  // format "hh:mm".
  const qsizetype colon = body.indexOf(QLatin1Char(':'));
  const QString name = colon < 0 ? body : body.left(colon);
  // A missing argument differs from an empty one: {name} is a field, {name:} is refused, and
  // {date:} falls back to the default format.
  const std::optional<QString> argument = colon < 0 ? std::nullopt : std::optional<QString>(body.mid(colon + 1));
  switch (FieldNamed(name)) {
    case Field::Name:
      if (argument) return std::nullopt;
      return facts.name;
    case Field::Date: {
      const QString format = argument && !argument->isEmpty() ? *argument : kDefaultDateFormat;
      // An unknown date is still a valid field, so the placeholder vanishes instead of staying
      // visible.
      return facts.date.isValid() ? facts.date.toString(format) : QString();
    }
    case Field::Camera:
      if (argument) return std::nullopt;
      return facts.camera;
    case Field::Index: {
      int width = 0;
      if (argument) {
        bool ok = false;
        width = argument->toInt(&ok);
        if (!ok || width < 1 || width > kMaxIndexWidth) return std::nullopt;
      }
      // Width is a minimum: index 7 with width 3 gives 007, while 1234 stays 1234. Width 0 adds no
      // zeros.
      return QStringLiteral("%1").arg(facts.index, width, 10, QLatin1Char('0'));
    }
    case Field::Width:
    case Field::Height:
      if (argument) return std::nullopt;
      return QString::number(FieldNamed(name) == Field::Width ? facts.size.width() : facts.size.height());
    case Field::None: break;
  }
  return std::nullopt;
}

QString CameraName(const QString& make, const QString& model) {
  // Many makers repeat their name in the model ("Canon" + "Canon EOS R5").
  if (make.isEmpty() || model.startsWith(make, Qt::CaseInsensitive)) return model;
  if (model.isEmpty()) return make;
  return make + QLatin1Char(' ') + model;
}

bool ForbiddenInName(QChar c) {
  static const QString kForbidden = QStringLiteral("/\\:*?\"<>|");
  return c.unicode() < 0x20 || c.unicode() == 0x7F || kForbidden.contains(c);
}

}  // namespace

// A lone closing brace counts too, because expansion also changes a doubled one.
bool HasTextFields(const QString& text) {
  return text.contains(QLatin1Char('{')) || text.contains(QLatin1Char('}'));
}

// One pass from left to right; inserted values are not scanned again, so braces in a file's name
// stay as they are.
QString ExpandTextFields(const QString& text, const FileFacts& facts) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
    if ((c == QLatin1Char('{') || c == QLatin1Char('}')) && next == c) {
      out += c;
      ++i;
      continue;
    }
    if (c == QLatin1Char('{')) {
      const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
      const qsizetype reopen = text.indexOf(QLatin1Char('{'), i + 1);
      // With another opening brace before the closing one, this brace is plain text: "{a{name}"
      // keeps "{a" and expands {name}.
      if (close > i && (reopen < 0 || reopen > close)) {
        if (const auto value = FieldValue(text.mid(i + 1, close - i - 1), facts)) {
          out += *value;
          i = close;
          continue;
        }
      }
    }
    // A refused placeholder loses nothing: its brace is copied here and the following turns copy
    // the rest.
    out += c;
  }
  return out;
}

FileFacts ReadFileFacts(const QString& path, MediaKindOfFile kind, int index, QSize size) {
  FileFacts facts;
  facts.name = shell::TitleOf(path);
  facts.index = index;
  facts.size = size;
  if (kind == MediaKindOfFile::Photo) {
    const CaptureFacts capture = ReadCaptureFacts(path);
    facts.date = capture.taken;
    facts.camera = CameraName(capture.make, capture.model);
  } else {
    facts.date = shell::VideoCreationTime(path);
  }
  // Without a recorded date the file's modification time stands in; if stat fails too, the date
  // stays invalid and expands to nothing.
  if (!facts.date.isValid()) {
    struct stat st {};
    if (::stat(NativeName(path).constData(), &st) == 0) facts.date = QDateTime::fromSecsSinceEpoch(st.st_mtime);
  }
  return facts;
}

QString OutputNameFromPattern(const QString& pattern, const FileFacts& facts) {
  // Expanding comes first so that separators brought in by values or date formats are replaced as
  // well: yyyy/MM ends up with an underscore.
  QString name = ExpandTextFields(pattern, facts);
  for (QChar& c : name)
    if (ForbiddenInName(c)) c = QLatin1Char('_');
  name = name.trimmed();
  // Cut at a character boundary (never inside a surrogate pair) within the byte limit.
  while (name.toUtf8().size() > kMaxPatternNameBytes) {
    // This drops one UTF-16 unit; if that was the low half of a pair, the next line drops the high
    // half left behind.
    name.chop(1);
    if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
  }
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return {};
  return name;
}

// folder must end with its separator, as the parts are simply joined. Numbering starts at 2:
// a.jpg, then a-2.jpg. taken, which may be null, also rules out paths handed out earlier that are
// not on disk yet.
QString FreeNumberedPath(const QString& folder, const QString& name, const QString& extension, std::set<QString>* taken) {
  QString candidate = folder + name + extension;
  for (int n = 2; PathExists(candidate) || (taken && taken->count(candidate)); ++n)
    candidate = folder + name + QLatin1Char('-') + QString::number(n) + extension;
  if (taken) taken->insert(candidate);
  return candidate;
}

}  // namespace watermark
