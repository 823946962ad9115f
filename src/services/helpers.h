#pragma once
// Stateless helpers shared by the shell, the pages and the tasks: paths and folders, file size,
// the random number of generated file names, text-encoding conversions and text measurement.
//
// Paths: native paths use "/"; Windows-style paths ("C:\...", "\\server\share\...", or a path
// holding "\" and no "/") keep working: both separators split them and a "\\server\share" prefix
// is never touched.
#include <QFont>
#include <QSize>
#include <QString>

#include <cstdint>
#include <string>

namespace shell {

// True for "\\server\share...", "X:\..." or a path that uses "\" and no "/".
bool IsWindowsStylePath(const QString& path);
// The separator the path itself uses: "\" for Windows-style paths, "/" otherwise.
QChar SeparatorOf(const QString& path);

// Appends the path's own separator when it ends with neither "\" nor "/", then normalises.
void EnsureTrailingSeparator(QString& path);
// Windows-style paths: every "/" becomes "\" (a leading "\\" stays). Native paths are unchanged.
void NormaliseSeparators(QString& path);
// Absolute, cleaned path; separators normalised.
QString FullPath(const QString& path);
bool IsDirectory(const QString& path);
bool Exists(const QString& path);
// 0 when the directory exists or was created with every missing parent; 22 for a null path;
// -1 when a level can neither be found nor created.
int MakeDirectoryPath(const QString* path);
// Creates one folder (no parents). True only when the folder was missing and could not be made.
bool MakeFolder(const QString& path);
// Deletes a file or a folder with all its content. False when nothing was there or it failed.
bool DeletePath(const QString& path);
// Size in bytes; -1 for a null path, a missing file or anything but a regular file. Never opens it.
std::int64_t FileSize(const QString* path);
// The text up to and including the last separator ("\" or "/"); empty when there is none.
QString FolderOf(const QString& path);
// File name without folder and without its last extension.
QString TitleOf(const QString& path);
// Extension with its dot, case unchanged; empty when there is none.
QString ExtensionOf(const QString& path);

// Uniform 0..99999999 from a generator seeded afresh from std::random_device at every call.
int RandomFileNumber();
// folder + title + random number + extension, drawn again until no file of that name exists, so
// a generated name never replaces an existing file. The folder must end with a separator.
QString MakeNumberedPath(const QString& folder, const QString& title, const QString& extension);

// Opens a file with its default program, or shows a folder.
bool OpenWithShell(const QString& path);

// Encoding conversions. On failure the output is unchanged and, when error is given, it receives
// "Err:<operation>,无法获取转换大小,<errno>" or "Err:<operation>,转换长度不一致,<got>!=<expected>,<errno>".
// "Acsi" is the locale's own encoding (UTF-8 on a usual Linux system).
bool Unicode2Utf8(const std::u16string& in, std::string& out, QString* error = nullptr);
bool Utf82Unicode(const std::string& in, std::u16string& out, QString* error = nullptr);
bool Acsi2WideByte(const std::string& in, std::u16string& out, QString* error = nullptr);
bool WideByte2Acsi(const std::u16string& in, std::string& out, QString* error = nullptr);

// Size of a text in a font: 0 x 0 for an empty text; with multiLine the text is split at "\n"
// and the result is the widest line by the sum of the line heights.
QSize TextExtent(const QFont& font, const QString& text, bool multiLine);

}  // namespace shell
