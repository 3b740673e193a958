/*
 * Finds this machine's IPv4 address and wireless network name, works out another address on the
 * same subnet, and probes an address over TCP. address() gathers the interfaces and leaves the
 * choice to PickLocalAddress. A probe runs on the main run loop: probes_ holds the lasting strong
 * reference and the callbacks hold weak ones, so destroying the network object drops what is in
 * flight without calling `done`.
 */
#include "app/local_network.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include "platform/network/wifi_info.h"
#include "platform/runloop/run_loop.h"

namespace app {

// Takes the next host number, or the previous one at the top of the subnet. With a /24 prefix
// hostMask is 255: host 10 gives 11, and host 254 gives 253, since 255 is the broadcast.
std::optional<std::string> NeighbourAddress(const LocalAddress& local) {
  in_addr parsed{};
  if (inet_pton(AF_INET, local.address.c_str(), &parsed) != 1) return std::nullopt;
  // A /31 or /32 leaves no number between 1 and hostMask - 1, so neither has a neighbour here.
  if (local.prefixLength < 0 || local.prefixLength > 30) return std::nullopt;
  uint32_t address = ntohl(parsed.s_addr);
  uint32_t hostMask = local.prefixLength == 0 ? ~0u : (~0u >> local.prefixLength);
  uint32_t network = address & ~hostMask;
  uint32_t host = address & hostMask;
  // Host numbers 1 .. hostMask - 1 are hosts; hostMask is the broadcast.
  uint32_t neighbour = host + 1 < hostMask ? host + 1 : host - 1;
  // With prefix 0 and host ~0u, host + 1 wraps to 0, which is the network's own number, so 1 is
  // used instead.
  if (neighbour == 0 || neighbour >= hostMask) neighbour = 1;
  if (neighbour == host) return std::nullopt;
  in_addr out{htonl(network | neighbour)};
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &out, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<LocalAddress> PickLocalAddress(const std::vector<InterfaceAddress>& interfaces) {
  for (const InterfaceAddress& i : interfaces) {
    if (!i.up || i.loopback || i.address.empty()) continue;
    if (i.address.rfind("169.254.", 0) == 0) continue;
    return LocalAddress{i.address, i.prefixLength};
  }
  return std::nullopt;
}

HostLocalNetwork::HostLocalNetwork(uint16_t port)
    : port_(port),
      probes_(std::make_shared<std::vector<std::shared_ptr<Probe>>>()) {}
HostLocalNetwork::~HostLocalNetwork() = default;

LocalNetwork::ProbeResult HostLocalNetwork::ClassifyConnectError(int error) {
  // A refused connection still proves that something replied, so it counts as an answer.
  if (error == 0 || error == ECONNREFUSED) return ProbeResult::kAnswered;
  if (error == ENETUNREACH || error == ENETDOWN) return ProbeResult::kNotConnected;
  return ProbeResult::kOtherError;
}

std::optional<LocalAddress> HostLocalNetwork::address() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> interfaces;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress entry;
    entry.interface = i->ifa_name;
    entry.up = (i->ifa_flags & IFF_UP) != 0;
    entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    char text[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    entry.address = text;
    if (i->ifa_netmask != nullptr) {
      auto* mask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask);
      // The prefix length is the number of set mask bits: three bytes of 255 and a 0 give 24.
      entry.prefixLength = std::popcount(ntohl(mask->sin_addr.s_addr));
    }
    interfaces.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return PickLocalAddress(interfaces);
}

std::optional<std::string> HostLocalNetwork::networkName() {
  platform::WirelessExtensionsWifiInfo wifi;
  std::optional<std::string> name;
  for (const std::string& interface : wifi.supportedInterfaces()) {
    auto info = wifi.currentNetworkInfo(interface);
    if (!info) continue;
    auto ssid = info->find("SSID");
    // The loop goes on after a match, so with several named networks the last one listed wins.
    if (ssid != info->end() && !ssid->second.empty()) name = ssid->second;
  }
  return name;
}

// One HEAD request in flight: a non-blocking connect watched on the main
// loop, then the request, then the first bytes of any answer.
struct HostLocalNetwork::Probe {
  int fd = -1;
  std::shared_ptr<platform::FdSource> source;
  std::shared_ptr<platform::Timer> timeout;
  std::function<void(ProbeResult)> done;
  std::string request;
  bool sent = false;

