#include "extension/audio_feed.h"

#include <cmath>

#include "kit/remote_display/remote_display_audio_input.h"
#include "kit/remote_display/remote_display_session.h"

using platform::replaykit::BroadcastSample;

namespace {

bool SameFormat(const platform::AudioStreamFormat& a, const platform::AudioStreamFormat& b) {
  return a.sample_rate == b.sample_rate && a.format_id == b.format_id &&
         a.format_flags == b.format_flags && a.bytes_per_frame == b.bytes_per_frame &&
         a.channels_per_frame == b.channels_per_frame && a.bits_per_channel == b.bits_per_channel;
}

// How long a buffer's sound lasts, in frames at `rate`; 0 when the buffer
// does not say for sure (no rate, or fewer bytes than the frames it claims).
uint64_t FramesAt(const BroadcastSample& sample, double rate) {
  const platform::AudioStreamFormat& format = sample.audioFormat;
  if (sample.audioFrames == 0 || !(format.sample_rate > 0) || !std::isfinite(format.sample_rate) ||
      format.bytes_per_frame == 0 ||
      sample.audioData.size() < static_cast<size_t>(sample.audioFrames) * format.bytes_per_frame) {
    return 0;
  }
  return static_cast<uint64_t>(std::llround(sample.audioFrames * rate / format.sample_rate));
}

}  // namespace

std::shared_ptr<AudioFeed> AudioFeed::create(Options options) {
  std::shared_ptr<AudioFeed> feed(new AudioFeed(std::move(options)));
  feed->init();
  return feed;
}

AudioFeed::AudioFeed(Options options) : options_(std::move(options)) {
  if (!options_.hostClock) options_.hostClock = [] { return platform::replaykit::HostTimeNow(); };
}

void AudioFeed::init() {
  std::weak_ptr<AudioFeed> weak = weak_from_this();
  producer_queue_ = platform::dispatch::SerialQueue::create("processAudioProducerQueue");
  consumer_queue_ = platform::dispatch::SerialQueue::create("processAudioConsumerQueue");
  timer_ = platform::dispatch::TimerSource::create(
      consumer_queue_, platform::Duration::zero(), std::chrono::nanoseconds(kTickNanoseconds),
      [weak] {
        if (auto self = weak.lock()) self->consume();
      });
}

AudioFeed::~AudioFeed() {
  timer_.reset();
  // The queues finish what they hold (each block holds what it needs).
  producer_queue_.reset();
  consumer_queue_.reset();
}

int64_t AudioFeed::buffered() const {
  auto ring = ring_.load();
  return ring ? static_cast<int64_t>(ring->readable()) : 0;
}

void AudioFeed::offer(const std::shared_ptr<const BroadcastSample>& sample,
                      const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  if (!options_.enabled || !sample) return;
  if (!session) return drop(Drop::kNoSession);
  if (sample->numSamples < 1 || !sample->valid || !sample->dataReady) return drop(Drop::kUnreadable);
  auto self = shared_from_this();
  producer_queue_->async([self, sample] { self->produce(*sample); });
}

void AudioFeed::setSession(std::shared_ptr<LYRRemoteDisplaySession> session) {
  const bool begins = session != nullptr;
  session_.store(std::move(session));
  // The timer is resumed once, by the first session; later ones find it
  // running.
  if (begins && options_.enabled && !options_.manualTicks && !timer_resumed_.exchange(true)) {
    timer_->resume();
  }
}

void AudioFeed::stop() {
  timer_->suspend();
  auto self = shared_from_this();
  consumer_queue_->sync([self] { self->input_.reset(); });
}

void AudioFeed::produce(const BroadcastSample& sample) {
  if (!options_.enabled) return;
  std::shared_ptr<LYRRemoteDisplaySession> session = session_.load();
  // No session, no stream for the sound to go on in: the next session's
  // starts afresh, so this drop is not noted.
  if (!session) return drop(Drop::kNoSession);
  std::shared_ptr<AudioRing> ring = ring_.load();
  // Every other drop is noted in the ring, at the place it fell, when the
  // buffer says how long its sound lasts; the consumer passes it on so the
  // stream's clock skips it exactly. Before the first ring no sound went
  // on, so there is nothing to skip.
  auto dropNoted = [&](Drop why) {
    if (ring) ring->noteDropped(FramesAt(sample, ring->format().sample_rate));
    drop(why);
  };
  // Only a test: held to the end of this call, then back in the pool.
  std::unique_ptr<LYRRemoteDisplayAudioBuffer> probe = session->newAudioBuffer();
  if (!probe) return dropNoted(Drop::kNoAudioBuffer);
  const platform::AudioStreamFormat& format = sample.audioFormat;
  // Interleaved audio only, checked against this buffer's own format.
  if (sample.audioFrames == 0 || format.isNonInterleaved() || format.bytes_per_frame == 0 ||
      sample.audioData.size() < static_cast<size_t>(sample.audioFrames) * format.bytes_per_frame) {
    return dropNoted(Drop::kUnreadable);
  }
  if (!ring) {
    std::shared_ptr<AudioRing> fresh = AudioRing::create(format);
    if (!fresh) return drop(Drop::kUnreadable);
    ring_.store(fresh);
    ring = fresh;
  } else if (!SameFormat(ring->format(), format)) {
    // The consumer starts a ring in the new format; until then this
    // format's audio has nowhere to go.
    {
      std::lock_guard<std::mutex> lock(pending_format_mutex_);
      pending_format_ = format;
    }
    return dropNoted(Drop::kFormatChange);
  }
  if (!ring->write(sample.audioData.data(), sample.audioFrames, sample.hostTime)) {
    dropNoted(Drop::kRingFull);
  }
}

