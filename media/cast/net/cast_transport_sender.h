// The network side of the streaming sender: takes encoded frames of one audio
// and one video stream, sends them as encrypted, paced RTP over one UDP
// socket, and routes the receiver's RTCP back to the stream it belongs to.
// Lives on the transport task runner (the session's IO thread); its owner
// creates and destroys it there.
#ifndef MEDIA_CAST_NET_CAST_TRANSPORT_SENDER_H_
#define MEDIA_CAST_NET_CAST_TRANSPORT_SENDER_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/scoped_ptr.h"
#include "base/single_thread_task_runner.h"
#include "base/time/time.h"
#include "media/cast/net/cast_transport_config.h"
#include "media/cast/net/rtcp/rtcp_defines.h"

namespace base {
class DictionaryValue;
class TickClock;
}  // namespace base

namespace net {
class IPEndPoint;
class NetLog;
}  // namespace net

namespace media {
namespace cast {

struct FrameEvent;
struct PacketEvent;

// Batches of the pacer's and the receiver's events, delivered every interval.
using BulkRawEventsCallback =
    base::Callback<void(const std::vector<PacketEvent>&, const std::vector<FrameEvent>&)>;
// Receiver events paired with the RTP timestamps of their frames.
using ReceiverRtcpEventSubscriberRtcpEvents = ReceiverRtcpEvents;

class CastTransportSender {
 public:
  // `options` passes to the call; `raw_events_callback` and
  // `packet_callback` may be null.
  static scoped_ptr<CastTransportSender> Create(
      net::NetLog* net_log, base::TickClock* clock, const net::IPEndPoint& local_end_point,
      const net::IPEndPoint& remote_end_point, scoped_ptr<base::DictionaryValue> options,
      const CastTransportStatusCallback& status_callback,
      const BulkRawEventsCallback& raw_events_callback, base::TimeDelta raw_events_callback_interval,
      const PacketReceiverCallback& packet_callback,
      const scoped_refptr<base::SingleThreadTaskRunner>& transport_task_runner);

  virtual ~CastTransportSender() {}

  virtual void InitializeAudio(const CastTransportRtpConfig& config,
                               const RtcpCastMessageCallback& cast_message_cb,
                               const RtcpRttCallback& rtt_cb) = 0;
  virtual void InitializeVideo(const CastTransportRtpConfig& config,
                               const RtcpCastMessageCallback& cast_message_cb,
                               const RtcpRttCallback& rtt_cb) = 0;

  // Encrypts, packetises, stores and queues one frame of the stream `ssrc`.
  virtual void InsertFrame(uint32_t ssrc, const EncodedFrame& frame) = 0;

  virtual void SendSenderReport(uint32_t ssrc, base::TimeTicks current_time,
                                uint32_t current_time_as_rtp_timestamp) = 0;

  // Drops the frames' packets from storage and from the pacer's queues.
  virtual void CancelSendingFrames(uint32_t ssrc, const std::vector<uint32_t>& frame_ids) = 0;

  // Sends the frame's last packet again, to make the receiver answer.
  virtual void ResendFrameForKickstart(uint32_t ssrc, uint32_t frame_id) = 0;

  // The share of the video's bytes on the wire over the last second that
  // were retransmissions (0 to 1).
  virtual double VideoResendShare() { return 0; }

  // A receiver of incoming datagrams bound to this object through a weak
  // pointer, for tests that feed packets without a socket.
  virtual PacketReceiverCallback PacketReceiverForTesting() = 0;

  // Accepts incoming packets carrying `ssrc` as their sender.
  virtual void AddValidSsrc(uint32_t ssrc) = 0;

  // Receiver side only; the sender never calls it.
  virtual void SendRtcpFromRtpReceiver(uint32_t ssrc, uint32_t sender_ssrc,
                                       const RtcpTimeData& time_data,
                                       const RtcpCastMessage* cast_message,
                                       base::TimeDelta target_delay,
                                       const ReceiverRtcpEventSubscriberRtcpEvents* rtcp_events,
                                       const RtpReceiverStatistics* rtp_receiver_statistics) = 0;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_CAST_TRANSPORT_SENDER_H_
