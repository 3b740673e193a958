/*
 * Passes streaming events and final statistics to a delegate on the main queue. Events arrive
 * through two callbacks that share one forwarding template: it takes strong references to the
 * session and the delegate, queues a block with a copy of the event, and the block picks the
 * delegate method by event type. Statistics take a similar path but are first converted into a
 * report of plain values. If the session or the delegate is gone, the event or report is dropped
 * without queueing anything. A mutex guards the two weak references, which can be replaced at any
 * time.
 */
#include "kit/remote_display/cast_event_subscriber.h"

#include <utility>

#include "kit/base/logger.h"
#include "kit/remote_display/media_timeline.h"
#include "platform/dispatch/main_queue.h"

using media::cast::FrameEvent;
using media::cast::PacketEvent;

// These strings are both the keys looked up in the incoming dictionary and the keys of the report,
// so changing one changes both ends. The array size has to match the list: with too few entries
// the rest would be null pointers, which BuildReport would then use as names.
const std::array<const char*, 20> CastEventSubscriber::kStatNames = {
    "CAPTURE_FPS",
    "ENCODE_FPS",
    "DECODE_FPS",
    "AVG_CAPTURE_LATENCY_MS",
    "AVG_ENCODE_TIME_MS",
    "AVG_QUEUEING_LATENCY_MS",
    "AVG_NETWORK_LATENCY_MS",
    "AVG_PACKET_LATENCY_MS",
    "AVG_FRAME_LATENCY_MS",
    "AVG_E2E_LATENCY_MS",
    "TRANSMISSION_KBPS",
    "MS_SINCE_LAST_RECEIVER_RESPONSE",
    "NUM_FRAMES_CAPTURED",
    "NUM_FRAMES_DROPPED_BY_ENCODER",
    "NUM_FRAMES_LATE",
    "NUM_PACKETS_RETRANSMITTED",
    "NUM_PACKETS_RECEIVED",
    "NUM_PACKETS_RTX_REJECTED",
    "FIRST_EVENT_TIME_MS",
    "LAST_EVENT_TIME_MS",
};

const std::array<const char*, 8> CastEventSubscriber::kHistogramNames = {
    "CAPTURE_LATENCY_MS_HISTO", "ENCODE_TIME_MS_HISTO",   "QUEUEING_LATENCY_MS_HISTO",
    "NETWORK_LATENCY_MS_HISTO", "PACKET_LATENCY_MS_HISTO", "FRAME_LATENCY_MS_HISTO",
    "E2E_LATENCY_MS_HISTO",     "LATE_FRAME_MS_HISTO",
};

// The timeline is kept as a raw pointer and used later by blocks on the main queue, so it has to
// outlive those blocks and not just this object.
CastEventSubscriber::CastEventSubscriber(MediaTimeline* timeline) : timeline_(timeline) {}

CastEventSubscriber::~CastEventSubscriber() = default;

std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> CastEventSubscriber::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a strong reference, or null once the delegate is gone, so the caller can use the
  // result after the mutex is released.
  return delegate_.lock();
}

bool CastEventSubscriber::hasLiveDelegate() const { return delegate() != nullptr; }

void CastEventSubscriber::setDelegate(
    std::weak_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

void CastEventSubscriber::setSession(std::weak_ptr<LYRRemoteDisplaySession> session) {
  std::lock_guard<std::mutex> lock(mutex_);
  session_ = std::move(session);
}

CastEventSubscriber::Targets CastEventSubscriber::LockTargets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Targets t{session_.lock(), delegate_.lock()};
  // Gives both targets or neither, which is why callers test the session alone before they use the
  // delegate.
  if (!t.session || !t.delegate) return {};
  return t;
}

