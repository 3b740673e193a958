#ifndef EXTENSION_SHARED_SLOT_H_
#define EXTENSION_SHARED_SLOT_H_

#include <memory>
#include <mutex>
#include <utility>

// A shared pointer that several threads read and replace. A mutex guards it
// rather than std::atomic<std::shared_ptr>: the standard library this
// builds with lets a reader give that one up without release ordering, so
// a replacement on another thread can overwrite the pointer while the read
// is not yet ordered before it (the thread checker reports it as a race).
// What the slot let go of is destroyed outside the lock.
template <typename T>
class SharedSlot {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void store(std::shared_ptr<T> value) { exchange(std::move(value)); }
  // The pointer held until now.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<T> value_;
};

#endif  // EXTENSION_SHARED_SLOT_H_
