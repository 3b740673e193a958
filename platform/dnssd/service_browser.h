#ifndef PLATFORM_DNSSD_SERVICE_BROWSER_H_
#define PLATFORM_DNSSD_SERVICE_BROWSER_H_

#include <memory>
#include <string>

#include "platform/dnssd/dns_sd_error.h"
#include "platform/dnssd/net_service.h"

namespace platform {

class ServiceBrowser;

// Where a find came from.
enum class BrowseSource {
  // An answer that reached the daemon while the search ran: the instance
  // answered just now.
  kAnswer,
  // The daemon's cache, handed out when a search starts. The records were
  // good when they came, but a pointer record is kept for as long as its
  // sender asked (75 minutes for a receiver), so the instance may have lost
  // power long ago: a sign that it existed, not that it is still there.
  kCache,
};

// Told what a browser finds. All calls come on the run loop the DNS-SD layer
// was made for; the browser is held strongly across each call, so the
// delegate may stop or drop it from inside.
class ServiceBrowserDelegate {
 public:
  virtual ~ServiceBrowserDelegate() = default;
  // A service instance appeared (on its first interface), from `source`.
  virtual void netServiceBrowserDidFindService(ServiceBrowser& browser,
                                               const std::shared_ptr<NetService>& service,
                                               BrowseSource source, bool moreComing) {
    (void)browser;
    (void)service;
    (void)source;
    (void)moreComing;
  }
  // A service instance left (from its last interface).
  virtual void netServiceBrowserDidRemoveService(ServiceBrowser& browser,
                                                 const std::shared_ptr<NetService>& service,
                                                 bool moreComing) {
    (void)browser;
    (void)service;
    (void)moreComing;
  }
  // The daemon took the search on (it made the browse): from now on it
  // reports what it finds, until stop() or a failure.
  virtual void netServiceBrowserWillSearch(ServiceBrowser& browser) { (void)browser; }
  // The search could not start or broke off (the daemon went away, say).
  virtual void netServiceBrowserDidNotSearch(ServiceBrowser& browser, const DnsSdError& error) {
    (void)browser;
    (void)error;
  }
};

// Browses one service type in one domain. Lives on the run loop of its
// DNS-SD layer; owned by its creator. "The daemon has sent all it knows for
// now" is not an event: the search goes on until stop(), which reports
// nothing. Dropping the browser stops it.
class ServiceBrowser : public std::enable_shared_from_this<ServiceBrowser> {
 public:
  virtual ~ServiceBrowser() = default;

  // `type` is "_service._tcp", or "_service._tcp,_subtype" for the instances
  // registered under that subtype. Errors arrive through the delegate, never
  // from inside this call.
  virtual void searchForServices(const std::string& type, const std::string& domain) = 0;
  virtual void stop() = 0;

  void setDelegate(std::weak_ptr<ServiceBrowserDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ServiceBrowserDelegate> delegate() const { return delegate_.lock(); }

 private:
  std::weak_ptr<ServiceBrowserDelegate> delegate_;
};

// Makes browsers. The scanner takes one, so tests can hand it a scripted one.
class DnsSd {
 public:
  virtual ~DnsSd() = default;
  virtual std::shared_ptr<ServiceBrowser> createBrowser() = 0;
};

}  // namespace platform

#endif  // PLATFORM_DNSSD_SERVICE_BROWSER_H_
