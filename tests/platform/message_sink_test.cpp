/*
 * Exercises the two message sinks: QtMessageSink, which carries a worker's Send to the UI thread
 * and blocks until the reply is there, and RecordingSink, which keeps what it was given. The UI
 * thread serves waiting sends through the event loop or through ServePending, and Shutdown ends
 * the wait without serving.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/messages.h"
#include "platform/qt_message_sink.h"

using namespace platform;

namespace {

// QCoreApplication keeps references to argc and argv, so they are declared before app and
// destroyed after it.
struct App {
  int argc = 1;
  char arg0[5] = "test";
  char* argv[1] = {arg0};
  QCoreApplication app{argc, argv};
};

}  // namespace

TEST(QtMessageSink, WorkerSendRunsOnTheUiThreadAndReturnsTheReply) {
  App app;
  const auto uiThread = QThread::currentThread();
  std::atomic<bool> handledOnUi{false};
  QtMessageSink sink([&](unsigned msg, WParam w, LParam l) -> LResult {
    handledOnUi = QThread::currentThread() == uiThread;
    return msg == kMsgQueryRemove ? static_cast<LResult>(w) + l : 0;
  });
  // -1 stands for no reply yet and keeps the loop below turning; the expected reply is 40 + 2 =
  // 42.
  std::atomic<LResult> reply{-1};
  std::thread worker([&] { reply = sink.Send(kMsgQueryRemove, 40, 2); });
  while (reply == -1) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_EQ(reply, 42);
  EXPECT_TRUE(handledOnUi);
}

TEST(QtMessageSink, UiThreadWaitingForAWorkerServesItsSends) {
  App app;
  int handled = 0;
  QtMessageSink sink([&](unsigned, WParam, LParam) -> LResult { return ++handled; });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) sink.Send(kMsgTaskProgress, 0, i);
    done = true;
  });
  // A join loop that never returns to the event loop, as a runner's shutdown does.
  while (!done) {
    // Each Send blocks until it is served, so the worker gets through its five sends only because
    // this loop serves them.
    sink.ServePending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_EQ(handled, 5);
}

TEST(QtMessageSink, ShutdownReleasesABlockedSenderAndRefusesLaterOnes) {
  App app;
  QtMessageSink sink([](unsigned, WParam, LParam) -> LResult { return 7; });
  std::atomic<bool> returned{false};
  std::atomic<LResult> reply{-1};
  std::thread worker([&] {
    reply = sink.Send(kMsgTaskFinished, 0, 1);  // nobody serves: blocks
    returned = true;
  });
  // Gives the worker time to reach Send and block there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  sink.Shutdown();
  worker.join();
  // 0 and not the handler's 7: the send was released, not handled.
  EXPECT_EQ(reply, 0);
  EXPECT_EQ(sink.Send(kMsgTaskFinished, 0, 1), 0);
}

TEST(RecordingSink, KeepsOrderAndKind) {
  RecordingSink sink;
  sink.SetHandler([](const RecordingSink::Record& r) -> LResult { return r.lParam * 2; });
  EXPECT_EQ(sink.Send(kMsgTaskProgress, 100, 100), 200);
  sink.Post(kMsgStripRefresh, 0, 0);
  const auto all = sink.Records();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].msg, static_cast<unsigned>(kMsgTaskProgress));
  EXPECT_TRUE(all[0].sent);
  EXPECT_FALSE(all[1].sent);
  EXPECT_EQ(sink.Records(kMsgStripRefresh).size(), 1u);
}
