#include "media/cast/net/pacing/paced_sender.h"

#include <algorithm>

#include "base/bind.h"
#include "base/debug/dump_without_crashing.h"
#include "base/location.h"
#include "base/logging.h"
#include "media/cast/logging/logging_impl.h"
#include "media/cast/net/rtp/rtp_parser.h"

namespace media {
namespace cast {

namespace {

constexpr int64_t kPacingIntervalMs = 10;
// The window of the video's data-rate limit, and how long after the first
// video packet the limit starts to apply.
constexpr int64_t kRateWindowMs = 1000;
// The send-history buffer replaces the history once it holds this many
// records per packet of the largest burst (with max 20: 1000 records).
constexpr size_t kHistoryWindowMs = 500;
// ... and at the latest at this many times that size, even while the queues
// never empty, so the history stays bounded under a receiver that never
// acknowledges.
constexpr size_t kHistoryHardCapFactor = 4;

}  // namespace

DedupInfo::DedupInfo() : last_byte_acked_for_audio(0) {}

PacketKey PacedPacketSender::MakePacketKey(const base::TimeTicks& ticks, uint32_t ssrc, uint16_t packet_id) {
  return std::make_pair(ticks, std::make_pair(ssrc, packet_id));
}

PacedSender::PacedSender(size_t target_burst_size, size_t max_burst_size, base::TickClock* clock,
                         LoggingImpl* logging, PacketSender* transport,
                         const scoped_refptr<base::SingleThreadTaskRunner>& transport_task_runner)
    : clock_(clock),
      logging_(logging),
      transport_(transport),
      transport_task_runner_(transport_task_runner),
      audio_ssrc_(0),
      video_ssrc_(0),
      target_burst_size_(target_burst_size),
      max_burst_size_(max_burst_size),
      current_max_burst_size_(target_burst_size_),
      next_max_burst_size_(target_burst_size_),
      next_next_max_burst_size_(target_burst_size_),
      current_burst_size_(0),
      state_(State_Unblocked),
      has_reached_upper_bound_once_(false),
      dropped_packets_(0),
      weak_factory_(this) {}

PacedSender::~PacedSender() = default;

void PacedSender::RegisterAudioSsrc(uint32_t audio_ssrc) { audio_ssrc_ = audio_ssrc; }
void PacedSender::RegisterVideoSsrc(uint32_t video_ssrc) { video_ssrc_ = video_ssrc; }
void PacedSender::RegisterPrioritySsrc(uint32_t ssrc) { priority_ssrcs_.push_back(ssrc); }
void PacedSender::SetVideoRateLimit(int64_t bytes_per_second) {
  video_rate_limit_ = std::max<int64_t>(0, bytes_per_second);
}

int64_t PacedSender::GetLastByteSentForPacket(const PacketKey& packet_key) {
  auto it = send_history_.find(packet_key);
  if (it == send_history_.end()) return 0;
  return it->second.last_byte_sent;
}

int64_t PacedSender::GetLastByteSentForSsrc(uint32_t ssrc) {
  auto it = last_byte_sent_.find(ssrc);
  if (it == last_byte_sent_.end()) return 0;
  return it->second;
}

bool PacedSender::IsHighPriority(const PacketKey& packet_key) const {
  return std::find(priority_ssrcs_.begin(), priority_ssrcs_.end(), packet_key.second.first) !=
         priority_ssrcs_.end();
}

void PacedSender::Enqueue(PacketList* list, const PacketKey& key, PacketType type, PacketRef packet) {
  if (!packet_list_.count(key) && !priority_packet_list_.count(key)) MakeRoom();
  (*list)[key] = std::make_pair(type, std::move(packet));
}

void PacedSender::MakeRoom() {
  while (queued_packets() >= kMaxQueuedPackets) {
    if (!has_reached_upper_bound_once_) {
      has_reached_upper_bound_once_ = true;
      LOG(ERROR) << "Pacer queues are full; dropping the oldest video packets.";
      base::debug::DumpWithoutCrashing();
    }
    // The oldest video packet first, then the oldest of anything else: late
    // video is worth least, and the receiver asks again for what it needs.
    PacketList::iterator victim = packet_list_.end();
    for (auto it = packet_list_.begin(); it != packet_list_.end(); ++it) {
      if (it->first.second.first == video_ssrc_) {
        victim = it;
        break;
      }
    }
    if (victim != packet_list_.end()) {
      packet_list_.erase(victim);
    } else if (!packet_list_.empty()) {
      packet_list_.erase(packet_list_.begin());
    } else {
      priority_packet_list_.erase(priority_packet_list_.begin());
    }
    ++dropped_packets_;
  }
}

bool PacedSender::SendPackets(const SendPacketVector& packets) {
  if (packets.empty()) return true;
  PacketList* list = IsHighPriority(packets.begin()->first) ? &priority_packet_list_ : &packet_list_;
  for (const auto& entry : packets) Enqueue(list, entry.first, PacketType_Normal, entry.second);
  if (state_ == State_Unblocked) SendStoredPackets();
  return true;
}

bool PacedSender::ShouldResend(const PacketKey& packet_key, const DedupInfo& dedup_info,
                               const base::TimeTicks& now) {
  auto it = send_history_.find(packet_key);
  if (it == send_history_.end()) return true;
  // Video that left after audio the receiver has not acknowledged yet is
  // taken to be still on its way.
  if (packet_key.second.first == video_ssrc_ && dedup_info.last_byte_acked_for_audio &&
      it->second.last_byte_sent_for_audio &&
      dedup_info.last_byte_acked_for_audio < it->second.last_byte_sent_for_audio) {
    return false;
  }
  return now - it->second.time >= dedup_info.resend_interval;
}

bool PacedSender::ResendPackets(const SendPacketVector& packets, const DedupInfo& dedup_info) {
  if (packets.empty()) return true;
  const bool high_priority = IsHighPriority(packets.begin()->first);
  PacketList* list = high_priority ? &priority_packet_list_ : &packet_list_;
  const base::TimeTicks now = clock_->NowTicks();
  for (const auto& entry : packets) {
    if (!ShouldResend(entry.first, dedup_info, now)) {
      LogPacketEvent(entry.second->data, PACKET_RTX_REJECTED, now);
      continue;
    }
    Enqueue(list, entry.first, PacketType_Resend, entry.second);
  }
  if (state_ == State_Unblocked) SendStoredPackets();
  return true;
}

bool PacedSender::SendRtcpPacket(uint32_t ssrc, PacketRef packet) {
  if (state_ == State_TransportBlocked) {
    Enqueue(&priority_packet_list_, PacedPacketSender::MakePacketKey(base::TimeTicks(), ssrc, 0),
            PacketType_RTCP, std::move(packet));
  } else {
    // RTCP is small and time-critical: it bypasses the burst accounting.
    const bool ok = transport_->SendPacket(
        std::move(packet), base::Bind(&PacedSender::SendStoredPackets, weak_factory_.GetWeakPtr()));
    if (!ok) state_ = State_TransportBlocked;
  }
  return true;
}

void PacedSender::CancelSendingPacket(const PacketKey& packet_key) {
  packet_list_.erase(packet_key);
  priority_packet_list_.erase(packet_key);
}

PacketRef PacedSender::PopNextPacket(PacketType* packet_type, PacketKey* packet_key) {
  PacketList* list = !priority_packet_list_.empty() ? &priority_packet_list_ : &packet_list_;
  auto it = list->begin();
  *packet_type = it->second.first;
  *packet_key = it->first;
  PacketRef ret = std::move(it->second.second);
  list->erase(it);
  return ret;
}

void PacedSender::OnBurstTimer() {
  if (state_ == State_TransportBlocked) return;
  SendStoredPackets();
}

void PacedSender::RecordSent(const PacketKey& key, PacketType type, int64_t bytes, const base::TimeTicks& now) {
  PacketSendRecord record;
  record.time = now;
  record.last_byte_sent = bytes;
  record.last_byte_sent_for_audio = GetLastByteSentForSsrc(audio_ssrc_);
  send_history_[key] = record;
  send_history_buffer_[key] = record;
  // Only media marks a stream's progress: a report held back by a blocked
  // socket and sent under the audio SSRC is never acknowledged, and video
  // behind it would wait for audio that comes after.
  if (type != PacketType_RTCP) last_byte_sent_[key.second.first] = bytes;
  const size_t window = max_burst_size_ * kHistoryWindowMs / kPacingIntervalMs;
  if (send_history_buffer_.size() >= window * kHistoryHardCapFactor) {
    send_history_.swap(send_history_buffer_);
    send_history_buffer_.clear();
  }
}

void PacedSender::SendStoredPackets() {
  const State previous_state = state_;
  state_ = State_Unblocked;
  const base::TimeTicks now = clock_->NowTicks();
  // Only the socket's own callback ends a blocked state: what waited in the
  // socket has left by now.
  if (previous_state == State_TransportBlocked) VideoLeft(now);
  if (packet_list_.empty() && priority_packet_list_.empty()) return;

  if (previous_state == State_BurstFull || now >= burst_end_) {
    current_burst_size_ = 0;
    burst_end_ = now + base::TimeDelta::FromMilliseconds(kPacingIntervalMs);
    const size_t wanted = std::min(std::max(target_burst_size_, queued_packets() / 3), max_burst_size_);
    current_max_burst_size_ = std::max(wanted, next_max_burst_size_);
    next_max_burst_size_ = std::max(wanted, next_next_max_burst_size_);
    next_next_max_burst_size_ = wanted;
  }

  // The burst's packets leave together when the loop ends.
  transport_->BeginBurst();
  const base::Closure resume = base::Bind(&PacedSender::SendStoredPackets, weak_factory_.GetWeakPtr());
  while (true) {
    if (packet_list_.empty() && priority_packet_list_.empty()) {
      if (send_history_buffer_.size() >= max_burst_size_ * kHistoryWindowMs / kPacingIntervalMs) {
        send_history_.swap(send_history_buffer_);
        send_history_buffer_.clear();
      }
      state_ = State_Unblocked;
      break;
    }
    if (current_burst_size_ >= current_max_burst_size_) {
      transport_task_runner_->PostDelayedTask(
          FROM_HERE, base::Bind(&PacedSender::OnBurstTimer, weak_factory_.GetWeakPtr()), burst_end_ - now);
      state_ = State_BurstFull;
      break;
    }
    if (priority_packet_list_.empty()) {
      const base::TimeTicks held_until = VideoHeldUntil(now);
      if (!held_until.is_null()) {
        // Audio and RTCP that come meanwhile still leave at once.
        if (!video_rate_timer_pending_) {
          video_rate_timer_pending_ = true;
          transport_task_runner_->PostDelayedTask(
              FROM_HERE, base::Bind(&PacedSender::OnVideoRateTimer, weak_factory_.GetWeakPtr()), held_until - now);
        }
        state_ = State_Unblocked;
        break;
      }
    }
    PacketType packet_type;
    PacketKey packet_key;
    PacketRef packet = PopNextPacket(&packet_type, &packet_key);
    if (packet_key.second.first == video_ssrc_ && packet_type != PacketType_RTCP) {
      CountVideoSent(packet->data.size(), packet_type == PacketType_Resend, now);
    }
    switch (packet_type) {
      case PacketType_Resend:
        LogPacketEvent(packet->data, PACKET_RETRANSMITTED, now);
        break;
      case PacketType_Normal:
        LogPacketEvent(packet->data, PACKET_SENT_TO_NETWORK, now);
        break;
      case PacketType_RTCP:
        break;
    }
    const bool socket_blocked = !transport_->SendPacket(std::move(packet), resume);
    RecordSent(packet_key, packet_type, transport_->GetBytesSent(), now);
    if (socket_blocked) {
      state_ = State_TransportBlocked;
      break;
    }
    ++current_burst_size_;
  }
  // A socket that fills up while the burst leaves blocks the pacer until it
  // takes packets again (and the burst timer, if one was set, finds it
  // blocked).
  if (!transport_->EndBurst(resume)) state_ = State_TransportBlocked;
  // Otherwise the burst has left, however long that took.
  if (state_ != State_TransportBlocked) VideoLeft(clock_->NowTicks());
}

base::TimeTicks PacedSender::VideoHeldUntil(const base::TimeTicks& now) {
  if (video_rate_limit_ == 0 || video_limit_from_.is_null() || now < video_limit_from_ || packet_list_.empty()) {
    return base::TimeTicks();
  }
  const auto& next = *packet_list_.begin();
  if (next.first.second.first != video_ssrc_) return base::TimeTicks();
  const base::TimeDelta window = base::TimeDelta::FromMilliseconds(kRateWindowMs);
  while (!video_window_.empty() && video_window_.front().first <= now - window) {
    video_window_bytes_ -= static_cast<int64_t>(video_window_.front().second);
    video_window_.pop_front();
  }
  // The packet leaves now or later; the window's packets left at or before
  // their times, and those still leaving leave within any window it is in.
  const int64_t size = static_cast<int64_t>(next.second.second->data.size());
  const int64_t in_window = video_window_bytes_ + video_leaving_bytes_;
  // A packet larger than the whole budget goes alone.
  if (in_window == 0 || in_window + size <= video_rate_limit_) return base::TimeTicks();
  // It may leave once enough of the window has aged out of it.
  int64_t bytes = in_window;
  for (const auto& sent : video_window_) {
    bytes -= static_cast<int64_t>(sent.second);
    if (bytes + size <= video_rate_limit_) return sent.first + window;
  }
  // What is still leaving is too much on its own: look again once it has
  // left.
  return now + base::TimeDelta::FromMilliseconds(kPacingIntervalMs);
}

void PacedSender::CountVideoSent(size_t bytes, bool resend, const base::TimeTicks& now) {
  video_sends_.push_back({now, bytes, resend});
  video_sent_bytes_ += static_cast<int64_t>(bytes);
  if (resend) video_resent_bytes_ += static_cast<int64_t>(bytes);
  ForgetOldVideoSends(now);
  if (video_limit_from_.is_null()) {
    video_limit_from_ = now + base::TimeDelta::FromMilliseconds(kRateWindowMs);
  }
  if (video_rate_limit_ == 0) return;
  video_leaving_bytes_ += static_cast<int64_t>(bytes);
}

void PacedSender::VideoLeft(const base::TimeTicks& now) {
  // Counted together at `now`, when they had surely left: no later than
  // that on the wire. What left before the limit applies is in no window
  // it judges.
  if (video_leaving_bytes_ > 0 && now >= video_limit_from_) {
    video_window_.emplace_back(now, static_cast<size_t>(video_leaving_bytes_));
    video_window_bytes_ += video_leaving_bytes_;
  }
  video_leaving_bytes_ = 0;
}

void PacedSender::ForgetOldVideoSends(const base::TimeTicks& now) {
  const base::TimeTicks oldest = now - base::TimeDelta::FromMilliseconds(kRateWindowMs);
  while (!video_sends_.empty() && video_sends_.front().time <= oldest) {
    const VideoSend& sent = video_sends_.front();
    video_sent_bytes_ -= static_cast<int64_t>(sent.bytes);
    if (sent.resend) video_resent_bytes_ -= static_cast<int64_t>(sent.bytes);
    video_sends_.pop_front();
  }
}

double PacedSender::VideoResendShare() {
  ForgetOldVideoSends(clock_->NowTicks());
  if (video_sent_bytes_ <= 0) return 0;
  return static_cast<double>(video_resent_bytes_) / static_cast<double>(video_sent_bytes_);
}

void PacedSender::OnVideoRateTimer() {
  video_rate_timer_pending_ = false;
  // A full burst's timer or a blocked socket's callback resumes sending.
  if (state_ != State_Unblocked) return;
  SendStoredPackets();
}

void PacedSender::LogPacketEvent(const Packet& packet, CastLoggingEvent event, const base::TimeTicks& now) {
  if (!logging_) return;
  uint32_t ssrc = 0;
  if (!RtpParser::ParseSsrc(packet.data(), packet.size(), &ssrc)) return;
  EventMediaType media_type;
  if (ssrc == audio_ssrc_) {
    media_type = AUDIO_EVENT;
  } else if (ssrc == video_ssrc_) {
    media_type = VIDEO_EVENT;
  } else {
    return;
  }
  logging_->InsertSinglePacketEvent(now, event, media_type, packet);
}

}  // namespace cast
}  // namespace media
