#ifndef PLATFORM_DNSSD_DNS_SD_ERROR_H_
#define PLATFORM_DNSSD_DNS_SD_ERROR_H_

#include <string>

namespace platform {

// Why a browse or a resolution ended without result.
enum class DnsSdErrorCode {
  kNoDaemon,      // no DNS-SD daemon answers on the system bus, or it went away
  kAccessDenied,  // the bus or the daemon refused us
  kTimeout,       // a resolution found nothing in its time
  kBadArgument,   // a malformed service type, name or domain
  kFailure,       // anything else the daemon reported
};

struct DnsSdError {
  DnsSdErrorCode code = DnsSdErrorCode::kFailure;
  int daemonError = 0;  // the daemon's own error number, 0 when none
  std::string message;  // the daemon's text for it

  // "{code = timeout, daemon error = -8, message = Timeout reached}".
  std::string description() const;
};

const char* toString(DnsSdErrorCode code);

}  // namespace platform

#endif  // PLATFORM_DNSSD_DNS_SD_ERROR_H_
