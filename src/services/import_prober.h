#pragma once
// ImportProber: gathers and probes the files of an import on a worker thread of its own, so that
// a folder of slow, damaged or huge files never holds up the window.
//
// One worker, one import at a time, in the order they were queued; at most kMaxWaitingImports wait.
// Each finished import comes back as one queued call on the thread that owns the prober, which
// then emits Probed; the worker never touches the list or a widget. Cancel drops the waiting
// imports and stops the one in work after the file being probed; no result of theirs ever arrives.
// The destructor cancels and joins the worker.
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "services/import.h"

namespace shell {

// Where the files of an import come from.
enum class ImportSource : int { Drop, Folder, Picked };

struct ImportRequest {
  ImportSource source = ImportSource::Drop;
  MediaKind kind = MediaKind::Photo;
  QStringList paths;  // Drop and Picked
  QString folder;     // Folder
};

// What the worker found: the candidates (with their refusals, the unreadable videos among them)
// and per candidate whether its probe succeeded. The items are new records nobody else holds.
struct ImportOutcome {
  Candidates candidates;
  std::vector<bool> probeOk;
};

class ImportProber : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxWaitingImports = 4;

  // probe: the media probe (empty: ProbeMediaFile); called on the worker only.
  explicit ImportProber(MediaProbeFn probe = {}, QObject* parent = nullptr);
  ~ImportProber() override;
  ImportProber(const ImportProber&) = delete;
  ImportProber& operator=(const ImportProber&) = delete;

  // Queues an import; its id, or 0 when kMaxWaitingImports are waiting already. Owner's thread.
  std::uint64_t Enqueue(ImportRequest request);
  // Drops every queued import and stops the one in work. Owner's thread.
  void Cancel();
  // Imports queued or in work whose result has not been delivered.
  int Pending() const { return pending_; }

 signals:
  // Emitted on the owner's thread, once per import not cancelled, in the order they were queued.
  void Probed(std::uint64_t id, const shell::ImportOutcome& outcome);

 private:
  struct Job {
    std::uint64_t id;
    std::uint64_t generation;
    ImportRequest request;
  };
  void Run();
  void Deliver(std::uint64_t id, std::uint64_t generation, ImportOutcome outcome);

  const MediaProbeFn probe_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool quit_ = false;
  std::atomic<std::uint64_t> generation_{0};  // bumped by Cancel: older jobs stop
  std::uint64_t nextId_ = 1;
  int pending_ = 0;  // owner's thread only
  std::thread worker_;
};

// Gathers the candidates of a request (reads the folder, checks each file's status) and probes
// them; stop is asked before each file and ends the work early (the outcome is then incomplete).
// Any thread.
ImportOutcome GatherAndProbe(const ImportRequest& request, const MediaProbeFn& probe,
                             const std::function<bool()>& stop = {});

}  // namespace shell
