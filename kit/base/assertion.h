#pragma once

#include <stdexcept>
#include <string>

// A broken precondition of a kit call: a programming error of the caller
// (a nil argument, a namespace that breaks the rules, a wrong thread), never
// a reaction to bytes from the network. Thrown with the kit's fixed text;
// validated setters throw std::invalid_argument instead.
class LYRAssertionError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws LYRAssertionError with `message`.
[[noreturn]] inline void LYRAssertionFailure(const std::string& message) {
  throw LYRAssertionError(message);
}
