#ifndef PLATFORM_RUNLOOP_INTERNAL_WEAK_SET_H_
#define PLATFORM_RUNLOOP_INTERNAL_WEAK_SET_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::internal {

// A set of weak references kept in ascending order() (insertion order among
// equal orders), compared by owner rather than by address, so an entry whose
// object died never matches a new object that happens to reuse the address.
// Expired entries are pruned as they are met. Keeping the order here means a
// pass never sorts: the loop walks members every iteration and changes them
// rarely. Not thread-safe: lives on its loop's thread.
//
// Each entry also keeps the member's order and, for observers, the
// activities it watches (both fixed at creation), and, when Traits names
// one, a hint: a small block the member shares with the loop (a source's
// signal mark, a timer's fire date), read without taking a reference to
// the member. Taking references (an atomic read-modify-write each) is what
// an iteration of a busy loop would otherwise spend most of its time on.
template <class T>
struct NoHint {
  using Hint = void;
  static std::shared_ptr<const void> get(const T&) { return nullptr; }
};

template <class T, class Traits = NoHint<T>>
class WeakSet {
 public:
  using Hint = typename Traits::Hint;

  // False when already present.
  bool add(const std::shared_ptr<T>& item) {
    prune();
    if (contains(item)) return false;
    Entry entry{item, item->order(), maskOf(*item), Traits::get(*item)};
    // After every member of the same or a lower order.
    auto at = std::find_if(items_.begin(), items_.end(),
                           [&](const Entry& e) { return e.order > entry.order; });
    items_.insert(at, std::move(entry));
    return true;
  }

  bool remove(const std::shared_ptr<T>& item) {
    const auto before = items_.size();
    std::erase_if(items_, [&](const Entry& e) { return e.ref.expired() || same(e.ref, item); });
    return items_.size() != before;
  }

  bool contains(const std::shared_ptr<T>& item) const {
    return std::any_of(items_.begin(), items_.end(),
                       [&](const Entry& e) { return !e.ref.expired() && same(e.ref, item); });
  }

  void prune() {
    std::erase_if(items_, [](const Entry& e) {
      auto strong = e.ref.lock();
      return !strong || !strong->isValid();
    });
  }

  bool empty() const { return items_.empty(); }

  // Live, valid members in order.
  std::vector<std::shared_ptr<T>> live() const {
    std::vector<std::shared_ptr<T>> out;
    liveInto(out);
    return out;
  }

  // The same into a vector the caller reuses (cleared first), so a pass
  // that runs every iteration allocates nothing once it is warm.
  template <class Pred>
  void liveInto(std::vector<std::shared_ptr<T>>& out, Pred pred) const {
    out.clear();
    for (const auto& e : items_) {
      if (auto strong = e.ref.lock(); strong && strong->isValid() && pred(*strong)) {
        out.push_back(std::move(strong));
      }
    }
  }
  void liveInto(std::vector<std::shared_ptr<T>>& out) const {
    liveInto(out, [](const T&) { return true; });
  }
  // Only the members whose mask (an observer's activities) meets `mask`;
  // the others are passed over untouched.
  void liveIntoMasked(std::vector<std::shared_ptr<T>>& out, uint32_t mask) const {
    out.clear();
    for (const auto& e : items_) {
      if ((e.mask & mask) == 0) continue;
      if (auto strong = e.ref.lock(); strong && strong->isValid()) out.push_back(std::move(strong));
    }
  }

  // The members whose hint satisfies pred, then live and valid, in order.
  // Only those are referenced.
  template <class Pred>
  void liveIntoHinted(std::vector<std::shared_ptr<T>>& out, Pred pred) const {
    out.clear();
    for (const auto& e : items_) {
      if (!pred(*e.hint)) continue;
      if (auto strong = e.ref.lock(); strong && strong->isValid()) out.push_back(std::move(strong));
    }
  }

  // True when pred holds for the hint of a member that is still alive
  // (its validity is the hint's business). Takes no reference.
  template <class Pred>
  bool anyHint(Pred pred) const {
    for (const auto& e : items_) {
      if (pred(*e.hint) && !e.ref.expired()) return true;
    }
    return false;
  }
  // Calls f with the hint of every member still alive, in order.
  template <class F>
  void forEachHint(F f) const {
    for (const auto& e : items_) {
      if (!e.ref.expired()) f(*e.hint);
    }
  }
  // True when pred holds for the hint of a live member other than `other`.
  template <class Pred>
  bool anyHintExcept(const std::shared_ptr<T>& other, Pred pred) const {
    for (const auto& e : items_) {
      if (pred(*e.hint) && !e.ref.expired() && !same(e.ref, other)) return true;
    }
    return false;
  }

  // True when pred holds for a live, valid member. pred must not call out.
  template <class Pred>
  bool any(Pred pred) const {
    for (const auto& e : items_) {
      if (auto strong = e.ref.lock(); strong && strong->isValid() && pred(*strong)) return true;
    }
    return false;
  }

  // Calls f on every live, valid member, in order. f must not call out.
  template <class F>
  void forEach(F f) const {
    for (const auto& e : items_) {
      if (auto strong = e.ref.lock(); strong && strong->isValid()) f(*strong);
    }
  }

 private:
  struct Entry {
    std::weak_ptr<T> ref;
    int order;
    uint32_t mask;
    std::shared_ptr<const Hint> hint;
  };

  static uint32_t maskOf(const T& item) {
    if constexpr (requires { item.activities(); }) {
      return item.activities();
    } else {
      return 0;
    }
  }

  static bool same(const std::weak_ptr<T>& w, const std::shared_ptr<T>& s) {
    return !w.owner_before(s) && !s.owner_before(w);
  }

  std::vector<Entry> items_;
};

}  // namespace platform::internal

#endif  // PLATFORM_RUNLOOP_INTERNAL_WEAK_SET_H_
