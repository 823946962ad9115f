#include "watermark/design_file.h"

#include <QDir>
#include <QFontMetricsF>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/font_block.h"
#include "platform/translated_text.h"
#include "watermark/photo_io.h"
#include "watermark/renderer.h"
#include "watermark/text_fields.h"
#include "watermark/watermark_batch.h"

namespace watermark {

namespace {

// Bounds positions, box sides, reference sides and pixel margins alike, so values of this size
// still fit an int with plenty to spare.
constexpr int kMaxCoordinate = 1000000;
// Room around a fitted text, so that rounding never wraps its last word.
constexpr int kTextFitMarginPx = 4;
// 4194304 bytes; a file of exactly this size is still accepted.
constexpr qint64 kMaxDesignBytes = 4 * 1024 * 1024;
// A smaller frame turns every design unit into a large share of the picture: a design drawn on it
// cannot have been meant.
constexpr int kMinReferenceSide = 16;
// A text's character height as a share of the picture's height, in percent.
constexpr double kMinTextPercent = 0.1;
constexpr double kMaxTextPercent = 100;
constexpr double kMaxMarginPercent = 49;

// Reads one JSON object field by field and remembers the first problem, named by its path.
class FieldReader {
 public:
  // The error string must not be null and must be empty at the start. Nested readers are given the
  // same string, so a failure in a font or margin object also makes the parent's Ok() false.
  FieldReader(const QJsonObject& object, QString path, QString* error)
      : object_(object), path_(std::move(path)), error_(error) {}

  // Tells whether any reader sharing the string has failed, not just this one.
  bool Ok() const { return error_->isEmpty(); }
  QString Name(const QString& key) const { return path_.isEmpty() ? key : path_ + QLatin1Char('.') + key; }

  // Later problems are dropped, so callers may go on reading after a failure without hiding its
  // cause. A bad colour in the third watermark reads "watermarks[2].font.color: ...".
  void Fail(const QString& key, const QString& what) {
    if (Ok()) *error_ = Name(key) + QStringLiteral(": ") + what;
  }

  // Makes a misspelt optional field an error; otherwise it would silently fall back to its
  // default.
  void OnlyKnown(std::initializer_list<const char*> known) {
    for (auto it = object_.begin(); it != object_.end(); ++it) {
      bool found = false;
      for (const char* k : known) found = found || it.key() == QLatin1String(k);
      if (!found) Fail(it.key(), QStringLiteral("unknown field"));
    }
  }

  // A key whose value is null counts as present, so the typed readers below reject it instead of
  // treating it as left out.
  bool Has(const char* key) const { return object_.contains(QLatin1String(key)); }

  // An absent field gives nullopt without an error; a wrong one gives nullopt and records the
  // error. Callers can therefore apply value_or() at once and check Ok() at the end. JSON has one
  // number type, so 45.0 passes as 45 while 45.5 is refused.
  std::optional<int> Int(const char* key, int lo, int hi) {
    if (!Has(key)) return std::nullopt;
    const QJsonValue v = object_.value(QLatin1String(key));
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || std::floor(d) != d || d < lo || d > hi) {
      Fail(QLatin1String(key), QStringLiteral("expected an integer from %1 to %2").arg(lo).arg(hi));
      return std::nullopt;
    }
    // The range check has to come first: converting a double that does not fit an int is
    // undefined.
    return static_cast<int>(d);
  }

  std::optional<double> Number(const char* key, double lo, double hi) {
    if (!Has(key)) return std::nullopt;
    const QJsonValue v = object_.value(QLatin1String(key));
    const double d = v.toDouble(std::nan(""));
    // Written as a negated "inside the range", so that NaN, which fails every comparison, is
    // refused too.
    if (!v.isDouble() || !(d >= lo && d <= hi)) {
      Fail(QLatin1String(key), QStringLiteral("expected a number from %1 to %2").arg(lo).arg(hi));
      return std::nullopt;
    }
    return d;
  }

  std::optional<bool> Bool(const char* key) {
    if (!Has(key)) return std::nullopt;
    const QJsonValue v = object_.value(QLatin1String(key));
    if (!v.isBool()) {
      Fail(QLatin1String(key), QStringLiteral("expected true or false"));
      return std::nullopt;
    }
    return v.toBool();
  }

