// Typed bound callbacks. A Callback<R(Args...)> holds a counted bind state
// (the function and the values bound to it) and runs it with the remaining
// arguments. Copies share the state; the state, and with it every bound
// value, dies with the last copy, on whichever thread that is. A Closure
// (void()) is what every posted task and completion notification is.
#ifndef BASE_CALLBACK_H_
#define BASE_CALLBACK_H_

#include <utility>

#include "base/callback_forward.h"
#include "base/callback_internal.h"

namespace base {

namespace internal {
// Stops the process: running a null callback is a caller's bug.
[[noreturn]] void RunNullCallback();
}  // namespace internal

template <typename R, typename... Args>
class Callback<R(Args...)> : public internal::CallbackBase {
 public:
  using RunType = R(Args...);
  using InvokeFunc = R (*)(internal::BindStateBase*, Args&&...);

  Callback() = default;
  Callback(internal::BindStateBase* bind_state, InvokeFunc invoke) : CallbackBase(bind_state) {
    polymorphic_invoke_ = reinterpret_cast<InvokeFuncStorage>(invoke);
  }

  bool Equals(const Callback& other) const { return CallbackBase::Equals(other); }
  bool operator==(const Callback& other) const { return Equals(other); }
  explicit operator bool() const { return !is_null(); }

  R Run(Args... args) const {
    internal::BindStateBase* state = bind_state_;
    if (!state) internal::RunNullCallback();
    // The call holds its own reference: the callee may reset or reassign
    // this callback, which may have held the only one, while the bound
    // function and values are still in use.
    internal::BindStateBase::ScopedRef keep_alive(state);
    InvokeFunc f = reinterpret_cast<InvokeFunc>(polymorphic_invoke_);
    return f(state, std::forward<Args>(args)...);
  }

  // Runs without the call's own reference, which costs two atomic
  // operations: only for a callback that nothing the call can reach may
  // reset or reassign, such as the message loop's own copy of the task it
  // runs. Other copies may come and go meanwhile; this one keeps the state.
  R RunHeld(Args... args) const {
    internal::BindStateBase* state = bind_state_;
    if (!state) internal::RunNullCallback();
    InvokeFunc f = reinterpret_cast<InvokeFunc>(polymorphic_invoke_);
    return f(state, std::forward<Args>(args)...);
  }
};

}  // namespace base

#endif  // BASE_CALLBACK_H_
