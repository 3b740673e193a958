/*
 * Hands out one shared weak container per object and clears it when the object goes. The first
 * request publishes a sentinel in the object by compare-and-exchange, and later requests load it.
 * Destroying the object deletes the sentinel, whose destructor nulls the container; the container
 * itself lives on while others hold references.
 */
#include "base/ios/weak_ns_protocol_sentinel.h"

#include <memory>
#include <utility>

namespace base {

SupportsWeakContainer::~SupportsWeakContainer() {
  // Still null if no container was ever requested, and the delete then does nothing.
  delete sentinel_.load(std::memory_order_acquire);
}

}  // namespace base

scoped_refptr<base::WeakContainer> TXOWeakNSProtocolSentinel::containerForObject(
    base::SupportsWeakContainer* object) {
  if (object == nullptr) return nullptr;
  TXOWeakNSProtocolSentinel* sentinel = object->sentinel_.load(std::memory_order_acquire);
  if (sentinel == nullptr) {
    auto made = std::make_unique<TXOWeakNSProtocolSentinel>(
        scoped_refptr<base::WeakContainer>(new base::WeakContainer(object)));
    if (object->sentinel_.compare_exchange_strong(sentinel, made.get(), std::memory_order_acq_rel,
                                                  std::memory_order_acquire)) {
      // The object owns the sentinel from here; without the release, `made` would delete it on
      // leaving the block.
      sentinel = made.release();
    }
    // Otherwise another caller's sentinel came first; `sentinel` is now it
    // and ours goes without clearing anything anyone holds.
  }
  return sentinel->container();
}

TXOWeakNSProtocolSentinel::TXOWeakNSProtocolSentinel(scoped_refptr<base::WeakContainer> container)
    : container_(std::move(container)) {}

TXOWeakNSProtocolSentinel::~TXOWeakNSProtocolSentinel() {
  if (container_) container_->clear();
}