  // When required is true, nullopt always comes with an error, so a caller that finds Ok() may
  // dereference the result.
  std::optional<QString> String(const char* key, bool required) {
    if (!Has(key)) {
      if (required) Fail(QLatin1String(key), QStringLiteral("missing"));
      return std::nullopt;
    }
    const QJsonValue v = object_.value(QLatin1String(key));
    if (!v.isString()) {
      Fail(QLatin1String(key), QStringLiteral("expected a text"));
      return std::nullopt;
    }
    return v.toString();
  }

  std::optional<QJsonObject> Object(const char* key) {
    if (!Has(key)) return std::nullopt;
    const QJsonValue v = object_.value(QLatin1String(key));
    if (!v.isObject()) {
      Fail(QLatin1String(key), QStringLiteral("expected an object"));
      return std::nullopt;
    }
    return v.toObject();
  }

 private:
  // Held by value because callers pass temporaries such as doc.object(); Qt's implicit sharing
  // keeps the copy cheap.
  QJsonObject object_;
  QString path_;
  // Not owned; it must outlive the reader.
  QString* error_;
};

// "#RRGGBB" as a COLORREF (red in the low byte).
std::optional<std::uint32_t> ParseColour(const QString& text) {
  // Static, so the pattern is compiled once and reused for later colours.
  static const QRegularExpression pattern(QStringLiteral("^#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})$"));
  const auto m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const std::uint32_t r = m.captured(1).toUInt(nullptr, 16), g = m.captured(2).toUInt(nullptr, 16),
                      b = m.captured(3).toUInt(nullptr, 16);
  // "#FF8000" gives r = 255, g = 128, b = 0 and so 0x0080FF: the byte order is the reverse of the
  // text's.
  return r | (g << 8) | (b << 16);
}

// Starts from the default font and overwrites only the fields given, so a design without a font
// object still gets a complete one.
void ReadFont(FieldReader& parent, DesignWatermark& wm, QString* error) {
  wm.font = platform::DefaultFontBlock(platform::ScreenLogicalDpiY());
  wm.font.height = 0;  // no height: the share of the reference height a new text gets
  const auto object = parent.Object("font");
  if (!object) return;
  FieldReader f(*object, parent.Name(QStringLiteral("font")), error);
  f.OnlyKnown({"family", "height", "weight", "italic", "underline", "strikeOut", "color"});
  if (auto family = f.String("family", false)) {
    if (family->trimmed().isEmpty())
      f.Fail(QStringLiteral("family"), QStringLiteral("must not be empty"));
    else
      wm.font.family = *family;
  }
  // A negative height is a character height in frame pixels, and fontPx keeps its fraction: -12.5
  // stores height -13 (lround rounds halves away from zero) and fontPx 12.5. A positive or zero
  // height leaves fontPx unset, so ApplyDesign sets no pixel size for it.
  if (auto height = f.Number("height", -2000, 2000)) {
    wm.font.height = static_cast<int>(std::lround(*height));
    if (*height < 0) wm.fontPx = -*height;
    wm.font.pointSize = 0;  // the height decides
  }
  if (auto weight = f.Int("weight", 0, 1000)) wm.font.weight = *weight;
  if (auto v = f.Bool("italic")) wm.font.italic = *v;
  if (auto v = f.Bool("underline")) wm.font.underline = *v;
  if (auto v = f.Bool("strikeOut")) wm.font.strikeOut = *v;
  if (auto colour = f.String("color", false)) {
    if (auto c = ParseColour(*colour))
      wm.font.color = *c;
    else
      f.Fail(QStringLiteral("color"), QStringLiteral("expected \"#RRGGBB\""));
  }
}

// Returns a null image on failure, with the reason filled in by DecodePhoto. The conversion gives
// every picture the same 32-bit layout with alpha, whatever its file format.
QImage LoadPicture(const QString& path, QString* reason) {
  // Any name, the pixel limit and its message, as for photos.
  const QImage image = DecodePhoto(path, Pages::FirstOnly, reason);
  return image.isNull() ? QImage() : image.convertToFormat(QImage::Format_ARGB32);
}

// Fills wm field by field and returns whether no error was recorded. After a failure wm may be
// half filled, so the caller must drop it. The error string has to be empty on entry, or the
// watermark fails before its type is looked at.
bool ReadWatermark(const QJsonValue& value, int index, const QString& baseFolder, DesignWatermark* wm, QString* error) {
  const QString path = QStringLiteral("watermarks[%1]").arg(index);
  if (!value.isObject()) {
    *error = path + QStringLiteral(": expected an object");
    return false;
  }
  // The type is read first because it decides which other fields are known. A missing or non-text
  // type returns here, which is what allows the dereference of type below.
  FieldReader r(value.toObject(), path, error);
  const auto type = r.String("type", true);
  if (!r.Ok()) return false;
  if (*type == QLatin1String("text")) {
    wm->kind = WatermarkKind::Text;
    r.OnlyKnown({"type", "text", "font", "sizePercent", "x", "y", "width", "height", "rotation", "opacity", "placement",
                 "cell", "margin"});
    if (auto text = r.String("text", true)) {
      if (text->isEmpty())
        r.Fail(QStringLiteral("text"), QStringLiteral("must not be empty"));
      else
        wm->text = *text;
    }
    ReadFont(r, *wm, error);
    // For a text this is a share of the frame's height and may be fractional; for a picture,
    // further down, it is a whole percent of the frame's width.
    wm->sizePercent = r.Number("sizePercent", kMinTextPercent, kMaxTextPercent);
    if (wm->sizePercent && r.Has("font") && r.Object("font")->contains(QStringLiteral("height")))
      r.Fail(QStringLiteral("sizePercent"), QStringLiteral("give either sizePercent or font.height, not both"));
  } else if (*type == QLatin1String("picture")) {
    wm->kind = WatermarkKind::Picture;
    r.OnlyKnown({"type", "path", "sizePercent", "x", "y", "width", "height", "rotation", "opacity", "placement", "cell",
                 "margin"});
    // The Ok() test avoids decoding a picture for a watermark that has already failed, for example
    // on an unknown field.
    if (auto file = r.String("path", true); file && r.Ok()) {
      if (file->isEmpty()) {
        r.Fail(QStringLiteral("path"), QStringLiteral("must not be empty"));
      } else {
        // A relative path is resolved against the design's folder, an absolute one is kept:
        // "../logo.png" in "/a/designs" becomes "/a/logo.png".
        wm->picturePath = QDir::cleanPath(QDir(baseFolder).absoluteFilePath(*file));
        QString reason;
        wm->picture = LoadPicture(wm->picturePath, &reason);
        if (wm->picture.isNull())
          r.Fail(QStringLiteral("path"), QStringLiteral("cannot read picture \"%1\": %2").arg(wm->picturePath, reason));
      }
    }
    if (auto percent = r.Int("sizePercent", 10, 100)) wm->sizePercent = *percent;
    if (wm->sizePercent && (r.Has("width") || r.Has("height")))
      r.Fail(QStringLiteral("sizePercent"), QStringLiteral("give either sizePercent or width/height, not both"));
  } else {
    r.Fail(QStringLiteral("type"), QStringLiteral("expected \"text\" or \"picture\""));
  }
  // Position and box stay optional instead of getting a default here, because ApplyDesign needs to
  // tell "not given" from a number: a missing x or y means centred, a missing side is derived from
  // the content.
  wm->x = r.Int("x", -kMaxCoordinate, kMaxCoordinate);
  wm->y = r.Int("y", -kMaxCoordinate, kMaxCoordinate);
  wm->width = r.Int("width", 1, kMaxCoordinate);
  wm->height = r.Int("height", 1, kMaxCoordinate);
  wm->rotation = r.Int("rotation", 0, 360).value_or(0);
  wm->opacity = r.Int("opacity", 0, 100).value_or(100);
  if (auto placement = r.String("placement", false)) {
    if (*placement == QLatin1String("custom"))
      wm->placement = Placement::Custom;
    else if (*placement == QLatin1String("tiled"))
      wm->placement = Placement::Tiled;
    else if (*placement == QLatin1String("grid"))
      wm->placement = Placement::NineGrid;
    else
      r.Fail(QStringLiteral("placement"), QStringLiteral("expected \"custom\", \"tiled\" or \"grid\""));
  }
  // A cell is required for the grid and refused elsewhere. The fallback 4 only fills the field
  // when an error has already been recorded, so it never reaches a finished design.
  if (wm->placement == Placement::NineGrid) {
    if (!r.Has("cell")) r.Fail(QStringLiteral("cell"), QStringLiteral("missing (0 to 8) for placement \"grid\""));
    wm->cell = r.Int("cell", 0, 8).value_or(4);
  } else if (r.Has("cell")) {
    r.Fail(QStringLiteral("cell"), QStringLiteral("only for placement \"grid\""));
  }
  if (auto margin = r.Object("margin"); margin && r.Ok()) {
    if (wm->placement != Placement::NineGrid) r.Fail(QStringLiteral("margin"), QStringLiteral("only for placement \"grid\""));
    FieldReader m(*margin, r.Name(QStringLiteral("margin")), error);
    m.OnlyKnown({"x", "y", "unit"});
    // The unit comes before x and y because it decides their upper limit and their default.
    if (auto unit = m.String("unit", false)) {
      if (*unit == QLatin1String("px"))
        wm->margin.unit = MarginUnit::Px;
      else if (*unit != QLatin1String("percent"))
        m.Fail(QStringLiteral("unit"), QStringLiteral("expected \"percent\" or \"px\""));
    }
    // A margin of half the picture or more leaves no room for the watermark.
    const double most = wm->margin.unit == MarginUnit::Px ? kMaxCoordinate : kMaxMarginPercent;
    // The default from GridMargin is not used for pixels, where a side left out means 0: {"unit":
    // "px", "x": 12} gives 12 and 0.
    wm->margin.x = m.Number("x", 0, most).value_or(wm->margin.unit == MarginUnit::Px ? 0 : GridMargin{}.x);
    wm->margin.y = m.Number("y", 0, most).value_or(wm->margin.unit == MarginUnit::Px ? 0 : GridMargin{}.y);
  }
  return r.Ok();
}

}  // namespace

