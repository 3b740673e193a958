#include "base/strings/stringprintf.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace base {
namespace {

// Keeps errno as the caller had it, whatever vsnprintf does to it.
class ScopedErrnoRestorer {
 public:
  ScopedErrnoRestorer() : saved_(errno) { errno = 0; }
  ~ScopedErrnoRestorer() { errno = saved_; }
  ScopedErrnoRestorer(const ScopedErrnoRestorer&) = delete;
  ScopedErrnoRestorer& operator=(const ScopedErrnoRestorer&) = delete;

 private:
  const int saved_;
};

// Results larger than this are refused: no caller formats anything near it,
// so reaching it means a runaway format.
constexpr size_t kMaxResultSize = 32 * 1024 * 1024;

int VsnprintfCopy(char* buffer, size_t size, const char* format, va_list ap)
    __attribute__((format(printf, 3, 0)));
int VsnprintfCopy(char* buffer, size_t size, const char* format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int result = vsnprintf(buffer, size, format, copy);
  va_end(copy);
  return result;
}

}  // namespace

void StringAppendV(std::string* dst, const char* format, va_list ap) {
  ScopedErrnoRestorer errno_restorer;

  char stack_buf[1024];
  int result = VsnprintfCopy(stack_buf, sizeof(stack_buf), format, ap);
  if (result >= 0 && static_cast<size_t>(result) < sizeof(stack_buf)) {
    dst->append(stack_buf, static_cast<size_t>(result));
    return;
  }

  size_t mem_length = sizeof(stack_buf);
  while (true) {
    if (result < 0) {
      // Only an overflow of the int result is worth a bigger buffer; any
      // other error is a bad format.
      if (errno != EOVERFLOW) return;
      mem_length *= 2;
    } else {
      mem_length = static_cast<size_t>(result) + 1;
    }
    if (mem_length > kMaxResultSize) return;

    std::vector<char> mem_buf(mem_length);
    result = VsnprintfCopy(mem_buf.data(), mem_length, format, ap);
    if (result >= 0 && static_cast<size_t>(result) < mem_length) {
      dst->append(mem_buf.data(), static_cast<size_t>(result));
      return;
    }
  }
}

std::string StringPrintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string result;
  StringAppendV(&result, format, ap);
  va_end(ap);
  return result;
}

const std::string& SStringPrintf(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  dst->clear();
  StringAppendV(dst, format, ap);
  va_end(ap);
  return *dst;
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  StringAppendV(dst, format, ap);
  va_end(ap);
}

}  // namespace base
