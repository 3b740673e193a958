/*
 * Drives a thread-safe observer list with an observer that records its calls. Each test registers
 * counters from the thread or message loop that is to serve them, calls Notify, lets the loops do
 * their pending work and then compares the recorded counts. Calls on another thread are awaited
 * through an event, a helper that runs a closure there, or the stopping of that thread, so the
 * counters are read after the writes to them have ended.
 */
#include "base/observer_list_threadsafe.h"

#include <functional>
#include <memory>

#include "base/bind.h"
#include "base/location.h"
#include "base/message_loop/message_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/test/run_on_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class Foo {
 public:
  virtual void Observe(int x) = 0;

 protected:
  virtual ~Foo() = default;
};

// Records its calls; `on_observe` runs inside each call.
class Counter : public Foo {
 public:
  void Observe(int x) override {
    ++count;
    total += x;
    thread = PlatformThread::CurrentId();
    if (on_observe) on_observe();
    // Signalled last, because the waiting test reads the fields above as soon as its wait returns.
    if (observed) observed->Signal();
  }
  int count = 0;
  int total = 0;
  PlatformThreadId thread = kInvalidThreadId;
  // Empty by default. Tests set it to add or remove observers while the list is in the middle of
  // notifying.
  std::function<void()> on_observe;
  WaitableEvent* observed = nullptr;
};

using FooList = ObserverListThreadSafe<Foo>;

TEST(ObserverListThreadSafeTest, EachObserverIsCalledOnItsOwnThread) {
  scoped_refptr<FooList> list(new FooList);
  Thread a("test.observer.a"), b("test.observer.b");
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  WaitableEvent a_observed(false, false), b_observed(false, false);
  Counter on_a, on_b;
  on_a.observed = &a_observed;
  on_b.observed = &b_observed;
  // Registration runs on the thread itself, because the list ties an observer to the thread that
  // calls AddObserver.
  RunOnThreadAndWait(a, [&] { list->AddObserver(&on_a); });
  RunOnThreadAndWait(b, [&] { list->AddObserver(&on_b); });

  list->Notify(FROM_HERE, &Foo::Observe, 7);  // from this thread, which has no loop
  a_observed.Wait();
  b_observed.Wait();
  EXPECT_EQ(a.GetThreadId(), on_a.thread);
  EXPECT_EQ(b.GetThreadId(), on_b.thread);
  EXPECT_EQ(7, on_a.total);
  EXPECT_EQ(7, on_b.total);

  RunOnThreadAndWait(a, [&] { list->RemoveObserver(&on_a); });
  RunOnThreadAndWait(b, [&] { list->RemoveObserver(&on_b); });
  list->Notify(FROM_HERE, &Foo::Observe, 1);
  RunOnThreadAndWait(a, [] {});  // the notification would have run before this
  RunOnThreadAndWait(b, [] {});
  EXPECT_EQ(1, on_a.count);
  EXPECT_EQ(1, on_b.count);
}

TEST(ObserverListThreadSafeTest, ObserverAddedWithoutALoopIsNeverCalled) {
  // With a loop already on this thread, AddObserver would register the counter for it and the case
  // under test would disappear.
  ASSERT_EQ(nullptr, MessageLoop::current());
  scoped_refptr<FooList> list(new FooList);
  Counter counter;
  list->AddObserver(&counter);
  list->Notify(FROM_HERE, &Foo::Observe, 1);
  MessageLoop loop;  // a loop made afterwards has nothing to run for it
  loop.RunUntilIdle();
  EXPECT_EQ(0, counter.count);
  list->RemoveObserver(&counter);  // harmless
}

TEST(ObserverListThreadSafeTest, SelfRemovalInsideTheNotification) {
  struct Case {
    const char* name;
    bool with_neighbour;
  };
  const Case kCases[] = {{"alone: its context goes", false}, {"with a neighbour who stays", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageLoop loop;
    scoped_refptr<FooList> list(new FooList);
    Counter leaver, stayer;
    leaver.on_observe = [&] { list->RemoveObserver(&leaver); };
    list->AddObserver(&leaver);
    if (c.with_neighbour) list->AddObserver(&stayer);
    // Both notifications are queued before the loop runs. The leaver removes itself during the
    // first, so the second must not reach it and its count stays 1, while a neighbour gets both
    // and ends at 2.
    list->Notify(FROM_HERE, &Foo::Observe, 1);
    list->Notify(FROM_HERE, &Foo::Observe, 1);
    loop.RunUntilIdle();
    EXPECT_EQ(1, leaver.count);
    EXPECT_EQ(c.with_neighbour ? 2 : 0, stayer.count);
    if (c.with_neighbour) list->RemoveObserver(&stayer);
  }
}

TEST(ObserverListThreadSafeTest, NotificationToAThreadWhoseLoopIsGoneNeverRuns) {
  scoped_refptr<FooList> list(new FooList);
  Counter counter;
  Thread thread("test.observer.gone");
  ASSERT_TRUE(thread.Start());
  RunOnThreadAndWait(thread, [&] { list->AddObserver(&counter); });
  thread.Stop();  // the observer never left: its thread's loop is gone
  list->Notify(FROM_HERE, &Foo::Observe, 1);
  // Stop() has joined the thread, so the counter can be read here without further synchronisation.
  EXPECT_EQ(0, counter.count);
}

TEST(ObserverListThreadSafeTest, ANewLoopOnTheSameThreadStartsAFreshContext) {
  scoped_refptr<FooList> list(new FooList);
  Counter old_observer, new_observer;
  {
    // The scope ends the first loop before the second is made, since a thread has one current loop
    // at a time. The old observer is still registered at that point, and must not be picked up by
    // the second loop.
    MessageLoop first;
    list->AddObserver(&old_observer);
  }
  MessageLoop second;
  list->AddObserver(&new_observer);
  list->Notify(FROM_HERE, &Foo::Observe, 1);
  second.RunUntilIdle();
  EXPECT_EQ(0, old_observer.count);
  EXPECT_EQ(1, new_observer.count);
  list->RemoveObserver(&new_observer);
}

TEST(ObserverListThreadSafeTest, AdditionDuringANotificationFollowsTheListType) {
  struct Case {
    const char* name;
    FooList::NotificationType type;
    int added_calls;
  };
  const Case kCases[] = {{"notify all reaches it", ObserverListBase<Foo>::NOTIFY_ALL, 1},
                         {"existing only does not", ObserverListBase<Foo>::NOTIFY_EXISTING_ONLY, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MessageLoop loop;
    scoped_refptr<FooList> list(new FooList(c.type));
    Counter adder, added;
    adder.on_observe = [&] { list->AddObserver(&added); };
    list->AddObserver(&adder);
    // Sent just once: a second notification would find the added observer already in the list and
    // reach it under either type, hiding the difference between 1 and 0.
    list->Notify(FROM_HERE, &Foo::Observe, 1);
    loop.RunUntilIdle();
    EXPECT_EQ(c.added_calls, added.count);
    list->RemoveObserver(&adder);
    list->RemoveObserver(&added);
  }
}

}  // namespace
}  // namespace base
