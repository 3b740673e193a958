#include "base/message_loop/message_pump_ios_for_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_loop.h"
#include "base/run_loop.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Counts readiness; an optional action runs inside each callout.
class TestWatcher : public MessagePumpIOSForIO::Watcher {
 public:
  void OnFileCanReadWithoutBlocking(int fd) override {
    ++reads;
    char buf[64];
    if (drain) (void)!read(fd, buf, sizeof(buf));
    if (on_read) on_read();
  }
  void OnFileCanWriteWithoutBlocking(int) override {
    ++writes;
    if (on_write) on_write();
  }
  int reads = 0;
  int writes = 0;
  bool drain = true;
  std::function<void()> on_read;
  std::function<void()> on_write;
};

// Quits a run once a condition holds, looking after every descriptor
// callout.
class QuitWhen : public MessagePumpIOSForIO::IOObserver {
 public:
  QuitWhen(std::function<bool()> done, RunLoop* run) : done_(std::move(done)), run_(run) {}
  void WillProcessIOEvent() override {}
  void DidProcessIOEvent() override {
    if (done_()) run_->Quit();
  }

 private:
  std::function<bool()> done_;
  RunLoop* run_;
};

class IOPumpTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds_));
  }
  void TearDown() override {
    // One more pass lets the run loop forget the stopped watches before the
    // descriptors close (their numbers are reused by the next test).
    Spin();
    close(fds_[0]);
    close(fds_[1]);
  }
  void Send() { ASSERT_EQ(1, write(fds_[1], "x", 1)); }
  // Runs until nothing is left to do. A run that is about to go idle looks
  // at the descriptors once more, so readiness present now is delivered;
  // it is the tool for checking that something does not happen.
  void Spin() { RunLoop().RunUntilIdle(); }
  // Runs until `done` holds, checked after every descriptor callout; false
  // when 10 s pass first.
  bool RunUntil(const std::function<bool()>& done) {
    if (done()) return true;
    RunLoop run;
    QuitWhen quit(done, &run);
    loop_.AddIOObserver(&quit);
    bool timed_out = false;
    loop_.PostDelayedTask(FROM_HERE, Bind([](bool* t, RunLoop* r) { *t = true; r->Quit(); }, &timed_out, &run),
                          TimeDelta::FromSeconds(10));
    run.Run();
    loop_.RemoveIOObserver(&quit);
    return !timed_out && done();
  }

  MessageLoopForIO loop_;
  int fds_[2];
  TestWatcher watcher_;
};

TEST_F(IOPumpTest, PersistentReadWatchFiresOnEveryReadiness) {
  MessageLoopForIO::FileDescriptorWatcher controller;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ, &controller, &watcher_));
  for (int i = 1; i <= 3; ++i) {
    Send();
    EXPECT_TRUE(RunUntil([&] { return watcher_.reads == i; }));
  }
  Spin();
  EXPECT_EQ(3, watcher_.reads);
}

TEST_F(IOPumpTest, OneShotReadWatchFiresOnceAndStaysDisarmed) {
  MessageLoopForIO::FileDescriptorWatcher controller;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], false, MessageLoopForIO::WATCH_READ, &controller, &watcher_));
  Send();
  Spin();
  Send();
  Spin();
  EXPECT_EQ(1, watcher_.reads);
  // Re-arming the same controller works.
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], false, MessageLoopForIO::WATCH_READ, &controller, &watcher_));
  Spin();
  EXPECT_EQ(2, watcher_.reads);
}

TEST_F(IOPumpTest, StoppingInTheWriteCalloutDropsTheReadOfTheSameReadiness) {
  auto controller = std::make_unique<MessageLoopForIO::FileDescriptorWatcher>();
  Send();  // readable and writable at once
  watcher_.on_write = [&] { controller->StopWatchingFileDescriptor(); };
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ_WRITE, controller.get(), &watcher_));
  Spin();
  EXPECT_EQ(1, watcher_.writes);
  EXPECT_EQ(0, watcher_.reads);
}

TEST_F(IOPumpTest, ControllerDestroyedInsideItsOwnCallout) {
  auto controller = std::make_unique<MessageLoopForIO::FileDescriptorWatcher>();
  watcher_.on_read = [&] { controller.reset(); };
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ, controller.get(), &watcher_));
  Send();
  Spin();
  Send();
  Spin();
  EXPECT_EQ(1, watcher_.reads);
  EXPECT_EQ(nullptr, controller);
}

TEST_F(IOPumpTest, StoppedBeforeReadinessNeverFires) {
  MessageLoopForIO::FileDescriptorWatcher controller;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ, &controller, &watcher_));
  EXPECT_TRUE(controller.StopWatchingFileDescriptor());
  EXPECT_TRUE(controller.StopWatchingFileDescriptor());
  Send();
  Spin();
  EXPECT_EQ(0, watcher_.reads);
}

TEST_F(IOPumpTest, ReusedControllerMustKeepDescriptorAndPersistence) {
  MessageLoopForIO::FileDescriptorWatcher controller;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ, &controller, &watcher_));
  struct Case {
    const char* name;
    int fd;
    bool persistent;
    bool ok;
  } cases[] = {{"other descriptor", fds_[1], true, false},
               {"other persistence", fds_[0], false, false},
               {"adds write", fds_[0], true, true},
               {"bad descriptor", -1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ok, loop_.WatchFileDescriptor(c.fd, c.persistent, MessageLoopForIO::WATCH_WRITE, &controller, &watcher_));
  }
  Spin();
  EXPECT_GE(watcher_.writes, 1);
}

