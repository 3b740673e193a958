// A list of observers used on one thread. Observers may be added or removed
// while the list is being notified: removal during an iteration nulls the
// entry (compacted when the outermost iteration ends); with NOTIFY_ALL an
// observer added during an iteration is reached by it, with
// NOTIFY_EXISTING_ONLY it is not. An iterator that outlives its list reads as
// finished.
#ifndef BASE_OBSERVER_LIST_H_
#define BASE_OBSERVER_LIST_H_

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "base/logging.h"
#include "base/memory/weak_ptr.h"

namespace base {

template <class ObserverType>
class ObserverListBase : public SupportsWeakPtr<ObserverListBase<ObserverType>> {
 public:
  enum NotificationType {
    NOTIFY_ALL = 0,
    NOTIFY_EXISTING_ONLY = 1,
  };

  class Iterator {
   public:
    explicit Iterator(ObserverListBase<ObserverType>* list)
        : list_(list->AsWeakPtr()),
          index_(0),
          max_index_(list->type_ == NOTIFY_ALL ? std::numeric_limits<size_t>::max()
                                               : list->observers_.size()) {
      ++list_->notify_depth_;
    }
    ~Iterator() {
      if (list_.get() && --list_->notify_depth_ == 0) list_->Compact();
    }
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    // The next live observer, or null at the end (or once the list is gone).
    ObserverType* GetNext() {
      ObserverListBase<ObserverType>* list = list_.get();
      if (!list) return nullptr;
      auto& observers = list->observers_;
      size_t max_index = std::min(max_index_, observers.size());
      while (index_ < max_index && !observers[index_]) ++index_;
      return index_ < max_index ? observers[index_++] : nullptr;
    }

   private:
    WeakPtr<ObserverListBase<ObserverType>> list_;
    size_t index_;
    size_t max_index_;
  };

  ObserverListBase() : type_(NOTIFY_ALL) {}
  explicit ObserverListBase(NotificationType type) : type_(type) {}

  // Nothing when the observer is already in the list.
  void AddObserver(ObserverType* obs) {
    if (std::find(observers_.begin(), observers_.end(), obs) != observers_.end()) return;
    observers_.push_back(obs);
  }

  // Nothing when the observer is absent.
  void RemoveObserver(ObserverType* obs) {
    auto it = std::find(observers_.begin(), observers_.end(), obs);
    if (it == observers_.end()) return;
    if (notify_depth_) {
      *it = nullptr;
    } else {
      observers_.erase(it);
    }
  }

  bool HasObserver(const ObserverType* observer) const {
    for (ObserverType* o : observers_) {
      if (o == observer) return true;
    }
    return false;
  }

  void Clear() {
    if (notify_depth_) {
      for (auto& o : observers_) o = nullptr;
    } else {
      observers_.clear();
    }
  }

  size_t size() const { return observers_.size(); }
  // Some observer is present that was not removed.
  bool HasLiveObserver() const {
    return std::any_of(observers_.begin(), observers_.end(), [](ObserverType* o) { return o != nullptr; });
  }

 protected:
  // Iterations in progress (nested ones count each).
  int notify_depth() const { return notify_depth_; }

  // Erases the null entries, keeping order.
  void Compact() { observers_.erase(std::remove(observers_.begin(), observers_.end(), nullptr), observers_.end()); }

 private:
  template <class T, bool check_empty>
  friend class ObserverList;

  std::vector<ObserverType*> observers_;
  int notify_depth_ = 0;
  NotificationType type_;
};

template <class ObserverType, bool check_empty = false>
class ObserverList : public ObserverListBase<ObserverType> {
 public:
  using NotificationType = typename ObserverListBase<ObserverType>::NotificationType;

  ObserverList() = default;
  explicit ObserverList(NotificationType type) : ObserverListBase<ObserverType>(type) {}

  ~ObserverList() {
    // When check_empty is true, every observer must have left first.
    if (check_empty) {
      ObserverListBase<ObserverType>::Compact();
      CHECK(ObserverListBase<ObserverType>::size() == 0u);
    }
  }

  bool might_have_observers() const { return ObserverListBase<ObserverType>::size() != 0; }
};

}  // namespace base

// Calls `func` on every observer of `observer_list`; skipped when the list is
// empty.
#define FOR_EACH_OBSERVER(ObserverType, observer_list, func)                               \
  do {                                                                                     \
    if ((observer_list).might_have_observers()) {                                          \
      typename ::base::ObserverListBase<ObserverType>::Iterator it_inside_observer_macro(  \
          &observer_list);                                                                 \
      ObserverType* obs;                                                                   \
      while ((obs = it_inside_observer_macro.GetNext()) != nullptr) obs->func;             \
    }                                                                                      \
  } while (0)

#endif  // BASE_OBSERVER_LIST_H_
