// The generated glue behind Bind(): one BindState type per bound functor and
// bound value list, and one invoke function per BindState and run signature.
#ifndef BASE_BIND_INTERNAL_H_
#define BASE_BIND_INTERNAL_H_

#include <cstddef>
#include <functional>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/bind_helpers.h"
#include "base/callback.h"
#include "base/callback_internal.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"

namespace base::internal {

// Carries types without values, so a parameter list can be matched and shortened at compile time.
template <typename... Ts>
struct TypeList {};

// Drops the first n types, one per step. Bind() uses it to find the parameters still open:
// dropping 1 from TypeList<std::string*, char> leaves TypeList<char>.
template <size_t n, typename List>
struct DropTypeListItem;
template <typename... Ts>
struct DropTypeListItem<0, TypeList<Ts...>> {
  using Type = TypeList<Ts...>;
};
// Without the constraint, n = 0 with a non-empty list would match this form and the one above
// equally well, which is ambiguous. Binding more values than there are parameters matches neither
// form and fails to compile.
template <size_t n, typename T, typename... Ts>
  requires(n > 0)
struct DropTypeListItem<n, TypeList<T, Ts...>> {
  using Type = typename DropTypeListItem<n - 1, TypeList<Ts...>>::Type;
};

// Joins a return type and a list into a signature: void and TypeList<int, char> become void(int,
// char), the form Callback takes.
template <typename R, typename List>
struct MakeFunctionType;
template <typename R, typename... Ts>
struct MakeFunctionType<R, TypeList<Ts...>> {
  using Type = R(Ts...);
};

template <typename T>
struct IsCallback : std::false_type {};
template <typename Sig>
struct IsCallback<Callback<Sig>> : std::true_type {};

template <typename T>
struct IsWeakPtr : std::false_type {};
template <typename T>
struct IsWeakPtr<WeakPtr<T>> : std::true_type {};

template <typename T>
struct IsPassed : std::false_type {};
template <typename T>
struct IsPassed<PassedWrapper<T>> : std::true_type {};

// Return type, parameter list and kind of a bindable functor.
template <typename F, typename = void>
struct FunctorTraits;

template <typename R, typename... A>
struct FunctorTraits<R (*)(A...)> {
  using ReturnType = R;
  using Params = TypeList<A...>;
  static constexpr bool kIsMethod = false;
};
// The object counts as the first parameter, so a bound receiver is dropped from the list like any
// other bound value.
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...)> {
  using ReturnType = R;
  using Params = TypeList<C*, A...>;
  static constexpr bool kIsMethod = true;
};
template <typename R, typename C, typename... A>
struct FunctorTraits<R (C::*)(A...) const> {
  using ReturnType = R;
  using Params = TypeList<const C*, A...>;
  static constexpr bool kIsMethod = true;
};
template <typename R, typename... A>
struct FunctorTraits<Callback<R(A...)>> {
  using ReturnType = R;
  using Params = TypeList<A...>;
  static constexpr bool kIsMethod = false;
};

// Reads the signature from the type of operator(). It is const for an ordinary lambda and
// non-const for a mutable one, hence the two forms.
template <typename Sig>
struct LambdaSignature;
template <typename R, typename C, typename... A>
struct LambdaSignature<R (C::*)(A...) const> {
  using ReturnType = R;
  using Params = TypeList<A...>;
};
template <typename R, typename C, typename... A>
struct LambdaSignature<R (C::*)(A...)> {
  using ReturnType = R;
  using Params = TypeList<A...>;
};

// Lambdas and other function objects with one non-template operator().
template <typename F>
struct FunctorTraits<F, std::void_t<decltype(&F::operator())>> {
  using ReturnType = typename LambdaSignature<decltype(&F::operator())>::ReturnType;
  using Params = typename LambdaSignature<decltype(&F::operator())>::Params;
  static constexpr bool kIsMethod = false;
};

// How a stored value reaches the call.
template <typename T>
struct Unwrapper {
  // A plain value is passed as a reference to the stored copy, so it remains for the next run, and
  // a functor taking it by non-const reference changes what that run sees.
  static T& Unwrap(T& o) { return o; }
};
template <typename T>
struct Unwrapper<UnretainedWrapper<T>> {
  static T* Unwrap(const UnretainedWrapper<T>& o) { return o.get(); }
};
template <typename T>
struct Unwrapper<ConstRefWrapper<T>> {
  static const T& Unwrap(const ConstRefWrapper<T>& o) { return o.get(); }
};
template <typename T>
struct Unwrapper<OwnedWrapper<T>> {
  // The call only borrows the pointer, since the wrapper in the bind state keeps ownership.
  static T* Unwrap(const OwnedWrapper<T>& o) { return o.get(); }
};
template <typename T>
struct Unwrapper<PassedWrapper<T>> {
  // Moves the value out of the state, so a second run ends in PassedValueTakenTwice().
  static T Unwrap(const PassedWrapper<T>& o) { return o.Take(); }
};
template <typename T>
struct Unwrapper<scoped_refptr<T>> {
  static T* Unwrap(const scoped_refptr<T>& o) { return o.get(); }
};
template <typename T>
decltype(auto) Unwrap(T& o) {
  // Const is stripped because a const wrapper type would miss its specialization and be passed on
  // still wrapped.
  return Unwrapper<std::remove_const_t<T>>::Unwrap(o);
}