template <typename Event, typename Deliver>
void CastEventSubscriber::Forward(const Event& event, Deliver deliver) {
  // The targets are locked at the time of the event, not of delivery. A delegate replaced in
  // between still receives the events already queued for it, and the mutex is not held while
  // delegate code runs.
  Targets t = LockTargets();
  if (!t.session) return;
  // The block owns the strong references and a copy of the event, since the caller's reference
  // need not last until the block runs. The timeline is captured on its own instead of through
  // "this", so the subscriber itself may be destroyed before delivery.
  platform::dispatch::AsyncMain([t = std::move(t), event, deliver, timeline = timeline_] {
    deliver(*t.session, *t.delegate, *timeline, event, static_cast<int>(event.media_type));
  });
}

void CastEventSubscriber::OnReceiveFrameEvent(const FrameEvent& frame_event) {
  Forward(frame_event, [](LYRRemoteDisplaySession& s, LYRRemoteDisplaySessionFerriteEventDelegate& d,
                    MediaTimeline& timeline, const FrameEvent& event, int media) {
    // Handled types return from inside the switch, so the log line below is reached just by those
    // that break out. With no default label, compilers that check enum switches can point out a
    // newly added type.
    switch (event.type) {
      case media::cast::FRAME_CAPTURE_BEGIN:
        return d.didBeginFrameCapture(s, media, timeline.ToHostSeconds(event.timestamp));
      case media::cast::FRAME_CAPTURE_END:
        return d.didEndFrameCapture(s, media, timeline.ToHostSeconds(event.timestamp),
                                    event.width, event.height);
      case media::cast::FRAME_ENCODED:
        return d.didEncodeFrame(s, media, timeline.ToHostSeconds(event.timestamp),
                                event.rtp_timestamp, event.frame_id, event.key_frame,
                                event.target_bitrate, event.size);
      case media::cast::FRAME_ACK_RECEIVED:
        return d.didReceiveFrameAck(s, media, timeline.ToHostSeconds(event.timestamp),
                                    event.rtp_timestamp, event.frame_id);
      case media::cast::FRAME_ACK_SENT:
        // Acks sent, decoding and playout go through ToRuntimeSeconds, while the cases above use
        // ToHostSeconds. A new case has to choose the conversion that fits the clock of its
        // timestamp.
        return d.didSendFrameAck(s, media, timeline.ToRuntimeSeconds(event.timestamp),
                                 event.rtp_timestamp);
      case media::cast::FRAME_DECODED:
        return d.didDecodeFrame(s, media, timeline.ToRuntimeSeconds(event.timestamp),
                                event.rtp_timestamp);
      case media::cast::FRAME_PLAYOUT:
        // The delay is passed as fractional seconds, so 20 ms arrives as 0.02.
        return d.didPlayoutFrame(s, media, timeline.ToRuntimeSeconds(event.timestamp),
                                 event.rtp_timestamp, event.delay_delta.InSecondsF());
      case media::cast::UNKNOWN:
      case media::cast::PACKET_SENT_TO_NETWORK:
      case media::cast::PACKET_RETRANSMITTED:
      case media::cast::PACKET_RTX_REJECTED:
      case media::cast::PACKET_RECEIVED:
        break;
    }
    LYR_LOG("Unsupported frame event type %d", static_cast<int>(event.type));
  });
}

