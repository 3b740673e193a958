/*
 * Searches for services through one Avahi service browser and tells the delegate by tasks posted
 * to the run loop. callback() passes each report to coalescer_, which decides whether a name has
 * newly appeared or finally gone; postFound() and postRemoved() then update services_ and post the
 * news. searchForServices() and stop() move generation_ on, and a task whose copy no longer
 * matches does nothing.
 */
#include "platform/dnssd/internal/avahi_service_browser.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include "platform/dnssd/internal/avahi_net_service.h"
#include "platform/runloop/run_loop.h"

namespace platform::internal {

std::string avahiBrowseType(const std::string& type) {
  const auto comma = type.find(',');
  if (comma == std::string::npos) return type;
  // Split at the first comma: "_http._tcp,_printer" has it at index 10 and becomes
  // "_printer._sub._http._tcp".
  return type.substr(comma + 1) + "._sub." + type.substr(0, comma);
}

// Without a comma, find() returns npos and substr() yields the whole string.
std::string baseServiceType(const std::string& type) { return type.substr(0, type.find(',')); }

std::shared_ptr<AvahiServiceBrowserImpl> AvahiServiceBrowserImpl::create(
    std::shared_ptr<AvahiDnsSd> dnsSd) {
  return std::shared_ptr<AvahiServiceBrowserImpl>(new AvahiServiceBrowserImpl(std::move(dnsSd)));
}

AvahiServiceBrowserImpl::AvahiServiceBrowserImpl(std::shared_ptr<AvahiDnsSd> dnsSd)
    : dnsSd_(std::move(dnsSd)) {}

// Avahi holds a raw pointer to this object as userdata, so the browser has to be freed before the
// object goes.
AvahiServiceBrowserImpl::~AvahiServiceBrowserImpl() { stop(); }

void AvahiServiceBrowserImpl::searchForServices(const std::string& type, const std::string& domain) {
  stop();
  // Kept because postFound() and postRemoved() build their services from these, not from the type
  // and domain Avahi passes to the callback.
  type_ = type;
  domain_ = domain;
  DnsSdError error;
  AvahiClient* client = dnsSd_->client(&error);
  if (client == nullptr) {
    postFailure(error);
    return;
  }
  browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                       avahiBrowseType(type).c_str(), domain.c_str(),
                                       static_cast<AvahiLookupFlags>(0),
                                       &AvahiServiceBrowserImpl::callback, this);
  if (browser_ == nullptr) {
    postFailure(AvahiDnsSd::errorFromAvahi(avahi_client_errno(client)));
    return;
  }
  // Registered only once a browser exists; the two failure paths above leave nothing for
  // connectionLost() to clean up.
  dnsSd_->addUser(std::static_pointer_cast<AvahiServiceBrowserImpl>(shared_from_this()));
  postWillSearch();
}

void AvahiServiceBrowserImpl::stop() {
  ++generation_;
  if (browser_ != nullptr) {
    avahi_service_browser_free(browser_);
    browser_ = nullptr;
  }
  // Forgotten along with the browser, so a name already seen counts as new in the next search.
  coalescer_.clear();
  services_.clear();
}

void AvahiServiceBrowserImpl::connectionLost(const DnsSdError& error) {
  // Cleared without freeing, so that a later stop() does not free it again. The generation is left
  // alone here, so finds and removals already posted can still reach the delegate ahead of the
  // failure.
  browser_ = nullptr;  // freed with the connection
  coalescer_.clear();
  services_.clear();
  postFailure(error);
}

