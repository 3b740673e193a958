#include "base/message_loop/message_pump_ios_for_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>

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
  void Spin() { RunLoop().RunUntilIdle(); }

  MessageLoopForIO loop_;
  int fds_[2];
  TestWatcher watcher_;
};

TEST_F(IOPumpTest, PersistentReadWatchFiresOnEveryReadiness) {
  MessageLoopForIO::FileDescriptorWatcher controller;
  ASSERT_TRUE(loop_.WatchFileDescriptor(fds_[0], true, MessageLoopForIO::WATCH_READ, &controller, &watcher_));
  for (int i = 1; i <= 3; ++i) {
    Send();
    Spin();
    EXPECT_EQ(i, watcher_.reads);
  }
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
