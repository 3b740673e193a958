/*
 * Implements one namespace's channel: it checks the name, tracks the connected state, hands
 * incoming records to the hooks and forwards sends to the manager. Sends and request ids go
 * through connectedManager, which yields a manager only while the channel is connected and its
 * registered manager still exists. A subclass adds behaviour by overriding the hooks, which do
 * nothing here.
 */
#include "kit/channel/cast_channel.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

#include "kit/base/assertion.h"
#include "kit/base/logger.h"

namespace {

// Each failure throws, so the first broken rule is the one reported: an empty name gives the
// "supply" message, not the prefix one.
void CheckNamespace(const std::string& ns) {
  if (ns.empty()) LYRAssertionFailure("Must supply a namespace");
  if (ns.size() > LYRCastChannel::kMaxNamespaceLength) {
    LYRAssertionFailure("Namespace length is too long (" + std::to_string(ns.size()) +
                        "); maximum length is " +
                        std::to_string(LYRCastChannel::kMaxNamespaceLength));
  }
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test that doesn't scan the rest.
  if (ns.rfind(LYRCastChannel::kNamespacePrefix, 0) != 0) {
    LYRAssertionFailure(std::string("Namespace must have prefix: \"") +
                        LYRCastChannel::kNamespacePrefix + "\"");
  }
}

// Falls back to the raw type name when demangling fails, so the result is usable either way.
std::string ClassName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  // __cxa_demangle allocates its result with malloc, so the caller frees it; freeing null after a
  // failure does nothing.
  std::free(demangled);
  return name;
}

}  // namespace

std::shared_ptr<LYRCastChannel> LYRCastChannel::create(const std::string& protocolNamespace) {
  // The constructor is protected, which make_shared could not reach.
  return std::shared_ptr<LYRCastChannel>(new LYRCastChannel(protocolNamespace));
}

LYRCastChannel::LYRCastChannel(const std::string& protocolNamespace)
    : protocol_namespace_((CheckNamespace(protocolNamespace), protocolNamespace)) {}

void LYRCastChannel::connect() {
  if (connected_) return;
  // Set before the hook runs, so didConnect can already send and draw request ids.
  connected_ = true;
  didConnect();
}

void LYRCastChannel::disconnect() {
  if (!connected_) return;
  // Cleared before the hook runs, so a send from didDisconnect returns false instead of reaching
  // the manager.
  connected_ = false;
  didDisconnect();
}

void LYRCastChannel::receiveMessage(const LYRPBCastMessage& message) {
  if (message.payload_type() != 0) {
    const std::string& bytes = message.payload_binary();
    didReceiveBinaryMessage(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  } else {
    didReceiveTextMessage(message.payload_utf8());
  }
}

// Returns a strong reference, which keeps the manager alive for the length of the caller's call.
std::shared_ptr<LYRCastChannelHost> LYRCastChannel::connectedManager() const {
  return connected_ ? device_manager_.lock() : nullptr;
}

bool LYRCastChannel::sendTextMessage(const std::string& message) {
  LYR_LOG("sending message on %s: %s", protocol_namespace_.c_str(), message.c_str());
  auto manager = connectedManager();
  return manager && manager->sendTextMessage(message, protocol_namespace_);
}

bool LYRCastChannel::sendTextMessage(const std::string& message,
                                     const std::string& destinationID) {
  LYR_LOG("sending message on %s: %s", protocol_namespace_.c_str(), message.c_str());
  auto manager = connectedManager();
  return manager && manager->sendTextMessage(message, protocol_namespace_, destinationID);
}

bool LYRCastChannel::sendBinaryMessage(const std::vector<uint8_t>& message) {
  auto manager = connectedManager();
  return manager && manager->sendBinaryMessage(message, protocol_namespace_);
}

bool LYRCastChannel::sendBinaryMessage(const std::vector<uint8_t>& message,
                                       const std::string& destinationID) {
  auto manager = connectedManager();
  return manager && manager->sendBinaryMessage(message, protocol_namespace_, destinationID);
}

int64_t LYRCastChannel::generateRequestID() {
  auto manager = connectedManager();
  if (!manager) {
    LYR_LOG("Can't generate a sequence number when not connected");
    return kLYRInvalidRequestID;
  }
  return manager->generateRequestID();
}

std::optional<int64_t> LYRCastChannel::generateRequestNumber() {
  int64_t id = generateRequestID();
  // Id 0 becomes nullopt whether it came from the missing connection or from the manager itself.
  if (id == kLYRInvalidRequestID) return std::nullopt;
  return id;
}

std::string LYRCastChannel::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  // The class has virtual functions, so typeid of the object names the subclass actually running.
  return "<" + std::string(address) + ":" + ClassName(typeid(*this)) +
         "> namespace: " + protocol_namespace_;
}

void LYRCastChannel::didReceiveTextMessage(const std::string&) {}
void LYRCastChannel::didReceiveBinaryMessage(const std::vector<uint8_t>&) {}
void LYRCastChannel::didConnect() {}
void LYRCastChannel::didDisconnect() {}