TEST_F(IOPumpTest, ReadAndWriteControllersOnOneSocketEachGetTheirKind) {
  // The UDP socket's shape: a persistent read watch and a one-shot write
  // watch on one descriptor, each with its own controller and watcher.
  TestWatcher writer;
  MessageLoopForIO::FileDescriptorWatcher read_controller;
  MessageLoopForIO::FileDescriptorWatcher write_controller;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ, &read_controller, &watcher_));
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], false, MessageLoopForIO::WATCH_WRITE, &write_controller, &writer));
  Send();
  ASSERT_TRUE(RunUntil([&] { return watcher_.reads == 1 && writer.writes == 1; }));
  EXPECT_EQ(0, watcher_.writes);
  EXPECT_EQ(0, writer.reads);

  // The write watch was one-shot: more bytes reach only the reader.
  Send();
  ASSERT_TRUE(RunUntil([&] { return watcher_.reads == 2; }));
  EXPECT_EQ(1, writer.writes);

  // Stopping the reader leaves the writer armed, and a byte waiting while
  // the writer fires is not read.
  read_controller.StopWatchingFileDescriptor();
  Send();
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], false, MessageLoopForIO::WATCH_WRITE, &write_controller, &writer));
  ASSERT_TRUE(RunUntil([&] { return writer.writes == 2; }));
  EXPECT_EQ(2, watcher_.reads);
}

TEST_F(IOPumpTest, StoppingAndWatchingAgainInsideTheCalloutKeepsTheWatch) {
  // A watcher that re-arms from inside its own callout, both ways a socket
  // does it: stop and watch again with a new controller state, or re-arm a
  // one-shot watch on the same controller. Every later readiness still
  // arrives.
  struct Case {
    const char* name;
    bool persistent;
    bool stop_first;
  } cases[] = {{"stop, then watch again (persistent)", true, true},
               {"stop, then watch again (one-shot)", false, true},
               {"re-arm the one-shot watch", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestWatcher watcher;
    MessageLoopForIO::FileDescriptorWatcher controller;
    watcher.on_read = [&] {
      if (c.stop_first) controller.StopWatchingFileDescriptor();
      EXPECT_TRUE(loop_.WatchFileDescriptor(fds_[0], c.persistent, MessageLoopForIO::WATCH_READ, &controller, &watcher));
    };
    ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], c.persistent, MessageLoopForIO::WATCH_READ, &controller, &watcher));
    for (int i = 1; i <= 5; ++i) {
      Send();
      ASSERT_TRUE(RunUntil([&] { return watcher.reads == i; })) << "readiness " << i << " was not delivered";
    }
    controller.StopWatchingFileDescriptor();
    Spin();
  }
}

TEST_F(IOPumpTest, EveryReadinessArrivesWhileTasksKeepTheLoopBusy) {
  // A chain of tasks that never lets the loop go idle; every 100th task
  // makes the socket readable. Each readiness is served between tasks,
  // before the next byte comes.
  MessageLoopForIO::FileDescriptorWatcher controller;
  std::vector<int> reads_at_send;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ, &controller, &watcher_));
  struct Chain {
    const int* reads;
    int fd;
    std::vector<int>* reads_at_send;
    int left = 1000;
    static void Step(Chain* chain) {
      if (chain->left % 100 == 0) {
        chain->reads_at_send->push_back(*chain->reads);
        EXPECT_EQ(1, write(chain->fd, "x", 1));
      }
      if (--chain->left > 0) MessageLoop::current()->PostTask(FROM_HERE, Bind(&Chain::Step, chain));
    }
  } chain{&watcher_.reads, fds_[1], &reads_at_send};
  loop_.PostTask(FROM_HERE, Bind(&Chain::Step, &chain));
  ASSERT_TRUE(RunUntil([&] { return watcher_.reads == 10; }));
  Spin();
  EXPECT_EQ(0, chain.left);
  EXPECT_EQ(10, watcher_.reads);
  // Each byte was read before the next was sent.
  for (size_t i = 0; i < reads_at_send.size(); ++i) EXPECT_EQ(static_cast<int>(i), reads_at_send[i]);
}

TEST_F(IOPumpTest, AWatcherThatThrowsStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  watcher_.on_write = [] { throw std::runtime_error("boom"); };
  MessageLoopForIO::FileDescriptorWatcher controller;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_WRITE, &controller, &watcher_));
  EXPECT_DEATH(Spin(), "an exception escaped a run-loop callout: boom");
}

class CountingIOObserver : public MessagePumpIOSForIO::IOObserver {
 public:
  void WillProcessIOEvent() override { ++will; }
  void DidProcessIOEvent() override { ++did; }
  int will = 0;
  int did = 0;
};

TEST_F(IOPumpTest, IOObserversSurroundEachCallout) {
  CountingIOObserver observer;
  loop_.AddIOObserver(&observer);
  MessageLoopForIO::FileDescriptorWatcher controller;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], false, MessageLoopForIO::WATCH_READ, &controller, &watcher_));
  Send();
  Spin();
  loop_.RemoveIOObserver(&observer);
  EXPECT_EQ(1, observer.will);
  EXPECT_EQ(1, observer.did);
}

TEST(IOPumpLifetimeTest, WatchOutlivingTheLoopStopsSafely) {
  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  TestWatcher watcher;
  auto controller = std::make_unique<MessageLoopForIO::FileDescriptorWatcher>();
  {
    MessageLoopForIO loop;
    ASSERT_TRUE(loop.WatchFileDescriptor(fds[0], true, MessageLoopForIO::WATCH_READ, controller.get(), &watcher));
  }
  controller.reset();  // the pump is gone: nothing to remove from
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(0, watcher.reads);
}

}  // namespace
}  // namespace base
