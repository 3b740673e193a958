/*
 * Ends the process when a passed value is taken again, and supplies an empty function.
 */
#include "base/bind_helpers.h"

#include "base/logging.h"

namespace base {

namespace internal {
void PassedValueTakenTwice() { LOG(FATAL) << "Check failed: a Passed() value was taken twice"; __builtin_unreachable(); }
}  // namespace internal

void DoNothing() {}

}  // namespace base
