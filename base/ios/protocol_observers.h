// A set of observers of one interface that forwards a call to all of them,
// for code that keeps many observers of one protocol and calls them alike.
//
// A call (Forward, ExecuteOnObservers) visits the observers present when it
// starts, in the order they were added: observers added meanwhile wait for
// the next call, observers removed meanwhile are skipped if not yet reached.
// Entries removed during a call are erased when the outermost call ends,
// also when an observer's exception leaves it. Observers are not owned;
// each must be removed before it goes. One thread, like the list beneath.
#ifndef BASE_IOS_PROTOCOL_OBSERVERS_H_
#define BASE_IOS_PROTOCOL_OBSERVERS_H_

#include <type_traits>

#include "base/observer_list.h"

template <class Protocol>
class TXOProtocolObservers : private base::ObserverList<Protocol> {
  using List = base::ObserverListBase<Protocol>;

 public:
  static_assert(std::is_polymorphic_v<Protocol>, "observers are reached through an interface");

  TXOProtocolObservers() : base::ObserverList<Protocol>(List::NOTIFY_EXISTING_ONLY) {}

  // Nothing when the observer is already present.
  void AddObserver(Protocol* observer) { List::AddObserver(observer); }
  // During a call the entry is blanked, so the call skips it, and erased
  // when the outermost call ends.
  void RemoveObserver(Protocol* observer) { List::RemoveObserver(observer); }
  // True when no observer is present (blanked entries do not count).
  bool empty() const { return !List::HasLiveObserver(); }
  // Entries, blanked ones included until they are erased.
  size_t size() const { return List::size(); }
  // Erases blanked entries; during a call they wait for its end, so the
  // call in progress never loses its place.
  void Compact() {
    if (List::notify_depth() == 0) List::Compact();
  }

  // Calls `method` with `args` on every observer that handles it. A method
  // of Protocol itself reaches every observer; an optional one is declared
  // on an interface of its own (Optional), and an observer that does not
  // implement Optional is skipped for that call.
  template <class Optional, class... Params, class... Args>
  void Forward(void (Optional::*method)(Params...), const Args&... args) {
    ExecuteOnObservers([&](Protocol* observer) {
      if (Optional* target = dynamic_cast<Optional*>(observer)) (target->*method)(args...);
    });
  }

  // Calls `visit` with every observer.
  template <class Visit>
  void ExecuteOnObservers(Visit&& visit) {
    if (empty()) return;
    typename List::Iterator it(this);
    while (Protocol* observer = it.GetNext()) visit(observer);
  }
};

#endif  // BASE_IOS_PROTOCOL_OBSERVERS_H_
