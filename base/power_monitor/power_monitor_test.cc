/*
 * Drives the power monitor with application notifications or direct ProcessPowerEvent calls and
 * checks what a registered observer hears. Observers are told through posted tasks, so each test
 * creates its MessageLoop before registering one, and the counts move only when RunUntilIdle runs
 * those tasks.
 */
#include "base/power_monitor/power_monitor.h"

#include <thread>
#include <vector>

#include "base/message_loop/message_loop.h"
#include "base/power_monitor/power_monitor_device_source.h"
#include "gtest/gtest.h"
#include "platform/dispatch/app_notifications.h"

namespace base {
namespace {

using platform::dispatch::AppNotification;
using platform::dispatch::AppNotifications;

// Needs no lock, because its methods run on the thread that registered it, which is also the one
// that reads the results.
class CountingObserver : public PowerObserver {
 public:
  void OnPowerStateChange(bool on_battery_power) override { battery_changes.push_back(on_battery_power); }
  void OnSuspend() override { ++suspends; }
  void OnResume() override { ++resumes; }

  std::vector<bool> battery_changes;
  int suspends = 0;
  int resumes = 0;
};

// A source whose battery state the test sets.
class FakeSource : public PowerMonitorSource {
 public:
  // The source keeps the pointer, so the bool must outlive the monitor that owns the source; the
  // test declares it first for that reason.
  explicit FakeSource(bool* on_battery) : on_battery_(on_battery) {}

 protected:
  bool IsOnBatteryPowerImpl() override { return *on_battery_; }

 private:
  bool* on_battery_;
};

TEST(PowerMonitorDeviceSourceTest, ApplicationNotificationsBecomeSuspendAndResumeOnce) {
  using N = AppNotification;
  struct Case {
    const char* name;
    std::vector<N> notifications;
    int suspends;
    int resumes;
  };
  // The expected counts follow the source's suspended flag, which starts false. In the last case
  // it goes true, false, true, false, so all four notifications are reported; a notification that
  // leaves it unchanged adds nothing.
  const Case kCases[] = {
      {"background", {N::kDidEnterBackground}, 1, 0},
      {"two backgrounds report one suspend", {N::kDidEnterBackground, N::kDidEnterBackground}, 1, 0},
      {"foreground without a background", {N::kWillEnterForeground}, 0, 0},
      {"background then foreground", {N::kDidEnterBackground, N::kWillEnterForeground}, 1, 1},
      {"second foreground reports nothing",
       {N::kDidEnterBackground, N::kWillEnterForeground, N::kWillEnterForeground}, 1, 1},
      {"two rounds",
       {N::kDidEnterBackground, N::kWillEnterForeground, N::kDidEnterBackground, N::kWillEnterForeground}, 2, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageLoop loop;
    // A new monitor for each case starts with a cleared suspended flag. The previous one is
    // destroyed at the end of its iteration, which the one-at-a-time CHECK in the constructor
    // requires.
    PowerMonitor monitor(scoped_ptr<PowerMonitorSource>(new PowerMonitorDeviceSource()));
    CountingObserver observer;
    monitor.AddObserver(&observer);
    for (N n : c.notifications) AppNotifications::post(n);
    loop.RunUntilIdle();
    EXPECT_EQ(c.suspends, observer.suspends);
    EXPECT_EQ(c.resumes, observer.resumes);
    // The observer is declared after the monitor and is destroyed first, so it is unregistered
    // while both still exist.
    monitor.RemoveObserver(&observer);
  }
}

TEST(PowerMonitorDeviceSourceTest, EventsPostedOnAnotherThreadReachTheObserversThread) {
  MessageLoop loop;
  PowerMonitor monitor(scoped_ptr<PowerMonitorSource>(new PowerMonitorDeviceSource()));
  CountingObserver observer;
  monitor.AddObserver(&observer);
  std::thread poster([] { AppNotifications::post(AppNotification::kDidEnterBackground); });
  // After the join the suspend is already queued for this thread, so the zero below shows that it
  // is waiting for the loop, not that it has yet to be posted.
  poster.join();
  EXPECT_EQ(0, observer.suspends);  // not called on the posting thread
  loop.RunUntilIdle();
  EXPECT_EQ(1, observer.suspends);
  monitor.RemoveObserver(&observer);
}

TEST(PowerMonitorDeviceSourceTest, NotificationsWithoutAMonitorAreDropped) {
  MessageLoop loop;
  CountingObserver observer;
  {
    PowerMonitor monitor(scoped_ptr<PowerMonitorSource>(new PowerMonitorDeviceSource()));
    monitor.AddObserver(&observer);
    EXPECT_EQ(&monitor, PowerMonitor::Get());
  }
  EXPECT_EQ(nullptr, PowerMonitor::Get());
  AppNotifications::post(AppNotification::kDidEnterBackground);
  // Calls the source's entry point directly, since the notification above no longer has a callback
  // to reach it; this one exercises the null monitor check.
  PowerMonitorSource::ProcessPowerEvent(PowerMonitorSource::SUSPEND_EVENT);
  loop.RunUntilIdle();
  EXPECT_EQ(0, observer.suspends);
}

TEST(PowerMonitorDeviceSourceTest, BatteryStateIsNotReadAndSaysSo) {
  MessageLoop loop;
  PowerMonitor monitor(scoped_ptr<PowerMonitorSource>(new PowerMonitorDeviceSource()));
  CountingObserver observer;
  monitor.AddObserver(&observer);
  testing::internal::CaptureStderr();
  PowerMonitorSource::ProcessPowerEvent(PowerMonitorSource::POWER_STATE_EVENT);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, logged.find(":ERROR:"));
  EXPECT_NE(std::string::npos,
            logged.find("Not implemented reached in virtual bool "
                        "base::PowerMonitorDeviceSource::IsOnBatteryPowerImpl()"));
  loop.RunUntilIdle();
  // The unimplemented read returns false, which equals the initial saved state, so the event
  // counts as no change.
  EXPECT_TRUE(observer.battery_changes.empty());
  EXPECT_FALSE(monitor.IsOnBatteryPower());
  monitor.RemoveObserver(&observer);
}

TEST(PowerMonitorSourceTest, BatteryChangesAreReportedOnlyWhenTheStateChanges) {
  MessageLoop loop;
  bool on_battery = false;
  PowerMonitor monitor(scoped_ptr<PowerMonitorSource>(new FakeSource(&on_battery)));
  CountingObserver observer;
  monitor.AddObserver(&observer);
  // From a saved state of false, the first false is silent, true is reported, the repeated true is
  // silent, and false and true are reported. The loop runs only afterwards, so each queued
  // notification must carry its own value rather than the latest state.
  for (bool state : {false, true, true, false, true}) {
    on_battery = state;
    PowerMonitorSource::ProcessPowerEvent(PowerMonitorSource::POWER_STATE_EVENT);
  }
  loop.RunUntilIdle();
  EXPECT_EQ((std::vector<bool>{true, false, true}), observer.battery_changes);
  EXPECT_TRUE(monitor.IsOnBatteryPower());
  monitor.RemoveObserver(&observer);
}

}  // namespace
}  // namespace base