// Holds the functor and the bound values behind a base that knows neither type. The base is given
// the address of Destroy, which casts back to the full type, so the state can be ended through a
// base pointer.
template <typename Functor, typename... BoundArgs>
struct BindState final : BindStateBase {
  template <typename F, typename... A>
  explicit BindState(F&& functor, A&&... args)
      : BindStateBase(&Destroy),
        functor_(std::forward<F>(functor)),
        bound_args_(std::forward<A>(args)...) {}

  // Made and destroyed through the bind-state recycler when the state fits
  // it (see AllocateBindState).
  template <typename... A>
  static BindState* Create(A&&... args) {
    if constexpr (kRecycled) {
      void* memory = AllocateBindState(sizeof(BindState));
      try {
        return new (memory) BindState(std::forward<A>(args)...);
      } catch (...) {
        // Copying or moving a bound value may throw, and placement new does not give the memory
        // back by itself.
        FreeBindState(memory, sizeof(BindState));
        throw;
      }
    } else {
      return new BindState(std::forward<A>(args)...);
    }
  }

  // Has to branch on the same constant as Create, so that memory returns to where it came from.
  static void Destroy(const BindStateBase* self) {
    auto* state = const_cast<BindState*>(static_cast<const BindState*>(self));
    if constexpr (kRecycled) {
      // The destructor is called by hand because FreeBindState only takes back raw memory, with
      // the size used to allocate it.
      state->~BindState();
      FreeBindState(state, sizeof(BindState));
    } else {
      delete state;
    }
  }

  Functor functor_;
  std::tuple<BoundArgs...> bound_args_;

 private:
  // Tests the parts one by one, since the class is still incomplete here and its own alignof is
  // unavailable. A single over-aligned part sends the state to ordinary new and delete.
  static constexpr bool kRecycled = alignof(BindStateBase) <= kBindStateAlignment &&
                                    alignof(Functor) <= kBindStateAlignment &&
                                    ((alignof(BoundArgs) <= kBindStateAlignment) && ...);
};

// Callback is called through Run(). std::invoke covers the rest, and for a member function it
// takes the first argument as the object.
template <typename Functor, typename... A>
decltype(auto) InvokeFunctor(Functor& functor, A&&... args) {
  if constexpr (IsCallback<Functor>::value) {
    return functor.Run(std::forward<A>(args)...);
  } else {
    return std::invoke(functor, std::forward<A>(args)...);
  }
}

template <typename StorageType, typename R, typename UnboundParams>
struct Invoker;

template <typename StorageType, typename R, typename... Unbound>
struct Invoker<StorageType, R, TypeList<Unbound...>> {
  // Reference collapsing keeps a T& parameter as T& and turns a by-value one into T&&, so
  // arguments are forwarded without an extra copy at this step.
  static R Run(BindStateBase* base, Unbound&&... unbound) {
    // Valid only for the state type this Invoker was made for, which Bind() ensures by creating
    // both together.
    auto* storage = static_cast<StorageType*>(base);
    constexpr size_t kBound = std::tuple_size_v<decltype(storage->bound_args_)>;
    return RunImpl(storage, std::make_index_sequence<kBound>(), std::forward<Unbound>(unbound)...);
  }

 private:
  template <size_t... I>
  static R RunImpl(StorageType* storage, std::index_sequence<I...>, Unbound&&... unbound) {
    auto& bound = storage->bound_args_;
    using Traits = FunctorTraits<std::decay_t<decltype(storage->functor_)>>;
    // A method bound without a receiver gets it from the caller's arguments, so there is no stored
    // one to examine.
    if constexpr (Traits::kIsMethod && sizeof...(I) > 0) {
      using Receiver = std::decay_t<std::tuple_element_t<0, std::decay_t<decltype(bound)>>>;
      if constexpr (IsWeakPtr<Receiver>::value) {
        // A skipped call would have no value to return.
        static_assert(std::is_void_v<R>, "a call through a weak pointer must return void");
        auto* receiver = std::get<0>(bound).get();
        if (!receiver) {
          // Skipped: move-only values taken for the call die unused.
          (DiscardIfPassed(std::get<I>(bound)), ...);
          return;
        }
        return InvokeWithReceiver(storage, receiver, std::index_sequence<I...>(),
                                  std::forward<Unbound>(unbound)...);
      }
    }
    // Bound values come first, then the caller's. With 'A' bound as the second of two values, the
    // functor receives both and the run signature is void().
    return InvokeFunctor(storage->functor_, Unwrap(std::get<I>(bound))...,
                         std::forward<Unbound>(unbound)...);
  }

  // First only absorbs index 0, the receiver already resolved by the caller. With three bound
  // values, Rest is 1 and 2.
  template <typename Receiver, size_t First, size_t... Rest>
  static R InvokeWithReceiver(StorageType* storage, Receiver* receiver,
                              std::index_sequence<First, Rest...>, Unbound&&... unbound) {
    return std::invoke(storage->functor_, receiver, Unwrap(std::get<Rest>(storage->bound_args_))...,
                       std::forward<Unbound>(unbound)...);
  }

  template <typename T>
  static void DiscardIfPassed(const T& value) {
    // The temporary that Take() returns is destroyed right here instead of living on until the
    // bind state dies.
    if constexpr (IsPassed<T>::value) (void)value.Take();
  }
};

}  // namespace base::internal

#endif  // BASE_BIND_INTERNAL_H_
