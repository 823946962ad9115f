/*
 * Keeps one choice of output quality and range mode, read from the settings at construction, and
 * mirrors it into sets of controls. A change in one set passes through its handler into quality_
 * or mode_; Store then saves both values and calls Show, which repaints the sets. The repainting
 * itself triggers the control signals, so Show raises showing_ and the handlers return while it is
 * up. Apply hands the current choice to a job.
 */
#include "pages/s_video_export_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/translated_text.h"
#include "services/app_settings.h"

namespace pages {

namespace {

// The combo's rows, in the order of OutputQuality::Kind.
constexpr platform::UiText kQualityRows[] = {platform::UiText(QT_TRANSLATE_NOOP("Kelvora", "与原视频一致")),
                                             platform::UiText(QT_TRANSLATE_NOOP("Kelvora", "较小文件")),
                                             platform::UiText(QT_TRANSLATE_NOOP("Kelvora", "自定义码率"))};
// What a custom bit rate starts at when the user first picks it: a good 1080p rate.
constexpr int kFirstCustomKbps = 8000;

}  // namespace

SVideoExportOptions::SVideoExportOptions(QObject* parent) : QObject(parent) {
  // Text that does not parse leaves quality_ as it was default-constructed.
  if (const auto q = video::ParseOutputQuality(shell::LoadVideoQuality().toStdString())) quality_ = *q;
  mode_ = shell::LoadKeepOutsideRange() ? video::RangeMode::KeepOutside : video::RangeMode::CutToRange;
}

QWidget* SVideoExportOptions::AddControls(QWidget* parent, const char* suffix) {
  auto* area = new QWidget(parent);
  auto* col = new QVBoxLayout(area);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(4);
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel(QCoreApplication::translate("Kelvora", "输出画质"), area));
  ControlSet set;
  set.quality = new QComboBox(area);
  set.quality->setObjectName(QStringLiteral("combo_video_quality") + QLatin1String(suffix));
  for (const QString& text : kQualityRows) set.quality->addItem(text);
  row->addWidget(set.quality, 1);
  set.kbps = new QSpinBox(area);
  set.kbps->setObjectName(QStringLiteral("edit_video_quality_kbps") + QLatin1String(suffix));
  set.kbps->setRange(video::kMinCustomKbps, video::kMaxCustomKbps);
  set.kbps->setSuffix(QStringLiteral(" kbps"));
  row->addWidget(set.kbps);
  col->addLayout(row);
  set.keepOutside = new QCheckBox(QCoreApplication::translate("Kelvora", "只处理所选时间段，保留完整视频"), area);
  set.keepOutside->setObjectName(QStringLiteral("check_video_keep_outside") + QLatin1String(suffix));
  col->addWidget(set.keepOutside);
  sets_.push_back(set);
  // Connected after the rows and the range are in place: the first addItem moves the index from -1
  // to 0, and a handler already listening would overwrite the loaded choice.
  connect(set.quality, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (showing_ || index < 0) return;
    quality_.kind = static_cast<video::OutputQuality::Kind>(index);
    // A rate already at or above the minimum is kept, so switching to another kind and back to
    // Custom brings back the user's number.
    if (quality_.kind == video::OutputQuality::Kind::Custom && quality_.customKbps < video::kMinCustomKbps)
      quality_.customKbps = kFirstCustomKbps;
    Store();
  });
  connect(set.kbps, &QSpinBox::valueChanged, this, [this](int kbps) {
    if (showing_ || quality_.kind != video::OutputQuality::Kind::Custom) return;
    quality_.customKbps = kbps;
    Store();
  });
  connect(set.keepOutside, &QCheckBox::toggled, this, [this](bool on) {
    if (showing_) return;
    mode_ = on ? video::RangeMode::KeepOutside : video::RangeMode::CutToRange;
    Store();
  });
  Show();
  return area;
}

void SVideoExportOptions::Apply(video::IVideoJob& job) const {
  job.quality = quality_;
  job.rangeMode = mode_;
}

// Must stay the one place that sets these controls' values, because without showing_ the handlers
// would call Store, and Store calls Show again.
void SVideoExportOptions::Show() {
  showing_ = true;
  const bool custom = quality_.kind == video::OutputQuality::Kind::Custom;
  for (const ControlSet& s : sets_) {
    // The pointer turns null once the page has deleted the set; the three controls share one
    // parent widget, so one test stands for all.
    if (!s.quality) continue;
    s.quality->setCurrentIndex(static_cast<int>(quality_.kind));
    s.kbps->setVisible(custom);
    // Set for Custom alone, as in the other kinds customKbps may lie below the spin box's range
    // and would be shown clamped.
    if (custom) s.kbps->setValue(quality_.customKbps);
    s.keepOutside->setChecked(mode_ == video::RangeMode::KeepOutside);
  }
  showing_ = false;
}

void SVideoExportOptions::Store() {
  shell::SaveVideoQuality(QString::fromStdString(video::OutputQualityText(quality_)));
  shell::SaveKeepOutsideRange(mode_ == video::RangeMode::KeepOutside);
  Show();
}

}  // namespace pages
