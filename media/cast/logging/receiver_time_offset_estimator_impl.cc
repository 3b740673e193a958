/*
 * Feeds two BoundCalculators with the send and receive times of packets and of frame
 * acknowledgements, and derives from them a range for the clock offset. Each calculator stores
 * half-finished pairs by key; when the second half arrives, in either order, the difference
 * updates its bound and the entry goes. Events of other types are ignored.
 */
#include "media/cast/logging/receiver_time_offset_estimator_impl.h"

namespace media {
namespace cast {

namespace {
// Bits 32 to 63 hold the RTP timestamp, the bits below it the packet id, and bit 0 tells audio
// from video, so equal timestamps of both media stay apart. RTP 1, packet 2, audio gives
// 0x100000005. packet_id must stay below 2^31 or it would run into the timestamp.
uint64_t EventKey(uint32_t rtp, uint32_t packet_id, bool audio) {
  return (uint64_t{rtp} << 32) | (uint64_t{packet_id} << 1) | (audio ? 1 : 0);
}
}  // namespace

ReceiverTimeOffsetEstimatorImpl::BoundCalculator::BoundCalculator() = default;
ReceiverTimeOffsetEstimatorImpl::BoundCalculator::~BoundCalculator() = default;

void ReceiverTimeOffsetEstimatorImpl::BoundCalculator::SetSent(uint32_t rtp, uint32_t packet_id,
                                                               bool audio, base::TimeTicks t) {
  SetTime(EventKey(rtp, packet_id, audio), true, t);
}

void ReceiverTimeOffsetEstimatorImpl::BoundCalculator::SetReceived(uint32_t rtp,
                                                                   uint32_t packet_id, bool audio,
                                                                   base::TimeTicks t) {
  SetTime(EventKey(rtp, packet_id, audio), false, t);
}

void ReceiverTimeOffsetEstimatorImpl::BoundCalculator::SetTime(uint64_t key, bool sent,
                                                               base::TimeTicks t) {
  // A new key starts with two null times, and null means that this half has not arrived. A repeat
  // before the pair is complete overwrites the earlier time.
  auto& times = events_[key];
  (sent ? times.first : times.second) = t;
  CheckUpdate(key);
}

void ReceiverTimeOffsetEstimatorImpl::BoundCalculator::UpdateBound(base::TimeTicks sent,
                                                                   base::TimeTicks received) {
  base::TimeDelta delta = received - sent;
  if (!has_bound_) {
    has_bound_ = true;
    bound_ = delta;
  } else if (delta < bound_) {
    bound_ = delta;
  } else {
    // With a bound of 30 ms, a delta of 530 ms adds 500 / 500 = 1 ms and gives 31 ms.
    bound_ += (delta - bound_) / kClockDriftSpeed;
  }
}

void ReceiverTimeOffsetEstimatorImpl::BoundCalculator::CheckUpdate(uint64_t key) {
  // SetTime has just created or updated this key, so the lookup always finds it.
  auto it = events_.find(key);
  if (!it->second.first.is_null() && !it->second.second.is_null()) {
    UpdateBound(it->second.first, it->second.second);
    events_.erase(it);
    return;
  }
  // The entry dropped may be the one just added, if its key is the smallest.
  if (events_.size() > kMaxEventTimesMapSize) events_.erase(events_.begin());
}

ReceiverTimeOffsetEstimatorImpl::ReceiverTimeOffsetEstimatorImpl() = default;
ReceiverTimeOffsetEstimatorImpl::~ReceiverTimeOffsetEstimatorImpl() = default;

void ReceiverTimeOffsetEstimatorImpl::OnReceiveFrameEvent(const FrameEvent& frame_event) {
  const bool audio = frame_event.media_type == AUDIO_EVENT;
  switch (frame_event.type) {
    case FRAME_ACK_SENT:
      // Acknowledgements are per frame, so the packet id is fixed at 0 in both halves of the pair.
      lower_bound_.SetSent(frame_event.rtp_timestamp, 0, audio, frame_event.timestamp);
      break;
    case FRAME_ACK_RECEIVED:
      lower_bound_.SetReceived(frame_event.rtp_timestamp, 0, audio, frame_event.timestamp);
      break;
    case UNKNOWN:
    case FRAME_CAPTURE_BEGIN:
    case FRAME_CAPTURE_END:
    case FRAME_ENCODED:
    case FRAME_DECODED:
    case FRAME_PLAYOUT:
    case PACKET_SENT_TO_NETWORK:
    case PACKET_RETRANSMITTED:
    case PACKET_RTX_REJECTED:
    case PACKET_RECEIVED:
      break;
  }
}

void ReceiverTimeOffsetEstimatorImpl::OnReceivePacketEvent(const PacketEvent& packet_event) {
  const bool audio = packet_event.media_type == AUDIO_EVENT;
  switch (packet_event.type) {
    case PACKET_SENT_TO_NETWORK:
      upper_bound_.SetSent(packet_event.rtp_timestamp, packet_event.packet_id, audio,
                           packet_event.timestamp);
      break;
    case PACKET_RECEIVED:
      upper_bound_.SetReceived(packet_event.rtp_timestamp, packet_event.packet_id, audio,
                               packet_event.timestamp);
      break;
    case UNKNOWN:
    case FRAME_CAPTURE_BEGIN:
    case FRAME_CAPTURE_END:
    case FRAME_ENCODED:
    case FRAME_ACK_RECEIVED:
    case FRAME_ACK_SENT:
    case FRAME_DECODED:
    case FRAME_PLAYOUT:
    case PACKET_RETRANSMITTED:
    case PACKET_RTX_REJECTED:
      break;
  }
}

// Transit time only adds to a delta. With the receiver 100 ms ahead and 5 ms of transit, a packet
// gives 105 and an acknowledgement -95, which is negated to 95, so the offset lies between 95 and
// 105. On false the outputs are left untouched.
bool ReceiverTimeOffsetEstimatorImpl::GetReceiverOffsetBounds(base::TimeDelta* lower_bound,
                                                              base::TimeDelta* upper_bound) {
  if (!lower_bound_.has_bound() || !upper_bound_.has_bound()) return false;
  *lower_bound = -lower_bound_.bound();
  *upper_bound = upper_bound_.bound();
  return true;
}

}  // namespace cast
}  // namespace media
