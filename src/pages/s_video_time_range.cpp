/*
 * Edits the start and end time of the current file's setting, which is fetched through current_ at
 * the time of use and not held here. Typing goes to OnEdited, which clamps one field into the
 * setting but leaves the text alone; a press away from the edits, Return or the playhead button
 * leads to Normalise, which orders the whole setting and repaints the sets through Refresh.
 * SetVideo has to supply the video first, since the duration and the playhead come from it.
 * RangeOf stands apart and turns a stored setting into microseconds for export.
 */
#include "pages/s_video_time_range.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <algorithm>
#include <climits>

#include "pages/page_handler_base.h"
#include "pages/s_page_video_mangage.h"
#include "platform/translated_text.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/video_view.h"

namespace pages {

namespace {

// Field k of a time setting: start hour, minute, second, end hour, minute, second.
int& Field(video::VideoTimeSetting& t, int k) {
  // Field 4, for example, is in the end time, and 4 % 3 = 1 picks its minute.
  shell::RangeTime& r = k < 3 ? t.start : t.end;
  return k % 3 == 0 ? r.hour : k % 3 == 1 ? r.minute : r.second;
}

}  // namespace

SVideoTimeRange::SVideoTimeRange(std::function<video::VideoTimeSetting*()> current, QObject* parent)
    : QObject(parent), current_(std::move(current)) {}

void SVideoTimeRange::SetVideo(SPageVideoMangage* video) { video_ = video; }

QWidget* SVideoTimeRange::AddEdits(QWidget* parent, const TimeEditNames& names) {
  auto* area = new QWidget(parent);
  area->setObjectName(QLatin1String(names.area));
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(2);
  auto* section = new QLabel(QCoreApplication::translate("Kelvora", "处理时间段"), area);
  section->setProperty("class", "section_title");
  grid->addWidget(section, 0, 0, 1, 7);
  // One validator serves the six edits of the set and is owned by area. It also accepts an empty
  // field, so the user can delete the text before typing anew.
  const auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,2}")), area);
  for (int row = 0; row < 2; ++row) {
    grid->addWidget(new QLabel(row == 0 ? QCoreApplication::translate("Kelvora", "开始时间")
                                        : QCoreApplication::translate("Kelvora", "结束时间"),
                               area),
                    row + 1, 0);
    for (int k = 0; k < 3; ++k) {
      // Fields run 0..5 across both rows: row 1 with k = 2 is field 5, the end second, and gets
      // the id firstId + 5 * idStep.
      const int field = row * 3 + k;
      auto* edit = new QLineEdit(QStringLiteral("00"), area);
      edit->setObjectName(QLatin1String(names.edits[field]));
      edit->setProperty("id", names.firstId + field * names.idStep);
      edit->setProperty("class", "time_edit");
      edit->setMaxLength(2);
      edit->setValidator(validator);
      edit->setAlignment(Qt::AlignCenter);
      edit->setFixedWidth(40);
      // The order of appending matters: Refresh finds a field's number from the position in edits_
      // modulo 6.
      edits_.push_back(edit);
      // textEdited comes from the user's typing and not from setText, so Refresh and Clear do not
      // end up in OnEdited.
      connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { OnEdited(field, text); });
      // Return ends the editing as a press elsewhere does.
      connect(edit, &QLineEdit::returnPressed, this, [this] {
        marked_ = false;
        Normalise();
      });
      grid->addWidget(edit, row + 1, 1 + k * 2);
      if (k < 2) grid->addWidget(new QLabel(QStringLiteral(":"), area), row + 1, 2 + k * 2);
    }
    auto* now =
        ToolButton(QCoreApplication::translate("Kelvora", "当前位置"), names.nowButtons[row], area, kTipFromPlayhead);
    connect(now, &QPushButton::clicked, this, [this, row] { SetFromPlayhead(row == 1); });
    grid->addWidget(now, row + 1, 6);
  }
  grid->setColumnStretch(7, 1);
  areas_.push_back(area);
  return area;
}