// The design is reset first and again on failure, so the caller gets a complete design or an empty
// one, never a partial one. The error pointer may be null; problems are gathered in a local string
// because the readers need one.
bool ParseDesign(const QByteArray& json, const QString& baseFolder, Design* design, QString* error) {
  QString problem;
  *design = Design{};
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
  if (doc.isNull()) {
    problem = QStringLiteral("design: not valid JSON at offset %1: %2").arg(parseError.offset).arg(parseError.errorString());
  } else if (!doc.isObject()) {
    problem = QStringLiteral("design: expected an object");
  } else {
    FieldReader top(doc.object(), QString(), &problem);
    top.OnlyKnown({"reference", "watermarks"});
    // The reference is optional here and stays empty when absent. ApplyDesign can still be given a
    // size by its caller, while AddDesignToBatch refuses such a design.
    if (auto reference = top.Object("reference")) {
      FieldReader r(*reference, QStringLiteral("reference"), &problem);
      r.OnlyKnown({"width", "height"});
      const auto w = r.Int("width", kMinReferenceSide, kMaxCoordinate), h = r.Int("height", kMinReferenceSide, kMaxCoordinate);
      // Reached with a side absent, not out of range, since a bad value has already failed. When
      // both are absent, width is the one named.
      if (r.Ok() && (!w || !h)) r.Fail(w ? QStringLiteral("height") : QStringLiteral("width"), QStringLiteral("missing"));
      if (w && h) design->reference = QSize(*w, *h);
    }
    // Also false after a bad reference, as both readers write to the same string; no picture is
    // then decoded for nothing.
    if (top.Ok()) {
      const QJsonValue list = doc.object().value(QStringLiteral("watermarks"));
      if (!list.isArray() || list.toArray().isEmpty()) {
        top.Fail(QStringLiteral("watermarks"), QStringLiteral("expected a list of at least one watermark"));
      } else if (list.toArray().size() > kMaxWatermarksPerFile) {
        top.Fail(QStringLiteral("watermarks"), QStringLiteral("at most %1 watermarks").arg(kMaxWatermarksPerFile));
      } else {
        const QJsonArray items = list.toArray();
        // Stops at the first watermark that fails. The order of the list is kept, so the indices
        // in ApplyDesign's messages match those in the file.
        for (int i = 0; i < items.size() && problem.isEmpty(); ++i) {
          DesignWatermark wm;
          if (ReadWatermark(items.at(i), i, baseFolder, &wm, &problem)) design->watermarks.push_back(std::move(wm));
        }
      }
    }
  }
  if (!problem.isEmpty()) {
    *design = Design{};
    if (error) *error = problem;
    return false;
  }
  return true;
}

