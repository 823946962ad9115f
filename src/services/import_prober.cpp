/*
 * Moves imports from the owner's thread to a worker and brings the results back through the Qt
 * event loop. Each job carries the generation current when it was queued; Cancel and the
 * destructor raise the counter, which makes older jobs stale. The worker compares it between files
 * and before posting, and Deliver compares it once more on the owner's thread. The mutex guards
 * the queue and the quit flag, while pending_ needs no lock because the worker leaves it alone.
 */
#include "services/import_prober.h"

#include <QMetaObject>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace shell {

ImportOutcome GatherAndProbe(const ImportRequest& request, const MediaProbeFn& probe, const std::function<bool()>& stop) {
  ImportOutcome outcome;
  switch (request.source) {
    case ImportSource::Drop:
      outcome.candidates = CandidatesFromDrop(request.paths, request.kind);
      break;
    case ImportSource::Folder:
      outcome.candidates = CandidatesFromFolder(request.folder, request.kind);
      break;
    case ImportSource::Picked:
      outcome.candidates = CandidatesFromPicked(request.paths, request.kind);
      break;
  }
  // The counts and refusals still go back, so the summary can say why nothing was usable.
  if (outcome.candidates.items.empty()) return outcome;
  std::vector<bool> readable;
  outcome.probeOk = ProbeCandidates(outcome.candidates.items, request.kind, probe, &readable, stop);
  NoteUnreadable(outcome.candidates, readable, request.kind);
  return outcome;
}

// worker_ is declared last, so the members Run uses are built before the thread starts.
ImportProber::ImportProber(MediaProbeFn probe, QObject* parent)
    : QObject(parent), probe_(std::move(probe)), worker_([this] { Run(); }) {}

// join waits for the file being probed; the raised generation makes the worker skip the rest.
ImportProber::~ImportProber() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    jobs_.clear();
    ++generation_;
  }
  wake_.notify_all();
  worker_.join();
}

std::uint64_t ImportProber::Enqueue(ImportRequest request) {
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The one in work is not counted: it left the queue.
    if (static_cast<int>(jobs_.size()) >= kMaxWaitingImports) return 0;
    id = nextId_++;
    // The generation is read under the lock Cancel takes, so a job is queued either before a
    // cancel and dropped, or after it and kept.
    jobs_.push_back({id, generation_.load(), std::move(request)});
  }
  ++pending_;
  wake_.notify_one();
  return id;
}

void ImportProber::Cancel() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
    ++generation_;
  }
  // Cancelled jobs do not lower the count later, because Deliver returns before its decrement.
  pending_ = 0;
}

void ImportProber::Run() {
  // Probing is background work: on a busy machine the window's thread goes first (Linux keeps a
  // nice value per thread).
  constexpr int kProbeNice = 10;
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kProbeNice);
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      if (quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    const std::uint64_t generation = job.generation;
    const auto stop = [this, generation] { return generation_.load() != generation; };
    if (stop()) continue;
    ImportOutcome outcome = GatherAndProbe(job.request, probe_, stop);
    // A stopped outcome may be incomplete, so it is discarded.
    if (stop()) continue;
    // Queued: runs on the owner's thread, and not at all once the prober is gone.
    QMetaObject::invokeMethod(
        this, [this, id = job.id, generation, outcome = std::move(outcome)]() mutable { Deliver(id, generation, std::move(outcome)); },
        Qt::QueuedConnection);
  }
}

void ImportProber::Deliver(std::uint64_t id, std::uint64_t generation, ImportOutcome outcome) {
  if (generation != generation_.load()) return;  // cancelled after it was probed
  if (pending_ > 0) --pending_;
  emit Probed(id, outcome);
}

}  // namespace shell
