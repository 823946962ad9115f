/*
 * Joins a player session to Qt: calls from the owner go to the open player, or return a neutral
 * value without one, and player events are queued to this object's thread and come out as signals.
 * pendingSeekUs_ is shared by both sides: INT64_MIN marks a seek or a start of playback still
 * waiting for its first picture, 0 means none. It is changed atomically because completions arrive
 * on the player's threads.
 */
#include "player/ui/s_dlg_player.h"

#include "platform/log.h"
#include "platform/translated_text.h"
#include "player/player_events.h"
#include "player/ui/video_view.h"

namespace player {

SDlgPlayer::SDlgPlayer(QObject* parent) : QObject(parent), view_(new VideoView()) {
  session_ = std::make_unique<PlayerSession>(
      view_.data(), [this](uint64_t generation, int event, const std::string& text) {
        OnPlayerEvent(generation, event, text);
      });
}

SDlgPlayer::~SDlgPlayer() {
  // The threads go first: they draw into the view. Until they are joined they also report through
  // session_, so it keeps pointing at the session while that is destroyed (reset() clears it first).
  delete session_.get();
  (void)session_.release();
  delete view_.data();
}

void SDlgPlayer::ReleaseView() {
  // Closing comes first, so no refresh thread draws into the view while it is hidden and detached.
  Close();
  if (!view_) return;
  view_->hide();
  // Without a parent the view is no longer deleted along with the window that showed it.
  view_->setParent(nullptr);
}

void SDlgPlayer::OnPlayerEvent(uint64_t generation, int event, const std::string& text) {
  // Cleared here and not in HandleEvent: by the time the queued event runs, a newer seek may have
  // set the mark again, and that one must stay. The generation test keeps a closed file from
  // clearing the mark of the next.
  if (event == kEventSeekDone && generation == session_->Generation()) pendingSeekUs_ = 0;
  const QString message = platform::TranslatedEngineText(text);
  // The lambda owns copies of its values, as text may be gone when it runs. With this as context,
  // Qt drops the call if the object is destroyed first.
  QMetaObject::invokeMethod(
      this, [this, generation, event, message] { HandleEvent(generation, event, message); }, Qt::QueuedConnection);
}

void SDlgPlayer::HandleEvent(uint64_t generation, int event, const QString& text) {
  if (generation != session_->Generation() || !session_->Player()) return;  // from a closed file
  switch (event) {
    case kEventReady:
      emit FileReady();
      break;
    case kEventSeekDone:
      emit SeekDone();
      break;
    // Closed before the signal, so a slot that runs directly finds no open player and can open
    // another file.
    case kEventError:
      // Only the player stops; the window around it and its work go on.
      Close();
      emit PlayerFailed(text);
      break;
    case kEventEndsEarly: ShowNotice(platform::TranslatedEngineText(kTextEndsEarly)); break;
    case kEventNoSound:
      // The event comes once per file, but the flag outlasts Open and Close, so later files do not
      // repeat the notice.
      if (!noSoundTold_) {
        noSoundTold_ = true;
        ShowNotice(platform::TranslatedEngineText(kTextNoSound));
      }
      break;
    default:
      break;
  }
}

void SDlgPlayer::ShowNotice(const QString& text) {
  qCInfo(lcUi).noquote() << QStringLiteral("player notice: %1").arg(text);
  if (view_) view_->ShowNotice(text);
  emit Notice(text);
}

bool SDlgPlayer::Open(const std::string& pathUtf8) {
  Close();
  // Set before the session opens, because the first picture can be reported before that call
  // returns.
  pendingSeekUs_ = INT64_MIN;
  if (view_) {
    view_->Present(nullptr);
    view_->ShowNotice(QString());  // about the file before
  }
  if (session_->Open(pathUtf8) == 0) {
    // Called on the session directly, since Close() here returns at once without a player. It
    // advances the generation, so events the failed attempt has queued no longer match.
    session_->Close();
    pendingSeekUs_ = 0;
    emit PlayerFailed(platform::TranslatedEngineText(kTextOpenFailed));
    return false;
  }
  return true;
}

void SDlgPlayer::Close() {
  if (!session_->Player()) return;
  session_->Close();
  if (view_) view_->Present(nullptr);
  // A seek still waiting will not finish any more, so its end is signalled here. The session is
  // closed by now, and a late completion no longer matches the generation.
  if (pendingSeekUs_.exchange(0) == INT64_MIN) emit SeekDone();
}

bool SDlgPlayer::IsOpen() const { return session_->Player() != nullptr; }

int64_t SDlgPlayer::Duration() const {
  VideoContorl* p = session_->Player();
  return p ? p->Duration() : INT64_MIN;
}

int64_t SDlgPlayer::Position() const {
  VideoContorl* p = session_->Player();
  // While a seek is pending the position is unknown, which INT64_MIN tells the caller.
  if (!p || SeekPending()) return INT64_MIN;
  return p->Position();
}

void SDlgPlayer::TogglePause() {
  if (VideoContorl* p = session_->Player()) p->TogglePause();
}

bool SDlgPlayer::IsPaused() const {
  VideoContorl* p = session_->Player();
  return p ? p->IsPaused() : true;
}

void SDlgPlayer::Step() {
  if (VideoContorl* p = session_->Player()) p->Step();
}

int SDlgPlayer::RequestSeek(int (VideoContorl::*seek)(int64_t), int64_t us) {
  VideoContorl* p = session_->Player();
  if (!p) return -1;
  // The mark goes up before the call, or a completion arriving before the call returns would be
  // overwritten by it.
  const int64_t before = pendingSeekUs_.exchange(INT64_MIN);
  if ((p->*seek)(us) < 0) {
    // Refused: back to what it was, unless a completion cleared it meanwhile.
    if (before != INT64_MIN) {
      int64_t expected = INT64_MIN;
      pendingSeekUs_.compare_exchange_strong(expected, before);
    }
    return -1;
  }
  emit SeekRequested();
  return 0;
}

int SDlgPlayer::SeekTo(int64_t positionUs) { return RequestSeek(&VideoContorl::SeekTo, positionUs); }

int SDlgPlayer::SeekBy(int64_t offsetUs) { return RequestSeek(&VideoContorl::SeekBy, offsetUs); }

void SDlgPlayer::SetVolume(int percent) {
  if (VideoContorl* p = session_->Player()) p->SetVolume(percent);
}

void SDlgPlayer::SetPreviewFilter(const FilterGraphBuilder& chain) {
  if (VideoContorl* p = session_->Player()) p->SetPreviewFilter(chain);
}

void SDlgPlayer::SetPreviewUnblend(std::shared_ptr<const MCUnblendPlan> plan) {
  VideoContorl* p = session_->Player();
  if (!p) return;
  p->SetPreviewUnblend(std::move(plan));
  // Seeking to the present place makes the player fetch that picture again, now with the new plan
  // set. With a seek already pending there is no position, and none is added.
  const int64_t at = Position();
  if (at != INT64_MIN) SeekTo(at);
}

VideoContorl::Stats SDlgPlayer::Stats() const {
  VideoContorl* p = session_->Player();
  return p ? p->GetStats() : VideoContorl::Stats{};
}

void SDlgPlayer::VideoSize(int* width, int* height) const {
  *width = *height = 0;
  // Without a player both sizes stay 0.
  if (VideoContorl* p = session_->Player()) p->VideoSize(width, height);
}

}  // namespace player
