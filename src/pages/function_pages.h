#pragma once
// The four function pages. Each builds its editing area into the left side of the function page
// and its preview into the right side; until a page has its editor it offers the output folder and
// reports that no file has work.
#include "pages/page_handler_base.h"

namespace pages {

class SFunctionPage : public CPageHandlerBase {
  Q_OBJECT
 public:
  SFunctionPage(int functionIndex, shell::FileList& files, platform::IMessageSink* sink);
  void Init(QWidget* root) override;

 protected:
  bool HasWork(int) const override { return false; }
  watermark::TaskPtr MakeTask(int, const shell::FileItemPtr&) override { return nullptr; }
};

// Page names of the left-side tab ("videoDelete", "videoAdd", "photoDelete", "photoAdd").
QString PageName(int functionIndex);
// Factory used by the main window.
std::unique_ptr<CPageHandlerBase> MakeFunctionPage(int functionIndex, shell::FileList& files,
                                                   platform::IMessageSink* sink);

}  // namespace pages
