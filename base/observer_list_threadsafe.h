// An observer list shared by threads: each thread that adds observers gets
// an observer list of its own, and a notification reaches every observer as
// a task posted to its thread, so observers are only ever called on the
// thread that added them (never on the notifying thread unless it is
// theirs). Only threads running a message loop can observe: an observer
// added elsewhere is never notified. Counted; posted notifications keep the
// list alive.
#ifndef BASE_OBSERVER_LIST_THREADSAFE_H_
#define BASE_OBSERVER_LIST_THREADSAFE_H_

#include <functional>
#include <map>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/message_loop/message_loop.h"
#include "base/observer_list.h"
#include "base/single_thread_task_runner.h"
#include "base/synchronization/lock.h"
#include "base/thread_task_runner_handle.h"
#include "base/threading/platform_thread.h"

namespace base {

template <class ObserverType>
class ObserverListThreadSafe : public RefCountedThreadSafe<ObserverListThreadSafe<ObserverType>> {
 public:
  using NotificationType = typename ObserverListBase<ObserverType>::NotificationType;

  ObserverListThreadSafe() : type_(ObserverListBase<ObserverType>::NOTIFY_ALL) {}
  explicit ObserverListThreadSafe(NotificationType type) : type_(type) {}
  ObserverListThreadSafe(const ObserverListThreadSafe&) = delete;
  ObserverListThreadSafe& operator=(const ObserverListThreadSafe&) = delete;

  // On the observer's thread; nothing happens on a thread without a loop.
  void AddObserver(ObserverType* obs) {
    if (!MessageLoop::current()) return;
    scoped_refptr<SingleThreadTaskRunner> task_runner = ThreadTaskRunnerHandle::Get();
    ObserverListContext* context = nullptr;
    ObserverListContext* stale = nullptr;
    {
      AutoLock lock(list_lock_);
      ObserverListContext*& slot = observer_lists_[PlatformThread::CurrentId()];
      // A context made for an earlier loop of this thread id (the id was
      // reused by a new thread, or the thread made a new loop) can never be
      // notified again: its runner is dead. Start afresh.
      if (slot && slot->task_runner != task_runner) std::swap(stale, slot);
      if (!slot) slot = new ObserverListContext(std::move(task_runner), type_);
      context = slot;
    }
    delete stale;
    context->list.AddObserver(obs);
  }

  // On the thread that added the observer; absent observers are ignored.
  void RemoveObserver(ObserverType* obs) {
    ObserverListContext* context = nullptr;
    {
      AutoLock lock(list_lock_);
      auto it = observer_lists_.find(PlatformThread::CurrentId());
      if (it == observer_lists_.end()) return;
      context = it->second;
      // The last observer takes the context out of the map at once, so no
      // later notification is posted for it.
      if (context->list.size() == 1 && context->list.HasObserver(obs)) observer_lists_.erase(it);
    }
    context->list.RemoveObserver(obs);
    // Not empty while a notification iterates it (removal only nulls the
    // entry then): that notification deletes it when it ends.
    if (context->list.size() == 0) delete context;
  }

  // Any thread: calls (observer->*method)(params...) on every observer, as
  // a task posted from `from_here` to each observer's thread. The values are
  // copied now.
  template <class Method, class... Params>
  void Notify(const tracked_objects::Location& from_here, Method method, const Params&... params) {
    std::function<void(ObserverType*)> call = [method, params...](ObserverType* obs) { (obs->*method)(params...); };
    scoped_refptr<ObserverListThreadSafe> self(this);
    AutoLock lock(list_lock_);
    for (const auto& [thread_id, context] : observer_lists_) {
      context->task_runner->PostTask(from_here, Bind(&ObserverListThreadSafe::NotifyWrapper, self, context, call));
    }
  }

 private:
  friend class RefCountedThreadSafe<ObserverListThreadSafe<ObserverType>>;

  // One thread's observers; the list is touched only on that thread.
  struct ObserverListContext {
    ObserverListContext(scoped_refptr<SingleThreadTaskRunner> runner, NotificationType type)
        : task_runner(std::move(runner)), list(type) {}
    scoped_refptr<SingleThreadTaskRunner> task_runner;
    ObserverList<ObserverType> list;
  };

  ~ObserverListThreadSafe() {
    // The last reference: no notification is pending or running.
    for (auto& [thread_id, context] : observer_lists_) delete context;
  }

  // The posted notification, on the observers' thread.
  void NotifyWrapper(ObserverListContext* context, const std::function<void(ObserverType*)>& call) {
    {
      // The context may have been removed, or removed and made anew, since
      // the task was posted: then these observers are not this task's.
      AutoLock lock(list_lock_);
      auto it = observer_lists_.find(PlatformThread::CurrentId());
      if (it == observer_lists_.end() || it->second != context) return;
    }
    {
      typename ObserverListBase<ObserverType>::Iterator it(&context->list);
      ObserverType* obs;
      while ((obs = it.GetNext()) != nullptr) call(obs);
    }
    // Every observer removed itself meanwhile (compacted when the iteration
    // ended): the context goes, whether or not it is still in the map.
    if (context->list.size() != 0) return;
    {
      AutoLock lock(list_lock_);
      auto it = observer_lists_.find(PlatformThread::CurrentId());
      if (it != observer_lists_.end() && it->second == context) observer_lists_.erase(it);
    }
    delete context;
  }

  // Guards the map only.
  Lock list_lock_;
  std::map<PlatformThreadId, ObserverListContext*> observer_lists_;
  const NotificationType type_;
};

}  // namespace base

#endif  // BASE_OBSERVER_LIST_THREADSAFE_H_
