#pragma once
// The four function pages. Each builds its editing area into the left side of the function page
// and its preview into the right side; until a page has its editor it offers the output folder and
// reports that no file has work.
//
// On the video pages the selected file plays in the main window's video area (the video page
// manager); leaving the page closes the player.
#include <QPointer>

#include "pages/page_handler_base.h"
#include "pages/s_page_video_mangage.h"

namespace pages {

class SFunctionPage : public CPageHandlerBase {
  Q_OBJECT
 public:
  SFunctionPage(int functionIndex, shell::FileList& files, platform::IMessageSink* sink);
  void Init(QWidget* root) override;
  void Enter(const QString& path) override;
  void FileSelected(int index) override;

  // The video area of the main window; null on photo pages and outside a main window.
  SPageVideoMangage* VideoManager() const { return video_; }

 protected:
  bool HasWork(int) const override { return false; }
  watermark::TaskPtr MakeTask(int, const shell::FileItemPtr&) override { return nullptr; }
  void ClearPreview() override;

 private:
  void ShowVideo(int index);

  QPointer<SPageVideoMangage> video_;
};

// Page names of the left-side tab ("videoDelete", "videoAdd", "photoDelete", "photoAdd").
QString PageName(int functionIndex);
// Factory used by the main window.
std::unique_ptr<CPageHandlerBase> MakeFunctionPage(int functionIndex, shell::FileList& files,
                                                   platform::IMessageSink* sink);

}  // namespace pages
