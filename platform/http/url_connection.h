#ifndef PLATFORM_HTTP_URL_CONNECTION_H_
#define PLATFORM_HTTP_URL_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runloop/clock.h"

namespace platform::http {

// Error domains and codes of a failed transfer.
inline constexpr const char kURLErrorDomain[] = "URLErrorDomain";
enum URLErrorCode : int64_t {
  kURLErrorUnknown = -1,
  kURLErrorCancelled = -999,
  kURLErrorBadURL = -1000,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorBadServerResponse = -1011,
  kURLErrorSecureConnectionFailed = -1200,
  kURLErrorServerCertificateUntrusted = -1202,
};

struct URLError {
  std::string domain;
  int64_t code = 0;
  std::string description;
};

// One request as the caller builds it.
struct URLRequest {
  std::string url;
  // "GET", "POST" or "DELETE".
  std::string method = "GET";
  // Sent as given, in order; one whose name or value holds a line break is
  // left out. No "Content-Type" is sent unless it is here, and never
  // "Expect: 100-continue".
  std::vector<std::pair<std::string, std::string>> headers;
  // The body of a POST (absent: an empty body).
  std::optional<std::vector<uint8_t>> body;
  // The transfer fails with kURLErrorTimedOut once nothing has moved (no
  // byte sent or received, connection set-up included) for this long.
  // Zero or less means the default of 60 seconds.
  Duration timeout{0};
  // The transfer fails with kURLErrorTimedOut once it has run this long in
  // all, however steadily bytes move (a peer trickling one byte inside each
  // idle timeout cannot hold it open). Zero or less: no overall limit.
  Duration deadline{0};
  // false: a redirect is not followed; the transfer fails with
  // kURLErrorHTTPTooManyRedirects instead (no redirect is announced).
  bool followRedirects = true;
};

// The final response's head: redirects that were followed are not reported
// as responses.
struct URLResponse {
  // The HTTP status code.
  int64_t status = 0;
  // Every header field; a name given several times has its values joined
  // with ", ". Names are kept as the server wrote the first one.
  std::map<std::string, std::string> headers;
  // The Content-Type without its parameters, lower case; absent when the
  // server gave none.
  std::optional<std::string> mimeType;
};

// What a connection reports, in order: redirects and the response head as
// they come, body chunks, then exactly one of didFinishLoading or didFail.
// All run on the main thread's run loop.
struct URLConnectionCallbacks {
  std::function<void(const std::string& newURL)> willRedirect;
  std::function<void(const URLResponse& response)> didReceiveResponse;
  std::function<void(const uint8_t* data, size_t size)> didReceiveData;
  std::function<void(const URLError& error)> didFail;
  std::function<void()> didFinishLoading;
};

// One HTTP(S) transfer over libcurl, driven by the main run loop through
// curl's multi-socket interface (one multi handle for the process, its
// sockets watched as descriptor sources of the main loop, its timer a timer
// there).
//
// HTTPS peers are verified against the system's CA store, or the file set
// with setCAFileForTesting; verification is never switched off. Redirects
// are followed (at most 16, http and https only). Proxies from the
// environment are honoured.
//
// start() and cancel() may be called on any thread; the transfer itself and
// every callback run on the main thread. Callbacks are delivered from the
// loop, never from inside curl, so they may cancel, drop the connection or
// start other transfers. After cancel() no callback starts (when cancel()
// runs on the main thread, nothing more is delivered at all; from another
// thread a callback already under way finishes). Destroying the last
// reference cancels.
class URLConnection : public std::enable_shared_from_this<URLConnection> {
 public:
  static std::shared_ptr<URLConnection> create(URLRequest request,
                                               URLConnectionCallbacks callbacks);
  URLConnection(const URLConnection&) = delete;
  URLConnection& operator=(const URLConnection&) = delete;
  ~URLConnection();

  // Queues the transfer on the main loop. A second call does nothing.
  void start();
  void cancel();

  // Trust `path` (a PEM bundle) instead of the system's CA store for every
  // transfer started afterwards; nullopt restores the system store. Tests
  // use it for a local server's own authority.
  static void setCAFileForTesting(std::optional<std::string> path);

  // The transfer's innards, defined in url_connection.cc only.
  struct Transfer;

 private:
  URLConnection(URLRequest request, URLConnectionCallbacks callbacks);

  const std::shared_ptr<Transfer> transfer_;
};

}  // namespace platform::http

#endif  // PLATFORM_HTTP_URL_CONNECTION_H_