void AvahiServiceBrowserImpl::callback(AvahiServiceBrowser* browser, AvahiIfIndex interface,
                                       AvahiProtocol protocol, AvahiBrowserEvent event,
                                       const char* name, const char*, const char*,
                                       AvahiLookupResultFlags flags, void* userdata) {
  auto* self = static_cast<AvahiServiceBrowserImpl*>(userdata);
  // browser_ is null until avahi_service_browser_new() returns, and reports arriving then are let
  // through. Once it is set, reports from another browser are ignored.
  if (browser != self->browser_ && self->browser_ != nullptr) return;
  switch (event) {
    case AVAHI_BROWSER_NEW:
      if (name != nullptr && self->coalescer_.add(name, interface, protocol)) {
        // The source is that of the report that made the name new; later reports the coalescer
        // absorbs do not alter it.
        self->postFound(name, (flags & AVAHI_LOOKUP_RESULT_CACHED) ? BrowseSource::kCache
                                                                   : BrowseSource::kAnswer);
      }
      break;
    case AVAHI_BROWSER_REMOVE:
      if (name != nullptr && self->coalescer_.remove(name, interface, protocol)) {
        self->postRemoved(name);
      }
      break;
    case AVAHI_BROWSER_FAILURE:
      self->postFailure(
          AvahiDnsSd::errorFromAvahi(avahi_client_errno(avahi_service_browser_get_client(browser))));
      break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
    case AVAHI_BROWSER_ALL_FOR_NOW:
      // The search goes on: more may come at any time.
      break;
  }
}

void AvahiServiceBrowserImpl::postFound(const std::string& name, BrowseSource source) {
  // The subtype is stripped, so a search for "_http._tcp,_printer" yields services of type
  // "_http._tcp", the type they are resolved under.
  auto service = AvahiNetServiceImpl::create(dnsSd_, name, baseServiceType(type_), domain_);
  // Remembered so that a removal can hand the delegate the same object it was given here.
  services_[name] = service;
  auto weak = std::weak_ptr<ServiceBrowser>(shared_from_this());
  // The service is captured strongly and the browser weakly: the service lasts until delivery even
  // if services_ drops it, while a pending task does not keep the browser alive.
  dnsSd_->loop().post([weak, generation = generation_, service, source] {
    auto self = weak.lock();
    if (!self) return;
    if (static_cast<AvahiServiceBrowserImpl*>(self.get())->generation_ != generation) return;
    if (auto delegate = self->delegate()) {
      delegate->netServiceBrowserDidFindService(*self, service, source, false);
    }
  });
}

void AvahiServiceBrowserImpl::postRemoved(const std::string& name) {
  std::shared_ptr<NetService> service;
  auto found = services_.find(name);
  if (found != services_.end()) {
    service = found->second;
    // The local copy taken above keeps the service alive after the map lets go of it.
    services_.erase(found);
  } else {
    // With no remembered object, a new one with the same name, type and domain takes its place, so
    // the delegate can match it by those but not by pointer.
    service = AvahiNetServiceImpl::create(dnsSd_, name, baseServiceType(type_), domain_);
  }
  auto weak = std::weak_ptr<ServiceBrowser>(shared_from_this());
  dnsSd_->loop().post([weak, generation = generation_, service] {
    auto self = weak.lock();
    if (!self) return;
    if (static_cast<AvahiServiceBrowserImpl*>(self.get())->generation_ != generation) return;
    if (auto delegate = self->delegate()) {
      delegate->netServiceBrowserDidRemoveService(*self, service, false);
    }
  });
}

void AvahiServiceBrowserImpl::postWillSearch() {
  auto weak = std::weak_ptr<ServiceBrowser>(shared_from_this());
  // Posted, so the delegate is not called while searchForServices() is still running.
  dnsSd_->loop().post([weak, generation = generation_] {
    auto self = weak.lock();
    if (!self) return;
    if (static_cast<AvahiServiceBrowserImpl*>(self.get())->generation_ != generation) return;
    if (auto delegate = self->delegate()) delegate->netServiceBrowserWillSearch(*self);
  });
}

void AvahiServiceBrowserImpl::postFailure(const DnsSdError& error) {
  auto weak = std::weak_ptr<ServiceBrowser>(shared_from_this());
  dnsSd_->loop().post([weak, generation = generation_, error] {
    auto self = weak.lock();
    if (!self) return;
    // A search started or stopped after the failure was posted has moved the generation on, so the
    // old error is not mistaken for one of the new search.
    if (static_cast<AvahiServiceBrowserImpl*>(self.get())->generation_ != generation) return;
    if (auto delegate = self->delegate()) delegate->netServiceBrowserDidNotSearch(*self, error);
  });
}

}  // namespace platform::internal
