#ifndef PLATFORM_DNSSD_INTERNAL_AVAHI_SERVICE_BROWSER_H_
#define PLATFORM_DNSSD_INTERNAL_AVAHI_SERVICE_BROWSER_H_

#include <avahi-client/lookup.h>

#include <map>
#include <memory>
#include <string>

#include "platform/dnssd/avahi_dns_sd.h"
#include "platform/dnssd/service_browser.h"
#include "platform/dnssd/service_coalescer.h"

namespace platform::internal {

// "_type._tcp,_sub" (the subtype after a comma) in Avahi's spelling,
// "_sub._sub._type._tcp"; a plain type stays as it is.
std::string avahiBrowseType(const std::string& type);
// The service type without a subtype: "_type._tcp".
std::string baseServiceType(const std::string& type);

// A ServiceBrowser over one Avahi service browser, coalescing the daemon's
// per-interface and per-protocol reports. Every delegate call is posted and
// carries the search generation, so nothing from a stopped search arrives.
class AvahiServiceBrowserImpl : public ServiceBrowser, public AvahiConnectionUser {
 public:
  static std::shared_ptr<AvahiServiceBrowserImpl> create(std::shared_ptr<AvahiDnsSd> dnsSd);
  ~AvahiServiceBrowserImpl() override;

  void searchForServices(const std::string& type, const std::string& domain) override;
  void stop() override;
  void connectionLost(const DnsSdError& error) override;

 private:
  explicit AvahiServiceBrowserImpl(std::shared_ptr<AvahiDnsSd> dnsSd);
  static void callback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags flags, void* userdata);
  void postWillSearch();
  void postFailure(const DnsSdError& error);
  void postFound(const std::string& name, BrowseSource source);
  void postRemoved(const std::string& name);

  const std::shared_ptr<AvahiDnsSd> dnsSd_;
  AvahiServiceBrowser* browser_ = nullptr;
  // Bumped by every search and stop: posted calls of an older one are dropped.
  uint64_t generation_ = 0;
  std::string type_;
  std::string domain_;
  ServiceCoalescer coalescer_;
  std::map<std::string, std::shared_ptr<NetService>> services_;
};

}  // namespace platform::internal

#endif  // PLATFORM_DNSSD_INTERNAL_AVAHI_SERVICE_BROWSER_H_
