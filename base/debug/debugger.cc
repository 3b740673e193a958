/*
 * Stops the process through the compiler's trap builtin, which never returns.
 */
#include "base/debug/debugger.h"

namespace base::debug {

void BreakDebugger() { __builtin_trap(); }

}  // namespace base::debug
