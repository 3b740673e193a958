#include "base/memory/weak_ptr.h"

namespace base::internal {

WeakReference WeakReferenceOwner::GetRef() const {
  if (!flag_ || flag_->HasOneRef()) flag_ = new WeakReference::Flag();
  return WeakReference(flag_.get());
}

void WeakReferenceOwner::Invalidate() {
  if (flag_) {
    flag_->Invalidate();
    flag_ = nullptr;
  }
}

}  // namespace base::internal