void CastEventSubscriber::OnReceivePacketEvent(const PacketEvent& packet_event) {
  Forward(packet_event, [](LYRRemoteDisplaySession& s, LYRRemoteDisplaySessionFerriteEventDelegate& d,
                    MediaTimeline& timeline, const PacketEvent& event, int media) {
    // The mirror image of the frame switch: the frame types are listed here just to reach the log
    // line. That logging happens on the main queue, and not at all when there is no live session
    // and delegate.
    switch (event.type) {
      case media::cast::PACKET_SENT_TO_NETWORK:
        return d.didSendPacketToNetwork(s, media, timeline.ToHostSeconds(event.timestamp),
                                        event.rtp_timestamp, event.packet_id, event.max_packet_id);
      case media::cast::PACKET_RETRANSMITTED:
        return d.didRetransmitPacket(s, media, timeline.ToHostSeconds(event.timestamp),
                                     event.rtp_timestamp, event.packet_id, event.max_packet_id);
      case media::cast::PACKET_RTX_REJECTED:
        return d.didRejectPacketRetransmission(s, media, timeline.ToHostSeconds(event.timestamp),
                                               event.rtp_timestamp, event.packet_id,
                                               event.max_packet_id);
      case media::cast::PACKET_RECEIVED:
        // Unlike the other three packet events, this one uses the runtime conversion and passes on
        // no packet IDs.
        return d.didReceivePacket(s, media, timeline.ToRuntimeSeconds(event.timestamp),
                                  event.rtp_timestamp);
      case media::cast::UNKNOWN:
      case media::cast::FRAME_CAPTURE_BEGIN:
      case media::cast::FRAME_CAPTURE_END:
      case media::cast::FRAME_ENCODED:
      case media::cast::FRAME_ACK_RECEIVED:
      case media::cast::FRAME_ACK_SENT:
      case media::cast::FRAME_DECODED:
      case media::cast::FRAME_PLAYOUT:
        break;
    }
    LYR_LOG("Unsupported packet event type %d", static_cast<int>(event.type));
  });
}

void CastEventSubscriber::reportStats(const base::DictionaryValue* audio,
                                      const base::DictionaryValue* video) {
  Targets t = LockTargets();
  if (!t.session) return;
  // These stay null if an argument is null or lacks its section, and BuildReport accepts null.
  // Each argument is searched only for its own medium.
  const base::DictionaryValue* audio_medium = nullptr;
  const base::DictionaryValue* video_medium = nullptr;
  if (audio) audio->GetDictionaryWithoutPathExpansion("audio", &audio_medium);
  if (video) video->GetDictionaryWithoutPathExpansion("video", &video_medium);
  // Both reports are built now, while the capture list is evaluated, because the medium pointers
  // refer into dictionaries that belong to the caller. The block carries just the finished copies.
  platform::dispatch::AsyncMain([t = std::move(t), a = BuildReport(audio_medium),
                                 v = BuildReport(video_medium)] {
    t.delegate->didEndAudioVideoStatsLogging(*t.session, a, v);
  });
}

// The result has an entry for each listed name whatever the input holds, so readers need not check
// for missing keys. A null medium gives zeros and empty histograms.
LYRAudioVideoStatsReport CastEventSubscriber::BuildReport(const base::DictionaryValue* medium) {
  LYRAudioVideoStatsReport report;
  for (const char* name : kStatNames) {
    const base::Value* value = nullptr;
    double number = 0;
    // GetAsDouble also accepts integers. On any other kind of value it fails and leaves the number
    // at 0, so a reported 0 can mean either a real zero or a missing value.
    if (medium && medium->GetWithoutPathExpansion(name, &value)) value->GetAsDouble(&number);
    report.stats[name] = number;
  }
  for (const char* name : kHistogramNames) {
    // Taking the reference first creates the entry, so a histogram that is missing or not a list
    // still appears, just empty.
    auto& buckets = report.histograms[name];
    const base::Value* value = nullptr;
    const base::ListValue* list = nullptr;
    if (!medium || !medium->GetWithoutPathExpansion(name, &value) || !value->GetAsList(&list)) {
      continue;
    }
    for (size_t i = 0; i < list->GetSize(); ++i) {
      const base::DictionaryValue* bucket = nullptr;
      if (!list->GetDictionary(i, &bucket)) continue;
      // The list of small dictionaries is flattened into one map: [{"0-19":5},{"20-39":2}] becomes
      // two entries. Elements that are not dictionaries and counts that are not integers are
      // skipped, and if a key occurs twice the later count replaces the earlier one.
      for (base::DictionaryValue::Iterator it(*bucket); !it.IsAtEnd(); it.Advance()) {
        int count = 0;
        if (it.value().GetAsInteger(&count)) buckets[it.key()] = count;
      }
    }
  }
  return report;
}
