// Weak containers: one counted holder per object, shared by everyone who
// asks for that object, that reads null once the object is gone. A holder
// of the container can tell whether the object still exists without keeping
// it alive and without the object knowing who asked.
//
// The object owns its sentinel (made on the first request), and the
// sentinel clears the container when it is destroyed with the object. The
// container is cleared as the object's last base is destroyed, so a reader
// must not race the object's destruction on another thread; after it, every
// reader sees null. Requests may come from any thread.
#ifndef BASE_IOS_WEAK_NS_PROTOCOL_SENTINEL_H_
#define BASE_IOS_WEAK_NS_PROTOCOL_SENTINEL_H_

#include <atomic>

#include "base/memory/ref_counted.h"

class TXOWeakNSProtocolSentinel;

namespace base {

class SupportsWeakContainer;

// An object's address, not keeping the object; null once it is gone.
class WeakContainer : public RefCountedThreadSafe<WeakContainer> {
 public:
  explicit WeakContainer(SupportsWeakContainer* object) : object_(object) {}

  SupportsWeakContainer* object() const { return object_.load(std::memory_order_acquire); }
  // The object as a T, or null (gone, or not a T).
  template <class T>
  T* get() const {
    return dynamic_cast<T*>(object());
  }

 private:
  friend class RefCountedThreadSafe<WeakContainer>;
  friend class ::TXOWeakNSProtocolSentinel;
  ~WeakContainer() = default;
  void clear() { object_.store(nullptr, std::memory_order_release); }

  std::atomic<SupportsWeakContainer*> object_;
};

// Base of an object that weak containers can be had for: it owns the
// sentinel, which goes with it. A copy is another object with no container
// of its own yet.
class SupportsWeakContainer {
 public:
  SupportsWeakContainer() = default;
  SupportsWeakContainer(const SupportsWeakContainer&) {}
  SupportsWeakContainer& operator=(const SupportsWeakContainer&) { return *this; }
  virtual ~SupportsWeakContainer();

 private:
  friend class ::TXOWeakNSProtocolSentinel;
  // Set once, by the first request; owned.
  std::atomic<TXOWeakNSProtocolSentinel*> sentinel_{nullptr};
};

}  // namespace base

// Owned by one object; clears that object's container when it goes.
class TXOWeakNSProtocolSentinel {
 public:
  // The object's container, the same one for every caller; null for a null
  // object. Two first requests racing on different threads still end with
  // one container: the sentinel that loses is discarded.
  static scoped_refptr<base::WeakContainer> containerForObject(base::SupportsWeakContainer* object);

  explicit TXOWeakNSProtocolSentinel(scoped_refptr<base::WeakContainer> container);
  ~TXOWeakNSProtocolSentinel();
  TXOWeakNSProtocolSentinel(const TXOWeakNSProtocolSentinel&) = delete;
  TXOWeakNSProtocolSentinel& operator=(const TXOWeakNSProtocolSentinel&) = delete;

  const scoped_refptr<base::WeakContainer>& container() const { return container_; }

 private:
  const scoped_refptr<base::WeakContainer> container_;
};

#endif  // BASE_IOS_WEAK_NS_PROTOCOL_SENTINEL_H_
