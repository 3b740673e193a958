// The streaming stack's runtime shape end to end: an IO thread
// "lyra.cast.io" with an IO loop watching a descriptor and an audio thread
// "lyra.cast.audio" with a default loop, passing bound callbacks back and
// forth as immediate and delayed tasks, with the memory-pressure and power
// monitors reaching observers on both threads, then everything torn down on
// the threads that own it and the threads stopped.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/mac/memory_pressure_monitor.h"
#include "base/memory/memory_pressure_listener.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/message_loop/message_loop.h"
#include "base/power_monitor/power_monitor.h"
#include "base/power_monitor/power_monitor_device_source.h"
#include "base/synchronization/waitable_event.h"
#include "base/test/run_on_thread.h"
#include "base/thread_task_runner_handle.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "platform/dispatch/app_notifications.h"
#include "platform/dispatch/memory_pressure_source.h"

namespace base {
namespace {

// What happened, in order, with a way to wait for a count of entries.
class Journal : public RefCountedThreadSafe<Journal> {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    changed_.notify_all();
  }
  // Blocks until an entry equal to `entry` has been added; false when 30 s
  // pass first (a thread that stopped answering fails the test instead of
  // hanging it).
  [[nodiscard]] bool WaitFor(const std::string& entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const std::string& e : entries_) {
        if (e == entry) return true;
      }
      return false;
    });
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  friend class RefCountedThreadSafe<Journal>;
  ~Journal() = default;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// What each streaming thread holds: a power observer and a memory-pressure
// listener, both registered on (and destroyed on) that thread. Every entry
// it writes carries the name the runtime has for the thread it runs on.
class ThreadSide : public PowerObserver {
 public:
  explicit ThreadSide(scoped_refptr<Journal> journal)
      : journal_(std::move(journal)),
        listener_(Bind(&ThreadSide::OnMemoryPressure, Unretained(this))) {
    PowerMonitor::Get()->AddObserver(this);
  }
  ~ThreadSide() override { PowerMonitor::Get()->RemoveObserver(this); }

  void Note(const std::string& what) { journal_->Add(std::string(PlatformThread::GetName()) + ": " + what); }

  void OnSuspend() override { Note("suspend"); }
  void OnResume() override { Note("resume"); }

 private:
  void OnMemoryPressure(MemoryPressureListener::MemoryPressureLevel level) {
    Note("memory pressure " + std::to_string(level));
  }

  scoped_refptr<Journal> journal_;
  MemoryPressureListener listener_;
};

// The IO thread's side: watches the read end of a socket pair, hands each
// byte to the audio thread, and writes the answer back on the other socket.
class IoSide : public ThreadSide, public MessageLoopForIO::Watcher {
 public:
  IoSide(scoped_refptr<Journal> journal, int fd, scoped_refptr<SingleThreadTaskRunner> audio)
      : ThreadSide(std::move(journal)), fd_(fd), audio_(std::move(audio)), weak_factory_(this) {
    EXPECT_TRUE(MessageLoopForIO::current()->WatchFileDescriptor(fd_, true, MessageLoopForIO::WATCH_READ,
                                                                 &controller_, this));
  }
  ~IoSide() override { controller_.StopWatchingFileDescriptor(); }

  void OnFileCanReadWithoutBlocking(int fd) override {
    char byte;
    if (read(fd, &byte, 1) != 1) return;
    Note(std::string("read ") + byte);
    // The answer comes back through a weak pointer: it is dropped if this
    // side is gone by then.
    audio_->PostTask(FROM_HERE, Bind(&Encode, ThreadTaskRunnerHandle::Get(), weak_factory_.GetWeakPtr(), byte));
  }
  void OnFileCanWriteWithoutBlocking(int) override {}

 private:
  // On the audio thread: "encodes" the byte and answers on IO after a delay.
  static void Encode(scoped_refptr<SingleThreadTaskRunner> io, WeakPtr<IoSide> side, char byte) {
    char encoded = static_cast<char>(byte - 'a' + 'A');
    std::string me = PlatformThread::GetName();
    io->PostDelayedTask(FROM_HERE, Bind(&IoSide::OnEncoded, side, me, encoded), TimeDelta::FromMilliseconds(2));
  }
  void OnEncoded(const std::string& encoder, char encoded) {
    Note("delayed answer " + std::string(1, encoded) + " from " + encoder);
  }

