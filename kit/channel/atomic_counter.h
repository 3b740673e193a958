#pragma once

#include <atomic>
#include <cstdint>

// A signed 32-bit counter whose nextValue is safe from any thread.
class LYRAtomicCounter {
 public:
  LYRAtomicCounter() = default;
  explicit LYRAtomicCounter(int32_t initialValue) : value_(static_cast<uint32_t>(initialValue)) {}

  // Adds 1 and returns the new value: a fresh counter first yields 1.
  // Wraps from the largest value to the smallest, never undefined.
  int32_t nextValue() {
    uint32_t before = value_.fetch_add(1, std::memory_order_relaxed);
    return static_cast<int32_t>(before + 1u);
  }

 private:
  // Unsigned inside so that wrapping past the largest value is defined.
  std::atomic<uint32_t> value_{0};
};
