#ifndef BASE_TEST_LOG_CAPTURE_H_
#define BASE_TEST_LOG_CAPTURE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "base/logging.h"

namespace base {
namespace test {

// Takes every line the runtime's logging writes, through the message
// handler (nothing reaches stderr), while the object lives. One at a time;
// the lines are written down on the logging thread without a lock, so the
// tests using it log from one thread.
class ScopedLogCapture {
 public:
  struct Line {
    int severity;
    std::string text;      // the whole line, prefix included
    size_t message_start;  // where the message starts in `text`
  };

  ScopedLogCapture() {
    active_ = this;
    logging::SetLogMessageHandler(&Handle);
  }
  ~ScopedLogCapture() {
    logging::SetLogMessageHandler(nullptr);
    active_ = nullptr;
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  const std::vector<Line>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  // The messages alone, without their prefixes.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Line& line : lines_) out.push_back(line.text.substr(line.message_start));
    return out;
  }

 private:
  static bool Handle(int severity, const char*, int, size_t message_start,
                     const std::string& text) {
    active_->lines_.push_back({severity, text, message_start});
    return true;
  }

  static inline ScopedLogCapture* active_ = nullptr;
  std::vector<Line> lines_;
};

}  // namespace test
}  // namespace base

#endif  // BASE_TEST_LOG_CAPTURE_H_
