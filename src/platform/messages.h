#pragma once
// Messages that workers send to the main window, and the sink that carries them.
//
// Workers (task runner, thumbnail worker, loaders) never touch widgets. They report through an
// IMessageSink: Send() blocks until the UI thread has handled the message and returns its reply;
// Post() queues and returns at once. A pointer passed in wParam/lParam of a Send is valid only
// during the call.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// Message numbers (decimal) understood by the main window.
enum : unsigned {
  kMsgTaskProgress = 22041,  // a task stored its percentage in its FileItem
  kMsgTaskFinished = 22572,  // wParam FileItem*, lParam 1 done / 0 stopped or failed / -1 cancelled
  kMsgFilesAdded = 22561,    // lParam number of files added by an import
  kMsgStripRefresh = 22038,  // thumbnail worker: refresh the strip
  kMsgQueryRemove = 21245,   // wParam index to remove, lParam new selection; non-zero reply refuses
  kMsgLastRemoved = 22073,   // lParam removed index; the strip is empty now
  kMsgPlayerArea = 1393,     // a player area was created
  kMsgPlayerFileReady = 1026,
  kMsgPlayerSeekRequested = 1027,
  kMsgPlayerSeekDone = 1028,
  kMsgCopyData = 0x004A,     // activation from a second instance
};

// Code carried by the activation payload of a second instance.
constexpr unsigned kCopyDataActivate = 32137;

class IMessageSink {
 public:
  virtual ~IMessageSink() = default;
  // Blocks until the message was handled on the UI thread; returns the handler's reply.
  // Once the sink shuts down, returns 0 without waiting.
  virtual LResult Send(unsigned msg, WParam wParam, LParam lParam) = 0;
  // Queues the message; never blocks.
  virtual void Post(unsigned msg, WParam wParam, LParam lParam) = 0;
};

// Keeps every message in order; thread-safe. Used by tests and by the command-line front end.
class RecordingSink : public IMessageSink {
 public:
  struct Record {
    unsigned msg;
    WParam wParam;
    LParam lParam;
    bool sent;  // true for Send, false for Post
  };
  using Handler = std::function<LResult(const Record&)>;

  LResult Send(unsigned msg, WParam wParam, LParam lParam) override;
  void Post(unsigned msg, WParam wParam, LParam lParam) override;

  // Called (under no lock) for every message, e.g. to act on 22572 while the worker waits.
  void SetHandler(Handler handler);

  std::vector<Record> Records() const;
  std::vector<Record> Records(unsigned msg) const;
  void Clear();

 private:
  LResult Deliver(const Record& r);

  mutable std::mutex mutex_;
  std::vector<Record> records_;
  Handler handler_;
};

}  // namespace platform
