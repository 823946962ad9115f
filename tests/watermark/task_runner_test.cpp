#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/qt_message_sink.h"
#include "watermark/task_runner.h"
#include "wm_test_support.h"

using watermark::ITask;
using watermark::TaskRunner;

namespace {

// A door a task waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Journal {
  std::mutex mutex;
  std::vector<int> runOrder;
  std::vector<std::thread::id> runThreads;
};

class ProbeTask : public ITask {
 public:
  ProbeTask(int id, Journal* journal, Gate* gate = nullptr) : id_(id), journal_(journal), gate_(gate) {}
  bool Run() override {
    {
      std::lock_guard lock(journal_->mutex);
      journal_->runOrder.push_back(id_);
      journal_->runThreads.push_back(std::this_thread::get_id());
    }
    entered = true;
    if (gate_) gate_->Wait();
    finished = true;
    return true;
  }
  void Stop() override { ++stops; }

  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<int> stops{0};

 private:
  int id_;
  Journal* journal_;
  Gate* gate_;
};

std::vector<int> Order(Journal& j) {
  std::lock_guard lock(j.mutex);
  return j.runOrder;
}

// Aborts the whole program when a scope is not left in time: a deadlock becomes a failure with a
// message instead of a test run that never ends.
class HangGuard {
 public:
  explicit HangGuard(const char* what) : what_(what), thread_([this] {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
      std::fprintf(stderr, "hang: %s\n", what_);
      std::abort();
    }
  }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  const char* what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

TEST(TaskRunner, SameNameTwiceKeepsTheFirstTask) {
  Journal journal;
  Gate gate;
  TaskRunner runner;
  runner.SetMaxWorkers(1);
  auto first = std::make_shared<ProbeTask>(1, &journal, &gate);
  auto second = std::make_shared<ProbeTask>(2, &journal);
  EXPECT_TRUE(runner.AddTask("/photos/a.jpg", first));
  EXPECT_FALSE(runner.AddTask("/photos/a.jpg", second));
  EXPECT_EQ(runner.TaskNames(), std::vector<QString>{"/photos/a.jpg"});
  gate.Open();
  ASSERT_TRUE(wmtest::WaitUntil([&] { return !runner.IsBusy(); }));
  EXPECT_EQ(Order(journal), std::vector<int>{1});
  EXPECT_FALSE(second->entered);
}

TEST(TaskRunner, FiveTasksRunInListOrderOnOneWorkerThatEndsWhenNothingWaits) {
  Journal journal;
  Gate gate;  // holds the first task so that all five are queued before anything finishes
  TaskRunner runner;
  runner.SetMaxWorkers(1);
  std::vector<std::shared_ptr<ProbeTask>> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(std::make_shared<ProbeTask>(i, &journal, i == 0 ? &gate : nullptr));
    runner.AddTask(QString("file%1").arg(i), tasks.back());
  }
  runner.StartWaiting();  // full: starts nothing more
  EXPECT_TRUE(runner.IsBusy());
  gate.Open();

  // IsBusy turns false when the worker ended, although its thread object is joined only later.
  ASSERT_TRUE(wmtest::WaitUntil([&] { return !runner.IsBusy(); }));
  EXPECT_EQ(Order(journal), (std::vector<int>{0, 1, 2, 3, 4}));
  for (const auto& id : journal.runThreads) EXPECT_EQ(id, journal.runThreads.front());
  EXPECT_NE(journal.runThreads.front(), std::this_thread::get_id());
  EXPECT_TRUE(runner.TaskNames().empty());
  for (const auto& t : tasks) {
    EXPECT_EQ(t->State(), watermark::kTaskRunning);
    EXPECT_EQ(t->WorkerThread(), journal.runThreads.front());
  }

  // A later export starts a fresh worker.
  auto later = std::make_shared<ProbeTask>(9, &journal);
  runner.AddTask("file9", later);
  ASSERT_TRUE(wmtest::WaitUntil([&] { return later->finished && !runner.IsBusy(); }));
}

TEST(TaskRunner, StoppingWaitingTaskRemovesItAndStoppingRunningTaskKeepsItUntilRunReturns) {
  Journal journal;
  Gate gate;
  TaskRunner runner;
  runner.SetMaxWorkers(1);
  auto running = std::make_shared<ProbeTask>(1, &journal, &gate);
  auto waiting = std::make_shared<ProbeTask>(2, &journal);
  auto alsoWaiting = std::make_shared<ProbeTask>(3, &journal);
  runner.AddTask("run", running);
  runner.AddTask("wait", waiting);
  runner.AddTask("wait2", alsoWaiting);
  ASSERT_TRUE(wmtest::WaitUntil([&] { return running->entered.load(); }));

  EXPECT_FALSE(runner.StopTask("nobody"));

  EXPECT_TRUE(runner.StopTask("wait"));
  EXPECT_EQ(waiting->stops, 1);
  EXPECT_EQ(waiting->State(), watermark::kTaskStopped);
  EXPECT_EQ(runner.TaskNames(), (std::vector<QString>{"run", "wait2"}));

  EXPECT_TRUE(runner.StopTask("run"));
  EXPECT_EQ(running->stops, 1);
  EXPECT_EQ(running->State(), watermark::kTaskRunning | watermark::kTaskStopped);
  EXPECT_TRUE(runner.HasTask("run"));  // still running

  gate.Open();
  ASSERT_TRUE(wmtest::WaitUntil([&] { return !runner.IsBusy(); }));
  EXPECT_FALSE(runner.HasTask("run"));
  EXPECT_EQ(Order(journal), (std::vector<int>{1, 3}));  // the stopped waiting task never ran
  EXPECT_FALSE(waiting->entered);
}

