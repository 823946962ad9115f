/*
 * Wraps one player object in a picture area, a bar, two clocks and three buttons, and keeps these
 * in step with it. LoadFile probes a file before handing it to the player; from then on a timer
 * reads the position back into the bar and the clocks, while the bar and the buttons send seeks
 * and pauses the other way. SyncPlayButton takes the button's look from the player instead of
 * remembering clicks. deferredSeekUs_ links OnBar and OnSeekDone: it holds a target the player
 * refused until the running seek reports. Loading, closing and failing drop that target.
 */
#include "pages/s_page_video_mangage.h"

#include "pages/busy_cue.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

#include "dialogs/dialogs.h"
#include "engine/media_probe.h"
#include "platform/log.h"
#include "platform/translated_text.h"
#include "player/ui/s_dlg_player.h"
#include "player/ui/s_play_bar.h"
#include "player/ui/s_real_wnd2.h"
#include "player/ui/video_view.h"

namespace pages {

namespace {

QPushButton* AreaButton(const char* name, const QString& text, int id, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  b->setProperty("id", id);
  b->setProperty("class", "video_button");
  b->setCursor(Qt::PointingHandCursor);
  // A click must not take the keyboard away from the widget that has it.
  b->setFocusPolicy(Qt::NoFocus);
  b->setFixedSize(40, 40);
  return b;
}

// The starting text has four fields where TimeText writes three, so the spacer in Build is
// measured from the wider text.
QLabel* TimeLabel(const char* name, int id, QWidget* parent) {
  auto* l = new QLabel(QStringLiteral("00:00:00:00"), parent);
  l->setObjectName(QLatin1String(name));
  l->setProperty("id", id);
  l->setProperty("class", "video_time");
  return l;
}

}  // namespace

// Cuts the fraction of a second and counts negative values as zero: 3725999999 gives 3725 s, which
// is 01:02:05. Hours are not wrapped, so 100 hours show three digits.
QString SPageVideoMangage::TimeText(int64_t us) {
  const int64_t s = std::max<int64_t>(0, us) / 1000000;
  const int64_t h = s / 3600, m = s / 60 % 60, sec = s % 60;
  auto field = [](int64_t v) { return QStringLiteral("%1%2").arg(v / 10).arg(v % 10); };
  return field(h) + QLatin1Char(':') + field(m) + QLatin1Char(':') + field(sec);
}

// The handlers read bar_ and durationText_ when they run, not when they are connected, so it is
// enough that Build finishes before the player reports anything. The timer is only prepared here;
// OnPlayerArea starts it.
SPageVideoMangage::SPageVideoMangage(QWidget* area) : QObject(area), player_(std::make_unique<player::SDlgPlayer>()) {
  setObjectName("video_page_manager");
  timer_.setInterval(kTimerIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &SPageVideoMangage::OnTimer);
  connect(player_.get(), &player::SDlgPlayer::FileReady, this, [this] {
    durationText_->setText(TimeText(player_->Duration()));
    bar_->SetDurationUs(player_->Duration());
  });
  connect(player_.get(), &player::SDlgPlayer::SeekDone, this, &SPageVideoMangage::OnSeekDone);
  // A seek decodes from the key frame before its target: on a long group of pictures that is a
  // wait the user sees announced.
  connect(player_.get(), &player::SDlgPlayer::SeekRequested, this, [this] {
    if (busy_) busy_->Begin(kBusyLoading);
  });
  connect(player_.get(), &player::SDlgPlayer::PlayerFailed, this, &SPageVideoMangage::OnPlayerFailed);
  connect(player_->View(), &player::VideoView::KeyPressed, this, &SPageVideoMangage::OnKey);
  Build(area);
}

SPageVideoMangage::~SPageVideoMangage() {
  // OnTimer dereferences player_, so the ticks end before it is reset.
  timer_.stop();
  player_.reset();  // joins the player's threads before the widgets go
}

void SPageVideoMangage::Build(QWidget* area) {
  // The area's placeholder gives way to the player.
  for (QWidget* child : area->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->hide();
  auto* video = new QWidget(area);
  video->setObjectName("video");
  // A widget can have one layout only, so an existing one is reused.
  if (area->layout()) {
    area->layout()->addWidget(video);
  } else {
    auto* fill = new QVBoxLayout(area);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(video);
  }
  auto* col = new QVBoxLayout(video);
  col->setContentsMargins(12, 12, 12, 8);
  col->setSpacing(6);
  auto* realWnd = new player::SRealWnd2(player_.get(), QStringLiteral("playdlg"), true, video);
  realWnd_ = realWnd;
  connect(realWnd, &player::SRealWnd2::PlayerAreaCreated, this, &SPageVideoMangage::OnPlayerArea);
  col->addWidget(realWnd, 1);
  busy_ = new BusyCue(realWnd);

  bar_ = new player::SPlayBar(video);
  bar_->setObjectName("bar");
  bar_->setProperty("id", kIdVideoBar);
  // OnBar divides by this range to turn a bar value into a time.
  bar_->SetRange(0, 100);
  col->addWidget(bar_);
  connect(bar_, &player::SPlayBar::PosNotify, this, &SPageVideoMangage::OnBar);

  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  nowTime_ = TimeLabel("nowtime", kIdVideoNowTime, video);
  durationText_ = TimeLabel("duration", kIdVideoDuration, video);
  auto* slash = new QLabel(QStringLiteral("/"), video);
  slash->setProperty("class", "video_time");
  back10_ = AreaButton("video_btn_forward", QStringLiteral("◀◀"), kIdVideoBack10, video);
  play_ = AreaButton("video_btn_play", QStringLiteral("▶"), kIdVideoPlay, video);
  forward10_ = AreaButton("video_btn_backforward", QStringLiteral("▶▶"), kIdVideoForward10, video);
  play_->setCheckable(true);
  row->addWidget(nowTime_);
  row->addWidget(slash);
  row->addWidget(durationText_);
  row->addStretch();
  row->addWidget(back10_);
  row->addWidget(play_);
  row->addWidget(forward10_);
  row->addStretch();
  // The left end of the row holds two time labels, so twice one label's width balances them on the
  // right.
  row->addSpacing(nowTime_->sizeHint().width() * 2);  // keeps the buttons centred under the picture
  col->addLayout(row);
  SyncPlayButton();

  connect(back10_, &QPushButton::clicked, this, [this] { Skip(-kSkipUs); });
  connect(forward10_, &QPushButton::clicked, this, [this] { Skip(kSkipUs); });
  // The click has already toggled the button, so checked is the state the user wants. Play can
  // refuse it when nothing is open; the sync then puts the button back.
  connect(play_, &QPushButton::clicked, this, [this](bool checked) {
    Play(checked);
    SyncPlayButton();
  });
}

QWidget* SPageVideoMangage::PlayerArea() const {
  return current_ ? static_cast<QWidget*>(current_) : realWnd_.data();
}

// ---- 1393: a player area announced itself ----

void SPageVideoMangage::OnPlayerArea(player::SRealWnd2* control, int setParent) {
  // An area may announce itself more than once; a repeated entry would connect its destroyed
  // signal again.
  if (!control || std::find(areas_.begin(), areas_.end(), control) != areas_.end()) return;
  areas_.push_back(control);
  // When destroyed arrives the control is already half gone, so the pointer is compared and not
  // used.
  connect(control, &QObject::destroyed, this, [this, control] {
    areas_.erase(std::remove(areas_.begin(), areas_.end(), control), areas_.end());
    if (current_ == control) current_ = nullptr;
  });
  if (setParent != 1) return;
  current_ = control;
  attached_ = true;
  timer_.start();
}

// ---- Loading ----

bool SPageVideoMangage::LoadFile(const QString& path) {
  MCMediaProbe probe;
  const std::optional<MCMediaInfo> info = probe.Open(path.toStdString());
  // The negated comparison also refuses a duration that is not a number. Nothing has been changed
  // up to here, so path_, duration_ and frameSize_ still describe the previous file after a
  // failure.
  if (!info || !(info->duration > 0)) {
    qCWarning(lcUi).noquote() << QStringLiteral("video %1 cannot be played").arg(path);
    Tip(kCaptionVideoError, kTipVideoError);
    return false;
  }
  // Whole seconds split into fields: 3725.8 gives seconds 3725, hours 1, minutes 2, secs 5.
  duration_.seconds = static_cast<int64_t>(info->duration);
  duration_.hours = static_cast<int>(duration_.seconds / 3600);
  duration_.minutes = static_cast<int>(duration_.seconds / 60 % 60);
  duration_.secs = static_cast<int>(duration_.seconds % 60);
  frameSize_ = QSize(info->width, info->height);
  path_ = path;
  // A target left from the old file would otherwise be sought in the new one at its first
  // SeekDone.
  deferredSeekUs_ = -1;
  bar_->SetValue(0);
  bar_->SetDurationUs(INT64_MIN);
  nowTime_->setText(TimeText(0));
  durationText_->setText(TimeText(static_cast<int64_t>(info->duration * 1000000.0)));
  qCInfo(lcUi).noquote() << QStringLiteral("playing \"%1\"").arg(path);
  if (busy_) busy_->Begin(kBusyLoading);  // until the first picture (SeekDone) or a failure
  player_->Open(path.toStdString());  // a failure arrives as PlayerFailed
  SyncPlayButton();
  return true;
}

// Ends the cue itself, since a closed player has no seek left to finish. The path, duration and
// frame size of the last file stay, so they do not tell whether something is open.
void SPageVideoMangage::ClosePlayer() {
  deferredSeekUs_ = -1;
  if (busy_) busy_->End();
  player_->Close();
  SyncPlayButton();
}

// ---- Timer 10 ----

void SPageVideoMangage::OnTimer() {
  const int64_t position = player_->Position();
  const int64_t duration = player_->Duration();
  // INT64_MIN stands for an unknown position, and a duration of zero would make the fraction below
  // a division by zero.
  if (position != INT64_MIN && duration > 0 && position >= 0) {
    bar_->SetDurationUs(duration);
    bar_->SetFraction(static_cast<double>(position) / static_cast<double>(duration));
    durationText_->setText(TimeText(duration));
    // During a drag OnBar writes the time under the handle; the playing position would overwrite
    // it at the next tick.
    if (!bar_->IsDragging()) nowTime_->setText(TimeText(position));
    // At the end the player pauses on its last picture (reading the position did that); the
    // next play starts from the beginning.
  }
  SyncPlayButton();
}

// Compares exactly, which works because the player stops on the duration itself. It holds only
// while paused.
bool SPageVideoMangage::AtEnd() const {
  const int64_t duration = player_->Duration();
  return player_->IsOpen() && player_->IsPaused() && duration >= 0 && player_->Position() == duration;
}

// ---- Bar, buttons ----

void SPageVideoMangage::OnBar(int code, int value) {
  if (code != player::kPlayBarPosition || bar_->Range() <= 0) return;
  const int64_t duration = player_->Duration();
  if (duration < 0) return;
  // Multiplied before dividing, in 64 bits, to keep the precision: value 25 of 100 in an 80 s file
  // is 20000000 us.
  const int64_t target = static_cast<int64_t>(value) * duration / bar_->Range();
  // Dragging only previews the time; the seek waits for a notification that comes after the drag.
  if (bar_->IsDragging()) {
    nowTime_->setText(TimeText(target));
    return;
  }
  // A seek still under way would refuse this one; it is made as soon as that one is done.
  deferredSeekUs_ = player_->SeekTo(target) < 0 ? target : -1;
}

void SPageVideoMangage::OnSeekDone() {
  // With a target still waiting another seek follows at once, so the cue stays up.
  if (busy_ && deferredSeekUs_ < 0) busy_->End();
  if (deferredSeekUs_ < 0 || !player_->IsOpen()) return;
  const int64_t target = deferredSeekUs_;
  deferredSeekUs_ = -1;
  // The slot was emptied first and is refilled only on a refusal, so a target is not sought twice.
  if (player_->SeekTo(target) < 0) deferredSeekUs_ = target;
}

void SPageVideoMangage::Skip(int64_t offsetUs) {
  if (player_->IsOpen()) player_->SeekBy(offsetUs);
}

// Toggles only when the player's state differs from the wanted one, so repeating a call changes
// nothing.
bool SPageVideoMangage::Play(bool play) {
  if (!player_->IsOpen()) return false;
  if (play) {
    if (player_->IsPaused()) {
      // Resumed before the seek: a seek served while paused shows one picture and pauses again.
      const bool atEnd = AtEnd();
      // atEnd had to be read before this, because AtEnd is false once the player is no longer
      // paused.
      player_->TogglePause();
      if (atEnd) player_->SeekTo(0);
    }
  } else if (!player_->IsPaused()) {
    player_->TogglePause();
  }
  SyncPlayButton();
  return true;
}

void SPageVideoMangage::SyncPlayButton() {
  if (!play_) return;
  const bool playing = player_->IsOpen() && !player_->IsPaused();
  const QString skin = playing ? QStringLiteral("btn_video_stop") : QStringLiteral("btn_video_play");
  // setChecked does not emit clicked, so correcting the button does not call Play.
  if (play_->isChecked() != playing) play_->setChecked(playing);
  // The timer comes here every 50 ms; without this test the style would be worked out anew at each
  // tick.
  if (play_->property("skin").toString() == skin) return;
  play_->setProperty("skin", skin);
  play_->setText(playing ? QStringLiteral("❚❚") : QStringLiteral("▶"));
  // A style sheet does not notice a changed property by itself; the button has to be polished
  // again.
  play_->style()->unpolish(play_);
  play_->style()->polish(play_);
}

// ---- Failures and keys ----

void SPageVideoMangage::Tip(const QString& caption, const QString& text) {
  shell::SDlgTipChina tip(caption, platform::kWordConfirm, QString());
  tip.AddLine(text);
  tip.RunModal(PlayerArea() ? PlayerArea()->window() : nullptr);
}

void SPageVideoMangage::OnPlayerFailed(const QString& text) {
  // The player has closed itself; the window and everything else go on.
  qCWarning(lcUi).noquote() << QStringLiteral("player failed on %1: %2").arg(path_, text);
  // The state is put in order before Tip, because timers and signals keep arriving while a modal
  // dialog is open.
  deferredSeekUs_ = -1;
  if (busy_) busy_->End();
  SyncPlayButton();
  Tip(kCaptionPlayerError, text);
}

void SPageVideoMangage::OnKey(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool autoRepeat) {
  if (!keyTarget_) return;
  // The event may live on the stack because sendEvent delivers it before returning.
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text, autoRepeat);
  QCoreApplication::sendEvent(keyTarget_, &press);
}

}  // namespace pages