// Without a current file or a known duration the typed text is not stored, as there is nothing to
// clamp it to.
void SVideoTimeRange::OnEdited(int field, const QString& text) {
  video::VideoTimeSetting* t = current_();
  const int64_t durationSec = video_ ? video_->DurationRecord().seconds : 0;
  if (!t || durationSec <= 0) return;
  // With a duration of 5400 s the highest hour is 1, so a typed 7 is stored as 1 while the edit
  // still reads 7 until the next Normalise.
  const int upper = field % 3 == 0 ? static_cast<int>(durationSec / 3600) : 59;
  // The stored start hour, which the clamp already kept within the duration.
  const int lower = field == 3 ? std::min(t->start.hour, upper) : 0;
  // The min above keeps lower from exceeding upper, which std::clamp requires. Empty text converts
  // to 0 and is then raised to lower.
  Field(*t, field) = std::clamp(text.toInt(), lower, upper);
  marked_ = true;
  emit Edited();
}

void SVideoTimeRange::MousePressed(QWidget* w, QPoint global) {
  const bool onEdit = std::find(edits_.begin(), edits_.end(), w) != edits_.end();
  // A set on a hidden tab is skipped, since its rectangle may cover the same place on the screen
  // as the visible one.
  const bool outside = std::none_of(areas_.begin(), areas_.end(), [&](QWidget* a) {
    return a->isVisible() && a->rect().contains(a->mapFromGlobal(global));
  });
  // Tidying while the user goes from field to field would rewrite what they are typing (a start
  // typed before its end was pulled below the old end).
  if (!onEdit || outside) {
    marked_ = false;
    Normalise();
  }
}

void SVideoTimeRange::Normalise() {
  video::VideoTimeSetting* t = current_();
  if (!t || !video_) return;
  video::NormaliseTimeSetting(*t, video_->DurationRecord().seconds);
  Refresh();
}

void SVideoTimeRange::Refresh() {
  video::VideoTimeSetting* current = current_();
  // Works on a copy because Field needs a mutable reference; without a current file the default
  // setting is shown.
  video::VideoTimeSetting time = current ? *current : video::VideoTimeSetting{};
  for (size_t i = 0; i < edits_.size(); ++i)
    edits_[i]->setText(QString::asprintf("%02d", Field(time, static_cast<int>(i % 6))));
}

// Changes the display alone; the stored setting keeps its values.
void SVideoTimeRange::Clear() {
  marked_ = false;
  for (QLineEdit* edit : edits_) edit->setText(QStringLiteral("00"));
}

void SVideoTimeRange::SetFromPlayhead(bool end) {
  video::VideoTimeSetting* t = current_();
  if (!t || !video_ || !video_->Player()) return;
  // The position is in microseconds and the division drops the fraction: 3725900000 becomes 3725
  // s. A negative position leaves the setting as it was.
  const int64_t positionUs = video_->Player()->Position();
  if (positionUs < 0) return;
  const shell::RangeTime now = shell::RangeTime::FromSeconds(positionUs / 1000000);
  shell::RangeTime& r = end ? t->end : t->start;
  r.hour = now.hour;
  r.minute = now.minute;
  r.second = now.second;
  // Runs before Edited is emitted, so receivers read the setting already in order.
  Normalise();
  emit Edited();
}

// The outputs are written even when the result is false. With a duration of 60 s and an end of 60
// s, *endUs is INT64_MAX; a start of 60 s passes (60000000 < 61000000) and one of 61 s fails. With
// an end of 30 s the start has to be below 30 s. An unknown duration (0 or less) accepts any start
// when the end is 00:00:00.
bool SVideoTimeRange::RangeOf(const video::VideoTimeSetting& time, const shell::FileItem& item, int64_t* startUs,
                              int64_t* endUs) {
  const int64_t endSec = time.end.TotalSeconds();
  // The end as it came (the whole-second duration) or 00:00:00 runs to the real end of the file.
  const bool toEnd = endSec == 0 || (item.duration > 0 && endSec >= item.duration);
  *startUs = video::ToMicroseconds(time.start);
  *endUs = toEnd ? INT64_MAX : endSec * 1000000;
  // The probe knows whole seconds: only a start a second or more past them surely lies beyond the end.
  if (toEnd) return item.duration <= 0 || *startUs < (item.duration + 1) * 1000000;
  return *startUs < *endUs;
}

}  // namespace pages
