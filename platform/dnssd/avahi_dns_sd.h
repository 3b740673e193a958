#ifndef PLATFORM_DNSSD_AVAHI_DNS_SD_H_
#define PLATFORM_DNSSD_AVAHI_DNS_SD_H_

#include <memory>
#include <vector>

#include "platform/dnssd/avahi_poll.h"
#include "platform/dnssd/service_browser.h"

struct AvahiClient;

namespace platform {

class RunLoop;

namespace internal {
// Something holding Avahi objects of the current daemon connection.
class AvahiConnectionUser {
 public:
  virtual ~AvahiConnectionUser() = default;
  // The connection failed. Its Avahi objects are freed with it: forget them
  // (never free them) and report the error later, never from inside.
  virtual void connectionLost(const DnsSdError& error) = 0;
};
}  // namespace internal

// DNS-SD over the Avahi daemon, reached through the Avahi client library on
// the system bus, with Avahi's poll interface driven by `loop`. One daemon
// connection is shared by every browser and service it makes; it is made on
// first use and, after the daemon went away, made again on the next use, so
// a caller that retries after an error finds a restarted daemon.
//
// Lives on the loop's thread; owned through the shared_ptr by its creator and
// by every browser and service it made. All delegate calls are posted to the
// loop, never made from inside an Avahi callback.
class AvahiDnsSd : public DnsSd, public std::enable_shared_from_this<AvahiDnsSd> {
 public:
  static std::shared_ptr<AvahiDnsSd> create(RunLoop& loop);
  ~AvahiDnsSd() override;

  std::shared_ptr<ServiceBrowser> createBrowser() override;

  RunLoop& loop() const { return poll_.loop(); }
  // The live connection, made when there is none; nullptr and `error` set
  // when the daemon cannot be reached.
  AvahiClient* client(DnsSdError* error);
  void addUser(const std::weak_ptr<internal::AvahiConnectionUser>& user);

  static DnsSdError errorFromAvahi(int avahiError);

 private:
  explicit AvahiDnsSd(RunLoop& loop);
  static void clientCallback(AvahiClient* client, int state, void* userdata);
  void failed(AvahiClient* client, int avahiError);

  AvahiPollAdapter poll_;
  AvahiClient* client_ = nullptr;
  std::vector<std::weak_ptr<internal::AvahiConnectionUser>> users_;
};

}  // namespace platform

#endif  // PLATFORM_DNSSD_AVAHI_DNS_SD_H_
