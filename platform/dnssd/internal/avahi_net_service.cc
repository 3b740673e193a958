/*
 * Resolves one service through an Avahi resolver and reports to the delegate on the run loop.
 * resolveWithTimeout() opens the resolver and starts a one-shot timer; callback() takes the
 * daemon's reports and passes successes to found(), which stores them and posts a delegate call if
 * something changed. Failures are posted by postFailure(), except a timeout, which the timer
 * reports directly. Posted tasks and the timer carry a copy of generation_ and do nothing once
 * stop() has moved it on.
 */
#include "platform/dnssd/internal/avahi_net_service.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <chrono>

#include "platform/runloop/run_loop.h"

namespace platform::internal {

namespace {

// The TXT record's wire form, entries in the order they came.
std::vector<uint8_t> txtWire(AvahiStringList* txt) {
  std::vector<uint8_t> wire;
  // Avahi keeps the entries in reverse order.
  std::vector<AvahiStringList*> entries;
  for (AvahiStringList* entry = txt; entry != nullptr; entry = avahi_string_list_get_next(entry)) {
    entries.push_back(entry);
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // Each entry is a length byte and then its text, so "a=1" becomes 3, 'a', '=', '1'. One byte
    // can state at most 255, hence a longer entry is cut there.
    const size_t size = std::min<size_t>(avahi_string_list_get_size(*it), 255);
    const uint8_t* text = avahi_string_list_get_text(*it);
    wire.push_back(static_cast<uint8_t>(size));
    wire.insert(wire.end(), text, text + size);
  }
  return wire;
}

}  // namespace

std::shared_ptr<AvahiNetServiceImpl> AvahiNetServiceImpl::create(std::shared_ptr<AvahiDnsSd> dnsSd,
                                                                 std::string name, std::string type,
                                                                 std::string domain) {
  // The constructor is private, which rules out std::make_shared; the object must be owned by a
  // shared_ptr for shared_from_this() to work.
  return std::shared_ptr<AvahiNetServiceImpl>(new AvahiNetServiceImpl(
      std::move(dnsSd), std::move(name), std::move(type), std::move(domain)));
}

AvahiNetServiceImpl::AvahiNetServiceImpl(std::shared_ptr<AvahiDnsSd> dnsSd, std::string name,
                                         std::string type, std::string domain)
    : NetService(std::move(name), std::move(type), std::move(domain)), dnsSd_(std::move(dnsSd)) {}

// The resolver holds a raw pointer to this object as userdata, so it must not outlive it.
AvahiNetServiceImpl::~AvahiNetServiceImpl() { freeResolver(); }

void AvahiNetServiceImpl::freeResolver() {
  if (resolver_ != nullptr) {
    avahi_service_resolver_free(resolver_);
    resolver_ = nullptr;
  }
  if (timeout_) {
    timeout_->invalidate();
    timeout_.reset();
  }
}

void AvahiNetServiceImpl::stop() {
  ++generation_;
  freeResolver();
}

void AvahiNetServiceImpl::resolveWithTimeout(double timeoutSeconds) {
  // Ends any earlier resolution first, so the generation captured below belongs to this one alone.
  stop();
  resolved_ = false;
  DnsSdError error;
  AvahiClient* client = dnsSd_->client(&error);
  if (client == nullptr) {
    // Posted rather than called, so the delegate never hears of this failure from inside
    // resolveWithTimeout().
    postFailure(error);
    return;
  }
  resolver_ = avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name().c_str(),
                                         type().c_str(), domain().c_str(), AVAHI_PROTO_INET,
                                         static_cast<AvahiLookupFlags>(0),
                                         &AvahiNetServiceImpl::callback, this);
  if (resolver_ == nullptr) {
    postFailure(AvahiDnsSd::errorFromAvahi(avahi_client_errno(client)));
    return;
  }
  dnsSd_->addUser(std::static_pointer_cast<AvahiNetServiceImpl>(shared_from_this()));
  // Zero, negative and NaN timeouts all become a zero delay; 2.5 becomes two and a half seconds.
  const auto delay = std::chrono::duration_cast<Duration>(
      std::chrono::duration<double>(timeoutSeconds > 0 ? timeoutSeconds : 0));
  auto weak = std::weak_ptr<NetService>(shared_from_this());
  timeout_ = dnsSd_->loop().scheduleTimer(
      delay, Duration::zero(),
      [weak, generation = generation_](Timer&) {
        auto self = std::static_pointer_cast<AvahiNetServiceImpl>(weak.lock());
        // The weak pointer lets the service be dropped while the timer is pending; the other
        // checks ignore a timer whose resolution was replaced or has succeeded.
        if (!self || self->generation_ != generation || self->resolved_) return;
        // Stopped before the delegate is told, so the delegate may start a new resolution from
        // inside the call without it being torn down afterwards.
        self->stop();
        DnsSdError timedOut = AvahiDnsSd::errorFromAvahi(AVAHI_ERR_TIMEOUT);
        if (auto delegate = self->delegate()) delegate->netServiceDidNotResolve(*self, timedOut);
      },
      kCommonModes);
}

