/*
 * Checks incoming datagrams for type and sender SSRC, parses them and handles the parts in a fixed
 * order: reference time, sender report, event log, round-trip time, cast feedback. Both kinds of
 * clock report meet in OnReceivedNtp, which stores what SendRtcpFromRtpReceiver later echoes back.
 * In the other direction, SendRtcpFromRtpSender records each report it sends, and
 * OnReceivedDelaySinceLastReport looks that record up to compute a round trip. Callbacks run
 * inside IncomingRtcpPacket, so the session can end partway through a packet.
 */
#include "media/cast/net/rtcp/rtcp.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/logging.h"
#include "media/cast/net/rtcp/rtcp_utility.h"

namespace media {
namespace cast {

namespace {

// Reports older than this cannot give a round-trip time.
constexpr int64_t kMaxReportAgeSeconds = 10;
// An event repeated after 512 newer ones have pushed its key out is delivered again.
constexpr size_t kReceiverRtcpEventHistorySize = 512;
// An RRTR this far behind the newest one does not move the clock-offset
// estimate.
constexpr int64_t kOutOfOrderMaxAgeMs = 500;
// The 4-byte RTCP header plus the 4-byte sender SSRC.
constexpr size_t kMinLengthOfRtcp = 8;

// One error line a second at most for datagrams too short to be RTCP: they
// come from the network, so a peer must not be able to flood the log.
std::atomic<int64_t> g_last_short_packet_log_us{std::numeric_limits<int64_t>::min()};

void LogShortPacket() {
  const int64_t now_us = base::TimeTicks::Now().ToInternalValue();
  int64_t last = g_last_short_packet_log_us.load();
  // The minimum value means nothing was logged yet; testing it first also keeps the subtraction
  // from overflowing.
  if (last != std::numeric_limits<int64_t>::min() && now_us - last < base::TimeDelta::kMicrosecondsPerSecond) {
    return;
  }
  // When several threads get here with the same last value, the exchange succeeds for only one of
  // them.
  if (g_last_short_packet_log_us.compare_exchange_strong(last, now_us)) {
    LOG(ERROR) << "Invalid RTCP packet received.";
  }
}

// Turns a delay in 1/65536 s into milliseconds, rounding down: 0x00018000 gives 1000 + (32768 *
// 1000 >> 16) = 1500. The halves are scaled apart because multiplying the whole value by 1000
// could overflow 32 bits.
uint32_t ConvertToNtpDiffMs(uint32_t dlsr) {
  return (dlsr >> 16) * 1000 + (((dlsr & 0xFFFF) * 1000) >> 16);
}

}  // namespace

// The last acknowledged id starts at 0xFFFFFFFF, one before 0, so a first 8-bit id of 0 expands to
// frame 0. weak_factory_ is declared last and so destroyed first, which invalidates weak pointers
// before the other members go.
Rtcp::Rtcp(const RtcpCastMessageCallback& cast_callback, const RtcpRttCallback& rtt_callback,
           const RtcpLogMessageCallback& log_callback, base::TickClock* clock, PacedPacketSender* packet_sender,
           uint32_t local_ssrc, uint32_t remote_ssrc)
    : cast_callback_(cast_callback),
      rtt_callback_(rtt_callback),
      log_callback_(log_callback),
      clock_(clock),
      rtcp_builder_(local_ssrc),
      packet_sender_(packet_sender),
      local_ssrc_(local_ssrc),
      remote_ssrc_(remote_ssrc),
      last_report_truncated_ntp_(0),
      local_clock_ahead_by_(ClockDriftSmoother::GetDefaultTimeConstant()),
      lip_sync_rtp_timestamp_(0),
      lip_sync_ntp_timestamp_(0),
      largest_seen_timestamp_(base::TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::min())),
      last_acked_frame_id_(0xFFFFFFFF),
      receiver_event_key_set_(193),
      weak_factory_(this) {
  receiver_event_key_set_.max_load_factor(1.0f);
}

Rtcp::~Rtcp() = default;

bool Rtcp::IsRtcpPacket(const uint8_t* packet, size_t length) {
  if (length < kMinLengthOfRtcp) {
    LogShortPacket();
    return false;
  }
  const uint8_t packet_type = packet[1];
  return packet_type >= kPacketTypeLow && packet_type <= kPacketTypeHigh;
}

uint32_t Rtcp::GetSsrcOfSender(const uint8_t* rtcp_buffer, size_t length) {
  if (length < kMinLengthOfRtcp) return 0;
  uint32_t ssrc_of_sender = 0;
  base::BigEndianReader big_endian_reader(reinterpret_cast<const char*>(rtcp_buffer), length);
  big_endian_reader.Skip(4);
  big_endian_reader.ReadU32(&ssrc_of_sender);
  return ssrc_of_sender;
}

bool Rtcp::IncomingRtcpPacket(const uint8_t* data, size_t length) {
  if (!IsRtcpPacket(data, length)) {
    VLOG(1) << "Rtcp@" << this << "::IncomingRtcpPacket() -- Received an invalid (non-RTCP?) packet.";
    return false;
  }
  if (GetSsrcOfSender(data, length) != remote_ssrc_) return false;

  RtcpParser parser(local_ssrc_, remote_ssrc_);
  base::BigEndianReader reader(reinterpret_cast<const char*>(data), length);
  if (!parser.Parse(&reader)) return true;  // ours, but nothing in it is trusted

  // A reference time far behind the newest one means the receiver's clock
  // stepped back or the packet was delayed: it must not move the offset
  // estimate, but its acknowledgements and NACKs are still current, and
  // dropping them would stall the stream.
  if (parser.has_receiver_reference_time_report()) {
    const base::TimeTicks t = ConvertNtpToTimeTicks(parser.receiver_reference_time_report().ntp_seconds,
                                                    parser.receiver_reference_time_report().ntp_fraction);
    if (t > largest_seen_timestamp_) {
      largest_seen_timestamp_ = t;
      OnReceivedNtp(parser.receiver_reference_time_report().ntp_seconds,
                    parser.receiver_reference_time_report().ntp_fraction);
    } else if ((largest_seen_timestamp_ - t).InMilliseconds() > kOutOfOrderMaxAgeMs) {
      VLOG(1) << "Ignoring the reference time of an RTCP packet as it is too old ("
              << (largest_seen_timestamp_ - t).InMilliseconds() << " ms)";
    } else {
      // At most 500 ms behind counts as reordering: the reading is still used, but
      // largest_seen_timestamp_ stays where it is.
      OnReceivedNtp(parser.receiver_reference_time_report().ntp_seconds,
                    parser.receiver_reference_time_report().ntp_fraction);
    }
  }
  if (parser.has_sender_report()) {
    OnReceivedNtp(parser.sender_report().ntp_seconds, parser.sender_report().ntp_fraction);
    // A zero seconds field leaves the previous pair in place; the two times are stored together
    // because they describe the same instant.
    if (parser.sender_report().ntp_seconds) {
      lip_sync_rtp_timestamp_ = parser.sender_report().rtp_timestamp;
      lip_sync_ntp_timestamp_ = static_cast<uint64_t>(parser.sender_report().ntp_seconds) << 32 |
                                parser.sender_report().ntp_fraction;
    }
  }
  // Taken before the first callback and tested after each step that more work follows: once the
  // session is deleted the pointer is null and no member may be read. The cast callback needs no
  // test, as only the return comes after it.
  const base::WeakPtr<Rtcp> weak_this = weak_factory_.GetWeakPtr();
  if (parser.has_receiver_log()) {
    if (DedupeReceiverLog(parser.mutable_receiver_log()) && !log_callback_.is_null()) {
      log_callback_.Run(parser.receiver_log());
      if (!weak_this) return true;
    }
  }
  if (parser.has_last_report()) {
    OnReceivedDelaySinceLastReport(parser.last_report(), parser.delay_since_last_report());
    if (!weak_this) return true;
  }
  if (parser.has_cast_message()) {
    // The id is widened even when no callback is set, so last_acked_frame_id_ keeps up.
    parser.mutable_cast_message()->ack_frame_id =
        ExpandFrameId(static_cast<uint8_t>(parser.cast_message().ack_frame_id));
    if (!cast_callback_.is_null()) cast_callback_.Run(parser.cast_message());
  }
  return true;
}

// Puts the id into the same block of 256 as the last one, then moves it a block up or down if it
// lands outside the window. Adding 1000 keeps the unsigned distance from wrapping, so 872 and 1128
// stand for -128 and +128. With last = 254 and id 2, the candidate is 2, the distance 748 and the
// result 258; with last = 258 and id 250, they are 506, 1248 and 250.
uint32_t Rtcp::ExpandFrameId(uint8_t frame_id_8bit) {
  const uint32_t last = last_acked_frame_id_;
  const uint32_t candidate = (last & 0xFFFFFF00) | frame_id_8bit;
  const uint32_t distance = candidate - last + 1000;
  uint32_t result;
  if (distance < 872) {
    result = candidate + 256;
  } else if (distance < 1128) {
    result = candidate;
  } else {
    result = candidate - 256;
  }
  // True only when result is ahead of last, even across the 32-bit wrap; a late, older id is
  // expanded but does not pull the window back.
  if (result - last + 1000 > 1000) last_acked_frame_id_ = result;
  return result;
}

// Edits the message in place, erasing known events and then frames with none left. Keys are stored
// as soon as they are met, so a repeat inside the same packet is dropped too.
bool Rtcp::DedupeReceiverLog(RtcpReceiverLogMessage* receiver_log) {
  for (auto frame_it = receiver_log->begin(); frame_it != receiver_log->end();) {
    auto& events = frame_it->event_log_messages;
    for (auto event_it = events.begin(); event_it != events.end();) {
      // The RTP timestamp fills the low 32 bits, the packet id starts at bit 32 and the type's low
      // byte at bit 48.
      const uint64_t event_key =
          ((static_cast<uint64_t>(event_it->type & 0xFF) << 16 | event_it->packet_id) << 32) |
          frame_it->rtp_timestamp;
      const auto key = std::make_pair(event_key, event_it->event_timestamp);
      if (receiver_event_key_set_.count(key)) {
        event_it = events.erase(event_it);
        continue;
      }
      receiver_event_key_set_.insert(key);
      receiver_event_key_queue_.push_back(key);
      // Set and queue hold the same keys; the queue supplies the age order that the set lacks, so
      // the oldest key leaves both together.
      if (receiver_event_key_queue_.size() > kReceiverRtcpEventHistorySize) {
        receiver_event_key_set_.erase(receiver_event_key_queue_.front());
        receiver_event_key_queue_.pop_front();
      }
      ++event_it;
    }
    if (events.empty()) {
      frame_it = receiver_log->erase(frame_it);
    } else {
      ++frame_it;
    }
  }
  return !receiver_log->empty();
}

void Rtcp::SendRtcpFromRtpSender(base::TimeTicks current_time, uint32_t current_time_as_rtp_timestamp,
                                 uint32_t send_packet_count, size_t send_octet_count) {
  uint32_t ntp_seconds = 0;
  uint32_t ntp_fraction = 0;
  ConvertTimeTicksToNtp(current_time, &ntp_seconds, &ntp_fraction);
  // Saved under the same NTP time that goes into the report, so the receiver's echo can be matched
  // to current_time.
  SaveLastSentNtpTime(current_time, ntp_seconds, ntp_fraction);

  RtcpSenderInfo sender_info;
  sender_info.ntp_seconds = ntp_seconds;
  sender_info.ntp_fraction = ntp_fraction;
  sender_info.rtp_timestamp = current_time_as_rtp_timestamp;
  sender_info.send_packet_count = send_packet_count;
  sender_info.send_octet_count = send_octet_count;
  packet_sender_->SendRtcpPacket(local_ssrc_, rtcp_builder_.BuildRtcpFromSender(sender_info));
}

void Rtcp::SendRtcpFromRtpReceiver(const RtcpTimeData& time_data, const RtcpCastMessage* cast_message,
                                   base::TimeDelta target_delay, const ReceiverRtcpEvents* rtcp_events,
                                   const RtpReceiverStatistics* rtp_receiver_statistics) {
  RtcpReceiverReferenceTimeReport rrtr;
  rrtr.ntp_seconds = time_data.ntp_seconds;
  rrtr.ntp_fraction = time_data.ntp_fraction;

  RtcpReportBlock report_block;
  if (rtp_receiver_statistics) {
    report_block.media_ssrc = remote_ssrc_;
    report_block.fraction_lost = rtp_receiver_statistics->fraction_lost;
    report_block.cumulative_lost = rtp_receiver_statistics->cumulative_lost;
    report_block.extended_high_sequence_number = rtp_receiver_statistics->extended_high_sequence_number;
    report_block.jitter = rtp_receiver_statistics->jitter;
    report_block.last_sr = last_report_truncated_ntp_;
    if (!time_last_report_received_.is_null()) {
      uint32_t delay_seconds = 0;
      uint32_t delay_fraction = 0;
      const base::TimeDelta delta = time_data.timestamp - time_last_report_received_;
      // Whole seconds and the rest in 1/65536 s.
      delay_seconds = static_cast<uint32_t>(delta.InSeconds());
      // For a delay of 1.25 s the remaining 250000 us become 16384, and the packed field is
      // 0x00014000.
      delay_fraction = static_cast<uint32_t>(
          (delta.InMicroseconds() % base::TimeDelta::kMicrosecondsPerSecond) * 65536 /
          base::TimeDelta::kMicrosecondsPerSecond);
      report_block.delay_since_last_sr = (delay_seconds & 0xFFFF) << 16 | (delay_fraction & 0xFFFF);
    }
  }
  packet_sender_->SendRtcpPacket(
      local_ssrc_, rtcp_builder_.BuildRtcpFromReceiver(rtp_receiver_statistics ? &report_block : nullptr, &rrtr,
                                                       cast_message, rtcp_events, target_delay));
}

// Serves sender reports and reference times alike. The truncated form joins the low half of the
// seconds to the high half of the fraction: 0x12345678 and 0x9ABCDEF0 give 0x56789ABC.
void Rtcp::OnReceivedNtp(uint32_t ntp_seconds, uint32_t ntp_fraction) {
  last_report_truncated_ntp_ = (ntp_seconds << 16) | (ntp_fraction >> 16);
  const base::TimeTicks now = clock_->NowTicks();
  time_last_report_received_ = now;

  // The difference holds the packet's travel time as well as the clock offset, so a smaller
  // reading is less inflated by delay; that is why one below the average replaces it outright.
  const base::TimeDelta measured_offset = now - ConvertNtpToTimeTicks(ntp_seconds, ntp_fraction);
  local_clock_ahead_by_.Update(now, measured_offset);
  if (measured_offset < local_clock_ahead_by_.Current()) {
    // The estimate never stays above a smaller measurement.
    local_clock_ahead_by_.Reset(now, measured_offset);
  }
  VLOG(1) << "Local clock is ahead of the remote clock by: "
          << "measured=" << measured_offset.InMicroseconds() << " usec, "
          << "filtered=" << local_clock_ahead_by_.Current().InMicroseconds() << " usec.";
}

void Rtcp::OnReceivedDelaySinceLastReport(uint32_t last_report, uint32_t delay_since_last_report) {
  auto it = last_reports_sent_map_.find(last_report);
  if (it == last_reports_sent_map_.end()) return;  // unknown, or older than 10 s

  const base::TimeDelta sender_delay = clock_->NowTicks() - it->second;
  const base::TimeDelta receiver_delay =
      base::TimeDelta::FromMilliseconds(ConvertToNtpDiffMs(delay_since_last_report));
  // If the answer comes 150 ms after sending and the receiver held the report for 100 ms, the
  // round trip is 50 ms. The 1 ms floor covers a reported hold time as long as the wait or longer.
  current_round_trip_time_ = std::max(sender_delay - receiver_delay, base::TimeDelta::FromMilliseconds(1));
  if (!rtt_callback_.is_null()) rtt_callback_.Run(current_round_trip_time_);
}

// Files the send time under the key the receiver will echo. Pruning happens only here, so old
// entries stay until another report goes out.
void Rtcp::SaveLastSentNtpTime(const base::TimeTicks& now, uint32_t last_ntp_seconds, uint32_t last_ntp_fraction) {
  // The queue is in sending order, so expired reports are at its front.
  const uint32_t last_report = (last_ntp_seconds << 16) | (last_ntp_fraction >> 16);
  last_reports_sent_map_[last_report] = now;
  last_reports_sent_queue_.push_back(std::make_pair(last_report, now));

  const base::TimeTicks timeout = now - base::TimeDelta::FromSeconds(kMaxReportAgeSeconds);
  while (!last_reports_sent_queue_.empty() && last_reports_sent_queue_.front().second < timeout) {
    last_reports_sent_map_.erase(last_reports_sent_queue_.front().first);
    last_reports_sent_queue_.pop_front();
  }
}

}  // namespace cast
}  // namespace media
