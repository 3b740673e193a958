/*
 * Holds an address and port as a value and converts it to and from socket address structures. The
 * family is not stored: each method derives it from the number of address bytes, so an end point
 * with neither 4 nor 16 bytes has no family and cannot be converted. The port is kept in host
 * order and swapped only at the socket structure.
 */
#include "net/ip_endpoint.h"

#include <netinet/in.h>

#include <cstring>

namespace net {

AddressFamily GetAddressFamily(const IPAddressNumber& address) {
  switch (address.size()) {
    case 4:
      return ADDRESS_FAMILY_IPV4;
    case 16:
      return ADDRESS_FAMILY_IPV6;
  }
  return ADDRESS_FAMILY_UNSPECIFIED;
}

int ConvertAddressFamily(AddressFamily address_family) {
  switch (address_family) {
    case ADDRESS_FAMILY_UNSPECIFIED:
      return AF_UNSPEC;
    case ADDRESS_FAMILY_IPV4:
      return AF_INET;
    case ADDRESS_FAMILY_IPV6:
      return AF_INET6;
  }
  // Reached for a value that is no enumerator, such as 3 from a cast.
  return AF_UNSPEC;
}

IPEndPoint::IPEndPoint() : port_(0) {}
IPEndPoint::IPEndPoint(const IPAddressNumber& address, uint16_t port) : address_(address), port_(port) {}
IPEndPoint::IPEndPoint(const IPEndPoint& other) = default;
IPEndPoint& IPEndPoint::operator=(const IPEndPoint& other) = default;
IPEndPoint::~IPEndPoint() = default;

AddressFamily IPEndPoint::GetFamily() const { return GetAddressFamily(address_); }

int IPEndPoint::GetSockAddrFamily() const {
  switch (address_.size()) {
    case 4:
      return AF_INET;
    case 16:
      return AF_INET6;
  }
  return 0;
}

bool IPEndPoint::ToSockAddr(struct sockaddr* address, socklen_t* address_length) const {
  switch (address_.size()) {
    case 4: {
      // The length is the caller's room on entry and the size used on return; a refusal leaves it
      // unchanged.
      if (*address_length < static_cast<socklen_t>(sizeof(struct sockaddr_in))) return false;
      *address_length = sizeof(struct sockaddr_in);
      auto* addr = reinterpret_cast<struct sockaddr_in*>(address);
      std::memset(addr, 0, sizeof(*addr));
      addr->sin_family = AF_INET;
      addr->sin_port = htons(port_);
      std::memcpy(&addr->sin_addr, address_.data(), 4);
      return true;
    }
    case 16: {
      if (*address_length < static_cast<socklen_t>(sizeof(struct sockaddr_in6))) return false;
      *address_length = sizeof(struct sockaddr_in6);
      auto* addr = reinterpret_cast<struct sockaddr_in6*>(address);
      // Clearing also sets the fields not filled below, the flow information and scope id, to
      // zero. A scope is therefore not carried through an end point.
      std::memset(addr, 0, sizeof(*addr));
      addr->sin6_family = AF_INET6;
      addr->sin6_port = htons(port_);
      // The bytes are already in network order, so unlike the port they are copied without a swap.
      std::memcpy(&addr->sin6_addr, address_.data(), 16);
      return true;
    }
  }
  return false;
}

bool IPEndPoint::FromSockAddr(const struct sockaddr* address, socklen_t address_length) {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  uint16_t port = 0;
  // Parsing goes into locals, so a refusal leaves the members as they were. The bytes still point
  // into the caller's structure, and the assignment below makes the copy.
  if (!GetIPAddressFromSockAddr(address, address_length, &bytes, &length, &port)) return false;
  address_.assign(bytes, bytes + length);
  port_ = port;
  return true;
}

std::string IPEndPoint::ToString() const { return IPAddressToStringWithPort(address_, port_); }

bool IPEndPoint::operator==(const IPEndPoint& other) const {
  return port_ == other.port_ && address_ == other.address_;
}

bool IPEndPoint::operator<(const IPEndPoint& other) const {
  if (address_.size() != other.address_.size()) return address_.size() < other.address_.size();
  if (address_ != other.address_) return address_ < other.address_;
  return port_ < other.port_;
}

}  // namespace net
