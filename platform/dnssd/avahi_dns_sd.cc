/*
 * Keeps one client handle to the Avahi daemon and turns Avahi's integer errors into DnsSdError
 * values. client() fills client_ on demand, passing it poll_ so that Avahi's I/O and timeouts run
 * on the loop, and addUser() records who must hear of its loss. When Avahi reports a failure,
 * clientCallback() hands it to failed(), which empties client_, tells the recorded users and posts
 * the freeing of the old handle.
 */
#include "platform/dnssd/avahi_dns_sd.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include "platform/dnssd/internal/avahi_service_browser.h"
#include "platform/runloop/run_loop.h"

namespace platform {

std::shared_ptr<AvahiDnsSd> AvahiDnsSd::create(RunLoop& loop) {
  return std::shared_ptr<AvahiDnsSd>(new AvahiDnsSd(loop));
}

AvahiDnsSd::AvahiDnsSd(RunLoop& loop) : poll_(loop) {}

AvahiDnsSd::~AvahiDnsSd() {
  // Frees every browser and resolver of the connection; their owners are
  // gone (they hold this object), so nobody points at them any more.
  if (client_ != nullptr) avahi_client_free(client_);
}

std::shared_ptr<ServiceBrowser> AvahiDnsSd::createBrowser() {
  return internal::AvahiServiceBrowserImpl::create(shared_from_this());
}

// Several Avahi errors share one code, so daemonError and message keep the exact one.
DnsSdError AvahiDnsSd::errorFromAvahi(int avahiError) {
  DnsSdError error;
  error.daemonError = avahiError;
  error.message = avahi_strerror(avahiError);
  switch (avahiError) {
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
      error.code = DnsSdErrorCode::kNoDaemon;
      break;
    case AVAHI_ERR_ACCESS_DENIED:
    case AVAHI_ERR_NOT_PERMITTED:
      error.code = DnsSdErrorCode::kAccessDenied;
      break;
    case AVAHI_ERR_TIMEOUT:
      error.code = DnsSdErrorCode::kTimeout;
      break;
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_ARGUMENT:
      error.code = DnsSdErrorCode::kBadArgument;
      break;
    default:
      error.code = DnsSdErrorCode::kFailure;
      break;
  }
  return error;
}

AvahiClient* AvahiDnsSd::client(DnsSdError* error) {
  if (client_ != nullptr) return client_;
  int avahiError = 0;
  AvahiClient* made = avahi_client_new(poll_.poll(), AVAHI_CLIENT_IGNORE_USER_CONFIG,
                                       reinterpret_cast<AvahiClientCallback>(&AvahiDnsSd::clientCallback),
                                       this, &avahiError);
  if (made == nullptr) {
    if (error != nullptr) *error = errorFromAvahi(avahiError);
    return nullptr;
  }
  // Stored only after creation succeeded: while avahi_client_new runs client_ is still null, so a
  // failure its callback reports does not match in failed().
  client_ = made;
  return client_;
}

void AvahiDnsSd::addUser(const std::weak_ptr<internal::AvahiConnectionUser>& user) {
  // Users are never unregistered; expired ones are swept out here, on the next registration.
  std::erase_if(users_, [](const auto& u) { return u.expired(); });
  users_.push_back(user);
}

void AvahiDnsSd::clientCallback(AvahiClient* client, int state, void* userdata) {
  if (state != AVAHI_CLIENT_FAILURE) return;
  static_cast<AvahiDnsSd*>(userdata)->failed(client, avahi_client_errno(client));
}

// The task posted at the end holds a reference to this object, so poll_, which the old client
// still uses, lives until that client is freed.
void AvahiDnsSd::failed(AvahiClient* client, int avahiError) {
  if (client != client_) return;  // failed while being made: client() reports it
  // Cleared before the users are told, so client() cannot hand out the dead handle and the
  // destructor cannot free it a second time.
  client_ = nullptr;
  const DnsSdError error = errorFromAvahi(avahiError);
  // Walks a list of its own: a connectionLost() that led to addUser() would otherwise change the
  // vector during the loop.
  auto users = std::move(users_);
  users_.clear();
  for (const auto& weakUser : users) {
    if (auto user = weakUser.lock()) user->connectionLost(error);
  }
  // Not from inside the client's own callback.
  loop().post([self = shared_from_this(), client] { avahi_client_free(client); });
}

}  // namespace platform
