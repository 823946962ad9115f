#include "watermark/task_runner.h"

#include "platform/log.h"

#include <chrono>
#include <exception>
#include <sstream>
#include <system_error>

// Thread bookkeeping is debug output: silent unless QT_LOGGING_RULES="kelvora.watermark.debug=true".

namespace watermark {

namespace {

// How long the join sleeps between two turns of the pump. A worker blocked in a Send is served
// on the next turn; a worker that ends wakes the join at once.
constexpr auto kPumpInterval = std::chrono::milliseconds(2);

QString ThreadIdText(std::thread::id id) {
  std::ostringstream s;
  s << id;
  return QString::fromStdString(s.str());
}

}  // namespace

std::thread::id ITask::WorkerThread() const {
  std::lock_guard lock(lock_);
  return workerThread_;
}

TaskRunner::~TaskRunner() { StopAll(Join::Yes); }

void TaskRunner::SetJoinPump(std::function<void()> pump) { joinPump_ = std::move(pump); }

void TaskRunner::SetMaxWorkers(int n) { counters_.maxActive = n <= 0 ? 1 : n; }

bool TaskRunner::IsFullLocked() const {
  const int active = counters_.active.load();
  const int maxActive = counters_.maxActive.load();
  const bool full = active >= maxActive;
  qCDebug(lcWatermark, "CurThreadNum : %d\n MaxThreadNum: %d\n IsMax : %d", active, maxActive, full ? 1 : 0);
  return full;
}

void TaskRunner::ReserveWorkerLocked() {
  ++counters_.active;
  ++counters_.alive;
}

void TaskRunner::LaunchWorker() {
  std::lock_guard lock(workersLock_);
  try {
    workers_.emplace_back([this] { WorkerLoop(); });
  } catch (const std::system_error& e) {
    // No thread: give the reservation back so the runner does not look busy forever; the tasks
    // stay listed and a later StartWaiting tries again.
    qCWarning(lcWatermark, "cannot start a worker thread: %s", e.what());
    --counters_.active;
    std::lock_guard countersLock(counters_.mutex);
    --counters_.alive;
    counters_.changed.notify_all();
  }
}

bool TaskRunner::AddTask(const QString& name, TaskPtr task) {
  if (!task) return false;
  bool start = false;
  {
    std::lock_guard lock(tasksLock_);
    for (const auto& entry : tasks_)
      if (entry.first == name) return false;
    tasks_.emplace_back(name, std::move(task));
    // Tested under tasksLock_ because a worker gives up its place under the same lock: a task
    // added here is either seen by that worker or gets a worker of its own.
    if (!IsFullLocked()) {
      ReserveWorkerLocked();
      start = true;
    }
  }
  if (start) LaunchWorker();
  return true;
}

void TaskRunner::StartWaiting() {
  int toStart = 0;
  {
    std::lock_guard lock(tasksLock_);
    int waiting = 0;
    for (const auto& entry : tasks_)
      if (entry.second->State() & kTaskWaiting) ++waiting;
    while (counters_.active.load() < waiting && !IsFullLocked()) {
      ReserveWorkerLocked();
      ++toStart;
    }
  }
  for (int i = 0; i < toStart; ++i) LaunchWorker();
}

bool TaskRunner::IsBusy() const { return counters_.active.load() > 0; }

void TaskRunner::WorkerLoop() {
  for (;;) {
    TaskPtr task;
    {
      std::lock_guard lock(tasksLock_);
      bool leave = counters_.active.load() > counters_.maxActive.load();
      if (!leave) {
        for (const auto& entry : tasks_) {
          if (entry.second->State() & kTaskWaiting) {
            task = entry.second;
            break;
          }
        }
        leave = !task;
      }
      if (leave) {
        --counters_.active;
        break;
      }
    }

    bool run = false;
    {
      std::lock_guard lock(task->lock_);
      const int state = task->state_.load();
      if (state & kTaskWaiting) {
        task->state_ = (state & ~kTaskWaiting) | kTaskRunning;
        task->workerThread_ = std::this_thread::get_id();
        run = true;
      }
    }
    if (!run) continue;  // stopped between the scan and here; the stop removed it

    try {
      task->Run();
    } catch (const std::exception& e) {
      qCWarning(lcWatermark, "task ended with an exception: %s", e.what());
    } catch (...) {
      qCWarning(lcWatermark, "task ended with an unknown exception");
    }
    RemoveTask(task.get());
  }

  std::lock_guard lock(counters_.mutex);
  --counters_.alive;
  counters_.changed.notify_all();
}

void TaskRunner::RemoveTask(const ITask* task) {
  std::lock_guard lock(tasksLock_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->second.get() == task) {
      tasks_.erase(it);
      return;
    }
  }
}

