#pragma once
// The UI-thread implementation of IMessageSink.
//
// Send() from a worker queues the message, wakes the UI thread and waits for the reply; Send() on
// the UI thread calls the handler directly. A UI thread that must wait for a worker (joining the
// task runner's thread) calls ServePending() in its wait loop so a worker blocked in Send() can
// finish; Shutdown() releases every waiting sender with reply 0 and makes later sends return 0.
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/messages.h"

namespace platform {

class QtMessageSink : public QObject, public IMessageSink {
  Q_OBJECT
 public:
  using Handler = std::function<LResult(unsigned msg, WParam, LParam)>;

  // Must be created on the UI thread; the handler always runs there.
  explicit QtMessageSink(Handler handler, QObject* parent = nullptr);
  ~QtMessageSink() override;

  LResult Send(unsigned msg, WParam wParam, LParam lParam) override;
  void Post(unsigned msg, WParam wParam, LParam lParam) override;

  // UI thread only: handles every message that is waiting now.
  void ServePending();
  // Any thread: stop delivering; waiting and later senders get 0.
  void Shutdown();
  bool IsShutDown() const;

 private:
  struct Pending {
    unsigned msg;
    WParam wParam;
    LParam lParam;
    bool blocking;
    bool done = false;
    LResult reply = 0;
  };

  void ScheduleDrain();
  bool OnUiThread() const;

  Handler handler_;
  mutable std::mutex mutex_;
  std::condition_variable answered_;
  std::deque<std::shared_ptr<Pending>> queue_;
  bool shutdown_ = false;
};

}  // namespace platform
