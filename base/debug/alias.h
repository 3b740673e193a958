#ifndef BASE_DEBUG_ALIAS_H_
#define BASE_DEBUG_ALIAS_H_

namespace base::debug {

// Does nothing, but the compiler must treat the pointed-to value as used, so
// it stays visible in a crash dump.
void Alias(const void* var);

}  // namespace base::debug

#endif  // BASE_DEBUG_ALIAS_H_
