#include "base/mac/call_with_eh_frame.h"

#include <cstdlib>

#include "base/logging.h"

namespace base::mac {

void StopOnEscapedException(std::string_view where, const std::exception* e) {
  LOG(FATAL) << "an exception escaped " << where << ": " << (e ? e->what() : "(not a std::exception)");
  // LOG(FATAL) may be routed to a handler that returns (tests); never go on.
  std::abort();
}

}  // namespace base::mac
