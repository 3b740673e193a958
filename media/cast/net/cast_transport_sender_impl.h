// The transport sender: one per streaming session, on the session's IO
// thread (the transport task runner), owned by the session. Encrypts,
// packetises, stores and paces the frames of one audio and one video
// stream over one UDP socket, and routes the receiver's RTCP to the stream
// it belongs to. Every callback that reaches back into it is bound through
// a weak pointer, so a callback may destroy it.
#ifndef MEDIA_CAST_NET_CAST_TRANSPORT_SENDER_IMPL_H_
#define MEDIA_CAST_NET_CAST_TRANSPORT_SENDER_IMPL_H_

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/time/tick_clock.h"
#include "media/cast/logging/logging_impl.h"
#include "media/cast/logging/simple_event_subscriber.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/net/pacing/paced_sender.h"
#include "media/cast/net/rtcp/rtcp.h"
#include "media/cast/net/rtp/rtp_sender.h"
#include "media/cast/net/transport_encryption_handler.h"
#include "media/cast/net/udp_transport.h"
#include "net/ip_endpoint.h"
#include "net/socket_descriptor.h"

namespace base {
class DictionaryValue;
}  // namespace base

namespace media {
namespace cast {

class CastTransportSenderImpl : public CastTransportSender {
 public:
  // `external_transport`, when given, replaces the UDP transport (tests).
  CastTransportSenderImpl(net::NetLog* net_log, base::TickClock* clock, const net::IPEndPoint& local_end_point,
                          const net::IPEndPoint& remote_end_point, scoped_ptr<base::DictionaryValue> options,
                          const CastTransportStatusCallback& status_callback,
                          const BulkRawEventsCallback& raw_events_callback,
                          base::TimeDelta raw_events_callback_interval,
                          const scoped_refptr<base::SingleThreadTaskRunner>& transport_task_runner,
                          const PacketReceiverCallback& packet_callback, PacketSender* external_transport);
  ~CastTransportSenderImpl() override;
  CastTransportSenderImpl(const CastTransportSenderImpl&) = delete;
  CastTransportSenderImpl& operator=(const CastTransportSenderImpl&) = delete;

  // CastTransportSender:
  void InitializeAudio(const CastTransportRtpConfig& config, const RtcpCastMessageCallback& cast_message_cb,
                       const RtcpRttCallback& rtt_cb) override;
  void InitializeVideo(const CastTransportRtpConfig& config, const RtcpCastMessageCallback& cast_message_cb,
                       const RtcpRttCallback& rtt_cb) override;
  void InsertFrame(uint32_t ssrc, const EncodedFrame& frame) override;
  void SendSenderReport(uint32_t ssrc, base::TimeTicks current_time,
                        uint32_t current_time_as_rtp_timestamp) override;
  void CancelSendingFrames(uint32_t ssrc, const std::vector<uint32_t>& frame_ids) override;
  void ResendFrameForKickstart(uint32_t ssrc, uint32_t frame_id) override;
  double VideoResendShare() override;
  PacketReceiverCallback PacketReceiverForTesting() override;
  void AddValidSsrc(uint32_t ssrc) override;
  void SendRtcpFromRtpReceiver(uint32_t ssrc, uint32_t sender_ssrc, const RtcpTimeData& time_data,
                               const RtcpCastMessage* cast_message, base::TimeDelta target_delay,
                               const ReceiverRtcpEventSubscriberRtcpEvents* rtcp_events,
                               const RtpReceiverStatistics* rtp_receiver_statistics) override;

  // For tests: the send buffer size the options give, and the pacer.
  static int32_t SendBufferSizeFromOptions(const base::DictionaryValue& options);
  PacedSender* pacer_for_testing() { return &pacer_; }
  UdpTransport* udp_transport_for_testing() { return transport_.get(); }

 private:
  RtpSender* StreamFor(uint32_t ssrc);
  // The one path of both streams' initialisation.
  void InitializeStream(EventMediaType media_type, const CastTransportRtpConfig& config,
                        const RtcpCastMessageCallback& cast_message_cb, const RtcpRttCallback& rtt_cb);
  void ReportStatus(CastTransportStatus status);
  void ResendPackets(uint32_t ssrc, const MissingFramesAndPacketsMap& missing_packets,
                     bool cancel_rtx_if_not_in_list, const DedupInfo& dedup_info);
  void SendRawEvents();
  bool OnReceivedPacket(scoped_ptr<Packet> packet);
  void OnReceivedLogMessage(EventMediaType media_type, const RtcpReceiverLogMessage& log);
  void OnReceivedCastMessage(uint32_t ssrc, const RtcpCastMessageCallback& cast_message_cb,
                             const RtcpCastMessage& cast_message);

  base::TickClock* const clock_;  // not owned
  const CastTransportStatusCallback status_callback_;
  const scoped_refptr<base::SingleThreadTaskRunner> transport_task_runner_;
  // The pacer's packet events and the receiver's logged events.
  LoggingImpl logging_;
  // Null when an external transport was given.
  std::unique_ptr<UdpTransport> transport_;
  PacedSender pacer_;
  std::unique_ptr<RtpSender> audio_sender_;
  std::unique_ptr<RtpSender> video_sender_;
  std::unique_ptr<Rtcp> audio_rtcp_session_;
  std::unique_ptr<Rtcp> video_rtcp_session_;
  TransportEncryptionHandler audio_encryptor_;
  TransportEncryptionHandler video_encryptor_;
  // Present only with a raw-events callback.
  std::unique_ptr<SimpleEventSubscriber> event_subscriber_;
  const BulkRawEventsCallback raw_events_callback_;
  const base::TimeDelta raw_events_callback_interval_;
  // The highest socket byte count at which an acknowledged audio frame's
  // last packet had left; never decreases.
  int64_t last_byte_acked_for_audio_;
  // Incoming packets are accepted from these SSRCs only; never 0.
  std::set<uint32_t> valid_ssrcs_;
  const PacketReceiverCallback packet_callback_;
  std::unique_ptr<net::ScopedWifiOptions> wifi_options_autoreset_;

  base::WeakPtrFactory<CastTransportSenderImpl> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_CAST_TRANSPORT_SENDER_IMPL_H_
