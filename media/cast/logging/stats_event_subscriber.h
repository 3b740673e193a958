#ifndef MEDIA_CAST_LOGGING_STATS_EVENT_SUBSCRIBER_H_
#define MEDIA_CAST_LOGGING_STATS_EVENT_SUBSCRIBER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "base/values.h"
#include "media/cast/logging/raw_event_subscriber.h"
#include "media/cast/logging/receiver_time_offset_estimator.h"

namespace media {
namespace cast {

// Turns one media type's events into rates, counts, average latencies and
// histograms. Receiver-side times are moved onto the sender's clock with the
// middle of the offset estimator's bounds; without an estimate they count but
// give no latencies. Used on the logger's thread; borrows the clock and the
// estimator, which outlive it.
class StatsEventSubscriber : public RawEventSubscriber {
 public:
  enum CastStat {
    CAPTURE_FPS,
    ENCODE_FPS,
    DECODE_FPS,
    AVG_CAPTURE_LATENCY_MS,
    AVG_ENCODE_TIME_MS,
    AVG_QUEUEING_LATENCY_MS,
    AVG_NETWORK_LATENCY_MS,
    AVG_PACKET_LATENCY_MS,
    AVG_FRAME_LATENCY_MS,
    AVG_E2E_LATENCY_MS,
    ENCODE_KBPS,
    TRANSMISSION_KBPS,
    RETRANSMISSION_KBPS,
    MS_SINCE_LAST_RECEIVER_RESPONSE,
    NUM_FRAMES_CAPTURED,
    NUM_FRAMES_DROPPED_BY_ENCODER,
    NUM_FRAMES_LATE,
    NUM_PACKETS_SENT,
    NUM_PACKETS_RETRANSMITTED,
    NUM_PACKETS_RECEIVED,
    NUM_PACKETS_RTX_REJECTED,
    FIRST_EVENT_TIME_MS,
    LAST_EVENT_TIME_MS,
    CAPTURE_LATENCY_MS_HISTO,
    ENCODE_TIME_MS_HISTO,
    QUEUEING_LATENCY_MS_HISTO,
    NETWORK_LATENCY_MS_HISTO,
    PACKET_LATENCY_MS_HISTO,
    FRAME_LATENCY_MS_HISTO,
    E2E_LATENCY_MS_HISTO,
    LATE_FRAME_MS_HISTO,
  };
  // "" for a number above the last statistic.
  static const char* CastStatToString(CastStat stat);

  // Counts per bucket: one below min, (max - min) / width between, one at or
  // above max.
  class SimpleHistogram {
   public:
    SimpleHistogram(int64_t min, int64_t max, int64_t width);
    ~SimpleHistogram();
    void Add(int64_t sample);
    void Reset();
    // One single-entry dictionary per non-empty bucket, in bucket order.
    std::unique_ptr<base::ListValue> GetHistogram() const;

   private:
    int64_t min_;
    int64_t max_;
    int64_t width_;
    std::vector<int> buckets_;
  };

  StatsEventSubscriber(EventMediaType event_media_type, base::TickClock* clock,
                       ReceiverTimeOffsetEstimator* offset_estimator);
  ~StatsEventSubscriber() override;

  void OnReceiveFrameEvent(const FrameEvent& frame_event) override;
  void OnReceivePacketEvent(const PacketEvent& packet_event) override;

  // {"audio"|"video": {name: value rounded to 3 decimals, histogram name: list}}
  std::unique_ptr<base::DictionaryValue> GetStats() const;
  void Reset();

 private:
  // Bounds the memory a silent receiver or a stalled encoder can pin.
  static constexpr size_t kMaxFrameInfoMapSize = 100;
  static constexpr size_t kMaxPacketEventTimeMapSize = 1000;

  struct FrameLogStats {
    int event_counter = 0;
    size_t sum_size = 0;
    base::TimeDelta sum_delay;
  };
  struct PacketLogStats {
    int event_counter = 0;
    size_t sum_size = 0;
  };
  struct LatencyStat {
    base::TimeDelta sum;
    int count = 0;
  };
  struct FrameInfo {
    base::TimeTicks capture_time;
    base::TimeTicks capture_end_time;
    base::TimeTicks encode_end_time;
    bool encoded = false;
  };

  bool GetReceiverOffset(base::TimeDelta* offset) const;
  void UpdateFirstLastEventTime(base::TimeTicks timestamp, bool is_receiver_event);
  void InsertFrameInfo(uint32_t rtp_timestamp, const FrameInfo& frame_info);
  void AddLatency(LatencyStat* stat, CastStat histo, base::TimeDelta latency);
  void HandlePacketPair(const PacketEvent& packet_event, base::TimeDelta offset);
  SimpleHistogram* Histogram(CastStat stat);

  void PopulateFpsStat(base::TimeTicks end_time, CastLoggingEvent event, CastStat stat,
                       base::DictionaryValue* stats) const;
  void PopulateFrameCountStat(CastLoggingEvent event, CastStat stat,
                              base::DictionaryValue* stats) const;
  void PopulatePacketCountStat(CastLoggingEvent event, CastStat stat,
                               base::DictionaryValue* stats) const;
  void PopulateFrameBitrateStat(base::TimeTicks end_time, base::DictionaryValue* stats) const;
  void PopulatePacketBitrateStat(base::TimeTicks end_time, CastLoggingEvent event, CastStat stat,
                                 base::DictionaryValue* stats) const;
  static void SetStat(CastStat stat, double value, base::DictionaryValue* stats);

  const EventMediaType event_media_type_;
  base::TickClock* const clock_;
  ReceiverTimeOffsetEstimator* const offset_estimator_;

  std::map<CastLoggingEvent, FrameLogStats> frame_stats_;
  std::map<CastLoggingEvent, PacketLogStats> packet_stats_;

  LatencyStat capture_latency_;
  LatencyStat encode_time_;
  LatencyStat queueing_latency_;
  LatencyStat network_latency_;
  LatencyStat packet_latency_;
  LatencyStat frame_latency_;
  LatencyStat e2e_latency_;

  int num_frames_dropped_by_encoder_ = 0;
  int num_frames_late_ = 0;

  std::map<uint32_t, FrameInfo> recent_frame_infos_;
  // (RTP timestamp, packet id) -> the first of the sent/received pair.
  std::map<std::pair<uint32_t, uint16_t>, std::pair<base::TimeTicks, CastLoggingEvent>>
      packet_sent_times_;

  base::TimeTicks start_time_;
  base::TimeTicks last_response_received_time_;
  base::TimeTicks first_event_time_;
  base::TimeTicks last_event_time_;

  std::map<CastStat, SimpleHistogram> histograms_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_LOGGING_STATS_EVENT_SUBSCRIBER_H_
