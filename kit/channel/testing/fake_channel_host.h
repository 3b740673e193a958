#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/channel/cast_channel.h"
#include "kit/channel/json_utils.h"

// Test helper standing in for the device manager: records every send and
// answers with `accept_sends`; request ids count up from 1.
class FakeChannelHost : public LYRCastChannelHost {
 public:
  struct Sent {
    std::string protocol_namespace;
    // nullopt: to the current application's transport id.
    std::optional<std::string> destination;
    std::optional<std::string> text;
    std::vector<uint8_t> binary;

    // The text payload parsed (null when it is not JSON).
    LYRJSONValue json() const {
      auto v = text ? LYRJSONUtils::parseJSON(*text) : std::nullopt;
      return v.value_or(LYRJSONValue());
    }
  };

  bool sendTextMessage(const std::string& message, const std::string& ns) override {
    sent.push_back({ns, std::nullopt, message, {}});
    return accept_sends;
  }
  bool sendTextMessage(const std::string& message, const std::string& ns,
                       const std::string& destinationID) override {
    sent.push_back({ns, destinationID, message, {}});
    return accept_sends;
  }
  bool sendBinaryMessage(const std::vector<uint8_t>& message, const std::string& ns) override {
    sent.push_back({ns, std::nullopt, std::nullopt, message});
    return accept_sends;
  }
  bool sendBinaryMessage(const std::vector<uint8_t>& message, const std::string& ns,
                         const std::string& destinationID) override {
    sent.push_back({ns, destinationID, std::nullopt, message});
    return accept_sends;
  }
  int64_t generateRequestID() override { return next_request_id++; }

  std::vector<Sent> sent;
  bool accept_sends = true;
  int64_t next_request_id = 1;
};
