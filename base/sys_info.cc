/*
 * Wraps the sysconf result in a lazily built object that is never destroyed, so calls made during
 * process exit still find it.
 */
#include "base/sys_info.h"

#include <unistd.h>

#include "base/lazy_instance.h"

namespace base {

namespace {

class LazyNumberOfProcessors {
 public:
  LazyNumberOfProcessors() {
    long res = sysconf(_SC_NPROCESSORS_CONF);
    // sysconf reports failure as -1, which must not reach callers.
    value_ = res <= 0 ? 1 : static_cast<int>(res);
  }
  int value() const { return value_; }

 private:
  int value_;
};

LazyInstance<LazyNumberOfProcessors>::Leaky g_lazy_number_of_processors = LAZY_INSTANCE_INITIALIZER;

}  // namespace

int SysInfo::NumberOfProcessors() { return g_lazy_number_of_processors.Get().value(); }

}  // namespace base
