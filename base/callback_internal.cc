#include "base/callback_internal.h"

#include <utility>

namespace base::internal {

CallbackBase::CallbackBase(BindStateBase* bind_state) : bind_state_(bind_state) {
  if (bind_state_) bind_state_->AddRef();
}

CallbackBase::CallbackBase(const CallbackBase& c)
    : bind_state_(c.bind_state_), polymorphic_invoke_(c.polymorphic_invoke_) {
  if (bind_state_) bind_state_->AddRef();
}

CallbackBase::CallbackBase(CallbackBase&& c) noexcept
    : bind_state_(std::exchange(c.bind_state_, nullptr)),
      polymorphic_invoke_(std::exchange(c.polymorphic_invoke_, nullptr)) {}

CallbackBase& CallbackBase::operator=(const CallbackBase& c) {
  // Reference the new state before releasing the old: self-assignment and
  // assigning a callback owned by the old state's values stay safe.
  BindStateBase* old = bind_state_;
  if (c.bind_state_) c.bind_state_->AddRef();
  bind_state_ = c.bind_state_;
  polymorphic_invoke_ = c.polymorphic_invoke_;
  if (old) old->Release();
  return *this;
}

CallbackBase& CallbackBase::operator=(CallbackBase&& c) noexcept {
  if (this == &c) return *this;
  BindStateBase* old = bind_state_;
  bind_state_ = std::exchange(c.bind_state_, nullptr);
  polymorphic_invoke_ = std::exchange(c.polymorphic_invoke_, nullptr);
  if (old) old->Release();
  return *this;
}

CallbackBase::~CallbackBase() {
  if (bind_state_) bind_state_->Release();
}

void CallbackBase::Reset() {
  polymorphic_invoke_ = nullptr;
  // Clear the field before releasing: the bound values' destructors may look
  // at this callback again.
  if (BindStateBase* old = std::exchange(bind_state_, nullptr)) old->Release();
}

bool CallbackBase::Equals(const CallbackBase& other) const {
  return bind_state_ == other.bind_state_ && polymorphic_invoke_ == other.polymorphic_invoke_;
}

}  // namespace base::internal

#include "base/callback.h"
#include "base/logging.h"

namespace base::internal {

void RunNullCallback() {
  ::logging::LogMessage(__FILE__, __LINE__, "a callback that is run is not null").stream();
  base::debug::BreakDebugger();
}

}  // namespace base::internal
