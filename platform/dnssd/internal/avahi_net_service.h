#ifndef PLATFORM_DNSSD_INTERNAL_AVAHI_NET_SERVICE_H_
#define PLATFORM_DNSSD_INTERNAL_AVAHI_NET_SERVICE_H_

#include <avahi-client/lookup.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dnssd/avahi_dns_sd.h"
#include "platform/dnssd/net_service.h"
#include "platform/runloop/timer.h"

namespace platform::internal {

// A NetService resolved by an Avahi service resolver asking for IPv4
// addresses on any interface. Avahi takes no resolution timeout, so our own
// timer ends a resolution that found nothing. After success the resolver
// stays open: a later report with another TXT record is a TXT update, one
// with another address or port a new resolution.
class AvahiNetServiceImpl : public NetService, public AvahiConnectionUser {
 public:
  static std::shared_ptr<AvahiNetServiceImpl> create(std::shared_ptr<AvahiDnsSd> dnsSd,
                                                     std::string name, std::string type,
                                                     std::string domain);
  ~AvahiNetServiceImpl() override;

  void resolveWithTimeout(double timeoutSeconds) override;
  void stop() override;
  std::vector<ServiceAddress> addresses() const override { return addresses_; }
  int port() const override { return port_; }
  std::vector<uint8_t> txtRecordData() const override { return txt_; }
  void connectionLost(const DnsSdError& error) override;

 private:
  AvahiNetServiceImpl(std::shared_ptr<AvahiDnsSd> dnsSd, std::string name, std::string type,
                      std::string domain);
  static void callback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                       AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                       const char* type, const char* domain, const char* hostName,
                       const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                       AvahiLookupResultFlags flags, void* userdata);
  void found(std::vector<ServiceAddress> addresses, int port, std::vector<uint8_t> txt);
  void postFailure(const DnsSdError& error);
  void freeResolver();

  const std::shared_ptr<AvahiDnsSd> dnsSd_;
  AvahiServiceResolver* resolver_ = nullptr;
  std::shared_ptr<Timer> timeout_;
  // Bumped by every resolve and stop: posted calls of an older one are dropped.
  uint64_t generation_ = 0;
  bool resolved_ = false;  // the current resolution has reported success
  std::vector<ServiceAddress> addresses_;
  int port_ = -1;
  std::vector<uint8_t> txt_;
};

}  // namespace platform::internal

#endif  // PLATFORM_DNSSD_INTERNAL_AVAHI_NET_SERVICE_H_
