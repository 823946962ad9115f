#pragma once
// Background tasks of an export and the per-page runner that executes them.
//
// A page queues one ITask per file under the file's source path and the runner works through the
// list on its worker threads (one, in practice: every page calls SetMaxWorkers(1)). Tasks report
// to the UI through a platform::IMessageSink; a blocking Send from a worker waits for the UI
// thread, which is why the runner's join keeps a "join pump" running while it waits (see
// SetJoinPump).
//
// Threads: AddTask, StartWaiting, StopTask, StopAll and the destructor belong to the thread that
// owns the runner (the UI thread); workers only take and remove tasks. tasksLock_, workersLock_,
// the counters' mutex and each task's lock are never held two at a time.
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace watermark {

// Bits of ITask::State().
enum TaskStateBits : int {
  kTaskWaiting = 1,        // queued, not started
  kTaskRunning = 2,        // Run has been called
  kTaskStopRequested = 4,  // a stop was asked for
  kTaskStopped = 8,        // the stop has been carried out
};

class TaskRunner;

class ITask {
 public:
  virtual ~ITask() = default;
  // The work; called once, on a worker thread.
  virtual bool Run() = 0;
  // Cancel. Called by the runner after a stop request, whether or not the task had started; the
  // task decides whether a running Run abandons its work.
  virtual void Stop() = 0;

  int State() const { return state_.load(); }
  // True once the runner has decided to call Run (set under the task's lock before Run starts),
  // so Stop can tell "never started" from "started" without a race against Run's first line.
  bool Started() const { return (state_.load() & kTaskRunning) != 0; }
  // The worker that runs (or ran) the task; default-constructed before that.
  std::thread::id WorkerThread() const;

 private:
  friend class TaskRunner;
  mutable std::mutex lock_;  // guards transitions of state_
  std::atomic<int> state_{kTaskWaiting};
  std::thread::id workerThread_;
};

using TaskPtr = std::shared_ptr<ITask>;

class TaskRunner {
 public:
  TaskRunner() = default;
  // Stops every task and joins every worker (StopAll(true)).
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Called over and over on the joining thread while workers are still alive, so that a worker
  // blocked in a blocking Send to that very thread can finish; with the UI sink this is
  // QtMessageSink::ServePending. Without a pump the join simply waits. The runner must not be
  // destroyed from inside the handler of a message its own worker sent (that worker cannot finish
  // until the handler returns): post the destruction instead, or shut the sink down first.
  void SetJoinPump(std::function<void()> pump);

  // maxActive = n, or 1 when n <= 0.
  void SetMaxWorkers(int n);
  // Appends the task unless one of that name is listed (then nothing happens and the result is
  // false); starts a worker when the runner is not full.
  bool AddTask(const QString& name, TaskPtr task);
  // Starts workers until the runner is full or every waiting task has a worker to take it.
  void StartWaiting();
  // True while a worker is able to take tasks.
  bool IsBusy() const;
  // False when no task of that name is listed; otherwise stops it (see StopOne) and returns true.
  bool StopTask(const QString& name);
  // Stops every listed task. With join, then waits for and joins every worker thread (running the
  // join pump meanwhile); only the destructor needs that.
  enum class Join { No, Yes };
  void StopAll(Join join);
  // Compatibility with the bool form used by the pages.
  void StopAll(bool join) { StopAll(join ? Join::Yes : Join::No); }

  // Listed names in order (tasks not yet finished).
  std::vector<QString> TaskNames() const;
  bool HasTask(const QString& name) const;

 private:
  struct WorkerCounters {
    std::mutex mutex;  // with changed, lets the join wait for `alive` to reach 0
    std::condition_variable changed;
    std::atomic<int> alive{0};
    std::atomic<int> active{0};
    std::atomic<int> maxActive{1};
  };

  // True when active >= maxActive; writes the counters to the debug log like every fullness test.
  bool IsFullLocked() const;
  // Under tasksLock_: counts a new worker in active and alive before it starts, so the next
  // fullness test already sees it.
  void ReserveWorkerLocked();
  void LaunchWorker();
  void WorkerLoop();
  void StopOne(const TaskPtr& task);
  void RemoveTask(const ITask* task);
  void JoinWorkers();

  mutable std::mutex workersLock_;
  std::vector<std::thread> workers_;
  WorkerCounters counters_;
  mutable std::mutex tasksLock_;
  std::vector<std::pair<QString, TaskPtr>> tasks_;
  std::function<void()> joinPump_;
};

}  // namespace watermark