  int fd_;
  scoped_refptr<SingleThreadTaskRunner> audio_;
  MessageLoopForIO::FileDescriptorWatcher controller_;
  WeakPtrFactory<IoSide> weak_factory_;
};

std::string KernelThreadName(PlatformThreadId id) {
  std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(StreamingThreadsTest, IoAndAudioThreadsRunTheStreamingShapeAndHearTheMonitors) {
  platform::dispatch::ScopedMemoryPressureForTesting kernel;
  PowerMonitor power_monitor(scoped_ptr<PowerMonitorSource>(new PowerMonitorDeviceSource()));
  mac::MemoryPressureMonitor memory_pressure_monitor;
  ASSERT_TRUE(memory_pressure_monitor.has_source());

  int fds[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
  auto journal = make_scoped_refptr(new Journal);

  Thread io("lyra.cast.io");
  Thread audio("lyra.cast.audio");
  ASSERT_TRUE(io.StartWithOptions(Thread::Options(MessageLoop::TYPE_IO, 0)));
  ASSERT_TRUE(audio.Start());

  std::unique_ptr<IoSide> io_side;
  std::unique_ptr<ThreadSide> audio_side;
  RunOnThreadAndWait(io, [&] {
    EXPECT_TRUE(MessageLoop::current()->IsType(MessageLoop::TYPE_IO));
    io_side = std::make_unique<IoSide>(journal, fds[0], audio.task_runner());
  });
  RunOnThreadAndWait(audio, [&] {
    EXPECT_TRUE(MessageLoop::current()->IsType(MessageLoop::TYPE_DEFAULT));
    audio_side = std::make_unique<ThreadSide>(journal);
  });
  EXPECT_EQ("lyra.cast.io", KernelThreadName(io.GetThreadId()));
  EXPECT_EQ("lyra.cast.audio", KernelThreadName(audio.GetThreadId()));

  // A byte on the descriptor: IO reads it, audio encodes it, IO gets the
  // answer as a delayed task.
  ASSERT_EQ(1, write(fds[1], "x", 1));
  EXPECT_TRUE(journal->WaitFor("lyra.cast.io: delayed answer X from lyra.cast.audio"));

  // The system's memory pressure and the application's life cycle reach
  // both threads' observers, each on its own thread.
  ASSERT_EQ(1, platform::dispatch::ScopedMemoryPressureForTesting::inject(platform::dispatch::kMemoryPressureCritical));
  EXPECT_TRUE(journal->WaitFor("lyra.cast.io: memory pressure 2"));
  EXPECT_TRUE(journal->WaitFor("lyra.cast.audio: memory pressure 2"));
  platform::dispatch::AppNotifications::post(platform::dispatch::AppNotification::kDidEnterBackground);
  platform::dispatch::AppNotifications::post(platform::dispatch::AppNotification::kWillEnterForeground);
  for (const char* thread : {"lyra.cast.io", "lyra.cast.audio"}) {
    EXPECT_TRUE(journal->WaitFor(std::string(thread) + ": suspend"));
    EXPECT_TRUE(journal->WaitFor(std::string(thread) + ": resume"));
  }

  // A delayed task still pending at stop dies with its loop, on its thread.
  auto pending = make_scoped_refptr(new Journal);
  audio.task_runner()->PostDelayedTask(FROM_HERE, Bind([](scoped_refptr<Journal> j) { j->Add("ran"); }, pending),
                                       TimeDelta::FromSeconds(60));

  RunOnThreadAndWait(io, [&] { io_side.reset(); });
  RunOnThreadAndWait(audio, [&] { audio_side.reset(); });
  io.Stop();
  audio.Stop();
  EXPECT_FALSE(io.IsRunning());
  EXPECT_FALSE(audio.IsRunning());
  EXPECT_TRUE(pending->HasOneRef());
  EXPECT_TRUE(pending->entries().empty());
  close(fds[0]);
  close(fds[1]);

  const std::vector<std::string> entries = journal->entries();
  EXPECT_EQ("lyra.cast.io: read x", entries.at(0));
  EXPECT_EQ("lyra.cast.io: delayed answer X from lyra.cast.audio", entries.at(1));
  EXPECT_EQ(8u, entries.size());
}

}  // namespace
}  // namespace base
