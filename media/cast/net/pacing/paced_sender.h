// The pacer: keeps every packet waiting to leave in two ordered queues and
// lets them out in bursts every 10 ms, audio (priority) first; refuses
// retransmissions that would follow the previous copy too soon; stops while
// the socket is blocked; holds video back where it would go over its data
// rate on the wire. Lives on the transport task runner; owned by the
// transport sender. Never reorders within a queue: packets leave in key
// order (reference time, SSRC, packet id).
#ifndef MEDIA_CAST_NET_PACING_PACED_SENDER_H_
#define MEDIA_CAST_NET_PACING_PACED_SENDER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "base/memory/weak_ptr.h"
#include "base/single_thread_task_runner.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "media/cast/logging/logging_defines.h"
#include "media/cast/net/cast_transport_config.h"

namespace media {
namespace cast {

class LoggingImpl;

// (reference time, (SSRC, packet id)); RTCP uses (zero time, (SSRC, 0)).
using PacketKey = std::pair<base::TimeTicks, std::pair<uint32_t, uint16_t>>;
using SendPacketVector = std::vector<std::pair<PacketKey, PacketRef>>;

// Resend de-duplication, made by the transport sender per request.
struct DedupInfo {
  DedupInfo();
  // A packet sent less than this long ago is not sent again.
  base::TimeDelta resend_interval;
  // Socket byte count when the last acknowledged audio frame had left; 0 =
  // unknown.
  int64_t last_byte_acked_for_audio;
};

// What the RTP senders and RTCP sessions see of the pacer.
class PacedPacketSender {
 public:
  virtual bool SendPackets(const SendPacketVector& packets) = 0;
  virtual bool ResendPackets(const SendPacketVector& packets, const DedupInfo& dedup_info) = 0;
  virtual bool SendRtcpPacket(uint32_t ssrc, PacketRef packet) = 0;
  virtual void CancelSendingPacket(const PacketKey& packet_key) = 0;
  virtual ~PacedPacketSender() {}

  static PacketKey MakePacketKey(const base::TimeTicks& ticks, uint32_t ssrc, uint16_t packet_id);
};

class PacedSender : public PacedPacketSender {
 public:
  // Queued packets beyond which the oldest video is dropped to make room.
  static constexpr size_t kMaxQueuedPackets = 20000;

  PacedSender(size_t target_burst_size, size_t max_burst_size, base::TickClock* clock, LoggingImpl* logging,
              PacketSender* external_transport,
              const scoped_refptr<base::SingleThreadTaskRunner>& transport_task_runner);
  ~PacedSender() override;
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  void RegisterAudioSsrc(uint32_t audio_ssrc);
  void RegisterVideoSsrc(uint32_t video_ssrc);
  // The video's data rate on the wire: from one second after its first
  // packet left, no one-second window holds more than `bytes_per_second` of
  // its packets, first copies and retransmissions alike (a packet that
  // would go over waits, audio and RTCP do not). Packets are counted at
  // the time they have surely left the socket, however long a burst takes
  // to leave on a busy machine, and those still leaving count in every
  // window. The first second carries the first key frame, which the
  // encoder may let take most of a second's budget on top of the rate. 0:
  // no limit.
  void SetVideoRateLimit(int64_t bytes_per_second);
  // The share of the video's bytes that left as retransmissions over the
  // last second (0 when nothing left), from its first packet on: what the
  // video encoder leaves room for, so that the data-rate limit above need
  // not hold pictures back for the resends.
  double VideoResendShare();

  // Packets of these SSRCs go into the priority queue.
  void RegisterPrioritySsrc(uint32_t ssrc);

  // The socket byte count recorded when the packet left; 0 when unknown.
  int64_t GetLastByteSentForPacket(const PacketKey& packet_key);
  int64_t GetLastByteSentForSsrc(uint32_t ssrc);

  // PacedPacketSender:
  bool SendPackets(const SendPacketVector& packets) override;
  bool ResendPackets(const SendPacketVector& packets, const DedupInfo& dedup_info) override;
  bool SendRtcpPacket(uint32_t ssrc, PacketRef packet) override;
  void CancelSendingPacket(const PacketKey& packet_key) override;

