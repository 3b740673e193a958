#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/base/error.h"
#include "platform/security/trust.h"

class LYRDeviceManagerSocket;

// What the device manager hears from its connection. The same four events
// as the secure socket's delegate, without naming the socket class, so that
// tests can script them.
class LYRDeviceManagerSocketDelegate {
 public:
  virtual ~LYRDeviceManagerSocketDelegate() = default;
  // TLS is up and the peer passed the certificate check; `peerTrust` is the
  // peer's chain for device authentication (nullptr when none could be had).
  virtual void socketDidConnect(LYRDeviceManagerSocket& socket,
                                const std::shared_ptr<platform::Trust>& peerTrust) = 0;
  // One frame body, in arrival order.
  virtual void socketDidReceiveMessage(LYRDeviceManagerSocket& socket,
                                       const std::vector<uint8_t>& body) = 0;
  // The TCP open never completed (code 1 or 2).
  virtual void socketDidFailToConnect(LYRDeviceManagerSocket& socket,
                                      const std::shared_ptr<LYRError>& error) = 0;
  // A connection that had opened ended: nullptr when orderly, else 1, 2 or 3.
  virtual void socketDidDisconnect(LYRDeviceManagerSocket& socket,
                                   const std::shared_ptr<LYRError>& error) = 0;
};

// The device manager's view of its one connection to a receiver: the secure
// socket in production, a scripted stand-in in tests. Each connection
// attempt ends in exactly one failure or disconnect report; reports of an
// ended connection never arrive after that end. Main thread.
class LYRDeviceManagerSocket {
 public:
  virtual ~LYRDeviceManagerSocket() = default;

  virtual void setDelegate(std::weak_ptr<LYRDeviceManagerSocketDelegate> delegate) = 0;
  // false when a connection is still open or ending.
  virtual bool connectToHost(const std::string& host, uint32_t port, double timeoutSeconds) = 0;
  // Queues one frame body; false when not connected or there is no room.
  virtual bool sendMessage(const std::vector<uint8_t>& body) = 0;
  // nullptr: orderly, letting queued output drain for a bounded time.
  // An error: at once, reported with that error. false when idle.
  virtual bool disconnectWithError(const std::shared_ptr<LYRError>& error) = 0;

  // The production socket (LYRCastSecureSocket) with plaintext rings of
  // `bufferSize` bytes.
  static std::shared_ptr<LYRDeviceManagerSocket> createSecureSocket(uint64_t bufferSize = 131072);
};

using LYRDeviceManagerSocketFactory = std::function<std::shared_ptr<LYRDeviceManagerSocket>()>;