  ~Probe() {
    // The source is invalidated before the close, so the loop stops watching the descriptor before
    // its number can be reused.
    if (source) source->invalidate();
    if (timeout) timeout->invalidate();
    if (fd >= 0) close(fd);
  }
};

void HostLocalNetwork::probe(const std::string& address, double timeoutSeconds,
                             std::function<void(ProbeResult)> done) {
  auto probe = std::make_shared<Probe>();
  probe->done = std::move(done);
  probe->request = "HEAD / HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
  probes_->push_back(probe);
  std::weak_ptr<Probe> weak = probe;
  std::weak_ptr<std::vector<std::shared_ptr<Probe>>> weakProbes = probes_;
  auto finish = [weak, weakProbes](ProbeResult result) {
    auto p = weak.lock();
    auto probes = weakProbes.lock();
    if (!p || !probes) return;
    // The callback is moved out and the probe removed before `done` runs, so the list is not
    // touched after a callback that starts another probe or destroys the network object. `p` keeps
    // this probe alive until finish returns; after that the weak reference is empty, and a late
    // timer or event does nothing.
    auto callback = std::move(p->done);
    probes->erase(std::remove(probes->begin(), probes->end(), p), probes->end());
    if (callback) callback(result);
  };
  // Failures found inside probe() itself are posted to the loop, so `done` does not run before
  // probe() has returned.
  auto finishLater = [finish](ProbeResult result) {
    platform::RunLoop::main().post([finish, result] { finish(result); });
  };

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port_);
  probe->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe->fd < 0 || inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) {
    finishLater(ProbeResult::kOtherError);
    return;
  }
  auto classify = &HostLocalNetwork::ClassifyConnectError;
  if (connect(probe->fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 &&
      errno != EINPROGRESS) {
    finishLater(classify(errno));
    return;
  }
  probe->source = platform::FdSource::create(
      probe->fd, platform::FdSource::Interest::kPersistent,
      [weak, finish, classify](platform::FdSource& source, uint32_t events) {
        auto p = weak.lock();
        if (!p) return;
        if (!p->sent && (events & platform::kFdWrite)) {
          int error = 0;
          socklen_t length = sizeof error;
          // Writability means the connect has finished, not that it succeeded; SO_ERROR holds the
          // outcome, 0 for success.
          getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &error, &length);
          if (error != 0) return finish(classify(error));
          p->sent = true;
          if (send(p->fd, p->request.data(), p->request.size(), MSG_NOSIGNAL) < 0) {
            return finish(classify(errno));
          }
          // Write interest is dropped because an idle connected socket stays writable and would
          // keep waking the loop.
          source.disableCallbacks(platform::kFdWrite);
          source.enableCallbacks(platform::kFdRead);
          return;
        }
        if (events & platform::kFdRead) finish(ProbeResult::kAnswered);
      });
  probe->source->enableCallbacks(platform::kFdWrite);
  platform::RunLoop::main().addFdSource(probe->source, platform::kCommonModes);
  auto delay = std::chrono::duration_cast<platform::Duration>(
      std::chrono::duration<double>(timeoutSeconds));
  // One timer covers both connecting and waiting for the answer; it is not restarted once the
  // request is sent.
  probe->timeout = platform::RunLoop::main().scheduleTimer(
      delay, platform::Duration::zero(),
      [finish](platform::Timer&) { finish(ProbeResult::kOtherError); }, platform::kCommonModes);
}

}  // namespace app