void TaskRunner::StopOne(const TaskPtr& task) {
  bool remove = false;
  {
    std::lock_guard lock(task->lock_);
    const int state = task->state_.load();
    if (state & kTaskRunning) {
      task->state_ = state | kTaskStopRequested;  // stays listed until its Run returns
    } else {
      task->state_ = (state & ~kTaskWaiting) | kTaskStopRequested;
      remove = true;
    }
  }
  if (remove) RemoveTask(task.get());

  bool notify = false;
  {
    std::lock_guard lock(task->lock_);
    const int state = task->state_.load();
    if (state & kTaskStopRequested) {
      task->state_ = (state & ~kTaskStopRequested) | kTaskStopped;
      notify = true;
    }
  }
  // No lock held: Stop may send a message whose handler calls back into the runner.
  if (notify) task->Stop();
}

bool TaskRunner::StopTask(const QString& name) {
  TaskPtr task;
  {
    std::lock_guard lock(tasksLock_);
    for (const auto& entry : tasks_) {
      if (entry.first == name) {
        task = entry.second;
        break;
      }
    }
  }
  if (!task) return false;
  StopOne(task);
  return true;
}

void TaskRunner::StopAll(Join join) {
  // Each listed task is stopped once, in list order, even when stops remove tasks (or handlers
  // add new ones) meanwhile. Holding the stopped ones keeps their addresses from being reused.
  std::vector<TaskPtr> stopped;
  for (;;) {
    TaskPtr next;
    {
      std::lock_guard lock(tasksLock_);
      for (const auto& entry : tasks_) {
        bool seen = false;
        for (const auto& s : stopped) seen = seen || s == entry.second;
        if (!seen) {
          next = entry.second;
          break;
        }
      }
    }
    if (!next) break;
    stopped.push_back(next);
    StopOne(next);
  }
  if (join == Join::Yes) JoinWorkers();
}

void TaskRunner::JoinWorkers() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(workersLock_);
      threads.swap(workers_);
    }
    if (threads.empty()) return;

    // Wait for every worker to leave its loop. A worker may be blocked in a Send to this very
    // thread, so keep serving through the pump instead of blocking in join().
    {
      std::unique_lock lock(counters_.mutex);
      while (counters_.alive.load() > 0) {
        if (joinPump_) {
          lock.unlock();
          joinPump_();
          lock.lock();
          if (counters_.alive.load() == 0) break;
          counters_.changed.wait_for(lock, kPumpInterval);
        } else {
          counters_.changed.wait(lock, [this] { return counters_.alive.load() == 0; });
        }
      }
    }

    for (auto& thread : threads) {
      qCDebug(lcWatermark).noquote() << QStringLiteral("线程取消： id ") + ThreadIdText(thread.get_id()) + QLatin1Char('\n');
      if (thread.joinable()) thread.join();
    }
    // A handler run by the pump may have queued tasks and started workers: loop to join those.
  }
}

std::vector<QString> TaskRunner::TaskNames() const {
  std::lock_guard lock(tasksLock_);
  std::vector<QString> names;
  names.reserve(tasks_.size());
  for (const auto& entry : tasks_) names.push_back(entry.first);
  return names;
}

bool TaskRunner::HasTask(const QString& name) const {
  std::lock_guard lock(tasksLock_);
  for (const auto& entry : tasks_)
    if (entry.first == name) return true;
  return false;
}

}  // namespace watermark
