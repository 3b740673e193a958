// One stream's RTP side: packetises its frames, keeps their packets until
// they are acknowledged, and resends packets or whole frames on request.
// Lives on the transport task runner; owned by the transport sender.
#ifndef MEDIA_CAST_NET_RTP_RTP_SENDER_H_
#define MEDIA_CAST_NET_RTP_RTP_SENDER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/single_thread_task_runner.h"
#include "base/time/time.h"
#include "media/cast/net/cast_transport_config.h"
#include "media/cast/net/pacing/paced_sender.h"
#include "media/cast/net/rtcp/rtcp_defines.h"
#include "media/cast/net/rtp/packet_storage.h"
#include "media/cast/net/rtp/rtp_packetizer.h"

namespace media {
namespace cast {

class RtpSender {
 public:
  RtpSender(const scoped_refptr<base::SingleThreadTaskRunner>& transport_task_runner, PacedSender* transport);
  ~RtpSender();
  RtpSender(const RtpSender&) = delete;
  RtpSender& operator=(const RtpSender&) = delete;

  bool Initialize(const CastTransportRtpConfig& config);

  // With `encryption`, the frame is encrypted straight into its packets; a
  // frame that fails to encrypt is not sent (false).
  bool SendFrame(const EncodedFrame& frame, TransportEncryptionHandler* encryption = nullptr);

  // Resends the asked-for packets of each listed frame (0xFFFF: all, 0xFFFE:
  // the last); with `cancel_packets_not_in_list` the frame's other packets
  // leave the pacer's queues.
  void ResendPackets(const MissingFramesAndPacketsMap& missing_frames_and_packets,
                     bool cancel_packets_not_in_list, const DedupInfo& dedup_info);

  // Frees the frames' packets and takes them out of the pacer's queues.
  void CancelSendingFrames(const std::vector<uint32_t>& frame_ids);

  // Sends the frame's last packet again.
  void ResendFrameForKickstart(uint32_t frame_id, base::TimeDelta dedupe_window);

  // The socket byte count when the frame's last packet left; 0 if unknown.
  int64_t GetLastByteSentForFrame(uint32_t frame_id);
  // The highest socket byte count at which a packet of this frame, or of an
  // older frame still stored, last left (retransmissions included): what
  // an acknowledgement of `frame_id` shows to have arrived. 0 when the
  // frame itself is not stored (never sent, or released).
  int64_t GetLastByteSentUpToFrame(uint32_t frame_id);

  size_t send_packet_count() const { return packetizer_ ? packetizer_->send_packet_count() : 0; }
  size_t send_octet_count() const { return packetizer_ ? packetizer_->send_octet_count() : 0; }
  uint32_t ssrc() const { return config_.ssrc; }
  const PacketStorage& storage() const { return storage_; }

 private:
  // Writes a fresh sequence number into bytes 2-3.
  void UpdateSequenceNumber(Packet* packet);

  RtpPacketizerConfig config_;
  PacketStorage storage_;
  std::unique_ptr<RtpPacketizer> packetizer_;
  PacedSender* const transport_;  // not owned
  const scoped_refptr<base::SingleThreadTaskRunner> transport_task_runner_;
  base::WeakPtrFactory<RtpSender> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTP_RTP_SENDER_H_
