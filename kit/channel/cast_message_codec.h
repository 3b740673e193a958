#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/cast_message.pb.h"

// Building, encoding and decoding the cast channel's record. Stateless; any
// thread (the device manager uses it on the main thread).

// A record from this sender: protocol version Castv210, the given ids and
// namespace, and exactly one payload. Throws LYRAssertionError with
// "namespace must be non-nil", "destination ID must be non-nil" or
// "exactly one of stringPayload and binaryPayload must be nil".
LYRPBCastMessage LYRBuildCastMessage(const std::string& sourceID,
                                     const std::optional<std::string>& protocolNamespace,
                                     const std::optional<std::string>& destinationID,
                                     const std::optional<std::string>& stringPayload,
                                     const std::optional<std::vector<uint8_t>>& binaryPayload);

// The wire bytes: every set field in field-number order.
std::vector<uint8_t> LYREncodeCastMessage(const LYRPBCastMessage& message);

// Decodes one frame body. Missing required fields are tolerated (they read
// as empty text or 0); nullopt only for bytes that are not a record.
std::optional<LYRPBCastMessage> LYRDecodeCastMessage(const uint8_t* data, size_t size);
