#ifndef PLATFORM_DNSSD_NET_SERVICE_H_
#define PLATFORM_DNSSD_NET_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dnssd/dns_sd_error.h"

namespace platform {

class NetService;

// Told about a service's resolution. All calls come on the run loop the
// DNS-SD layer was made for. The service is held strongly across each call,
// so the delegate may drop it or clear itself from inside.
class NetServiceDelegate {
 public:
  virtual ~NetServiceDelegate() = default;
  // Addresses, port and TXT record are in (first resolution, or a later one
  // that moved the host or the port).
  virtual void netServiceDidResolveAddress(NetService& service) { (void)service; }
  virtual void netServiceDidNotResolve(NetService& service, const DnsSdError& error) {
    (void)service;
    (void)error;
  }
  // The TXT record of a resolved service changed; `data` is its wire form.
  virtual void netServiceDidUpdateTXTRecordData(NetService& service,
                                                const std::vector<uint8_t>& data) {
    (void)service;
    (void)data;
  }
};

// One resolved address of a service.
struct ServiceAddress {
  enum class Family { kIPv4, kIPv6 };
  Family family = Family::kIPv4;
  std::string ip;  // numeric text
  uint16_t port = 0;
  bool operator==(const ServiceAddress&) const = default;
};

// A DNS-SD service instance (name, type, domain) found by a browser, which
// can be resolved into addresses, a port and a TXT record. Lives on the run
// loop of its DNS-SD layer; owned by whoever holds it (a browser hands it
// out). Dropping the last reference ends any resolution silently.
class NetService : public std::enable_shared_from_this<NetService> {
 public:
  virtual ~NetService() = default;

  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }
  const std::string& domain() const { return domain_; }

  // Starts (or restarts) a resolution that reports to the delegate within
  // `timeoutSeconds`: success, or failure with kTimeout. After success the
  // service keeps watching its records and reports TXT changes until stop().
  virtual void resolveWithTimeout(double timeoutSeconds) = 0;
  // Ends a resolution and the watching; no delegate call follows.
  virtual void stop() = 0;

  // Results of the latest resolution; empty, -1 and empty before one.
  virtual std::vector<ServiceAddress> addresses() const = 0;
  virtual int port() const = 0;
  virtual std::vector<uint8_t> txtRecordData() const = 0;

  void setDelegate(std::weak_ptr<NetServiceDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<NetServiceDelegate> delegate() const { return delegate_.lock(); }

 protected:
  NetService(std::string name, std::string type, std::string domain)
      : name_(std::move(name)), type_(std::move(type)), domain_(std::move(domain)) {}

 private:
  const std::string name_;
  const std::string type_;
  const std::string domain_;
  std::weak_ptr<NetServiceDelegate> delegate_;
};

}  // namespace platform

#endif  // PLATFORM_DNSSD_NET_SERVICE_H_