// Opens, checks and reads through one descriptor, closing it on each way out, and only then
// parses. Relative picture paths in the design are taken from the design file's own folder.
bool LoadDesignFile(const QString& path, Design* design, QString* error) {
  auto fail = [&](const QString& what) {
    if (error) *error = QStringLiteral("design: \"%1\" %2").arg(path, what);
    return false;
  };
  // Non-blocking, so a FIFO with no writer cannot hold the open; fstat on the open descriptor, so
  // what is checked is what is read. A device reports size 0 and would never end.
  const QByteArray name = NativeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return fail(
        QCoreApplication::translate("Kelvora", "无法读取：%1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail(QCoreApplication::translate("Kelvora", "不是普通文件，不能作为设计文件"));
  }
  // One byte past the limit tells a file that is too large, whatever its reported size.
  QByteArray json(static_cast<qsizetype>(kMaxDesignBytes + 1), Qt::Uninitialized);
  qsizetype used = 0;
  // A read may return fewer bytes than asked for, so it is repeated until the end of the file or a
  // full buffer.
  while (used < json.size()) {
    const ssize_t n = ::read(fd, json.data() + used, static_cast<size_t>(json.size() - used));
    // Interrupted by a signal before anything was read: not an error, try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close() may overwrite errno before the message is built.
      const int saved = errno;
      ::close(fd);
      return fail(
          QCoreApplication::translate("Kelvora", "无法读取：%1").arg(QString::fromLocal8Bit(std::strerror(saved))));
    }
    if (n == 0) break;
    used += n;
  }
  ::close(fd);
  // 4194304 bytes pass; the buffer's one extra byte makes any larger file end up with used =
  // 4194305.
  if (used > kMaxDesignBytes)
    return fail(QCoreApplication::translate("Kelvora", "超过设计文件的大小上限（%1 字节）").arg(kMaxDesignBytes));
  // The buffer was allocated uninitialised, so the part that was not read must be cut off before
  // parsing.
  json.truncate(used);
  // The folder is what precedes the last slash, but at least one character: "/home/a/d.json" gives
  // "/home/a", and "/d.json" gives "/" instead of an empty text.
  const QString absolute = AbsolutePath(path);
  return ParseDesign(json, absolute.left(std::max<qsizetype>(1, absolute.lastIndexOf(QLatin1Char('/')))), design, error);
}

