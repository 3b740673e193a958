#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/cast_message.pb.h"

// The request id that means "nothing was sent".
inline constexpr int64_t kLYRInvalidRequestID = 0;

// What a channel needs from the device manager it is registered with: sending
// through the manager's socket and drawing request ids. LYRDeviceManager
// implements it; tests give channels a fake.
class LYRCastChannelHost {
 public:
  virtual ~LYRCastChannelHost() = default;
  // To the transport id of the connected receiver application; false (after
  // a log line) when there is none, or when the socket refuses the record.
  virtual bool sendTextMessage(const std::string& message, const std::string& protocolNamespace) = 0;
  virtual bool sendTextMessage(const std::string& message, const std::string& protocolNamespace,
                               const std::string& destinationID) = 0;
  virtual bool sendBinaryMessage(const std::vector<uint8_t>& message,
                                 const std::string& protocolNamespace) = 0;
  virtual bool sendBinaryMessage(const std::vector<uint8_t>& message,
                                 const std::string& protocolNamespace,
                                 const std::string& destinationID) = 0;
  // The next request id of the current connection (never 0 while connected).
  virtual int64_t generateRequestID() = 0;
};

// One logical channel (a namespace) on the socket to a receiver. Subclasses
// speak one namespace's protocol through the hooks. Lives on the main thread;
// owned by whoever made it (the manager for its internal channels, the host
// for the others) and registered with at most one manager, which it holds
// weakly. Never writes to the socket itself: every send goes through the
// manager. connect/disconnect act only on a change, so didConnect and
// didDisconnect alternate, starting with didConnect.
class LYRCastChannel : public std::enable_shared_from_this<LYRCastChannel> {
 public:
  // Namespace rules, each broken one an LYRAssertionError: not empty ("Must
  // supply a namespace"), at most 128 characters, prefix "urn:x-cast:".
  static std::shared_ptr<LYRCastChannel> create(const std::string& protocolNamespace);

  static constexpr size_t kMaxNamespaceLength = 128;
  static constexpr const char* kNamespacePrefix = "urn:x-cast:";

  LYRCastChannel(const LYRCastChannel&) = delete;
  LYRCastChannel& operator=(const LYRCastChannel&) = delete;
  virtual ~LYRCastChannel() = default;

  const std::string& protocolNamespace() const { return protocol_namespace_; }
  bool isConnected() const { return connected_; }

  // The manager this channel is registered with, or nullptr.
  std::shared_ptr<LYRCastChannelHost> deviceManager() const { return device_manager_.lock(); }
  // Set by the manager on registration; an empty pointer unregisters.
  void setDeviceManager(std::weak_ptr<LYRCastChannelHost> manager) {
    device_manager_ = std::move(manager);
  }

  void connect();
  void disconnect();

  // Routes one record to a hook: binary when payload_type is non-zero,
  // text otherwise.
  void receiveMessage(const LYRPBCastMessage& message);

  // false when not connected or not registered (text sends log first).
  bool sendTextMessage(const std::string& message);
  bool sendTextMessage(const std::string& message, const std::string& destinationID);
  bool sendBinaryMessage(const std::vector<uint8_t>& message);
  bool sendBinaryMessage(const std::vector<uint8_t>& message, const std::string& destinationID);

  // The manager's next request id, or kLYRInvalidRequestID (after a log
  // line) when not connected or not registered.
  int64_t generateRequestID();
  // The same as an optional.
  std::optional<int64_t> generateRequestNumber();

  // "<address:class> namespace: <namespace>".
  std::string description() const;

 protected:
  explicit LYRCastChannel(const std::string& protocolNamespace);

  // Hooks, empty here.
  virtual void didReceiveTextMessage(const std::string& message);
  virtual void didReceiveBinaryMessage(const std::vector<uint8_t>& message);
  virtual void didConnect();
  virtual void didDisconnect();

 private:
  std::shared_ptr<LYRCastChannelHost> connectedManager() const;

  const std::string protocol_namespace_;
  bool connected_ = false;
  std::weak_ptr<LYRCastChannelHost> device_manager_;
};
