#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/base/error.h"

// Receives every kit log line. Called on the logging thread, which may be any
// thread: implementations must be thread-safe.
class LYRLoggerDelegate {
 public:
  virtual ~LYRLoggerDelegate() = default;
  // `function` names the calling function and points at a constant; it is not
  // copied. `message` is the formatted line, with no time stamp or prefix.
  virtual void logFromFunction(const char* function, const std::string& message) = 0;
};

// Answers a component's request for optional logging configuration; the
// remote-display session asks with component 1.
using LYRLoggerConfigProvider = std::function<std::optional<LYRUserInfo>(int32_t sdk)>;

// The process-wide sink of kit diagnostics. Lives from first use to the end of
// the process. Without a delegate it formats nothing: use LYR_LOG, which does
// not even evaluate the arguments then.
class LYRLogger {
 public:
  // The single logger, made exactly once, also under concurrent first calls.
  static LYRLogger& sharedInstance();

  LYRLogger(const LYRLogger&) = delete;
  LYRLogger& operator=(const LYRLogger&) = delete;

  // The delegate, or nullptr when none is set or it has been destroyed.
  std::shared_ptr<LYRLoggerDelegate> delegate() const;
  // Held weakly: destroying the delegate stops logging.
  void setDelegate(std::weak_ptr<LYRLoggerDelegate> delegate);

  // Cheap check for the fast path; may say yes for a delegate that has just
  // been destroyed, in which case logFromFunction still drops the line.
  bool mayHaveDelegate() const noexcept { return has_delegate_.load(std::memory_order_acquire); }

  // printf-style. Formats only when a live delegate is set, then calls it once
  // on this thread with the same function name.
  void logFromFunction(const char* function, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  // The host's configuration hook; without one every component gets nothing.
  void setLoggerConfigProvider(LYRLoggerConfigProvider provider);
  std::optional<LYRUserInfo> loggerConfigForSDK(int32_t sdk) const;

 private:
  LYRLogger() = default;

  mutable std::mutex mutex_;  // guards delegate_ and config_provider_
  std::weak_ptr<LYRLoggerDelegate> delegate_;
  LYRLoggerConfigProvider config_provider_;
  // Mirrors "a delegate was set" so that a log call without one costs a
  // single atomic load and takes no lock.
  std::atomic<bool> has_delegate_{false};
};

// The kit's version text.
inline constexpr const char kLYRFrameworkVersion[] = "2.7.1.2664";

// Writes "Lyra version <version>" to standard error, bypassing LYRLogger: the
// one kit line that reaches the system log whatever the logger's delegate.
// The broadcast host calls it as a broadcast starts, before its handler is
// made; nothing writes it as a program loads, so help texts, usage errors
// and the app stay free of it.
void LYRLogFrameworkVersion();

namespace lyr_log_internal {

// A calling function's name in the kit's own form, built at compile time so
// that the logger hands its delegate a constant.
template <size_t N>
struct FunctionName {
  char text[N + 8] = {};
};

constexpr bool StartsWith(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    if (*text != *prefix) return false;
  }
  return true;
}

// Appends text[begin, end) without template arguments ("Foo<T>" is "Foo").
template <size_t N>
constexpr void AppendWithoutTemplateArguments(FunctionName<N>& out, size_t& at, const char* text,
                                              size_t begin, size_t end) {
  int depth = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] == '<') ++depth;
    if (depth == 0) out.text[at++] = text[i];
    if (text[i] == '>') --depth;
  }
}

// "-[Class method]" for a member function, "+[Class method]" for a static
// one, from the compiler's pretty function name (such as
// "virtual void ns::{anonymous}::LYRFoo<T>::bar(int) [with T = int]").
// A method with parameters ends in ':', a constructor is "init" and a
// destructor "dealloc"; a lambda is named after the function it is in, and a
// free function keeps its plain name.
template <size_t N>
constexpr FunctionName<N> KitStyleName(const char (&pretty)[N]) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  const size_t length = N - 1;
  // The parameter list: the first '(' outside template arguments, which is
  // not an anonymous namespace's.
  size_t open = length;
  int depth = 0;
  for (size_t i = 0; i < length && open == length; ++i) {
    if (pretty[i] == '<') ++depth;
    if (pretty[i] == '>') --depth;
    if (pretty[i] == '(' && depth == 0 && !StartsWith(pretty + i, "(anonymous namespace)")) {
      open = i;
    }
  }
  // The qualified name follows the return type and specifiers; its last two
  // components are the class and the method.
  size_t begin = 0;
  size_t last_separator = kNone;
  size_t class_begin = kNone;
  depth = 0;
  for (size_t i = 0; i < open; ++i) {
    if (pretty[i] == '<') ++depth;
    if (pretty[i] == '>') --depth;
    if (depth != 0) continue;
    if (pretty[i] == ' ') {
      begin = i + 1;
      last_separator = class_begin = kNone;
    } else if (pretty[i] == ':' && i + 1 < open && pretty[i + 1] == ':') {
      class_begin = last_separator == kNone ? begin : last_separator + 2;
      last_separator = i;
      ++i;
    }
  }
  FunctionName<N> out;
  size_t at = 0;
  if (last_separator == kNone) {
    AppendWithoutTemplateArguments(out, at, pretty, begin, open);
    return out;
  }
  out.text[at++] = StartsWith(pretty, "static ") ? '+' : '-';
  out.text[at++] = '[';
  size_t class_at = at;
  AppendWithoutTemplateArguments(out, at, pretty, class_begin, last_separator);
  size_t class_length = at - class_at;
  out.text[at++] = ' ';
  size_t method_at = at;
  AppendWithoutTemplateArguments(out, at, pretty, last_separator + 2, open);
  size_t method_length = at - method_at;
  auto method_is = [&](size_t offset) {
    if (method_length != class_length + offset) return false;
    for (size_t i = 0; i < class_length; ++i) {
      if (out.text[method_at + offset + i] != out.text[class_at + i]) return false;
    }
    return true;
  };
  const char* renamed = nullptr;
  if (method_is(0)) renamed = "init";
  if (out.text[method_at] == '~' && method_is(1)) renamed = "dealloc";
  if (renamed) {
    at = method_at;
    while (*renamed) out.text[at++] = *renamed++;
  }
  if (open + 1 < length && pretty[open + 1] != ')') out.text[at++] = ':';
  out.text[at++] = ']';
  while (at < sizeof out.text) out.text[at++] = '\0';  // after a shorter rename
  return out;
}

}  // namespace lyr_log_internal

// Logs from the calling function, named in the kit's form ("-[Class method]").
// Arguments are evaluated only when a delegate may be listening.
#define LYR_LOG(...)                                                                    \
  do {                                                                                  \
    LYRLogger& lyr_log_logger_ = LYRLogger::sharedInstance();                          \
    if (lyr_log_logger_.mayHaveDelegate()) {                                            \
      static constexpr auto lyr_log_function_ =                                         \
          lyr_log_internal::KitStyleName(__PRETTY_FUNCTION__);                         \
      lyr_log_logger_.logFromFunction(lyr_log_function_.text, __VA_ARGS__);             \
    }                                                                                   \
  } while (0)
