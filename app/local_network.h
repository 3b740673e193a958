#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace app {

// This host's address on the local network.
struct LocalAddress {
  std::string address;  // dotted IPv4
  int prefixLength = 24;
};

// Facts about the local network that the main screen asks for. Main thread.
class LocalNetwork {
 public:
  virtual ~LocalNetwork() = default;
  // The first interface that is up, not loopback, with an IPv4 address
  // outside 169.254/16 (link-local addresses mean no network was joined);
  // nullopt stands for the "0.0.0.0" of a host without a network.
  virtual std::optional<LocalAddress> address() = 0;
  // The current Wi-Fi network's name, when the host can tell.
  virtual std::optional<std::string> networkName() = 0;

  // The outcome of the quick reachability test of the local network.
  enum class ProbeResult {
    kAnswered,      // something answered, or refused: the network works
    kNotConnected,  // the system says there is no network to send on
    kOtherError,    // timeouts and everything else
  };
  // Sends an HTTP HEAD request to `address` port 80, giving up after
  // `timeoutSeconds`; `done` runs later on the main thread, never inside.
  virtual void probe(const std::string& address, double timeoutSeconds,
                     std::function<void(ProbeResult)> done) = 0;
};

// The neighbour that the reachability test asks: the next host address in
// the subnet, or the one before when the next one would be the subnet's
// broadcast address or outside it. nullopt for an address that is not dotted
// IPv4 or a subnet without room for a neighbour.
std::optional<std::string> NeighbourAddress(const LocalAddress& local);

// Picks the local address from interface facts as LocalNetwork::address()
// describes.
struct InterfaceAddress {
  std::string interface;
  bool up = false;
  bool loopback = false;
  std::string address;
  int prefixLength = 0;
};
std::optional<LocalAddress> PickLocalAddress(const std::vector<InterfaceAddress>& interfaces);

// The host's own: getifaddrs, the Wi-Fi layer's network name, and a TCP
// HEAD request on the main run loop.
class HostLocalNetwork final : public LocalNetwork {
 public:
  // `port`: where the HEAD request goes (80; tests use a loopback server).
  explicit HostLocalNetwork(uint16_t port = 80);
  ~HostLocalNetwork() override;
  std::optional<LocalAddress> address() override;
  std::optional<std::string> networkName() override;
  void probe(const std::string& address, double timeoutSeconds,
             std::function<void(ProbeResult)> done) override;

  struct Probe;

  // How a failed connection counts: refused means a host answered; an
  // unreachable or downed network means there is none to send on.
  static ProbeResult ClassifyConnectError(int error);

 private:
  uint16_t port_;
  // The probes in flight; their callbacks reach it weakly, so a probe
  // finishing after this object is gone does nothing.
  std::shared_ptr<std::vector<std::shared_ptr<Probe>>> probes_;
};

}  // namespace app