  size_t queued_packets() const { return packet_list_.size() + priority_packet_list_.size(); }
  size_t send_history_size() const { return send_history_.size() + send_history_buffer_.size(); }
  // Packets dropped from full queues.
  int64_t dropped_packets() const { return dropped_packets_; }

 private:
  enum PacketType {
    PacketType_RTCP = 0,
    PacketType_Resend = 1,
    PacketType_Normal = 2,
  };
  enum State {
    State_Unblocked = 0,
    State_TransportBlocked = 1,
    State_BurstFull = 2,
  };
  struct PacketSendRecord {
    base::TimeTicks time;
    int64_t last_byte_sent = 0;
    int64_t last_byte_sent_for_audio = 0;
  };
  using PacketList = std::map<PacketKey, std::pair<PacketType, PacketRef>>;
  using PacketSendHistory = std::map<PacketKey, PacketSendRecord>;

  void SendStoredPackets();
  // The burst timer; does nothing while the socket is blocked (its own
  // callback resumes sending then).
  void OnBurstTimer();
  PacketRef PopNextPacket(PacketType* packet_type, PacketKey* packet_key);
  bool IsHighPriority(const PacketKey& packet_key) const;
  bool ShouldResend(const PacketKey& packet_key, const DedupInfo& dedup_info, const base::TimeTicks& now);
  // Logged at `now`, the time the burst is let out.
  void LogPacketEvent(const Packet& packet, CastLoggingEvent event, const base::TimeTicks& now);
  void Enqueue(PacketList* list, const PacketKey& key, PacketType type, PacketRef packet);
  // Drops queued packets, oldest video first, until there is room for one.
  void MakeRoom();
  void RecordSent(const PacketKey& key, PacketType type, int64_t bytes, const base::TimeTicks& now);
  // When the next packet is video that would take the video over its data
  // rate now: the time it may leave, else null.
  base::TimeTicks VideoHeldUntil(const base::TimeTicks& now);
  void CountVideoSent(size_t bytes, bool resend, const base::TimeTicks& now);
  // The video handed to the socket has left by `now`.
  void VideoLeft(const base::TimeTicks& now);
  void ForgetOldVideoSends(const base::TimeTicks& now);
  void OnVideoRateTimer();

  base::TickClock* const clock_;
  LoggingImpl* const logging_;
  PacketSender* const transport_;
  const scoped_refptr<base::SingleThreadTaskRunner> transport_task_runner_;
  uint32_t audio_ssrc_;
  uint32_t video_ssrc_;
  std::vector<uint32_t> priority_ssrcs_;
  PacketList packet_list_;
  PacketList priority_packet_list_;
  // Lookups use send_history_; records go into both, and the buffer replaces
  // the history once it is big enough: a sliding window of recent sends.
  PacketSendHistory send_history_;
  PacketSendHistory send_history_buffer_;
  std::map<uint32_t, int64_t> last_byte_sent_;
  const size_t target_burst_size_;
  const size_t max_burst_size_;
  size_t current_max_burst_size_;
  size_t next_max_burst_size_;
  size_t next_next_max_burst_size_;
  size_t current_burst_size_;
  base::TimeTicks burst_end_;
  State state_;
  bool has_reached_upper_bound_once_;
  int64_t dropped_packets_;
  // The video's data-rate limit (bytes per second, 0 for none), the time
  // it starts to apply (null until the first video packet left), the video
  // packets that left since then within the last second (the bytes of
  // those that had surely left by each time), the bytes of those handed to
  // the socket and not known to have left yet, and whether a timer waits
  // to let held video go.
  int64_t video_rate_limit_ = 0;
  base::TimeTicks video_limit_from_;
  std::deque<std::pair<base::TimeTicks, size_t>> video_window_;
  int64_t video_window_bytes_ = 0;
  int64_t video_leaving_bytes_ = 0;
  bool video_rate_timer_pending_ = false;
  // The video packets sent in the last second, limit or none: when, their
  // bytes and whether they were retransmissions; and the sums of both
  // kinds of bytes.
  struct VideoSend {
    base::TimeTicks time;
    size_t bytes;
    bool resend;
  };
  std::deque<VideoSend> video_sends_;
  int64_t video_sent_bytes_ = 0;
  int64_t video_resent_bytes_ = 0;

  base::WeakPtrFactory<PacedSender> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_PACING_PACED_SENDER_H_
