/*
 * Turns the frame and packet events of one media type into counts, rates, average latencies and
 * histograms. Each event first updates the counter of its type and the time range, then is matched
 * by RTP timestamp to what is known of its frame; packet sends and receipts are also paired with
 * each other. Times from the receiver are moved to the sender's clock with the estimator's offset,
 * and latencies that need it are skipped until it is known. GetStats computes a snapshot without
 * changing anything, and Reset begins a new measuring period.
 */
#include "media/cast/logging/stats_event_subscriber.h"

#include <cmath>

#include "base/strings/stringprintf.h"

namespace media {
namespace cast {

namespace {

// These events carry times from the receiver's clock, so the offset has to be subtracted before
// they are compared with sender times. FRAME_ACK_RECEIVED is absent because the sender records it.
bool IsReceiverEvent(CastLoggingEvent type) {
  return type == FRAME_ACK_SENT || type == FRAME_DECODED || type == FRAME_PLAYOUT ||
         type == PACKET_RECEIVED;
}

// Half away from zero, to three decimals.
double Round3(double value) { return std::round(value * 1000.0) / 1000.0; }

}  // namespace

// GetStats uses these strings as dictionary keys, so changing one changes the output that its
// consumers read.
const char* StatsEventSubscriber::CastStatToString(CastStat stat) {
  switch (stat) {
    case CAPTURE_FPS: return "CAPTURE_FPS";
    case ENCODE_FPS: return "ENCODE_FPS";
    case DECODE_FPS: return "DECODE_FPS";
    case AVG_CAPTURE_LATENCY_MS: return "AVG_CAPTURE_LATENCY_MS";
    case AVG_ENCODE_TIME_MS: return "AVG_ENCODE_TIME_MS";
    case AVG_QUEUEING_LATENCY_MS: return "AVG_QUEUEING_LATENCY_MS";
    case AVG_NETWORK_LATENCY_MS: return "AVG_NETWORK_LATENCY_MS";
    case AVG_PACKET_LATENCY_MS: return "AVG_PACKET_LATENCY_MS";
    case AVG_FRAME_LATENCY_MS: return "AVG_FRAME_LATENCY_MS";
    case AVG_E2E_LATENCY_MS: return "AVG_E2E_LATENCY_MS";
    case ENCODE_KBPS: return "ENCODE_KBPS";
    case TRANSMISSION_KBPS: return "TRANSMISSION_KBPS";
    case RETRANSMISSION_KBPS: return "RETRANSMISSION_KBPS";
    case MS_SINCE_LAST_RECEIVER_RESPONSE: return "MS_SINCE_LAST_RECEIVER_RESPONSE";
    case NUM_FRAMES_CAPTURED: return "NUM_FRAMES_CAPTURED";
    case NUM_FRAMES_DROPPED_BY_ENCODER: return "NUM_FRAMES_DROPPED_BY_ENCODER";
    case NUM_FRAMES_LATE: return "NUM_FRAMES_LATE";
    case NUM_PACKETS_SENT: return "NUM_PACKETS_SENT";
    case NUM_PACKETS_RETRANSMITTED: return "NUM_PACKETS_RETRANSMITTED";
    case NUM_PACKETS_RECEIVED: return "NUM_PACKETS_RECEIVED";
    case NUM_PACKETS_RTX_REJECTED: return "NUM_PACKETS_RTX_REJECTED";
    case FIRST_EVENT_TIME_MS: return "FIRST_EVENT_TIME_MS";
    case LAST_EVENT_TIME_MS: return "LAST_EVENT_TIME_MS";
    case CAPTURE_LATENCY_MS_HISTO: return "CAPTURE_LATENCY_MS_HISTO";
    case ENCODE_TIME_MS_HISTO: return "ENCODE_TIME_MS_HISTO";
    case QUEUEING_LATENCY_MS_HISTO: return "QUEUEING_LATENCY_MS_HISTO";
    case NETWORK_LATENCY_MS_HISTO: return "NETWORK_LATENCY_MS_HISTO";
    case PACKET_LATENCY_MS_HISTO: return "PACKET_LATENCY_MS_HISTO";
    case FRAME_LATENCY_MS_HISTO: return "FRAME_LATENCY_MS_HISTO";
    case E2E_LATENCY_MS_HISTO: return "E2E_LATENCY_MS_HISTO";
    case LATE_FRAME_MS_HISTO: return "LATE_FRAME_MS_HISTO";
  }
  // Reached only for a value with no case above. The switch has no default, so a compiler can warn
  // when a new enumerator is left out.
  return "";
}

// Two buckets are added to the regular ones: the first for samples below min, the last for those
// at or above max. The range 0 to 100 in steps of 5 gives 20 + 2 = 22. The width must be positive
// and max must not be below min.
StatsEventSubscriber::SimpleHistogram::SimpleHistogram(int64_t min, int64_t max, int64_t width)
    : min_(min), max_(max), width_(width), buckets_((max - min) / width + 2, 0) {}

StatsEventSubscriber::SimpleHistogram::~SimpleHistogram() = default;

void StatsEventSubscriber::SimpleHistogram::Add(int64_t sample) {
  if (sample < min_) {
    ++buckets_.front();
  } else if (sample < max_) {
    // The 1 skips the bucket for samples below min. With min 0 and width 5, a sample of 12 gives
    // 12 / 5 + 1 = 3, the bucket labelled 10-14.
    size_t index = static_cast<size_t>((sample - min_) / width_ + 1);
    // A range that width does not divide leaves a partial top bucket; it
    // counts as at-or-above max.
    if (index >= buckets_.size() - 1) index = buckets_.size() - 1;
    ++buckets_[index];
  } else {
    ++buckets_.back();
  }
}

void StatsEventSubscriber::SimpleHistogram::Reset() {
  // Zeroes the counts but keeps the number of buckets, which Add relies on when it indexes.
  buckets_.assign(buckets_.size(), 0);
}

std::unique_ptr<base::ListValue> StatsEventSubscriber::SimpleHistogram::GetHistogram() const {
  auto histo = std::make_unique<base::ListValue>();
  for (size_t i = 0; i < buckets_.size(); ++i) {
    // Empty buckets are left out, so a histogram without samples yields an empty list.
    if (!buckets_[i]) continue;
    std::string key;
    if (i == 0) {
      // The cast makes the argument match %lld on platforms where int64_t is a plain long.
      key = base::StringPrintf("<%lld", static_cast<long long>(min_));
    } else if (i == buckets_.size() - 1) {
      key = base::StringPrintf(">=%lld", static_cast<long long>(max_));
    } else {
      // Reverses the index calculation in Add. Samples are whole numbers, so the label ends at low
      // + width - 1, inclusive.
      long long low = min_ + static_cast<int64_t>(i - 1) * width_;
      key = base::StringPrintf("%lld-%lld", low, low + width_ - 1);
    }
    // Each bucket becomes a dictionary with a single key, and the list around them keeps the
    // buckets in ascending order.
    auto bucket = std::make_unique<base::DictionaryValue>();
    bucket->SetWithoutPathExpansion(key, std::make_unique<base::FundamentalValue>(buckets_[i]));
    histo->Append(std::move(bucket));
  }
  return histo;
}

// The clock is read here already, so it must not be null. A null offset_estimator is accepted; the
// statistics that need the receiver's offset are then left out.
StatsEventSubscriber::StatsEventSubscriber(EventMediaType event_media_type, base::TickClock* clock,
                                           ReceiverTimeOffsetEstimator* offset_estimator)
    : event_media_type_(event_media_type),
      clock_(clock),
      offset_estimator_(offset_estimator),
      start_time_(clock->NowTicks()) {
  // Each statistic passed to Histogram needs an entry here. All the widths divide their ranges
  // evenly, so the regular buckets are of full size: 20, 40 or 24 of them.
  histograms_.emplace(CAPTURE_LATENCY_MS_HISTO, SimpleHistogram(0, 100, 5));
  histograms_.emplace(ENCODE_TIME_MS_HISTO, SimpleHistogram(0, 100, 5));
  histograms_.emplace(QUEUEING_LATENCY_MS_HISTO, SimpleHistogram(0, 800, 20));
  histograms_.emplace(NETWORK_LATENCY_MS_HISTO, SimpleHistogram(0, 800, 20));
  histograms_.emplace(PACKET_LATENCY_MS_HISTO, SimpleHistogram(0, 800, 20));
  histograms_.emplace(FRAME_LATENCY_MS_HISTO, SimpleHistogram(0, 800, 20));
  histograms_.emplace(E2E_LATENCY_MS_HISTO, SimpleHistogram(0, 1200, 50));
  histograms_.emplace(LATE_FRAME_MS_HISTO, SimpleHistogram(0, 800, 20));
}

StatsEventSubscriber::~StatsEventSubscriber() = default;

StatsEventSubscriber::SimpleHistogram* StatsEventSubscriber::Histogram(CastStat stat) {
  // at() fails for a statistic that the constructor did not register, rather than quietly creating
  // a histogram.
  return &histograms_.at(stat);
}

// Takes the middle of the two bounds: 20 and 40 ms give 30 ms. This equals the true offset when
// both directions take equally long. On false the output is left untouched.
bool StatsEventSubscriber::GetReceiverOffset(base::TimeDelta* offset) const {
  base::TimeDelta lower, upper;
  if (!offset_estimator_ || !offset_estimator_->GetReceiverOffsetBounds(&lower, &upper)) {
    return false;
  }
  *offset = (lower + upper) / 2;
  return true;
}

void StatsEventSubscriber::UpdateFirstLastEventTime(base::TimeTicks timestamp,
                                                    bool is_receiver_event) {
  if (is_receiver_event) {
    base::TimeDelta offset;
    // Without an offset the time cannot be compared with sender times, so the event leaves the
    // time range and the last response alone.
    if (!GetReceiverOffset(&offset)) return;
    timestamp -= offset;
    last_response_received_time_ = timestamp;
  }
  // Events need not arrive in time order, hence a minimum and a maximum. The null checks let the
  // first event set both; a null time is zero and would otherwise win the minimum.
  if (first_event_time_.is_null() || timestamp < first_event_time_) first_event_time_ = timestamp;
  if (last_event_time_.is_null() || timestamp > last_event_time_) last_event_time_ = timestamp;
}

// The sum keeps the full precision for the average, while the histogram gets whole milliseconds,
// so 12.9 ms is counted as 12.
void StatsEventSubscriber::AddLatency(LatencyStat* stat, CastStat histo, base::TimeDelta latency) {
  stat->sum += latency;
  stat->count++;
  Histogram(histo)->Add(latency.InMilliseconds());
}

void StatsEventSubscriber::InsertFrameInfo(uint32_t rtp_timestamp, const FrameInfo& frame_info) {
  // insert does not replace an existing entry, so a second FRAME_CAPTURE_BEGIN with the same RTP
  // timestamp keeps the first capture time.
  recent_frame_infos_.insert(std::make_pair(rtp_timestamp, frame_info));
  if (recent_frame_infos_.size() >= kMaxFrameInfoMapSize) {
    auto oldest = recent_frame_infos_.begin();
    // Drops are decided only on eviction: an entry that leaves without an encode end time counts
    // as dropped. Frames still in the map are not counted yet.
    if (oldest->second.encode_end_time.is_null()) ++num_frames_dropped_by_encoder_;
    recent_frame_infos_.erase(oldest);
  }
}

void StatsEventSubscriber::OnReceiveFrameEvent(const FrameEvent& frame_event) {
  if (frame_event.media_type != event_media_type_) return;

  // The lookup creates the entry on the first event of a type. The Populate methods rely on its
  // absence to leave a statistic out.
  FrameLogStats& stats = frame_stats_[frame_event.type];
  stats.event_counter++;
  stats.sum_size += frame_event.size;
  stats.sum_delay += frame_event.delay_delta;

  const bool is_receiver_event = IsReceiverEvent(frame_event.type);
  UpdateFirstLastEventTime(frame_event.timestamp, is_receiver_event);

  // Looked up before the switch and possibly end(), so each case checks it. InsertFrameInfo can
  // erase entries, so the iterator must not be used after that call.
  auto it = recent_frame_infos_.find(frame_event.rtp_timestamp);
  base::TimeDelta offset;
  switch (frame_event.type) {
    case FRAME_CAPTURE_BEGIN: {
      FrameInfo info;
      info.capture_time = frame_event.timestamp;
      InsertFrameInfo(frame_event.rtp_timestamp, info);
      break;
    }
    case FRAME_CAPTURE_END:
      // capture_time is null when the entry was created by FRAME_ENCODED, and then there is no
      // start to measure from.
      if (it != recent_frame_infos_.end() && !it->second.capture_time.is_null()) {
        AddLatency(&capture_latency_, CAPTURE_LATENCY_MS_HISTO,
                   frame_event.timestamp - it->second.capture_time);
        it->second.capture_end_time = frame_event.timestamp;
      }
      break;
    case FRAME_ENCODED:
      if (it != recent_frame_infos_.end()) {
        if (!it->second.capture_end_time.is_null()) {
          AddLatency(&encode_time_, ENCODE_TIME_MS_HISTO,
                     frame_event.timestamp - it->second.capture_end_time);
        }
        it->second.encode_end_time = frame_event.timestamp;
        it->second.encoded = true;
      } else {
        // No capture was seen for this frame. The entry still allows queueing, packet and frame
        // latency to be measured, while end-to-end latency is skipped for lack of a capture time.
        FrameInfo info;
        info.encode_end_time = frame_event.timestamp;
        info.encoded = true;
        InsertFrameInfo(frame_event.rtp_timestamp, info);
      }
      break;
    case FRAME_ACK_SENT:
      // Measures from the end of encoding to the sending of the acknowledgement. Encoded at 100 ms
      // and acknowledged at 150 ms on a receiver clock 30 ms ahead gives 20 ms.
      if (GetReceiverOffset(&offset) && it != recent_frame_infos_.end() &&
          !it->second.encode_end_time.is_null()) {
        AddLatency(&frame_latency_, FRAME_LATENCY_MS_HISTO,
                   (frame_event.timestamp - offset) - it->second.encode_end_time);
      }
      break;
    case FRAME_PLAYOUT:
      if (GetReceiverOffset(&offset) && it != recent_frame_infos_.end() &&
          !it->second.capture_time.is_null()) {
        AddLatency(&e2e_latency_, E2E_LATENCY_MS_HISTO,
                   (frame_event.timestamp - offset) - it->second.capture_time);
      }
      // The delay is already a difference, so lateness is counted even while the offset is
      // unknown. Zero and negative delays do not count.
      if (frame_event.delay_delta > base::TimeDelta()) {
        ++num_frames_late_;
        Histogram(LATE_FRAME_MS_HISTO)->Add(frame_event.delay_delta.InMilliseconds());
      }
      break;
    // These types add to the counters and totals above, but give no latency here.
    case UNKNOWN:
    case FRAME_ACK_RECEIVED:
    case FRAME_DECODED:
    case PACKET_SENT_TO_NETWORK:
    case PACKET_RETRANSMITTED:
    case PACKET_RTX_REJECTED:
    case PACKET_RECEIVED:
      break;
  }
}

void StatsEventSubscriber::OnReceivePacketEvent(const PacketEvent& packet_event) {
  if (packet_event.media_type != event_media_type_) return;

  PacketLogStats& stats = packet_stats_[packet_event.type];
  stats.event_counter++;
  stats.sum_size += packet_event.size;

  UpdateFirstLastEventTime(packet_event.timestamp, IsReceiverEvent(packet_event.type));

  if (packet_event.type == PACKET_SENT_TO_NETWORK) {
    auto it = recent_frame_infos_.find(packet_event.rtp_timestamp);
    // Each packet sent adds its own sample, so a frame split into ten packets weighs ten times in
    // the queueing average.
    if (it != recent_frame_infos_.end() && !it->second.encode_end_time.is_null()) {
      AddLatency(&queueing_latency_, QUEUEING_LATENCY_MS_HISTO,
                 packet_event.timestamp - it->second.encode_end_time);
    }
  }
  if (packet_event.type == PACKET_SENT_TO_NETWORK || packet_event.type == PACKET_RECEIVED) {
    base::TimeDelta offset;
    // While the offset is unknown the packet is not stored either, so a send from that time finds
    // no partner later.
    if (GetReceiverOffset(&offset)) HandlePacketPair(packet_event, offset);
  } else if (packet_event.type == PACKET_RETRANSMITTED) {
    // A retransmitted packet's first send no longer pairs with its receipt.
    packet_sent_times_.erase(std::make_pair(packet_event.rtp_timestamp, packet_event.packet_id));
  }
}

// Either half may come first: it is stored with its type, and the other half completes the pair
// and removes the entry.
void StatsEventSubscriber::HandlePacketPair(const PacketEvent& packet_event,
                                            base::TimeDelta offset) {
  const auto key = std::make_pair(packet_event.rtp_timestamp, packet_event.packet_id);
  auto it = packet_sent_times_.find(key);
  if (it == packet_sent_times_.end()) {
    packet_sent_times_.emplace(key, std::make_pair(packet_event.timestamp, packet_event.type));
    // The size is checked after adding, so exactly kMaxPacketEventTimeMapSize entries may remain.
    if (packet_sent_times_.size() > kMaxPacketEventTimeMapSize) {
      packet_sent_times_.erase(packet_sent_times_.begin());
    }
    return;
  }
  // A second event of the same kind does not complete the pair.
  if (it->second.second == packet_event.type) return;
  base::TimeTicks sent, received;
  if (packet_event.type == PACKET_RECEIVED) {
    sent = it->second.first;
    received = packet_event.timestamp;
  } else {
    sent = packet_event.timestamp;
    received = it->second.first;
  }
  packet_sent_times_.erase(it);
  // Only the receipt is on the receiver's clock. Sent at 100, received at 145 with an offset of 30
  // becomes 115, so network latency is 15 ms; if encoding ended at 90, packet latency is 25 ms.
  received -= offset;
  AddLatency(&network_latency_, NETWORK_LATENCY_MS_HISTO, received - sent);
  auto frame = recent_frame_infos_.find(packet_event.rtp_timestamp);
  if (frame != recent_frame_infos_.end() && !frame->second.encode_end_time.is_null()) {
    AddLatency(&packet_latency_, PACKET_LATENCY_MS_HISTO,
               received - frame->second.encode_end_time);
  }
}

// Values are rounded on the way out only, so the running sums keep their precision: 33.33333 is
// stored as 33.333.
void StatsEventSubscriber::SetStat(CastStat stat, double value, base::DictionaryValue* stats) {
  stats->SetDoubleWithoutPathExpansion(CastStatToString(stat), Round3(value));
}

// The key is missing if the event never occurred, and 0 if it did but no time has passed since the
// start. 30 events in 2 seconds give 15.
void StatsEventSubscriber::PopulateFpsStat(base::TimeTicks end_time, CastLoggingEvent event,
                                           CastStat stat, base::DictionaryValue* stats) const {
  auto it = frame_stats_.find(event);
  if (it == frame_stats_.end()) return;
  double fps = 0.0;
  base::TimeDelta duration = end_time - start_time_;
  if (duration > base::TimeDelta()) fps = it->second.event_counter / duration.InSecondsF();
  SetStat(stat, fps, stats);
}

void StatsEventSubscriber::PopulateFrameCountStat(CastLoggingEvent event, CastStat stat,
                                                  base::DictionaryValue* stats) const {
  auto it = frame_stats_.find(event);
  if (it != frame_stats_.end()) SetStat(stat, it->second.event_counter, stats);
}

void StatsEventSubscriber::PopulatePacketCountStat(CastLoggingEvent event, CastStat stat,
                                                   base::DictionaryValue* stats) const {
  auto it = packet_stats_.find(event);
  if (it != packet_stats_.end()) SetStat(stat, it->second.event_counter, stats);
}

void StatsEventSubscriber::PopulateFrameBitrateStat(base::TimeTicks end_time,
                                                    base::DictionaryValue* stats) const {
  auto it = frame_stats_.find(FRAME_ENCODED);
  if (it == frame_stats_.end()) return;
  double kbps = 0.0;
  base::TimeDelta duration = end_time - start_time_;
  if (duration > base::TimeDelta()) {
    // Bits per millisecond equal kilobits per second: 1250 bytes in 100 ms are 10000 / 100 = 100
    // kbps.
    kbps = it->second.sum_size * 8.0 / duration.InMillisecondsF();
  }
  SetStat(ENCODE_KBPS, kbps, stats);
}

// Uses the same formula as the frame bitrate, with the byte total of the given packet event type.
void StatsEventSubscriber::PopulatePacketBitrateStat(base::TimeTicks end_time,
                                                     CastLoggingEvent event, CastStat stat,
                                                     base::DictionaryValue* stats) const {
  auto it = packet_stats_.find(event);
  if (it == packet_stats_.end()) return;
  double kbps = 0.0;
  base::TimeDelta duration = end_time - start_time_;
  if (duration > base::TimeDelta()) {
    kbps = it->second.sum_size * 8.0 / duration.InMillisecondsF();
  }
  SetStat(stat, kbps, stats);
}

std::unique_ptr<base::DictionaryValue> StatsEventSubscriber::GetStats() const {
  auto stats = std::make_unique<base::DictionaryValue>();
  // One clock reading serves all the rates, so they cover the same interval.
  const base::TimeTicks end_time = clock_->NowTicks();

  PopulateFpsStat(end_time, FRAME_CAPTURE_BEGIN, CAPTURE_FPS, stats.get());
  PopulateFpsStat(end_time, FRAME_ENCODED, ENCODE_FPS, stats.get());
  PopulateFpsStat(end_time, FRAME_DECODED, DECODE_FPS, stats.get());
  PopulateFrameBitrateStat(end_time, stats.get());
  PopulatePacketBitrateStat(end_time, PACKET_SENT_TO_NETWORK, TRANSMISSION_KBPS, stats.get());
  PopulatePacketBitrateStat(end_time, PACKET_RETRANSMITTED, RETRANSMISSION_KBPS, stats.get());
  // The captured count comes from FRAME_CAPTURE_END, whereas the capture rate above uses
  // FRAME_CAPTURE_BEGIN, so the two can differ by frames still being captured.
  PopulateFrameCountStat(FRAME_CAPTURE_END, NUM_FRAMES_CAPTURED, stats.get());
  PopulatePacketCountStat(PACKET_SENT_TO_NETWORK, NUM_PACKETS_SENT, stats.get());
  PopulatePacketCountStat(PACKET_RETRANSMITTED, NUM_PACKETS_RETRANSMITTED, stats.get());
  PopulatePacketCountStat(PACKET_RECEIVED, NUM_PACKETS_RECEIVED, stats.get());
  PopulatePacketCountStat(PACKET_RTX_REJECTED, NUM_PACKETS_RTX_REJECTED, stats.get());

  const std::pair<const LatencyStat*, CastStat> averages[] = {
      {&capture_latency_, AVG_CAPTURE_LATENCY_MS}, {&encode_time_, AVG_ENCODE_TIME_MS},
      {&queueing_latency_, AVG_QUEUEING_LATENCY_MS}, {&network_latency_, AVG_NETWORK_LATENCY_MS},
      {&packet_latency_, AVG_PACKET_LATENCY_MS},     {&frame_latency_, AVG_FRAME_LATENCY_MS},
      {&e2e_latency_, AVG_E2E_LATENCY_MS},
  };
  for (const auto& [latency, stat] : averages) {
    // Avoids dividing by zero; an average without samples is left out rather than shown as 0.
    if (latency->count > 0) {
      SetStat(stat, latency->sum.InMillisecondsF() / latency->count, stats.get());
    }
  }

  if (!last_response_received_time_.is_null()) {
    // The stored time was already moved to the sender's clock, so it can be subtracted from
    // end_time.
    SetStat(MS_SINCE_LAST_RECEIVER_RESPONSE,
            (end_time - last_response_received_time_).InMillisecondsF(), stats.get());
  }
  // These two are written even when zero, unlike the event counts above.
  SetStat(NUM_FRAMES_DROPPED_BY_ENCODER, num_frames_dropped_by_encoder_, stats.get());
  SetStat(NUM_FRAMES_LATE, num_frames_late_, stats.get());
  if (!first_event_time_.is_null()) {
    // Tick values have no fixed origin, so they are given as milliseconds since the Unix epoch.
    SetStat(FIRST_EVENT_TIME_MS, (first_event_time_ - base::TimeTicks::UnixEpoch()).InMillisecondsF(),
            stats.get());
  }
  if (!last_event_time_.is_null()) {
    SetStat(LAST_EVENT_TIME_MS, (last_event_time_ - base::TimeTicks::UnixEpoch()).InMillisecondsF(),
            stats.get());
  }
  // Every histogram gets a key, with an empty list if it has no samples.
  for (const auto& [stat, histogram] : histograms_) {
    stats->SetWithoutPathExpansion(CastStatToString(stat), histogram.GetHistogram());
  }

  auto result = std::make_unique<base::DictionaryValue>();
  // The statistics sit under a single key for the media type; anything other than AUDIO_EVENT is
  // labelled video.
  result->SetWithoutPathExpansion(event_media_type_ == AUDIO_EVENT ? "audio" : "video",
                                  std::move(stats));
  return result;
}

// The estimator is not touched, so an offset already known stays in use after a reset.
void StatsEventSubscriber::Reset() {
  frame_stats_.clear();
  packet_stats_.clear();
  capture_latency_ = LatencyStat();
  encode_time_ = LatencyStat();
  queueing_latency_ = LatencyStat();
  network_latency_ = LatencyStat();
  packet_latency_ = LatencyStat();
  frame_latency_ = LatencyStat();
  e2e_latency_ = LatencyStat();
  num_frames_dropped_by_encoder_ = 0;
  num_frames_late_ = 0;
  // Frames in progress lose their capture and encode times, so their later events may add no
  // latency, and they are not counted as dropped.
  recent_frame_infos_.clear();
  packet_sent_times_.clear();
  // Has to restart together with the counters, or the rates would divide new counts by the old,
  // longer interval.
  start_time_ = clock_->NowTicks();
  last_response_received_time_ = base::TimeTicks();
  first_event_time_ = base::TimeTicks();
  last_event_time_ = base::TimeTicks();
  // The histograms are emptied but stay in the map, because Histogram expects to find them.
  for (auto& [stat, histogram] : histograms_) histogram.Reset();
}

}  // namespace cast
}  // namespace media