shell::FileItemPtr MakeReferenceEntry() {
  // A path no picture can have, so the entry never clashes with a real file of the list. No pixel
  // size: texts on the frame are laid out but never rasterised there, since the frame is never
  // exported (each file renders its own from the templates).
  return shell::FileItem::Make(QStringLiteral(":design-reference:"), 0);
}

// Needs a batch that already has a file at index 0, as after LoadFiles(1), since the items are
// created there. A watermark that cannot be added ends the run with the earlier ones still on the
// batch and no snapshot taken, so a caller that wants all or nothing should work on a scratch
// batch.
bool ApplyDesign(const Design& design, QSize reference, WatermarkBatch* batch, QString* error) {
  auto fail = [&](int i, const QString& what) {
    if (error) *error = QStringLiteral("watermarks[%1]: %2").arg(i).arg(what);
    return false;
  };
  if (reference.isEmpty()) {
    if (error) *error = QStringLiteral("reference: no size");
    return false;
  }
  batch->SetLayerSize(reference);
  batch->SelectFile(0, reference);
  const int W = reference.width(), H = reference.height();

  for (int i = 0; i < static_cast<int>(design.watermarks.size()); ++i) {
    const DesignWatermark& wm = design.watermarks[static_cast<size_t>(i)];
    // Create the item as the page does (centred, default size), then move and size it.
    const bool added = wm.kind == WatermarkKind::Text ? batch->UpdateText(wm.text, wm.font, false)
                                                      : batch->AddPicture(wm.picture, wm.picturePath);
    // The calls below carry no index and act on the selected item, so the new watermark has to be
    // the selected one.
    if (!added || batch->SelectedItem() < 0) return fail(i, QStringLiteral("the watermark could not be added"));
    // The character size is set before the text is measured, because the fitted box below depends
    // on it. sizePercent takes precedence over fontPx.
    if (wm.kind == WatermarkKind::Text && wm.sizePercent) batch->SetRelativeSize(*wm.sizePercent);
    else if (wm.kind == WatermarkKind::Text && wm.fontPx) batch->SetTextFontSize(*wm.fontPx);  // frame units are its pixels
    const WatermarkItem& item = batch->Items(0)[static_cast<size_t>(batch->SelectedItem())];

    // Starts as the size the item was created with, which remains when none of the cases below
    // applies and supplies a side the design leaves out.
    QSize size = item.size;
    if (wm.kind == WatermarkKind::Text && !wm.width && !wm.height) {
      // No box given: one that holds the text as typed, breaking only where it has line breaks;
      // a text that fills itself in gets the box of its longest filling in the batch.
      QSizeF text = TextLineExtent(wm.text, item.textStyle.font, item.textStyle.fontSize);
      // Widest and tallest are taken separately, so the box may combine the width of one file's
      // text with the height of another's. A text without fields skips the loop.
      for (int f = 0; HasTextFields(wm.text) && f < batch->FileCount(); ++f)
        text = text.expandedTo(
            TextLineExtent(ExpandTextFields(wm.text, batch->FactsFor(f)), item.textStyle.font, item.textStyle.fontSize));
      // A measured width of 120.3 becomes 121 + 4 = 125.
      size = QSize(std::min(kMaxCoordinate, static_cast<int>(std::ceil(text.width())) + kTextFitMarginPx),
                   std::min(kMaxCoordinate, static_cast<int>(std::ceil(text.height())) + kTextFitMarginPx));
    } else if (wm.kind == WatermarkKind::Picture && wm.sizePercent) {
      // On a 1920 wide frame, 25 percent gives w = 480, and a 600 x 200 picture then h = 160.
      const int w = static_cast<int>(W * *wm.sizePercent / 100.0);  // only the centring below uses it
      size = QSize(w, static_cast<int>(static_cast<double>(w) / wm.picture.width() * wm.picture.height()));
    } else if (wm.width || wm.height) {
      const int w = wm.width.value_or(size.width());
      int h = wm.height.value_or(size.height());
      // With only a width given, a picture keeps its proportions: 300 for a 600 x 200 picture
      // gives 100. The minimum of 1 keeps a very flat picture from getting a height of zero.
      if (wm.kind == WatermarkKind::Picture && !wm.height)
        h = std::max(1, static_cast<int>(static_cast<double>(w) / wm.picture.width() * wm.picture.height()));
      size = QSize(w, h);
    }
    // Each axis is centred on its own when its coordinate is missing: a box 125 wide on a 1920
    // frame starts at 960 - 62 = 898.
    const QPoint topLeft(wm.x.value_or(W / 2 - size.width() / 2), wm.y.value_or(H / 2 - size.height() / 2));
    if (wm.kind == WatermarkKind::Picture && wm.sizePercent) {
      // Only the corner matters in this move, so the item keeps its present size; the relative
      // size set next decides the final one.
      batch->BoxMoved(QRect(topLeft, item.size));
      batch->SetRelativeSize(*wm.sizePercent);  // keeps the top-left, shrinks to fit the frame
    } else {
      batch->BoxMoved(QRect(topLeft, size), TextRender::Now, TextSize::Keep);  // the font gives the size
    }
    batch->SetRotation(wm.rotation);
    batch->SetOpacity(wm.opacity);
    batch->SetPlacement(wm.placement);
    if (wm.placement == Placement::NineGrid) {
      batch->SetGridMargin(wm.margin);
      batch->SetNineCell(wm.cell);
    }
    // Done last, once the item has its final box, rotation, opacity and placement.
    batch->MakeTemplate();
  }
  // One snapshot after the loop covers the whole design, not one per watermark.
  batch->TakeSnapshot();
  return true;
}

// The real batch is touched only by AddTemplates at the end, so a design that fails to lay out
// leaves it as it was.
bool AddDesignToBatch(const Design& design, WatermarkBatch* batch, QString* error) {
  if (design.reference.isEmpty()) {
    if (error) *error = QStringLiteral("reference: no size");
    return false;
  }
  // Laid out on a batch of the frame alone, then carried over as apply-to-all carries a design.
  shell::FileList frame;
  frame.Add(MakeReferenceEntry());
  // The scratch batch is given a pointer to the list, so frame is declared first and thereby
  // destroyed last.
  WatermarkBatch scratch(&frame);
  scratch.LoadFiles(1);
  if (!ApplyDesign(design, design.reference, &scratch, error)) return false;
  std::vector<WatermarkTemplate> templates;
  // Each item is converted together with the frame size it was laid out on, which must be the same
  // reference that ApplyDesign was given above.
  for (const WatermarkItem& item : scratch.Items(0)) templates.push_back(MakeTemplateFromItem(item, design.reference, 1));
  batch->AddTemplates(std::move(templates));
  return true;
}

}  // namespace watermark