TEST(TaskRunner, StopAllWithoutJoinStopsEveryTaskOnceAndReturnsAtOnce) {
  Journal journal;
  Gate gate;
  auto running = std::make_shared<ProbeTask>(1, &journal, &gate);
  std::vector<std::shared_ptr<ProbeTask>> waiting;
  {
    TaskRunner runner;
    runner.SetMaxWorkers(1);
    runner.AddTask("run", running);
    for (int i = 0; i < 4; ++i) {
      waiting.push_back(std::make_shared<ProbeTask>(10 + i, &journal));
      runner.AddTask(QString("w%1").arg(i), waiting.back());
    }
    ASSERT_TRUE(wmtest::WaitUntil([&] { return running->entered.load(); }));
    runner.StopAll(false);  // the running task is still blocked: this must not wait for it
    EXPECT_EQ(runner.TaskNames(), std::vector<QString>{"run"});
    EXPECT_EQ(running->stops, 1);
    for (const auto& t : waiting) EXPECT_EQ(t->stops, 1);
    gate.Open();
  }  // the destructor joins
  EXPECT_TRUE(running->finished);
  EXPECT_EQ(Order(journal), std::vector<int>{1});
}

// A task that reports through the UI sink like the photo tasks do.
class SendingTask : public ITask {
 public:
  SendingTask(platform::IMessageSink* sink, int sends) : sink_(sink), sends_(sends) {}
  bool Run() override {
    inSend = true;
    for (int i = 0; i < sends_; ++i) sink_->Send(platform::kMsgTaskProgress, 0, i);
    sink_->Send(platform::kMsgTaskFinished, 0, 1);
    return true;
  }
  void Stop() override {}
  std::atomic<bool> inSend{false};

 private:
  platform::IMessageSink* sink_;
  int sends_;
};

TEST(TaskRunnerStress, DestroyWhileWorkerBlockedInSendReturns) {
  wmtest::ScopedApp app;
  HangGuard guard("TaskRunner destroyed while its worker waits in Send");
  for (int round = 0; round < 40; ++round) {
    int finished = 0;
    platform::QtMessageSink sink([&](unsigned msg, platform::WParam, platform::LParam) -> platform::LResult {
      if (msg == platform::kMsgTaskFinished) ++finished;
      return 0;
    });
    auto task = std::make_shared<SendingTask>(&sink, 1 + round % 4);
    auto second = std::make_shared<SendingTask>(&sink, 2);
    {
      TaskRunner runner;
      runner.SetJoinPump([&sink] { sink.ServePending(); });
      runner.SetMaxWorkers(1);
      runner.AddTask("a", task);
      runner.AddTask("b", second);
      // No event loop runs here, so the worker's first Send cannot be answered until the
      // destructor serves it.
      ASSERT_TRUE(wmtest::WaitUntil([&] { return task->inSend.load(); }));
    }
    // The running task completed its sends; the waiting one was stopped and never ran.
    EXPECT_EQ(finished, 1) << "round " << round;
    EXPECT_FALSE(second->inSend);
  }
}

TEST(TaskRunnerStress, DestroyAfterSinkShutdownReleasesTheBlockedWorker) {
  wmtest::ScopedApp app;
  HangGuard guard("TaskRunner destroyed after the sink shut down");
  for (int round = 0; round < 20; ++round) {
    platform::QtMessageSink sink([](unsigned, platform::WParam, platform::LParam) -> platform::LResult { return 0; });
    auto task = std::make_shared<SendingTask>(&sink, 3);
    TaskRunner runner;  // no pump: only the shutdown can release the worker
    runner.AddTask("a", task);
    ASSERT_TRUE(wmtest::WaitUntil([&] { return task->inSend.load(); }));
    sink.Shutdown();
  }
}

TEST(TaskRunnerStress, ManyShortTasksWithStopsFromTheOwnerThread) {
  // Stops race with the worker taking tasks; every task ends either run or stopped, never both
  // missing, and never listed afterwards.
  HangGuard guard("many short tasks");
  Journal journal;
  std::vector<std::shared_ptr<ProbeTask>> tasks;
  {
    TaskRunner runner;
    runner.SetMaxWorkers(1);
    for (int i = 0; i < 300; ++i) {
      tasks.push_back(std::make_shared<ProbeTask>(i, &journal));
      runner.AddTask(QString::number(i), tasks.back());
      if (i % 7 == 3) runner.StopTask(QString::number(i - 1));
    }
    runner.StartWaiting();
    ASSERT_TRUE(wmtest::WaitUntil([&] { return !runner.IsBusy() || runner.TaskNames().empty(); }));
  }
  for (const auto& t : tasks) {
    const bool ran = t->finished.load();
    const bool stoppedBeforeRun = t->stops.load() == 1 && !t->entered.load();
    EXPECT_TRUE(ran || stoppedBeforeRun);
  }
  const auto order = Order(journal);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}
