// IP addresses as raw bytes (4 for IPv4, 16 for IPv6, network order) and
// their text forms. Stateless; any thread.
#ifndef NET_IP_ADDRESS_NUMBER_H_
#define NET_IP_ADDRESS_NUMBER_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

using IPAddressNumber = std::vector<uint8_t>;

// Parses an IPv4 or IPv6 literal with the URL host rules (see
// url_canon_ip.h), not the C library's: octal and hexadecimal IPv4 parts
// and a trailing dot are accepted. `ip_number` gets 4 or 16 bytes.
bool ParseIPLiteralToNumber(const std::string& ip_literal, IPAddressNumber* ip_number);

// Dotted decimal for 4 bytes, contracted lowercase hexadecimal for 16;
// empty for any other length.
std::string IPAddressToString(const uint8_t* address, size_t address_len);
std::string IPAddressToString(const IPAddressNumber& address);

// "a.b.c.d:port", or "[v6]:port" for 16 bytes.
std::string IPAddressToStringWithPort(const uint8_t* address, size_t address_len, uint16_t port);
std::string IPAddressToStringWithPort(const IPAddressNumber& address, uint16_t port);

// Points `address` into `sock_addr` (no copy). False for a family other than
// IPv4/IPv6 or a length too short for it.
bool GetIPAddressFromSockAddr(const struct sockaddr* sock_addr, socklen_t sock_addr_len,
                              const uint8_t** address, size_t* address_len, uint16_t* port);

}  // namespace net

#endif  // NET_IP_ADDRESS_NUMBER_H_
