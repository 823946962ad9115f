/*
 * Chooses and builds the function pages and connects the selected file to the video player.
 * MakeFunctionPage picks the class, and Init lays out title, hint and output panel and looks up
 * the player. Enter and FileSelected let the base update its state first and then go through
 * ShowVideo, which does nothing without a player, so photo pages share the same path.
 */
#include "pages/function_pages.h"

#include "pages/s_page_photo_add.h"
#include "pages/s_page_photo_delete.h"
#include "pages/s_page_video_add.h"
#include "pages/s_page_video_delete.h"
#include "pages/s_page_video_mangage.h"
#include "platform/translated_text.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace pages {

namespace {

// The values fill OutputFolderNames in field order. The last two fields stay empty, so these
// panels get neither the metadata check box nor the name pattern edit.
OutputFolderNames NamesFor(int index) {
  switch (index) {
    case kVideoRemove:
      return {"vd_window_dir", "vd_radio_origin", "vd_radio_custom", "showDir", "vd_open_files", "vd_open_dir",
              19230122, 19230123};
    case kVideoAdd:
      // With both ids 0 these radios must be found by object name: FindChildById also reads 0 from
      // widgets that have no id.
      return {"ad_window_between_text", "ad_ratio_text_origin", "ad_ratio_text_custom", "ad_edit_custom_dir_text",
              "ad_btn_open_file_text", "ad_btn_open_files_text", 0, 0};
    case kPhotoRemove:
      return {"pd_window_dir", "pd_radio_origin_dir", "pd_radio_custom_dir", "pd_edit_custom_dir", "pd_btn_open_file",
              "pd_btn_open_files", 220301, 220302};
    default:
      return {"pa_window_between_text", "pa_ratio_text_origin", "pa_ratio_text_custom", "pa_edit_custom_dir_text",
              "pa_btn_open_file_text", "pa_btn_open_files_text", 220420, 220422};
  }
}

// The texts are only marked for translation here; Init translates them when it makes the title
// label.
const char* TitleFor(int index) {
  switch (index) {
    case kVideoRemove: return QT_TRANSLATE_NOOP("Kelvora", "视频去水印");
    case kVideoAdd: return QT_TRANSLATE_NOOP("Kelvora", "视频加水印");
    case kPhotoRemove: return QT_TRANSLATE_NOOP("Kelvora", "图片去水印");
    default: return QT_TRANSLATE_NOOP("Kelvora", "图片加水印");
  }
}

}  // namespace

QString PageName(int functionIndex) {
  switch (functionIndex) {
    case kVideoRemove: return QStringLiteral("videoDelete");
    case kVideoAdd: return QStringLiteral("videoAdd");
    case kPhotoRemove: return QStringLiteral("photoDelete");
    default: return QStringLiteral("photoAdd");
  }
}

SFunctionPage::SFunctionPage(int functionIndex, shell::FileList& files, platform::IMessageSink* sink)
    : CPageHandlerBase(functionIndex, files, sink) {}

// The base goes first because it stores root, on which Root() and DialogOwner() depend. The layout
// is installed on root itself, so root must not have one yet.
void SFunctionPage::Init(QWidget* root) {
  CPageHandlerBase::Init(root);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(24, 20, 24, 20);
  layout->setSpacing(16);
  auto* title = new QLabel(QCoreApplication::translate(platform::kUiContext, TitleFor(Index())), root);
  title->setObjectName("page_title");
  title->setProperty("class", "page_title");
  auto* editor = new QLabel(QCoreApplication::translate("Kelvora", "在右侧预览中选择文件进行编辑"), root);
  editor->setObjectName("page_editor_area");
  editor->setProperty("class", "page_hint");
  editor->setAlignment(Qt::AlignCenter);
  editor->setWordWrap(true);
  layout->addWidget(title);
  layout->addWidget(editor, 1);
  layout->addWidget(AddOutputPanel(root, NamesFor(Index())));
  // The player is looked up only here, so it must already exist in the window; otherwise video_
  // stays null and ShowVideo does nothing.
  if (MediaKind() == 1) video_ = root->window()->findChild<SPageVideoMangage*>();
}

void SFunctionPage::Enter(const QString& path) {
  CPageHandlerBase::Enter(path);
  ShowVideo(0);
}

void SFunctionPage::FileSelected(int index) {
  CPageHandlerBase::FileSelected(index);
  ShowVideo(index);
}

// An index without an item leaves the player as it is.
void SFunctionPage::ShowVideo(int index) {
  const shell::FileItemPtr item = Files().Item(index);
  if (!video_ || !item) return;
  video_->SetKeyTarget(Root());
  video_->LoadFile(item->path);
}

// Reached from the base's Reset, after the user has agreed to leave or no question was needed.
void SFunctionPage::ClearPreview() {
  if (video_) video_->ClosePlayer();
}

// An index outside the four gets the plain SFunctionPage. Its HasWork is false for every file, so
// BeginExport collects no task and ends with the nothing-to-export tip.
std::unique_ptr<CPageHandlerBase> MakeFunctionPage(int functionIndex, shell::FileList& files,
                                                   platform::IMessageSink* sink) {
  if (functionIndex == kPhotoAdd) return std::make_unique<SPagePhotoAdd>(files, sink);
  if (functionIndex == kPhotoRemove) return std::make_unique<SPagePhotoDelete>(files, sink);
  if (functionIndex == kVideoRemove) return std::make_unique<SPageVideoDelete>(files, sink);
  if (functionIndex == kVideoAdd) return std::make_unique<SPageVideoAdd>(files, sink);
  return std::make_unique<SFunctionPage>(functionIndex, files, sink);
}

}  // namespace pages
