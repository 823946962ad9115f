/*
 * An in-memory sink: Send and Post both pass through Deliver, which stores the record and runs the
 * handler at once on the calling thread.
 */
#include "platform/messages.h"

namespace platform {

LResult RecordingSink::Deliver(const Record& r) {
  // The handler is copied under the lock but called after it is released, so it may itself call
  // Records, Clear or SetHandler without deadlocking on the non-recursive mutex.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    records_.push_back(r);
    handler = handler_;
  }
  return handler ? handler(r) : 0;
}

LResult RecordingSink::Send(unsigned msg, WParam wParam, LParam lParam) {
  return Deliver({msg, wParam, lParam, true});
}

void RecordingSink::Post(unsigned msg, WParam wParam, LParam lParam) {
  Deliver({msg, wParam, lParam, false});
}

void RecordingSink::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordingSink::Record> RecordingSink::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<RecordingSink::Record> RecordingSink::Records(unsigned msg) const {
  std::lock_guard lock(mutex_);
  std::vector<Record> out;
  for (const auto& r : records_)
    if (r.msg == msg) out.push_back(r);
  return out;
}

void RecordingSink::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace platform
