// Single-owner holder. Moving transfers ownership; reset or destruction
// deletes the object through the deleter.
#ifndef BASE_MEMORY_SCOPED_PTR_H_
#define BASE_MEMORY_SCOPED_PTR_H_

#include <memory>

namespace base {

template <typename T>
using DefaultDeleter = std::default_delete<T>;

}  // namespace base

template <typename T, typename D = base::DefaultDeleter<T>>
using scoped_ptr = std::unique_ptr<T, D>;

template <typename T>
scoped_ptr<T> make_scoped_ptr(T* ptr) {
  return scoped_ptr<T>(ptr);
}

#endif  // BASE_MEMORY_SCOPED_PTR_H_
