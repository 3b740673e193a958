/*
 * Asks the kernel's wireless extensions, through ioctls on a throwaway datagram socket, which
 * interfaces are wireless and which access point one is joined to. Failures are not reported
 * separately: they give an empty list, no value, or a map without the network name.
 */
#include "platform/network/wifi_info.h"

// <net/if.h> first: <linux/wireless.h> then skips its own copy of the
// interface structures.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/network/local_interfaces.h"

namespace platform {

namespace {

// A datagram socket for the ioctls, closed on scope exit.
class IoctlSocket {
 public:
  IoctlSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~IoctlSocket() {
    if (fd_ >= 0) close(fd_);
  }
  IoctlSocket(const IoctlSocket&) = delete;
  IoctlSocket& operator=(const IoctlSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// IFNAMSIZ counts the terminating zero, so with its value of 16 a name may have 15 characters. The
// memset supplies that zero.
bool prepare(struct iwreq* request, const std::string& interface) {
  std::memset(request, 0, sizeof *request);
  if (interface.empty() || interface.size() >= IFNAMSIZ) return false;
  std::memcpy(request->ifr_name, interface.data(), interface.size());
  return true;
}

}  // namespace

std::vector<std::string> WirelessExtensionsWifiInfo::supportedInterfaces() {
  std::vector<std::string> out;
  IoctlSocket sock;
  if (sock.fd() < 0) return out;
  for (const auto& state : LocalInterfaces::snapshot()) {
    struct iwreq request;
    if (!prepare(&request, state.name)) continue;
    // Interfaces without wireless extensions fail this query, which is what filters out wired and
    // loopback ones.
    if (ioctl(sock.fd(), SIOCGIWNAME, &request) == 0) out.push_back(state.name);
  }
  return out;
}

std::optional<std::map<std::string, std::string>> WirelessExtensionsWifiInfo::currentNetworkInfo(
    const std::string& interface) {
  IoctlSocket sock;
  struct iwreq request;
  if (sock.fd() < 0 || !prepare(&request, interface)) return std::nullopt;
  if (ioctl(sock.fd(), SIOCGIWAP, &request) != 0) return std::nullopt;
  // Read as unsigned, so that a byte such as 0xab prints as "ab" and is not sign-extended to
  // "ffffffab".
  const auto* mac = reinterpret_cast<const unsigned char*>(request.u.ap_addr.sa_data);
  static const unsigned char kNone[6] = {0, 0, 0, 0, 0, 0};
  static const unsigned char kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // Not associated: the driver reports all zeros (or all ones on some).
  if (std::memcmp(mac, kNone, 6) == 0 || std::memcmp(mac, kBroadcast, 6) == 0) return std::nullopt;
  // Six pairs of digits, five colons and the terminator make 12 + 5 + 1 = 18.
  char bssid[18];
  std::snprintf(bssid, sizeof bssid, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                mac[3], mac[4], mac[5]);
  std::map<std::string, std::string> info{{"BSSID", bssid}};

  char essid[IW_ESSID_MAX_SIZE + 1] = {};
  // The address and the ESSID fields share a union, so the request is cleared before it is used
  // again.
  if (!prepare(&request, interface)) return info;
  request.u.essid.pointer = essid;
  request.u.essid.length = IW_ESSID_MAX_SIZE;
  if (ioctl(sock.fd(), SIOCGIWESSID, &request) == 0) {
    // The driver writes back the length, which is capped at the buffer size. The string is built
    // by length, because an SSID may contain zero bytes.
    const size_t length = std::min<size_t>(request.u.essid.length, IW_ESSID_MAX_SIZE);
    info["SSID"] = std::string(essid, length);
  }
  return info;
}

}  // namespace platform