void AudioFeed::consume() {
  std::shared_ptr<LYRRemoteDisplaySession> session = session_.load();
  if (!session) return;
  std::optional<platform::AudioStreamFormat> new_format;
  {
    std::lock_guard<std::mutex> lock(pending_format_mutex_);
    new_format.swap(pending_format_);
  }
  if (new_format) {
    std::shared_ptr<AudioRing> old = ring_.exchange(AudioRing::create(*new_format));
    // The old ring's unread sound, and what was dropped while it was the
    // ring, never reach the session: its clock skips them before the new
    // format's sound.
    if (old && input_ && input_->session() == session) {
      input_->reportDroppedAudio(unreported_skip_ + old->readable() + old->droppedNotPassedOn());
    }
    unreported_skip_ = 0;
    input_.reset();
    drain_origin_ = 0;
  }
  std::shared_ptr<AudioRing> ring = ring_.load();
  if (!ring) return;
  if (!input_ || input_->session() != session) {
    input_ = LYRRemoteDisplayAudioInput::create(session, ring->format());
    if (!input_) return;
    drain_origin_ = 0;
  }

  // Hand on what the elapsed time calls for at the input's own rate, so
  // the ring neither grows nor starves whatever rate the sound comes at.
  const uint64_t now = options_.hostClock();
  const double rate = ring->format().sample_rate;
  if (drain_origin_ == 0) {
    drain_origin_ = now;
    drained_frames_ = 0;
  }
  const uint64_t elapsed_frames =
      static_cast<uint64_t>(static_cast<double>(now - drain_origin_) * rate / 1e9) + kBlockFrames;
  // Time the producer did not fill is not owed later.
  if (elapsed_frames > drained_frames_ + ring->readable() + kBlockFrames) {
    drained_frames_ = elapsed_frames - ring->readable() - kBlockFrames;
  }
  // Beyond the cap the oldest sound goes: late sound is worse than a gap,
  // and the gap is skipped on the stream's clock with the next block.
  const uint64_t cap = static_cast<uint64_t>(kMaxDepthSeconds * rate);
  if (ring->readable() > cap) {
    const uint64_t over = ring->readable() - cap;
    ring->skip(over);
    unreported_skip_ += over;
  }

  block_.resize(static_cast<size_t>(kBlockFrames) * ring->bytesPerFrame());
  while (drained_frames_ + kBlockFrames <= elapsed_frames && ring->readable() >= kBlockFrames) {
    uint64_t index = 0;
    uint64_t host_time = 0;
    uint64_t dropped = 0;
    if (!ring->read(block_.data(), kBlockFrames, &index, &host_time, &dropped)) break;
    input_->reportDroppedAudio(unreported_skip_ + dropped);
    unreported_skip_ = 0;
    drained_frames_ += kBlockFrames;
    LYRAudioTimeStamp pts;
    pts.sampleTime = static_cast<double>(index);
    pts.flags = LYRAudioTimeStamp::kSampleTimeValid;
    if (host_time != 0) {
      pts.hostTime = host_time;
      pts.flags |= LYRAudioTimeStamp::kHostTimeValid;
    }
    platform::AudioBufferList list{{ring->format().channels_per_frame,
                                    static_cast<uint32_t>(block_.size()), block_.data()}};
    input_->enqueueAudioBuffer(list, kBlockFrames, pts);
  }
}

void AudioFeed::tickForTesting() {
  auto self = shared_from_this();
  consumer_queue_->sync([self] { self->consume(); });
}

void AudioFeed::drainForTesting() {
  producer_queue_->drain();
  consumer_queue_->drain();
}