void AvahiNetServiceImpl::connectionLost(const DnsSdError& error) {
  // Cleared before stop(), which would otherwise free the resolver a second time.
  resolver_ = nullptr;  // freed with the connection
  if (resolved_) {
    // Already reported; the watching simply ends.
    stop();
    return;
  }
  // stop() has to precede postFailure(): the task captures the generation, and a later bump would
  // make it drop its own report.
  stop();
  postFailure(error);
}

void AvahiNetServiceImpl::callback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                   AvahiResolverEvent event, const char*, const char*, const char*,
                                   const char*, const AvahiAddress* address, uint16_t port,
                                   AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
  auto* self = static_cast<AvahiNetServiceImpl*>(userdata);
  if (resolver != self->resolver_) return;
  if (event == AVAHI_RESOLVER_FAILURE) {
    // Read before stop() below, which frees the resolver that leads to the client.
    const int avahiError = avahi_client_errno(avahi_service_resolver_get_client(resolver));
    if (self->resolved_) return;  // watching after success: nothing to report
    self->stop();
    self->postFailure(AvahiDnsSd::errorFromAvahi(avahiError));
    return;
  }
  std::vector<ServiceAddress> addresses;
  // With no IPv4 address, or with port 0, the list stays empty, yet the report still goes to
  // found() and counts as a resolution.
  if (address != nullptr && address->proto == AVAHI_PROTO_INET && port != 0) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address->data.ipv4.address, text, sizeof text) != nullptr) {
      addresses.push_back({ServiceAddress::Family::kIPv4, text, port});
    }
  }
  self->found(std::move(addresses), port, txtWire(txt));
}

void AvahiNetServiceImpl::found(std::vector<ServiceAddress> addresses, int port,
                                std::vector<uint8_t> txt) {
  const bool first = !resolved_;
  // Compared before the members are overwritten. The first report always counts as moved, because
  // results of an earlier resolution survive stop() and could be identical.
  const bool moved = first || addresses != addresses_ || port != port_;
  const bool txtChanged = txt != txt_;
  resolved_ = true;
  if (timeout_) {
    timeout_->invalidate();
    timeout_.reset();
  }
  addresses_ = std::move(addresses);
  port_ = port;
  txt_ = std::move(txt);
  // A repeated report with nothing new, such as the same service seen again, makes no delegate
  // call.
  if (!moved && !txtChanged) return;
  auto weak = std::weak_ptr<NetService>(shared_from_this());
  dnsSd_->loop().post([weak, generation = generation_, moved, data = txt_] {
    auto self = std::static_pointer_cast<AvahiNetServiceImpl>(weak.lock());
    if (!self || self->generation_ != generation) return;
    auto delegate = self->delegate();
    if (!delegate) return;
    // A move outranks a TXT change: if the port goes from 80 to 8080 and the TXT record changes
    // too, only the resolve call is made. With the address and port unchanged, the TXT update is
    // sent with the record as it was in that report.
    if (moved) {
      delegate->netServiceDidResolveAddress(*self);
    } else {
      delegate->netServiceDidUpdateTXTRecordData(*self, data);
    }
  });
}

void AvahiNetServiceImpl::postFailure(const DnsSdError& error) {
  auto weak = std::weak_ptr<NetService>(shared_from_this());
  // The error is copied into the task, since the caller's object may be gone by the time it runs.
  dnsSd_->loop().post([weak, generation = generation_, error] {
    auto self = weak.lock();
    if (!self || static_cast<AvahiNetServiceImpl*>(self.get())->generation_ != generation) return;
    if (auto delegate = self->delegate()) delegate->netServiceDidNotResolve(*self, error);
  });
}

}  // namespace platform::internal
