// Process-wide values made on first use, safely from any thread:
//   base::LazyInstance<Foo>::Leaky g_foo = LAZY_INSTANCE_INITIALIZER;
//   g_foo.Get().Bar();
// The plain flavour destroys its value through the current AtExitManager;
// the leaky one never does. Competing first users all get the one instance.
#ifndef BASE_LAZY_INSTANCE_H_
#define BASE_LAZY_INSTANCE_H_

#include <atomic>
#include <cstdint>
#include <new>

#include "base/at_exit.h"

#define LAZY_INSTANCE_INITIALIZER {}

namespace base {

namespace internal {

// State word values: 0 not created, 1 being created, larger: the instance.
constexpr intptr_t kLazyInstanceStateCreating = 1;

// Returns true for the one caller that must create the instance; every other
// caller waits until it exists and gets false.
bool NeedsLazyInstance(std::atomic<intptr_t>* state);
// Publishes the instance and, given a destructor, registers it at exit.
void CompleteLazyInstance(std::atomic<intptr_t>* state, intptr_t new_instance, void* lazy_instance,
                          void (*destructor)(void*));
// Yields while the word reads "being created", then returns it.
intptr_t WaitForInstance(std::atomic<intptr_t>* state);

}  // namespace internal

template <typename Type>
struct DefaultLazyInstanceTraits {
  static constexpr bool kRegisterOnExit = true;
  static Type* New(void* instance) { return new (instance) Type(); }
  static void Delete(Type* instance) { instance->~Type(); }
};

template <typename Type>
struct LeakyLazyInstanceTraits {
  static constexpr bool kRegisterOnExit = false;
  static Type* New(void* instance) { return new (instance) Type(); }
  static void Delete(Type*) {}
};

template <typename Type, typename Traits = DefaultLazyInstanceTraits<Type>>
class LazyInstance {
 public:
  using Leaky = LazyInstance<Type, LeakyLazyInstanceTraits<Type>>;

  Type& Get() { return *Pointer(); }

  Type* Pointer() {
    intptr_t value = private_instance_.load(std::memory_order_acquire);
    if (value > internal::kLazyInstanceStateCreating) return reinterpret_cast<Type*>(value);
    if (internal::NeedsLazyInstance(&private_instance_)) {
      Type* instance = Traits::New(private_buf_);
      internal::CompleteLazyInstance(&private_instance_, reinterpret_cast<intptr_t>(instance), this,
                                     Traits::kRegisterOnExit ? OnExit : nullptr);
      return instance;
    }
    return reinterpret_cast<Type*>(private_instance_.load(std::memory_order_acquire));
  }

  bool IsCreated() const {
    return private_instance_.load(std::memory_order_acquire) > internal::kLazyInstanceStateCreating;
  }

  // Public so that LAZY_INSTANCE_INITIALIZER can aggregate-initialise it.
  std::atomic<intptr_t> private_instance_{0};
  alignas(Type) char private_buf_[sizeof(Type)];

 private:
  static void OnExit(void* lazy_instance) {
    auto* me = static_cast<LazyInstance*>(lazy_instance);
    Traits::Delete(reinterpret_cast<Type*>(me->private_instance_.load(std::memory_order_relaxed)));
    me->private_instance_.store(0, std::memory_order_release);
  }
};

}  // namespace base

#endif  // BASE_LAZY_INSTANCE_H_
