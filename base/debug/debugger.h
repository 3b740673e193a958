#ifndef BASE_DEBUG_DEBUGGER_H_
#define BASE_DEBUG_DEBUGGER_H_

namespace base::debug {

// Executes a breakpoint trap: the process stops here. Every fatal check of
// the runtime ends in it.
[[noreturn]] void BreakDebugger();

}  // namespace base::debug

#endif  // BASE_DEBUG_DEBUGGER_H_
