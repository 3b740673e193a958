#pragma once

#include <cstdint>

// A device manager's connection to its receiver.
enum LYRConnectionState : int64_t {
  kLYRConnectionStateDisconnected = 0,
  kLYRConnectionStateConnecting = 1,
  kLYRConnectionStateConnected = 2,
  kLYRConnectionStateDisconnecting = 3,
};
