#pragma once
// The main window: home (four function tiles), the upload page of the chosen function, and the
// function page (editor on the left, preview on the right, file strip below). It routes the shell's
// buttons, receives the messages of tasks, import and strip through its message sink, shows the
// finish and failure notices, and ends the program.
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "pages/page_handler_base.h"
#include "platform/qt_message_sink.h"
#include "platform/translated_text.h"
#include "services/app_settings.h"
#include "services/file_list.h"
#include "services/import.h"
#include "services/import_prober.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace pages {
class BusyCue;
class SPageVideoMangage;
}

namespace shell {

class SListViewExHor;
class SLVFileAdapter;

// Ids of the shell's buttons.
enum MainIds : int {
  kIdVideoRemoveTile = 1111,
  kIdVideoAddTile = 1112,
  kIdPhotoRemoveTile = 1113,
  kIdPhotoAddTile = 1114,
  kIdBack = 1115,
  kIdUpload = 1200,
  kIdAddFile = 1201,
  kIdAddFolder = 1202,
  kIdBeginExport = 20010002,
};

inline constexpr platform::UiText kFinishNotice{QT_TRANSLATE_N_NOOP("Kelvora", "恭喜您，已为您成功处理%1个文件。")};
inline constexpr platform::UiText kFailureNotice{QT_TRANSLATE_NOOP("Kelvora", "文件导出失败，如需帮助请联系客服！")};
inline constexpr platform::UiText kExitQuestion{QT_TRANSLATE_NOOP("Kelvora", "文件未保存，是否退出软件？")};
inline constexpr platform::UiText kClearQuestion{
    QT_TRANSLATE_NOOP("Kelvora", "编辑内容将被删除，确定重新上传图片/视频？")};
inline constexpr platform::UiText kVersionText{QT_TRANSLATE_NOOP("Kelvora", "版本号：v2.0.0")};
inline constexpr platform::UiText kImportBusy{QT_TRANSLATE_NOOP("Kelvora", "正在导入文件")};
inline constexpr platform::UiText kImportQueueFull{QT_TRANSLATE_NOOP("Kelvora", "正在导入文件，请稍候再添加")};

// What the window does once an import added files.
enum class AfterImport : int { Stay, ShowFunctionPage };

class CMainDlg : public QWidget {
  Q_OBJECT
 public:
  using PageFactory = std::function<std::unique_ptr<pages::CPageHandlerBase>(int, FileList&, platform::IMessageSink*)>;

  explicit CMainDlg(FileList& files = FileList::Instance(), QWidget* parent = nullptr);
  ~CMainDlg() override;

  // Replaces how pages are made (tests put their own page in).
  void SetPageFactory(PageFactory factory) { pageFactory_ = std::move(factory); }
  // Replaces the media probe used at import (tests); imports under way are cancelled.
  void SetProbe(MediaProbeFn probe);

  platform::IMessageSink* Sink() const { return sink_; }
  pages::CPageHandlerBase* CurrentPage() const { return currentPage_; }
  // The video area of the two video pages ("videoPage"), with the program's player.
  pages::SPageVideoMangage* VideoManager() const { return videoManager_; }
  SListViewExHor* Strip() const { return strip_; }
  // 0 home, 1 upload page, 2 function page.
  int Screen() const;

  // The import flows (the buttons and the drop area call these). Each queues an import and returns
  // at once, true when one was queued: the files are read and probed on a worker while the window
  // stays usable, then listed with the summary, and ImportFinished tells how many were added.
  // Imports run one after another in the order they were queued; leaving the page or clearing the
  // list cancels those not finished. A drop shows the function page once files were added.
  bool ImportDropped(const QStringList& paths);
  bool ImportPickedFiles(AfterImport after = AfterImport::Stay);
  bool ImportFolder(const QString& folder, AfterImport after = AfterImport::Stay);
  bool PickAndImportFolder(AfterImport after = AfterImport::Stay);
  // An import is queued or in work.
  bool Importing() const { return !imports_.empty(); }

  // Navigation and commands, as the buttons trigger them.
  void ChooseFunction(int tileId);
  void GoBack();
  void EnterFunctionPage();
  void BeginExport();
  void ClearList();
  // The exit routine; true when the program is going to quit.
  bool RequestExit();
  // Quits without asking, because the system asks (a signal, the end of the session): running
  // exports stop as "停止" stops them (no partial output stays) and the player closes while the
  // window is destroyed.
  void QuitWithoutAsking(const QString& reason);
  void Activate();
  // Files handed over from the command line or the file manager ("open with"): asks which
  // function to use when the files allow more than one, leaves the current page as "返回" does
  // and queues their import. False when none was queued (the user chose none, or declined to leave).
  bool OpenFiles(const QStringList& paths);

 signals:
  // An import ended: its files were listed and its summary shown (added: how many files it
  // added). Not emitted for imports that were cancelled.
  void ImportFinished(int added);

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  platform::LResult HandleMessage(unsigned msg, platform::WParam wParam, platform::LParam lParam);
  platform::LResult OnTaskFinishedMessage(FileItem* record, platform::LParam result);
  void ShowFailureNotice();
  void ShowFinishNotice(int count, const QString& lastOutput);
  // An import queued with the prober, until its outcome has been listed.
  struct PendingImport {
    std::uint64_t id = 0;
    pages::CPageHandlerBase* page = nullptr;  // the page it was started on
    AfterImport after = AfterImport::Stay;
    QString folder;  // set for a folder import
    bool probed = false;
    ImportOutcome outcome;
  };
  bool StartImport(ImportRequest request, AfterImport after);
  void OnImportProbed(std::uint64_t id, const ImportOutcome& outcome);
  void FinishProbedImports();
  int ListImported(PendingImport& import);
  void CancelImports();
  void EndImportCue();
  void ShowUploadPage();
  void AfterListEmptied();
  void OpenAddress(const QString& url) const;

  void BuildLayout();
  QWidget* BuildCaptionBar();
  QWidget* BuildBottomBar();
  QWidget* BuildHomePage();
  QWidget* BuildUploadPage();
  QWidget* BuildFunctionPage();

  FileList& files_;
  platform::QtMessageSink* sink_;  // lives until the process ends (detached workers may hold it)
  PageFactory pageFactory_;
  MediaProbeFn probe_;
  WebAddresses web_;
  std::unique_ptr<pages::CPageHandlerBase> pageObjects_[4];
  pages::CPageHandlerBase* currentPage_ = nullptr;
  pages::SPageVideoMangage* videoManager_ = nullptr;  // child of "videoPage"
  QStringList failedFiles_;
  QString lastOutputPath_;
  std::unique_ptr<ImportProber> prober_;  // made at the first import
  std::deque<PendingImport> imports_;     // in the order queued
  bool finishingImports_ = false;
  pages::BusyCue* importCue_ = nullptr;
  bool quitting_ = false;

  QStackedWidget* indexAndFun_ = nullptr;
  QStackedWidget* allFunPage_ = nullptr;
  QStackedWidget* allVieo_ = nullptr;
  QWidget* funcPageHosts_[4] = {};
  SLVFileAdapter* adapter_ = nullptr;
  SListViewExHor* strip_ = nullptr;
  QPushButton* beginExport_ = nullptr;
  QPushButton* maxButton_ = nullptr;
  QPushButton* restoreButton_ = nullptr;
  QLabel* pageName_ = nullptr;
  QLabel* pageHint_ = nullptr;
};

}  // namespace shell
