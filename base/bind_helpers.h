// Wrappers that change how Bind() stores a value:
//   Unretained(p)  a raw pointer whose lifetime the binder guarantees;
//   Owned(p)       a pointer the bind state deletes when it dies;
//   Passed(v)      a move-only value moved into the call when it runs (the
//                  callback is then meant to run once);
//   ConstRef(v)    a reference to a value the binder keeps alive.
#ifndef BASE_BIND_HELPERS_H_
#define BASE_BIND_HELPERS_H_

#include <memory>
#include <utility>

namespace base {

namespace internal {
[[noreturn]] void PassedValueTakenTwice();

template <typename T>
class UnretainedWrapper {
 public:
  explicit UnretainedWrapper(T* o) : ptr_(o) {}
  T* get() const { return ptr_; }

 private:
  T* ptr_;
};

template <typename T>
class ConstRefWrapper {
 public:
  explicit ConstRefWrapper(const T& o) : ptr_(&o) {}
  const T& get() const { return *ptr_; }

 private:
  const T* ptr_;
};

template <typename T>
class OwnedWrapper {
 public:
  explicit OwnedWrapper(T* o) : ptr_(o) {}
  T* get() const { return ptr_.get(); }

 private:
  std::shared_ptr<T> ptr_;  // shared so that the wrapper stays copyable
};

template <typename T>
class PassedWrapper {
 public:
  explicit PassedWrapper(T&& scoper) : scoper_(std::move(scoper)) {}
  PassedWrapper(PassedWrapper&& other) noexcept
      : is_valid_(other.is_valid_), scoper_(std::move(other.scoper_)) {}
  T Take() const {
    if (!is_valid_) PassedValueTakenTwice();
    is_valid_ = false;
    return std::move(scoper_);
  }

 private:
  mutable bool is_valid_ = true;
  mutable T scoper_;
};

}  // namespace internal

template <typename T>
internal::UnretainedWrapper<T> Unretained(T* o) {
  return internal::UnretainedWrapper<T>(o);
}

template <typename T>
internal::ConstRefWrapper<T> ConstRef(const T& o) {
  return internal::ConstRefWrapper<T>(o);
}

template <typename T>
internal::OwnedWrapper<T> Owned(T* o) {
  return internal::OwnedWrapper<T>(o);
}

template <typename T>
internal::PassedWrapper<T> Passed(T&& scoper) {
  static_assert(!std::is_lvalue_reference_v<T>, "Passed() takes an rvalue: Passed(std::move(x))");
  return internal::PassedWrapper<T>(std::move(scoper));
}

template <typename T>
internal::PassedWrapper<T> Passed(T* scoper) {
  return internal::PassedWrapper<T>(std::move(*scoper));
}

// A closure that does nothing.
void DoNothing();

}  // namespace base

#endif  // BASE_BIND_HELPERS_H_
