#pragma once
// Text that fills itself in: placeholders in a text watermark or an output name pattern, replaced
// for each file of a batch.
//
//   {name} {文件名}          the file's name without folder and extension
//   {date} {拍摄日期}        the capture date (EXIF for photos, the container's creation time for
//                            videos), else the file's modification time; {date:FORMAT} takes a Qt
//                            date format ("yyyy-MM-dd HH:mm"), the default is yyyy-MM-dd
//   {camera} {相机}          make and model; empty when the file does not say
//   {index} {序号}           the file's number in the batch, from 1; {index:3} pads it to 3 digits
//   {width} {宽} {height} {高}  the upright picture size in pixels
//   {{ }}                    a brace
//
// Anything else in braces (an unknown name, a bad argument, a brace left open) stays as typed.
#include <QDateTime>
#include <QSize>
#include <QString>

#include <set>

namespace watermark {

struct FileFacts {
  QString name;
  QDateTime date;  // invalid: unknown
  QString camera;
  int index = 0;   // from 1
  QSize size;
};

enum class MediaKindOfFile { Photo, Video };

// True when the text holds anything ExpandTextFields would change.
bool HasTextFields(const QString& text);
QString ExpandTextFields(const QString& text, const FileFacts& facts);

// Reads the facts of one file: its metadata (EXIF through exiv2, or the video's creation time),
// else its modification time. Any thread; a file that cannot be read gives what is known.
FileFacts ReadFileFacts(const QString& path, MediaKindOfFile kind, int index, QSize size);

// The file name (without extension) an output name pattern gives for a file: the placeholders
// filled in, and characters no file name may hold ("/", "\", control characters, and those
// Windows refuses) replaced by "_", at most kMaxPatternNameBytes bytes of UTF-8. Empty when
// nothing usable is left ("", ".", "..").
constexpr int kMaxPatternNameBytes = 200;
QString OutputNameFromPattern(const QString& pattern, const FileFacts& facts);

// folder + name + extension, or with "-2", "-3"... before the extension when that name exists on
// disk or is in `taken` (names handed out earlier in the same batch); the result is added to
// `taken`. The folder must end with a separator.
QString FreeNumberedPath(const QString& folder, const QString& name, const QString& extension, std::set<QString>* taken);

}  // namespace watermark
