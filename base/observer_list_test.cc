/*
 * Tests how an observer list behaves when it is changed from inside its own notification. One
 * helper observer just sums the values it receives; another also runs a callback that adds or
 * removes observers, nests a notification or destroys the list. The totals then show who was
 * reached, and the list size shows when removed entries were compacted.
 */
#include "base/observer_list.h"

#include <functional>
#include <memory>

#include "gtest/gtest.h"

namespace base {
namespace {

class Foo {
 public:
  virtual ~Foo() = default;
  virtual void Observe(int x) = 0;
};

class Adder : public Foo {
 public:
  void Observe(int x) override { total += x; }
  int total = 0;
};

// Runs an action on the list from inside a notification, then counts.
class Actor : public Foo {
 public:
  Actor(ObserverList<Foo>* list, std::function<void(Actor*)> action) : list_(list), action_(std::move(action)) {}
  void Observe(int x) override {
    total += x;
    // The value is counted before the action runs, so an observer that removes itself still
    // records the current call.
    if (action_) action_(this);
  }
  ObserverList<Foo>* list_;
  std::function<void(Actor*)> action_;
  int total = 0;
};

TEST(ObserverListTest, AddTwiceKeepsOneAndRemovingAbsentIsHarmless) {
  ObserverList<Foo> list;
  Adder a;
  list.AddObserver(&a);
  list.AddObserver(&a);
  EXPECT_EQ(1u, list.size());
  Adder b;
  list.RemoveObserver(&b);
  FOR_EACH_OBSERVER(Foo, list, Observe(2));
  EXPECT_EQ(2, a.total);
}

TEST(ObserverListTest, RemovalDuringNotificationIsSkippedAndCompactedAfter) {
  ObserverList<Foo> list;
  Adder later;
  Actor remover(&list, [&](Actor*) { list.RemoveObserver(&later); });
  // The remover must come first: its action has to null the other entry before the iteration gets
  // there.
  list.AddObserver(&remover);
  list.AddObserver(&later);
  FOR_EACH_OBSERVER(Foo, list, Observe(1));
  EXPECT_EQ(1, remover.total);
  EXPECT_EQ(0, later.total);
  EXPECT_EQ(1u, list.size());  // compacted when the notification ended
}

TEST(ObserverListTest, SelfRemovalInsideNestedNotificationCompactsAtOutermostEnd) {
  ObserverList<Foo> list;
  int depth = 0;
  Adder tail;
  // The outer pass sends 1 to nester, which starts an inner pass with 10. There nester removes
  // itself, leaving a null entry, and tail gets 10. Back in the outer pass tail gets 1, for a
  // total of 11, and only then does the size drop from 2 to 1.
  Actor nester(&list, [&](Actor* self) {
    if (depth++ == 0) {
      FOR_EACH_OBSERVER(Foo, list, Observe(10));
      // The inner notification ended, but we are still inside the outer one.
      EXPECT_EQ(2u, list.size());
    } else {
      list.RemoveObserver(self);
    }
  });
  list.AddObserver(&nester);
  list.AddObserver(&tail);
  FOR_EACH_OBSERVER(Foo, list, Observe(1));
  EXPECT_EQ(1u, list.size());
  EXPECT_EQ(11, tail.total);
}

TEST(ObserverListTest, AddDuringNotificationDependsOnType) {
  struct Case {
    const char* name;
    ObserverList<Foo>::NotificationType type;
    int want_added_total;
  } cases[] = {{"notify all", ObserverListBase<Foo>::NOTIFY_ALL, 5},
               {"existing only", ObserverListBase<Foo>::NOTIFY_EXISTING_ONLY, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObserverList<Foo> list(c.type);
    Adder added;
    // The new observer is appended behind the running iteration. NOTIFY_ALL checks the current
    // size at each step and reaches it with 5; NOTIFY_EXISTING_ONLY fixed its limit at 1 entry
    // when the iteration began, so the total stays 0.
    Actor adder(&list, [&](Actor*) { list.AddObserver(&added); });
    list.AddObserver(&adder);
    FOR_EACH_OBSERVER(Foo, list, Observe(5));
    EXPECT_EQ(c.want_added_total, added.total);
  }
}

TEST(ObserverListTest, ListDestroyedDuringNotificationEndsIteration) {
  auto list = std::make_unique<ObserverList<Foo>>();
  Adder after;
  // The list dies during the first call. The iterator holds it through a weak pointer, so the next
  // GetNext returns null before reaching the second observer, and the iterator's destructor leaves
  // the dead list's depth alone.
  Actor destroyer(list.get(), [&](Actor*) { list.reset(); });
  list->AddObserver(&destroyer);
  list->AddObserver(&after);
  {
    ObserverListBase<Foo>::Iterator it(list.get());
    Foo* obs;
    while ((obs = it.GetNext()) != nullptr) obs->Observe(1);
  }
  EXPECT_EQ(0, after.total);
  EXPECT_EQ(nullptr, list);
}

}  // namespace
}  // namespace base
