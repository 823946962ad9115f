#pragma once
// SVideoExportOptions: "输出画质" (like the source, smaller files, or a bit rate of the user's) and
// "只处理所选时间段，保留完整视频" on the video pages. A page may show several sets of the controls
// (one per tab); all show the same choice, which holds for the whole batch and is kept in
// config.ini for the next run. UI thread only.
#include <QObject>
#include <QPointer>

#include <vector>

#include "video/output_quality.h"
#include "video/video_wm_jobs.h"

class QCheckBox;
class QComboBox;
class QSpinBox;
class QWidget;

namespace pages {

class SVideoExportOptions : public QObject {
  Q_OBJECT
 public:
  explicit SVideoExportOptions(QObject* parent = nullptr);

  // One more set of the controls, built into a new widget of parent; suffix makes the controls'
  // names unique on the page ("" for the first set).
  QWidget* AddControls(QWidget* parent, const char* suffix);

  // Sets the job's quality and range mode to the current choice.
  void Apply(video::IVideoJob& job) const;
  video::OutputQuality Quality() const { return quality_; }
  video::RangeMode Mode() const { return mode_; }

 private:
  struct ControlSet {
    QPointer<QComboBox> quality;
    QPointer<QSpinBox> kbps;
    QPointer<QCheckBox> keepOutside;
  };
  void Show();
  void Store();

  video::OutputQuality quality_;
  video::RangeMode mode_ = video::RangeMode::CutToRange;
  std::vector<ControlSet> sets_;
  bool showing_ = false;
};

}  // namespace pages
