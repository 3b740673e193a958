/*
 * Drives the memory-pressure path with a simulated kernel, from an injected event to a listener's
 * callback. The monitor's source turns the event into a level and broadcasts it; the callback runs
 * as a task on the thread that made the listener, records the level and thread, and signals the
 * waiting test. Other cases cover the event mapping, a kernel without triggers, and a listener
 * destroyed while a broadcast is pending.
 */
#include "base/mac/memory_pressure_monitor.h"

#include <functional>
#include <memory>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/memory/memory_pressure_listener.h"
#include "base/message_loop/message_loop.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/test/run_on_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "platform/dispatch/memory_pressure_source.h"

namespace base {
namespace {

using Level = MemoryPressureListener::MemoryPressureLevel;
using platform::dispatch::ScopedMemoryPressureForTesting;

// A listener living on one thread, recording the levels and threads of its
// calls; `arrived` is signalled after each.
class RecordingListener {
 public:
  // Unretained keeps a bare pointer to this object, so the object must outlive the registration
  // held by listener_.
  explicit RecordingListener(WaitableEvent* arrived)
      : arrived_(arrived),
        listener_(Bind(&RecordingListener::OnPressure, Unretained(this))) {}

  // Returns a copy made under the lock, since the test thread reads while the listener's thread
  // may be appending.
  std::vector<Level> levels() {
    AutoLock lock(lock_);
    return levels_;
  }
  std::vector<PlatformThreadId> threads() {
    AutoLock lock(lock_);
    return threads_;
  }

 private:
  void OnPressure(Level level) {
    {
      AutoLock lock(lock_);
      levels_.push_back(level);
      threads_.push_back(PlatformThread::CurrentId());
    }
    // Signalled only after the level is stored, so a test that wakes from Wait finds it in
    // levels().
    arrived_->Signal();
  }

  WaitableEvent* arrived_;
  Lock lock_;
  std::vector<Level> levels_;
  std::vector<PlatformThreadId> threads_;
  // Declared last, so it registers once the lock and vectors exist and unregisters before they are
  // destroyed.
  MemoryPressureListener listener_;
};

TEST(MemoryPressureMonitorTest, SourceEventsMapToLevels) {
  struct Case {
    uint32_t event;
    Level level;
  };
  // The mapping compares whole values, not bits: 6 contains both the warning and critical bits yet
  // gives none, as do 3 and 8.
  const Case kCases[] = {
      {0, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE},
      {1, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE},
      {2, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_MODERATE},
      {3, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE},
      {4, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_CRITICAL},
      {6, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE},
      {8, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(c.level, mac::MemoryPressureMonitor::MemoryPressureLevelForEvent(c.event));
  }
}

TEST(MemoryPressureMonitorTest, SystemEventsReachListenersOnTheirOwnThreads) {
  // Set up before the monitor, whose constructor creates the source.
  ScopedMemoryPressureForTesting kernel;
  Thread io("test.pressure.io");
  ASSERT_TRUE(io.StartWithOptions(Thread::Options(MessageLoop::TYPE_IO, 0)));
  // Resets itself after each Wait, so one event serves every step in turn.
  WaitableEvent arrived(false, false);
  std::unique_ptr<RecordingListener> listener;
  // Made on the io thread because callbacks run on the thread that registered the listener.
  RunOnThreadAndWait(io, [&] { listener = std::make_unique<RecordingListener>(&arrived); });

  {
    mac::MemoryPressureMonitor monitor;
    ASSERT_TRUE(monitor.has_source());
    EXPECT_EQ(&monitor, MemoryPressureMonitor::Get());
    struct Step {
      uint32_t event;
      Level level;
    };
    const Step kSteps[] = {
        {platform::dispatch::kMemoryPressureWarn, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_MODERATE},
        {platform::dispatch::kMemoryPressureCritical, MemoryPressureListener::MEMORY_PRESSURE_LEVEL_CRITICAL},
    };
    for (const Step& step : kSteps) {
      SCOPED_TRACE(step.event);
      // The result is 1 with this one monitor alive and 0 once it is gone, as checked after the
      // block.
      EXPECT_EQ(1, ScopedMemoryPressureForTesting::inject(step.event));
      arrived.Wait();
      EXPECT_EQ(step.level, listener->levels().back());
    }
    // A "no pressure" event is broadcast too (listeners ignore it).
    mac::MemoryPressureMonitor::NotifyMemoryPressureChanged(1);
    arrived.Wait();
    EXPECT_EQ(MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE, listener->levels().back());
  }
  EXPECT_EQ(nullptr, MemoryPressureMonitor::Get());
  EXPECT_EQ(0, ScopedMemoryPressureForTesting::inject(platform::dispatch::kMemoryPressureWarn));

  for (PlatformThreadId id : listener->threads()) EXPECT_EQ(io.GetThreadId(), id);
  // The listener has to be destroyed on the thread that made it, so this runs before io goes away.
  RunOnThreadAndWait(io, [&] { listener.reset(); });
}

TEST(MemoryPressureMonitorTest, WithoutTriggersThereIsNoSourceAndNoReport) {
  ScopedMemoryPressureForTesting kernel(ScopedMemoryPressureForTesting::Kernel::kUnavailable);
  mac::MemoryPressureMonitor monitor;
  EXPECT_FALSE(monitor.has_source());
  EXPECT_EQ(0, ScopedMemoryPressureForTesting::inject(platform::dispatch::kMemoryPressureCritical));
  const Level level = monitor.GetCurrentPressureLevel();
  // The level is read separately from the triggers, so its value depends on the machine and any of
  // the three is accepted.
  EXPECT_TRUE(level == MemoryPressureListener::MEMORY_PRESSURE_LEVEL_NONE ||
              level == MemoryPressureListener::MEMORY_PRESSURE_LEVEL_MODERATE ||
              level == MemoryPressureListener::MEMORY_PRESSURE_LEVEL_CRITICAL);
}

TEST(MemoryPressureListenerTest, ListenerGoneBeforeTheBroadcastRunsIsNotCalled) {
  MessageLoop loop;
  WaitableEvent arrived(false, false);
  auto listener = std::make_unique<RecordingListener>(&arrived);
  // Only posts a task to this thread's loop. The listener is destroyed before the loop runs, so
  // the pending call must be dropped rather than reach a dead object.
  MemoryPressureListener::NotifyMemoryPressure(MemoryPressureListener::MEMORY_PRESSURE_LEVEL_CRITICAL);
  listener.reset();
  loop.RunUntilIdle();
  // A zero timeout polls the event without waiting.
  EXPECT_FALSE(arrived.TimedWait(TimeDelta()));
}

}  // namespace
}  // namespace base
