// Parsing of the receiver's compound RTCP packets, NTP time conversion and
// the wire codes of receiver log events. Stateless except the parser's
// results; used on the transport task runner.
#ifndef MEDIA_CAST_NET_RTCP_RTCP_UTILITY_H_
#define MEDIA_CAST_NET_RTCP_RTCP_UTILITY_H_

#include <cstddef>
#include <cstdint>

#include "base/big_endian.h"
#include "base/time/time.h"
#include "media/cast/logging/logging_defines.h"
#include "media/cast/net/rtcp/rtcp_defines.h"

namespace media {
namespace cast {

// RTCP packet types.
enum RtcpPacketType : uint8_t {
  kPacketTypeLow = 194,
  kPacketTypeSenderReport = 200,
  kPacketTypeReceiverReport = 201,
  kPacketTypeApplicationDefined = 204,
  kPacketTypePayloadSpecific = 206,
  kPacketTypeXr = 207,
  kPacketTypeHigh = 210,
};

constexpr uint32_t kCast = 0x43415354;  // "CAST"
constexpr uint8_t kReceiverLogSubtype = 2;
constexpr uint8_t kRtcpCastFeedbackFormat = 15;
constexpr uint8_t kRtcpReceiverReferenceTimeBlock = 4;

struct RtcpCommonHeader {
  uint8_t V = 0;
  bool P = false;
  uint8_t IC = 0;  // report count, feedback format or application subtype
  uint8_t PT = 0;
  size_t length_in_octets = 0;  // whole packet, header included
};

class RtcpParser {
 public:
  RtcpParser(uint32_t local_ssrc, uint32_t remote_ssrc);
  ~RtcpParser();
  RtcpParser(const RtcpParser&) = delete;
  RtcpParser& operator=(const RtcpParser&) = delete;

  // False for a malformed compound packet (then nothing should be used).
  bool Parse(base::BigEndianReader* reader);

  bool has_sender_report() const { return has_sender_report_; }
  const RtcpSenderInfo& sender_report() const { return sender_report_; }
  bool has_last_report() const { return has_last_report_; }
  uint32_t last_report() const { return last_report_; }
  uint32_t delay_since_last_report() const { return delay_since_last_report_; }
  bool has_receiver_log() const { return has_receiver_log_; }
  const RtcpReceiverLogMessage& receiver_log() const { return receiver_log_; }
  RtcpReceiverLogMessage* mutable_receiver_log() { return &receiver_log_; }
  bool has_cast_message() const { return has_cast_message_; }
  const RtcpCastMessage& cast_message() const { return cast_message_; }
  RtcpCastMessage* mutable_cast_message() { return &cast_message_; }
  bool has_receiver_reference_time_report() const { return has_receiver_reference_time_report_; }
  const RtcpReceiverReferenceTimeReport& receiver_reference_time_report() const {
    return receiver_reference_time_report_;
  }

 private:
  bool ParseCommonHeader(base::BigEndianReader* reader, RtcpCommonHeader* parsed_header);
  bool ParseSR(base::BigEndianReader* reader, const RtcpCommonHeader& header);
  bool ParseRR(base::BigEndianReader* reader, const RtcpCommonHeader& header);
  bool ParseReportBlock(base::BigEndianReader* reader);
  bool ParseApplicationDefined(base::BigEndianReader* reader, const RtcpCommonHeader& header);
  bool ParseCastReceiverLogFrameItem(base::BigEndianReader* reader);
  bool ParseFeedbackCommon(base::BigEndianReader* reader, const RtcpCommonHeader& header);
  bool ParseExtendedReport(base::BigEndianReader* reader, const RtcpCommonHeader& header);
  bool ParseExtendedReportReceiverReferenceTimeReport(base::BigEndianReader* reader, uint32_t remote_ssrc);

  const uint32_t local_ssrc_;
  const uint32_t remote_ssrc_;

  bool has_sender_report_ = false;
  RtcpSenderInfo sender_report_;
  bool has_last_report_ = false;
  uint32_t last_report_ = 0;
  uint32_t delay_since_last_report_ = 0;
  bool has_receiver_log_ = false;
  RtcpReceiverLogMessage receiver_log_;
  bool has_cast_message_ = false;
  RtcpCastMessage cast_message_;
  bool has_receiver_reference_time_report_ = false;
  RtcpReceiverReferenceTimeReport receiver_reference_time_report_;
};

// Wire codes of receiver log events (4 bits).
uint8_t ConvertEventTypeToWireFormat(CastLoggingEvent event);
CastLoggingEvent TranslateToLogEventFromWireFormat(uint8_t event);

// NTP time (seconds since 1900 and a 32-bit fraction) of a tick reading.
void ConvertTimeTicksToNtp(const base::TimeTicks& time, uint32_t* ntp_seconds, uint32_t* ntp_fractions);
// The other way; the fraction is rounded up to whole microseconds.
base::TimeTicks ConvertNtpToTimeTicks(uint32_t ntp_seconds, uint32_t ntp_fractions);

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTCP_RTCP_UTILITY_H_
