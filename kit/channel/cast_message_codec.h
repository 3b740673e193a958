#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/cast_message.pb.h"

class LYRCircularByteBuffer;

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

// What taking a frame from the stream found.
enum class LYRCastFrame {
  kTaken,       // `body` holds the next frame's body, consumed from the buffer
  kIncomplete,  // the next frame has not fully arrived; nothing consumed
  kTooLarge,    // the next frame announces more than `maxLength` bytes
};

// Takes one frame (a 4-byte big-endian body length, then the body) from the
// front of the stream in `buffer`. A zero-length body is a frame of its own.
// `announced` (when given) receives the length the header named, once the
// header has arrived.
LYRCastFrame LYRTakeCastFrame(LYRCircularByteBuffer& buffer, uint64_t maxLength,
                              std::vector<uint8_t>& body, uint32_t* announced = nullptr);
