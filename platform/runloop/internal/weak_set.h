#ifndef PLATFORM_RUNLOOP_INTERNAL_WEAK_SET_H_
#define PLATFORM_RUNLOOP_INTERNAL_WEAK_SET_H_

#include <algorithm>
#include <memory>
#include <vector>

namespace platform::internal {

// An insertion-ordered set of weak references, compared by owner rather than
// by address, so an entry whose object died never matches a new object that
// happens to reuse the address. Expired entries are pruned as they are met.
// Not thread-safe: lives on its loop's thread.
template <class T>
class WeakSet {
 public:
  // False when already present.
  bool add(const std::shared_ptr<T>& item) {
    prune();
    if (contains(item)) return false;
    items_.push_back(item);
    return true;
  }

  bool remove(const std::shared_ptr<T>& item) {
    const auto before = items_.size();
    std::erase_if(items_, [&](const std::weak_ptr<T>& w) { return w.expired() || same(w, item); });
    return items_.size() != before;
  }

  bool contains(const std::shared_ptr<T>& item) const {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const std::weak_ptr<T>& w) { return !w.expired() && same(w, item); });
  }

  void prune() {
    std::erase_if(items_, [](const std::weak_ptr<T>& w) {
      auto strong = w.lock();
      return !strong || !strong->isValid();
    });
  }

  // Live, valid members in insertion order.
  std::vector<std::shared_ptr<T>> live() const {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(items_.size());
    for (const auto& w : items_) {
      if (auto strong = w.lock(); strong && strong->isValid()) out.push_back(std::move(strong));
    }
    return out;
  }

  const std::vector<std::weak_ptr<T>>& raw() const { return items_; }

 private:
  static bool same(const std::weak_ptr<T>& w, const std::shared_ptr<T>& s) {
    return !w.owner_before(s) && !s.owner_before(w);
  }

  std::vector<std::weak_ptr<T>> items_;
};

}  // namespace platform::internal

#endif  // PLATFORM_RUNLOOP_INTERNAL_WEAK_SET_H_
