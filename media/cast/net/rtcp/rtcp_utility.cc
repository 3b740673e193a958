/*
 * Reads a compound RTCP packet into result fields and converts NTP times and receiver log event
 * codes. Parse walks the packets in turn, cuts each body out by its length field and hands it to
 * the handler for its type; packets from an SSRC other than the remote one are accepted but leave
 * no results. Nothing clears the results between calls, so a second Parse adds to the first. A
 * later packet can still fail after a has_ flag was raised, so the flags count only once Parse has
 * returned true.
 */
#include "media/cast/net/rtcp/rtcp_utility.h"

#include <cmath>
#include <limits>

#include "base/logging.h"

namespace media {
namespace cast {

namespace {

// Microseconds from 1900-01-01 (NTP) to 1970-01-01 (Unix).
constexpr int64_t kUnixEpochInNtpMicroseconds = INT64_C(2208988800000000);
// 2^32 / 10^6: NTP fraction units per microsecond.
constexpr double kMagicFractionalUnit = 4294.967296;

}  // namespace

// `local_ssrc` picks the report blocks that describe this side's stream; `remote_ssrc` is the only
// sender whose packets are taken.
RtcpParser::RtcpParser(uint32_t local_ssrc, uint32_t remote_ssrc)
    : local_ssrc_(local_ssrc), remote_ssrc_(remote_ssrc) {}

RtcpParser::~RtcpParser() = default;

bool RtcpParser::Parse(base::BigEndianReader* reader) {
  while (reader->remaining()) {
    RtcpCommonHeader header;
    if (!ParseCommonHeader(reader, &header)) return false;

    base::StringPiece tmp;
    // The length includes the 4 header bytes already read and is at least 4, so this cannot go
    // below zero. The body is consumed here whatever its handler does: one that returns early does
    // not shift the start of the next packet, nor can it read into it.
    if (!reader->ReadPiece(&tmp, header.length_in_octets - 4)) return false;
    base::BigEndianReader chunk(tmp.data(), tmp.size());

    switch (header.PT) {
      case kPacketTypeSenderReport:
        if (!ParseSR(&chunk, header)) return false;
        break;
      case kPacketTypeReceiverReport:
        if (!ParseRR(&chunk, header)) return false;
        break;
      case kPacketTypeApplicationDefined:
        if (!ParseApplicationDefined(&chunk, header)) return false;
        break;
      case kPacketTypePayloadSpecific:
        if (!ParseFeedbackCommon(&chunk, header)) return false;
        break;
      case kPacketTypeXr:
        if (!ParseExtendedReport(&chunk, header)) return false;
        break;
    }
  }
  return true;
}

bool RtcpParser::ParseCommonHeader(base::BigEndianReader* reader, RtcpCommonHeader* parsed_header) {
  //  0                   1                   2                   3
  // |V=2|P|    IC   |      PT       |             length            |
  uint8_t byte;
  if (!reader->ReadU8(&byte)) return false;
  parsed_header->V = byte >> 6;
  parsed_header->P = (byte & 0x20) != 0;
  if (parsed_header->V != 2) return false;
  parsed_header->IC = byte & 0x1F;
  if (!reader->ReadU8(&parsed_header->PT)) return false;
  uint16_t bytes;
  if (!reader->ReadU16(&bytes)) return false;
  // The field counts 32-bit words minus one: 6 on the wire means (6 + 1) * 4 = 28 bytes, 24 of
  // them body.
  parsed_header->length_in_octets = (static_cast<size_t>(bytes) + 1) * 4;
  return true;
}

bool RtcpParser::ParseSR(base::BigEndianReader* reader, const RtcpCommonHeader& header) {
  uint32_t sender_ssrc;
  if (!reader->ReadU32(&sender_ssrc)) return false;
  if (sender_ssrc != remote_ssrc_) return true;

  uint32_t tmp;
  if (!reader->ReadU32(&sender_report_.ntp_seconds) || !reader->ReadU32(&sender_report_.ntp_fraction) ||
      !reader->ReadU32(&sender_report_.rtp_timestamp) || !reader->ReadU32(&sender_report_.send_packet_count) ||
      !reader->ReadU32(&tmp)) {
    return false;
  }
  sender_report_.send_octet_count = tmp;
  has_sender_report_ = true;

  for (size_t block = 0; block < header.IC; block++) {
    if (!ParseReportBlock(reader)) return false;
  }
  return true;
}

bool RtcpParser::ParseRR(base::BigEndianReader* reader, const RtcpCommonHeader& header) {
  uint32_t receiver_ssrc;
  if (!reader->ReadU32(&receiver_ssrc)) return false;
  if (receiver_ssrc != remote_ssrc_) return true;
  for (size_t block = 0; block < header.IC; block++) {
    if (!ParseReportBlock(reader)) return false;
  }
  return true;
}

bool RtcpParser::ParseReportBlock(base::BigEndianReader* reader) {
  uint32_t ssrc, last_report, delay;
  // Fraction lost, cumulative lost, extended highest sequence number and
  // jitter are not used by the sender.
  if (!reader->ReadU32(&ssrc) || !reader->Skip(12) || !reader->ReadU32(&last_report) ||
      !reader->ReadU32(&delay)) {
    return false;
  }
  // Blocks about other streams are read only to reach the next one. If several name the local
  // SSRC, the last one wins.
  if (ssrc == local_ssrc_) {
    last_report_ = last_report;
    delay_since_last_report_ = delay;
    has_last_report_ = true;
  }
  return true;
}

bool RtcpParser::ParseApplicationDefined(base::BigEndianReader* reader, const RtcpCommonHeader& header) {
  uint32_t sender_ssrc;
  uint32_t name;
  if (!reader->ReadU32(&sender_ssrc) || !reader->ReadU32(&name)) return false;
  if (sender_ssrc != remote_ssrc_) return true;
  // Checked after the SSRC, so a foreign application packet is passed over, while an unknown name
  // from the remote side fails the whole compound packet.
  if (name != kCast) return false;
  switch (header.IC) {  // subtype
    case kReceiverLogSubtype:
      // Items fill the body to its end; leftover bytes too short for an item fail the parse.
      while (reader->remaining()) {
        if (!ParseCastReceiverLogFrameItem(reader)) return false;
      }
      has_receiver_log_ = !receiver_log_.empty();
      break;
  }
  return true;
}

// An item is an RTP timestamp, a word with event count and time base, and 4 bytes per event. The
// time base wraps after 2^24 ms, about 4.7 hours, so event times are not full clock readings.
bool RtcpParser::ParseCastReceiverLogFrameItem(base::BigEndianReader* reader) {
  uint32_t rtp_timestamp;
  uint32_t data;
  if (!reader->ReadU32(&rtp_timestamp) || !reader->ReadU32(&data)) return false;

  // Time base: 24 bits of milliseconds.
  const base::TimeTicks event_timestamp_base =
      base::TimeTicks() + base::TimeDelta::FromMilliseconds(data & 0xFFFFFF);
  // The count says how many events follow; only those the body really holds
  // are read (a count beyond the bytes fails the packet).
  const size_t num_events = 1 + static_cast<uint8_t>(data >> 24);
  // A data word of 0x02001388 announces 2 + 1 = 3 events, 12 bytes, with a base of 5000 ms.
  // Counting in size_t lets a top byte of 255 give 256 events instead of wrapping to 0.
  if (num_events * 4 > reader->remaining()) return false;

  RtcpReceiverFrameLogMessage frame_log(rtp_timestamp);
  for (size_t event = 0; event < num_events; event++) {
    uint16_t delay_delta_or_packet_id;
    uint16_t event_type_and_timestamp_delta;
    if (!reader->ReadU16(&delay_delta_or_packet_id) || !reader->ReadU16(&event_type_and_timestamp_delta)) {
      return false;
    }
    RtcpReceiverEventLogMessage event_log;
    // The top 4 bits are the event code, the low 12 a millisecond offset: 0xE014 is code 14,
    // PACKET_RECEIVED, 20 ms after the base.
    event_log.type = TranslateToLogEventFromWireFormat(static_cast<uint8_t>(event_type_and_timestamp_delta >> 12));
    event_log.event_timestamp =
        event_timestamp_base + base::TimeDelta::FromMilliseconds(event_type_and_timestamp_delta & 0xfff);
    if (event_log.type == PACKET_RECEIVED) {
      event_log.packet_id = delay_delta_or_packet_id;
    } else {
      // For the other events, unknown ones included, the same 16 bits are a signed delay: 0xFFF6
      // becomes -10 ms.
      event_log.delay_delta =
          base::TimeDelta::FromMilliseconds(static_cast<int16_t>(delay_delta_or_packet_id));
    }
    frame_log.event_log_messages.push_back(event_log);
  }
  receiver_log_.push_back(frame_log);
  return true;
}

bool RtcpParser::ParseFeedbackCommon(base::BigEndianReader* reader, const RtcpCommonHeader& header) {
  // Only the cast feedback format is used.
  if (header.IC != kRtcpCastFeedbackFormat) return true;

  uint32_t remote_ssrc;
  uint32_t media_ssrc;
  if (!reader->ReadU32(&remote_ssrc) || !reader->ReadU32(&media_ssrc)) return false;
  if (remote_ssrc != remote_ssrc_) return true;

  uint32_t name;
  if (!reader->ReadU32(&name)) return false;
  if (name != kCast) return true;

  cast_message_.media_ssrc = remote_ssrc;

  uint8_t last_frame_id;
  uint8_t number_of_lost_fields;
  if (!reader->ReadU8(&last_frame_id) || !reader->ReadU8(&number_of_lost_fields) ||
      !reader->ReadU16(&cast_message_.target_delay_ms)) {
    return false;
  }
  // Still 8 bits here; the RTCP session expands it against the last one.
  cast_message_.ack_frame_id = last_frame_id;

  for (size_t i = 0; i < number_of_lost_fields; i++) {
    uint8_t frame_id;
    uint16_t packet_id;
    uint8_t bitmask;
    if (!reader->ReadU8(&frame_id) || !reader->ReadU16(&packet_id) || !reader->ReadU8(&bitmask)) return false;
    // Creates the entry on first use; several lost fields for one frame add to the same set, and
    // repeated packet ids collapse.
    PacketIdSet& ids = cast_message_.missing_frames_and_packets[frame_id];
    ids.insert(packet_id);
    // Bit n of the mask stands for packet_id + 1 + n: with packet_id 10 and mask 0x05 the set gets
    // 10, 11 and 13. The all-lost marker is no real packet id, so nothing is counted on from it.
    if (packet_id != kRtcpCastAllPacketsLost) {
      while (bitmask) {
        packet_id++;
        if (bitmask & 1) ids.insert(packet_id);
        bitmask >>= 1;
      }
    }
  }
  // Reached only when every announced lost field was there; a message cut short leaves
  // cast_message_ partly filled without raising the flag.
  has_cast_message_ = true;
  return true;
}

bool RtcpParser::ParseExtendedReport(base::BigEndianReader* reader, const RtcpCommonHeader&) {
  uint32_t remote_ssrc;
  if (!reader->ReadU32(&remote_ssrc)) return false;
  if (remote_ssrc != remote_ssrc_) return true;

  while (reader->remaining()) {
    uint8_t block_type;
    uint16_t block_length;
    if (!reader->ReadU8(&block_type) || !reader->Skip(1) || !reader->ReadU16(&block_length)) return false;
    switch (block_type) {
      case kRtcpReceiverReferenceTimeBlock:
        // The length counts 32-bit words after the block header. The handler reads exactly two, so
        // another length would leave the reader out of step with the next block.
        if (block_length != 2) return false;
        if (!ParseExtendedReportReceiverReferenceTimeReport(reader, remote_ssrc)) return false;
        break;
      default:
        // Skip unknown item.
        if (!reader->Skip(static_cast<size_t>(block_length) * 4)) return false;
    }
  }
  return true;
}

bool RtcpParser::ParseExtendedReportReceiverReferenceTimeReport(base::BigEndianReader* reader,
                                                                uint32_t remote_ssrc) {
  receiver_reference_time_report_.remote_ssrc = remote_ssrc;
  if (!reader->ReadU32(&receiver_reference_time_report_.ntp_seconds) ||
      !reader->ReadU32(&receiver_reference_time_report_.ntp_fraction)) {
    return false;
  }
  has_receiver_reference_time_report_ = true;
  return true;
}

// Receiver events go on the wire as 4-bit codes; several codes read as one
// event (older receivers used other numbers).
uint8_t ConvertEventTypeToWireFormat(CastLoggingEvent event) {
  switch (event) {
    case FRAME_ACK_SENT:
      return 11;
    case FRAME_PLAYOUT:
      return 12;
    case FRAME_DECODED:
      return 13;
    case PACKET_RECEIVED:
      return 14;
    // These have no wire code; 0 is read back as UNKNOWN.
    case UNKNOWN:
    case FRAME_CAPTURE_BEGIN:
    case FRAME_CAPTURE_END:
    case FRAME_ENCODED:
    case FRAME_ACK_RECEIVED:
    case PACKET_SENT_TO_NETWORK:
    case PACKET_RETRANSMITTED:
    case PACKET_RTX_REJECTED:
      return 0;
  }
  return 0;
}

// Codes 11 to 14 come back as the event ConvertEventTypeToWireFormat wrote them for. Codes 0, 9,
// 10 and 15 belong to no event and give UNKNOWN.
CastLoggingEvent TranslateToLogEventFromWireFormat(uint8_t event) {
  switch (event) {
    case 1:
    case 5:
    case 11:
      return FRAME_ACK_SENT;
    case 2:
    case 7:
    case 12:
      return FRAME_PLAYOUT;
    case 3:
    case 6:
    case 13:
      return FRAME_DECODED;
    case 4:
    case 8:
    case 14:
      return PACKET_RECEIVED;
  }
  VLOG(1) << "Unexpected log message received: " << static_cast<int>(event);
  return UNKNOWN;
}

void ConvertTimeTicksToNtp(const base::TimeTicks& time, uint32_t* ntp_seconds, uint32_t* ntp_fractions) {
  const int64_t ntp_time_us = (time - base::TimeTicks::UnixEpoch()).InMicroseconds() + kUnixEpochInNtpMicroseconds;
  *ntp_seconds = static_cast<uint32_t>(ntp_time_us / base::TimeDelta::kMicrosecondsPerSecond);
  // The rest of the second is scaled to units of 2^-32 s and cut to an integer: 1 us becomes 4294.
  // The largest rest, 999999 us, still stays below 2^32.
  const int64_t remainder_us = ntp_time_us % base::TimeDelta::kMicrosecondsPerSecond;
  *ntp_fractions = static_cast<uint32_t>(static_cast<double>(remainder_us) * kMagicFractionalUnit);
}

base::TimeTicks ConvertNtpToTimeTicks(uint32_t ntp_seconds, uint32_t ntp_fractions) {
  // Widened to 64 bits first, since seconds times a million does not fit 32. Rounding up undoes
  // the cut made in ConvertTimeTicksToNtp: 4294 divides back to 0.9998, which would give 0 us if
  // rounded down.
  const int64_t ntp_time_us = static_cast<int64_t>(ntp_seconds) * base::TimeDelta::kMicrosecondsPerSecond +
                              static_cast<int64_t>(std::ceil(ntp_fractions / kMagicFractionalUnit));
  return base::TimeTicks::UnixEpoch() +
         base::TimeDelta::FromMicroseconds(ntp_time_us - kUnixEpochInNtpMicroseconds);
}

}  // namespace cast
}  // namespace media
