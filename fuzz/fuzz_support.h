#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kit/base/logger.h"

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

// Installs one DiscardingLogger as the kit logger's delegate for the whole
// run (the logger holds its delegate weakly, so this keeps it alive).
inline void InstallDiscardingLogger() {
  static const auto logger = [] {
    auto l = std::make_shared<DiscardingLogger>();
    LYRLogger::sharedInstance().setDelegate(l);
    return l;
  }();
}

}  // namespace fuzz
