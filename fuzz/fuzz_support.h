#pragma once

#include <cstddef>
#include <string>

#include "kit/channel/logger.h"

namespace fuzz {

// Stops the run as a crash, so the fuzzer keeps the input, when a property
// that must hold for every input does not.
inline void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// A live logger delegate makes every log line format its arguments, so the
// formatting paths run on fuzzed values too.
struct DiscardingLogger : LYRLoggerDelegate {
  void logFromFunction(const char*, const std::string& message) override { sink += message.size(); }
  size_t sink = 0;
};

}  // namespace fuzz
