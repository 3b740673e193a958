// An IP address and port. A plain value; any thread.
#ifndef NET_IP_ENDPOINT_H_
#define NET_IP_ENDPOINT_H_

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "net/ip_address_number.h"

namespace net {

enum AddressFamily {
  ADDRESS_FAMILY_UNSPECIFIED = 0,
  ADDRESS_FAMILY_IPV4 = 1,
  ADDRESS_FAMILY_IPV6 = 2,
};

// 1 for 4 bytes, 2 for 16 bytes, else 0.
AddressFamily GetAddressFamily(const IPAddressNumber& address);
// AF_INET / AF_INET6 / AF_UNSPEC.
int ConvertAddressFamily(AddressFamily address_family);

class IPEndPoint {
 public:
  IPEndPoint();
  IPEndPoint(const IPAddressNumber& address, uint16_t port);
  IPEndPoint(const IPEndPoint& other);
  IPEndPoint& operator=(const IPEndPoint& other);
  ~IPEndPoint();

  const IPAddressNumber& address() const { return address_; }
  uint16_t port() const { return port_; }

  AddressFamily GetFamily() const;
  // AF_INET, AF_INET6 or 0.
  int GetSockAddrFamily() const;

  // Fills `address` (cleared first) and sets `address_length`; false when
  // the caller's length is too short or the address is neither IPv4 nor
  // IPv6.
  bool ToSockAddr(struct sockaddr* address, socklen_t* address_length) const;
  // False, leaving this end point unchanged, for another family or a length
  // too short for it.
  bool FromSockAddr(const struct sockaddr* address, socklen_t address_length);

  // "a.b.c.d:port" or "[v6]:port".
  std::string ToString() const;

  // Same port and same address bytes.
  bool operator==(const IPEndPoint& other) const;
  bool operator!=(const IPEndPoint& other) const { return !(*this == other); }
  bool operator<(const IPEndPoint& other) const;

 private:
  IPAddressNumber address_;
  uint16_t port_;
};

}  // namespace net

#endif  // NET_IP_ENDPOINT_H_
