/*
 * Keeps one process-wide callback in an atomic pointer and calls it on request.
 */
#include "base/debug/dump_without_crashing.h"

#include <atomic>

namespace base::debug {

namespace {
std::atomic<void (*)()> g_dump_function{nullptr};
}  // namespace

void DumpWithoutCrashing() {
  // A single load serves both test and call, so clearing the pointer meanwhile cannot make this
  // call null.
  if (auto f = g_dump_function.load(std::memory_order_acquire)) f();
}

void SetDumpWithoutCrashingFunction(void (*function)()) {
  g_dump_function.store(function, std::memory_order_release);
}

}  // namespace base::debug
