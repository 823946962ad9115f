/*
 * Carries messages from worker threads to a handler on the thread that owns this object. Senders
 * put entries on a mutex-guarded queue and schedule a drain through Qt's event loop; ServePending
 * takes entries off in order, and a blocking sender sleeps on the condition variable until its
 * entry is answered or the sink shuts down.
 */
#include "platform/qt_message_sink.h"

#include <QMetaObject>
#include <QThread>

namespace platform {

QtMessageSink::QtMessageSink(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

QtMessageSink::~QtMessageSink() { Shutdown(); }

bool QtMessageSink::OnUiThread() const { return QThread::currentThread() == thread(); }

void QtMessageSink::ScheduleDrain() {
  QMetaObject::invokeMethod(this, [this] { ServePending(); }, Qt::QueuedConnection);
}

LResult QtMessageSink::Send(unsigned msg, WParam wParam, LParam lParam) {
  if (OnUiThread()) {
    if (IsShutDown()) return 0;
    ServePending();  // keep the order of earlier posts
    return handler_ ? handler_(msg, wParam, lParam) : 0;
  }
  // Shared ownership keeps the entry alive when Shutdown releases this sender while ServePending
  // is still handling it and will yet write the reply.
  auto p = std::make_shared<Pending>(Pending{msg, wParam, lParam, true});
  std::unique_lock lock(mutex_);
  if (shutdown_) return 0;
  queue_.push_back(p);
  lock.unlock();
  ScheduleDrain();
  lock.lock();
  // The reply may arrive before the lock is retaken; the predicate is tested before sleeping, so
  // that wake-up is not lost.
  answered_.wait(lock, [&] { return p->done || shutdown_; });
  return p->done ? p->reply : 0;
}

void QtMessageSink::Post(unsigned msg, WParam wParam, LParam lParam) {
  {
    std::lock_guard lock(mutex_);
    if (shutdown_) return;
    queue_.push_back(std::make_shared<Pending>(Pending{msg, wParam, lParam, false}));
  }
  ScheduleDrain();
}

void QtMessageSink::ServePending() {
  for (;;) {
    std::shared_ptr<Pending> p;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || shutdown_) return;
      p = queue_.front();
      queue_.pop_front();
    }
    // Runs unlocked, so the handler can post, send or shut down through this same sink.
    LResult reply = handler_ ? handler_(p->msg, p->wParam, p->lParam) : 0;
    if (p->blocking) {
      std::lock_guard lock(mutex_);
      p->reply = reply;
      p->done = true;
      answered_.notify_all();
    }
  }
}

void QtMessageSink::Shutdown() {
  std::lock_guard lock(mutex_);
  shutdown_ = true;
  queue_.clear();
  answered_.notify_all();
}

bool QtMessageSink::IsShutDown() const {
  std::lock_guard lock(mutex_);
  return shutdown_;
}

}  // namespace platform
