/*
 * Renders a DNS-SD error as one line of text, with toString() supplying the name of its code.
 */
#include "platform/dnssd/dns_sd_error.h"

namespace platform {

const char* toString(DnsSdErrorCode code) {
  switch (code) {
    case DnsSdErrorCode::kNoDaemon:
      return "no-daemon";
    case DnsSdErrorCode::kAccessDenied:
      return "access-denied";
    case DnsSdErrorCode::kTimeout:
      return "timeout";
    case DnsSdErrorCode::kBadArgument:
      return "bad-argument";
    case DnsSdErrorCode::kFailure:
      return "failure";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // about an enumerator left out.
  return "?";
}

std::string DnsSdError::description() const {
  return std::string("{code = ") + toString(code) + ", daemon error = " +
         std::to_string(daemonError) + ", message = " + message + "}";
}

}  // namespace platform
