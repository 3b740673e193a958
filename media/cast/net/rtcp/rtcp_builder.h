// Writes RTCP packets: the sender report of a stream, and the receiver's
// compound packets (report, reference time, cast feedback, event log), which
// only the receiver side sends. One packet at a time; one thread.
#ifndef MEDIA_CAST_NET_RTCP_RTCP_BUILDER_H_
#define MEDIA_CAST_NET_RTCP_RTCP_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/big_endian.h"
#include "base/time/time.h"
#include "media/cast/net/cast_transport_config.h"
#include "media/cast/net/rtcp/rtcp_defines.h"

namespace media {
namespace cast {

class RtcpBuilder {
 public:
  explicit RtcpBuilder(uint32_t sending_ssrc);
  ~RtcpBuilder();
  RtcpBuilder(const RtcpBuilder&) = delete;
  RtcpBuilder& operator=(const RtcpBuilder&) = delete;

  PacketRef BuildRtcpFromReceiver(const RtcpReportBlock* report_block,
                                  const RtcpReceiverReferenceTimeReport* rrtr,
                                  const RtcpCastMessage* cast_message, const ReceiverRtcpEvents* rtcp_events,
                                  base::TimeDelta target_delay);

  PacketRef BuildRtcpFromSender(const RtcpSenderInfo& sender_info);

 private:
  void AddRtcpHeader(uint8_t payload, uint8_t format_or_count);
  void PatchLengthField();
  void AddRR(const RtcpReportBlock* report_block);
  void AddReportBlocks(const RtcpReportBlock& report_block);
  void AddRrtr(const RtcpReceiverReferenceTimeReport* rrtr);
  void AddCast(const RtcpCastMessage* cast_message, base::TimeDelta target_delay);
  void AddSR(const RtcpSenderInfo& sender_info);
  void AddReceiverLog(const ReceiverRtcpEvents& rtcp_events);

  void Start();
  PacketRef Finish();

  std::unique_ptr<base::BigEndianWriter> writer_;
  const uint32_t ssrc_;
  char* ptr_of_length_;
  PacketRef packet_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTCP_RTCP_BUILDER_H_
