// Feeds arbitrary sequences of cast events (any type, media type, times,
// RTP timestamps and packet ids) to the receiver-offset estimator and the
// statistics subscriber, then asks for the statistics: never a crash, an
// overflow trap or an unbounded table.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/time/simple_test_tick_clock.h"
#include "media/cast/logging/logging_impl.h"
#include "media/cast/logging/receiver_time_offset_estimator_impl.h"
#include "media/cast/logging/stats_event_subscriber.h"

namespace {
template <typename T>
T Take(const uint8_t*& data, size_t& size) {
  T v{};
  const size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&v, data, n);
  data += n;
  size -= n;
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace media::cast;
  base::SimpleTestTickClock clock;
  clock.Advance(base::TimeDelta::FromSeconds(1000));
  ReceiverTimeOffsetEstimatorImpl estimator;
  StatsEventSubscriber stats(VIDEO_EVENT, &clock, &estimator);
  LoggingImpl logging;
  logging.AddRawEventSubscriber(&estimator);
  logging.AddRawEventSubscriber(&stats);
  while (size > 0) {
    const uint8_t op = Take<uint8_t>(data, size);
    const auto type = static_cast<CastLoggingEvent>(op % kNumOfLoggingEvents);
    const auto media = static_cast<EventMediaType>((op >> 4) % 3);
    const base::TimeTicks t = clock.NowTicks() + base::TimeDelta::FromMicroseconds(Take<int32_t>(data, size));
    const uint32_t rtp = Take<uint16_t>(data, size);
    if (op & 0x80) {
      logging.InsertPacketEvent(t, type, media, rtp, 0, Take<uint8_t>(data, size), 10, 100);
    } else if (op & 0x40) {
      logging.InsertFrameEventWithDelay(t, type, media, rtp, rtp,
                                        base::TimeDelta::FromMicroseconds(Take<int32_t>(data, size)));
    } else {
      logging.InsertEncodedFrameEvent(t, type, media, rtp, rtp, Take<uint16_t>(data, size), op & 1, 0, -1, -1);
    }
    clock.Advance(base::TimeDelta::FromMilliseconds(1));
  }
  stats.GetStats();
  stats.Reset();
  logging.RemoveRawEventSubscriber(&stats);
  logging.RemoveRawEventSubscriber(&estimator);
  return 0;
}
