/*
 * Passes a pointer to empty inline assembly that claims to touch memory.
 */
#include "base/debug/alias.h"

namespace base::debug {

void Alias(const void* var) { asm volatile("" : : "r"(var) : "memory"); }

}  // namespace base::debug
