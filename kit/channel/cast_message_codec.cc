/*
 * Builds, encodes and decodes cast records, and cuts length-prefixed frames out of a byte ring.
 * The frame taker yields raw body bytes, which are decoded separately. It consumes a frame whole
 * or puts the read position back, so callers can retry as more bytes arrive.
 */
#include "kit/channel/cast_message_codec.h"

#include <climits>

#include "kit/base/assertion.h"
#include "kit/channel/circular_byte_buffer.h"

LYRPBCastMessage LYRBuildCastMessage(const std::string& sourceID,
                                     const std::optional<std::string>& protocolNamespace,
                                     const std::optional<std::string>& destinationID,
                                     const std::optional<std::string>& stringPayload,
                                     const std::optional<std::vector<uint8_t>>& binaryPayload) {
  if (!protocolNamespace) LYRAssertionFailure("namespace must be non-nil");
  if (!destinationID) LYRAssertionFailure("destination ID must be non-nil");
  // Equal flags mean both payloads or neither, so one comparison catches the two bad cases.
  if (stringPayload.has_value() == binaryPayload.has_value()) {
    LYRAssertionFailure("exactly one of stringPayload and binaryPayload must be nil");
  }
  LYRPBCastMessage message;
  message.set_protocol_version(LYRPBCastMessage_ProtocolVersion_Castv210);
  message.set_source_id(sourceID);
  message.set_destination_id(*destinationID);
  message.set_namespace_(*protocolNamespace);
  if (stringPayload) {
    message.set_payload_type(LYRPBCastMessage_PayloadType_String);
    message.set_payload_utf8(*stringPayload);
  } else {
    message.set_payload_type(LYRPBCastMessage_PayloadType_Binary);
    message.set_payload_binary(binaryPayload->data(), binaryPayload->size());
  }
  return message;
}

std::vector<uint8_t> LYREncodeCastMessage(const LYRPBCastMessage& message) {
  std::vector<uint8_t> bytes(message.ByteSizeLong());
  // The partial form does not insist on required fields, matching the tolerant decoder below.
  message.SerializePartialToArray(bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

std::optional<LYRPBCastMessage> LYRDecodeCastMessage(const uint8_t* data, size_t size) {
  // The parser takes an int, so a larger size would not survive the cast.
  if (size > static_cast<size_t>(INT_MAX)) return std::nullopt;
  LYRPBCastMessage message;
  if (!message.ParsePartialFromArray(data, static_cast<int>(size))) return std::nullopt;
  return message;
}

LYRCastFrame LYRTakeCastFrame(LYRCircularByteBuffer& buffer, uint64_t maxLength,
                              std::vector<uint8_t>& body, uint32_t* announced) {
  buffer.markReadPosition();
  uint32_t length = 0;
  if (!buffer.readInt32(&length)) {
    buffer.rewindReadPosition();
    return LYRCastFrame::kIncomplete;
  }
  // Stored before the checks, so a caller can report the length of a refused frame.
  if (announced) *announced = length;
  // Tested before waiting for the body: an oversized frame is reported as soon as its header is
  // in.
  if (length > maxLength) {
    buffer.rewindReadPosition();
    return LYRCastFrame::kTooLarge;
  }
  // With a header saying 5 and 3 body bytes present, the rewind restores the header too, and the
  // next call starts over from it.
  if (buffer.availableToRead() < length) {
    buffer.rewindReadPosition();
    return LYRCastFrame::kIncomplete;
  }
  body.assign(length, 0);
  if (length > 0) buffer.readBytes(body.data(), length, false);
  return LYRCastFrame::kTaken;
}
