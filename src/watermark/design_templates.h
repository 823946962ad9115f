#pragma once
// Saved designs ("templates"): one folder each in the data folder's "templates", named after the
// template, holding design.json (the design file kelvora-cli photo-add / video-add --design read),
// the pictures of its picture watermarks beside it (picture-1.png, ...), so that the folder works
// wherever it is copied, and preview.png, a small picture of the design.
//
// Threads: UI thread (or any one thread at a time).
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

#include "platform/translated_text.h"

namespace watermark {

class WatermarkBatch;

struct DesignTemplate {
  QString name;
  QString folder;  // ends with "/"
  QString DesignPath() const { return folder + QStringLiteral("design.json"); }
  QString PreviewPath() const { return folder + QStringLiteral("preview.png"); }
};

inline constexpr platform::UiText kTipTemplateNameInvalid{
    QT_TRANSLATE_NOOP("Kelvora", "模板名称不能为空，也不能含有 / 或 \\")};
inline constexpr platform::UiText kTipTemplateNameTaken{QT_TRANSLATE_NOOP("Kelvora", "已有同名模板，请换一个名称")};

QString TemplatesFolder();  // data folder + "templates/"; not created here
// The templates in the folder, by name; folders without a design.json are left out.
std::vector<DesignTemplate> ListTemplates();

// Writes the watermarks of file `file` of the batch as a design into `folder` (which must exist):
// design.json with geometry in the file's pixels (reference = its pixel size), and each picture
// beside it. A design run from it on the same file draws what the batch's export draws.
bool WriteDesignFolder(const WatermarkBatch& batch, int file, const QString& folder, QString* error);

// Saves a new template; never replaces one (kTipTemplateNameTaken). The folder appears whole or
// not at all. False with a user-facing message.
bool SaveTemplate(const QString& name, const WatermarkBatch& batch, int file, const QImage& preview, QString* error);
bool RenameTemplate(const DesignTemplate& entry, const QString& newName, QString* error);
bool DeleteTemplate(const DesignTemplate& entry);

}  // namespace watermark
