#pragma once
// PhotoUnblendTask takes a semi-transparent mark off one photo by unblending it (unblend.h) and
// writes the result, with the messages and failure rules of the other photo tasks
// (photo_delete_wm_task.h). What it knows of the mark comes in a plan: marks estimated for the
// whole batch (batch_mark_estimator.h), regions to estimate a one-colour mark in on this photo
// alone (one_colour_estimator.h; where none is found the region is inpainted), or word that the
// photo does not carry the batch's mark: then the source is written unchanged (its bytes copied;
// decoded and written again only when metadata must be stripped) and LeftUnchanged() says so.
#include <QString>

#include <atomic>
#include <vector>

#include "platform/translated_text.h"
#include "watermark/mark_set.h"
#include "watermark/photo_task_base.h"
#include "watermark/unblend.h"

namespace watermark {

// Shown after a photo that was written unchanged.
inline constexpr platform::UiText kNoteMarkAbsent{QT_TRANSLATE_NOOP("Kelvora", "未发现该水印，已原样保存")};

struct UnblendPlan {
  std::vector<MarkEstimate> marks;         // in this photo's upright pixels
  std::vector<MarkRegion> searchRegions;   // estimate a one-colour mark here, on this photo alone
  bool leaveUnchanged = false;             // the photo does not carry the mark
  QString failure;                         // the photo could not be used: the task fails with this
};

// Unblends or fills every part of plan on a decoded photo (BGR); anyMark tells whether anything
// was changed. False with a reason when OpenCV refuses. Any thread.
bool CleanByPlan(cv::Mat& photo, const UnblendPlan& plan, RemoveMethod method, bool* anyMark, QString* error);

class PhotoUnblendTask : public PhotoTaskBase {
 public:
  // sink must outlive the task.
  PhotoUnblendTask(UnblendPlan plan, QString outputPath, shell::FileItemPtr fileRecord, platform::IMessageSink* sink);

  bool Run() override;
  // How pixels the model cannot give back are filled; Telea unless changed. Set before the run.
  void SetFillMethod(RemoveMethod method) { method_ = method; }
  // After the run: the photo was written unchanged since it carries no mark. Any thread.
  bool LeftUnchanged() const { return leftUnchanged_.load(); }

 private:
  UnblendPlan plan_;
  RemoveMethod method_ = RemoveMethod::Telea;
  std::atomic<bool> leftUnchanged_{false};
};

}  // namespace watermark
