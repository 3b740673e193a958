/*
 * Converts between address text, raw bytes and socket address structures. Parsing and formatting
 * are left to the URL canonicalizer, and the byte count alone, 4 or 16, selects IPv4 or IPv6 on
 * the way back to text. The vector overloads forward to the pointer ones, so the formatting rules
 * live in one place.
 */
#include "net/ip_address_number.h"

#include <netinet/in.h>

#include <climits>

#include "base/strings/stringprintf.h"
#include "net/url_canon_ip.h"

namespace net {

bool ParseIPLiteralToNumber(const std::string& ip_literal, IPAddressNumber* ip_number) {
  // The parsers index with int; no literal comes near that length.
  if (ip_literal.size() > INT_MAX / 2) return false;
  if (ip_literal.find(':') != std::string::npos) {
    // The IPv6 parser expects a URL host in brackets: "::1" goes in as "[::1]". Input that already
    // has brackets becomes "[[::1]]" and is refused.
    const std::string bracketed = "[" + ip_literal + "]";
    ip_number->resize(16);
    return url::IPv6AddressToNumber(bracketed.c_str(), url::Component(0, static_cast<int>(bracketed.size())),
                                     ip_number->data());
  }
  // Sized first because the parser writes through a raw pointer. After a failed parse the vector
  // still has this size, so callers must go by the return value and not by its length.
  ip_number->resize(4);
  int num_components = 0;
  return url::IPv4AddressToNumber(ip_literal.c_str(), url::Component(0, static_cast<int>(ip_literal.size())),
                                  ip_number->data(), &num_components) == url::IPV4_OK;
}

std::string IPAddressToString(const uint8_t* address, size_t address_len) {
  std::string text;
  url::StdStringCanonOutput output(&text);
  if (address_len == 4) {
    url::AppendIPv4Address(address, &output);
  } else if (address_len == 16) {
    url::AppendIPv6Address(address, &output);
  }
  // Must come before the text is read: the output writes into spare room in the string, and this
  // cuts it to the length written.
  output.Complete();
  return text;
}

std::string IPAddressToString(const IPAddressNumber& address) {
  return IPAddressToString(address.data(), address.size());
}

std::string IPAddressToStringWithPort(const uint8_t* address, size_t address_len, uint16_t port) {
  const std::string text = IPAddressToString(address, address_len);
  // The brackets keep the port's colon apart from those of the address: "[::1]:80".
  if (address_len == 16) return base::StringPrintf("[%s]:%d", text.c_str(), port);
  return base::StringPrintf("%s:%d", text.c_str(), port);
}

std::string IPAddressToStringWithPort(const IPAddressNumber& address, uint16_t port) {
  return IPAddressToStringWithPort(address.data(), address.size(), port);
}

bool GetIPAddressFromSockAddr(const struct sockaddr* sock_addr, socklen_t sock_addr_len,
                              const uint8_t** address, size_t* address_len, uint16_t* port) {
  if (sock_addr->sa_family == AF_INET) {
    // The length is checked before the wider structure is read; on refusal the outputs are left
    // untouched.
    if (sock_addr_len < static_cast<socklen_t>(sizeof(struct sockaddr_in))) return false;
    const auto* addr = reinterpret_cast<const struct sockaddr_in*>(sock_addr);
    *address = reinterpret_cast<const uint8_t*>(&addr->sin_addr);
    *address_len = 4;
    // Ports are stored in network order and handed out in host order, while the address bytes stay
    // in network order. A caller that does not need the port passes null.
    if (port) *port = ntohs(addr->sin_port);
    return true;
  }
  if (sock_addr->sa_family == AF_INET6) {
    if (sock_addr_len < static_cast<socklen_t>(sizeof(struct sockaddr_in6))) return false;
    const auto* addr = reinterpret_cast<const struct sockaddr_in6*>(sock_addr);
    *address = reinterpret_cast<const uint8_t*>(&addr->sin6_addr);
    *address_len = 16;
    if (port) *port = ntohs(addr->sin6_port);
    return true;
  }
  return false;
}

}  // namespace net
