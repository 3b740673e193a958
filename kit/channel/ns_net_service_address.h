#pragma once

#include <cstdint>
#include <string>

// One resolved address of a DNS-SD service: immutable value.
class LYRNSNetServiceAddress {
 public:
  static constexpr int64_t kTypeIPv4 = 0;
  static constexpr int64_t kTypeIPv6 = 1;

  LYRNSNetServiceAddress(int64_t type, std::string IPAddress, uint16_t port)
      : type_(type), ip_address_(std::move(IPAddress)), port_(port) {}

  int64_t type() const { return type_; }
  // Numeric text ("10.0.0.2", "fe80::1").
  const std::string& IPAddress() const { return ip_address_; }
  // Host byte order.
  uint16_t port() const { return port_; }

  bool operator==(const LYRNSNetServiceAddress&) const = default;

 private:
  int64_t type_;
  std::string ip_address_;
  uint16_t port_;
};
