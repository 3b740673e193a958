// Bind(functor, values...) makes a Callback from a function, a member
// function with its receiver, a Callback or a lambda, and values copied in
// now. Receiver rules: a raw pointer is called unconditionally (wrap it in
// Unretained() to say so); a scoped_refptr keeps the object alive for as long
// as the callback exists; a WeakPtr skips the call once the object is gone.
#ifndef BASE_BIND_H_
#define BASE_BIND_H_

#include <type_traits>
#include <utility>

#include "base/bind_internal.h"

namespace base {

template <typename Functor, typename... Args>
auto Bind(Functor&& functor, Args&&... args) {
  using F = std::decay_t<Functor>;
  using Traits = internal::FunctorTraits<F>;
  using State = internal::BindState<F, std::decay_t<Args>...>;
  using Unbound = typename internal::DropTypeListItem<sizeof...(Args), typename Traits::Params>::Type;
  using RunType = typename internal::MakeFunctionType<typename Traits::ReturnType, Unbound>::Type;
  using Invoker = internal::Invoker<State, typename Traits::ReturnType, Unbound>;

  auto* state = State::Create(std::forward<Functor>(functor), std::forward<Args>(args)...);
  return Callback<RunType>(state, &Invoker::Run);
}

}  // namespace base

#endif  // BASE_BIND_H_
