#ifndef BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_
#define BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_

namespace base::debug {

// Calls the process's dump function if one was registered; without one (the
// normal case here) it does nothing.
void DumpWithoutCrashing();
// Registers the dump function (null clears it).
void SetDumpWithoutCrashingFunction(void (*function)());

}  // namespace base::debug

#endif  // BASE_DEBUG_DUMP_WITHOUT_CRASHING_H_
