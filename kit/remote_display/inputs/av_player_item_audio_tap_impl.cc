/*
 * Carries the audio of a player item to a remote display session. setPlayerItem takes the old tap
 * off, and Install builds a new one and hangs it on the item in an audio mix. From then on the tap
 * drives the work: prepare chooses between the direct path and a converter, process pulls, stamps,
 * forwards and blanks each buffer, and unprepare undoes what prepare set up. Once the session has
 * gone, prepare and process call reset, which takes the mix off the item.
 */
#include "kit/remote_display/inputs/av_player_item_audio_tap_impl.h"

#include <cstring>
#include <ctime>

#include "kit/base/logger.h"
#include "kit/remote_display/remote_display_configuration.h"

namespace {

// Adaptive playout delay the receiver is asked for while a tap plays: the
// item's sound comes in render quanta, so it needs more room than a screen.
constexpr int32_t kTapTargetDelayMs = 400;

// Monotonic, so a change of the wall clock cannot move timestamps back; 2 s and 5 ns give
// 2'000'000'005.
uint64_t HostNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

// One differing field is enough to make prepare choose the converter, for example 44100 Hz against
// 48000 Hz.
bool SameFormat(const platform::AudioStreamFormat& a, const platform::AudioStreamFormat& b) {
  return a.sample_rate == b.sample_rate && a.format_id == b.format_id &&
         a.format_flags == b.format_flags && a.bytes_per_packet == b.bytes_per_packet &&
         a.frames_per_packet == b.frames_per_packet && a.bytes_per_frame == b.bytes_per_frame &&
         a.channels_per_frame == b.channels_per_frame && a.bits_per_channel == b.bits_per_channel;
}

}  // namespace

std::shared_ptr<LYRAVPlayerItemAudioTapImpl> LYRAVPlayerItemAudioTapImpl::create(
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  return std::shared_ptr<LYRAVPlayerItemAudioTapImpl>(new LYRAVPlayerItemAudioTapImpl(session));
}

std::shared_ptr<platform::PlayerItem> LYRAVPlayerItemAudioTapImpl::playerItem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return player_item_;
}

std::shared_ptr<const platform::PlayerItem::AssetTrack> LYRAVPlayerItemAudioTapImpl::assetTrack() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asset_track_;
}

bool LYRAVPlayerItemAudioTapImpl::hasConverter() const { return converter_ != nullptr; }

void LYRAVPlayerItemAudioTapImpl::setPlayerItem(
    const std::shared_ptr<platform::PlayerItem>& item,
    const std::shared_ptr<const platform::PlayerItem::AssetTrack>& track) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pointers are compared, not contents: an equal track in a new object counts as a change and
    // installs a new tap.
    if (item == player_item_ && track == asset_track_) return;
  }
  // Called with the lock released, because reset locks the same non-recursive mutex.
  reset();
  if (!item || !track || !session()) return;
  // The members are set only after success, so a failed install can be tried again with the same
  // pair.
  if (!Install(item, *track)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    player_item_ = item;
    asset_track_ = track;
  }
  LYR_LOG("Installed audio tap.");
}

bool LYRAVPlayerItemAudioTapImpl::Install(const std::shared_ptr<platform::PlayerItem>& item,
                                          const platform::PlayerItem::AssetTrack& track) {
  // The callbacks capture this weak reference; the strong one sits in storage alone, where
  // finalize can release it.
  std::weak_ptr<LYRAVPlayerItemAudioTapImpl> weak = weak_from_this();
  platform::AudioProcessingTapCallbacks callbacks;
  callbacks.storage = shared_from_this();  // released by finalize
  callbacks.prepare = [weak](platform::AudioProcessingTap&, uint32_t,
                             const platform::AudioStreamFormat& format) {
    if (auto self = weak.lock()) self->prepare(format);
  };
  callbacks.unprepare = [weak](platform::AudioProcessingTap&) {
    if (auto self = weak.lock()) self->unprepare();
  };
  callbacks.process = [weak](platform::AudioProcessingTap& tap, uint32_t frames, uint32_t flags,
                             platform::AudioBufferList& buffers, uint32_t* framesOut,
                             uint32_t* flagsOut) {
    if (auto self = weak.lock()) self->process(tap, frames, flags, buffers, framesOut, flagsOut);
  };
  callbacks.finalize = [](std::shared_ptr<void> storage) { storage.reset(); };
  platform::AudioTapStatus status;
  auto tap = platform::AudioProcessingTap::create(
      std::move(callbacks), platform::kAudioProcessingTapCreationFlagPostEffects, &status);
  if (!tap) {
    LYR_LOG("MTAudioProcessingTapCreate failed: %d", status);
    return false;
  }
  auto mix = std::make_shared<platform::PlayerItem::AudioMix>();
  mix->inputParameters.push_back({track.trackID, std::move(tap)});
  item->setAudioMix(std::move(mix));
  return true;
}

void LYRAVPlayerItemAudioTapImpl::reset() {
  std::shared_ptr<platform::PlayerItem> item;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The item is moved out under the lock and its mix removed after unlocking, so a callback set
    // off by setAudioMix can call reset without blocking on this mutex. A second reset finds no
    // item and does nothing.
    item = std::move(player_item_);
    asset_track_.reset();
  }
  if (item) item->setAudioMix(nullptr);
}

void LYRAVPlayerItemAudioTapImpl::prepare(const platform::AudioStreamFormat& processingFormat) {
  auto session = this->session();
  if (!session) return reset();
  const auto& audio = *session->configuration()->audioStreamDescriptor();
  // Planar float at the session's rate and channel count is what process may pass on unconverted.
  const auto sessionFormat = platform::AudioStreamFormat::FloatPlanar(audio.sampleRate(), audio.channels());
  // Dropped first, so a second prepare with a matching format does not keep the earlier converter.
  converter_.reset();
  if (!SameFormat(sessionFormat, processingFormat)) {
    converter_ = LYRRemoteDisplayAudioInput::create(session_, processingFormat);
    if (!converter_) {
      LYR_LOG("Audio converter failed to initialize. Resetting audio tap. There will be no audio.");
      return reset();
    }
  }
  next_output_sample_time_ = 0;
  session->setTargetDelay(kTapTargetDelayMs);
}

void LYRAVPlayerItemAudioTapImpl::unprepare() {
  converter_.reset();
  if (auto session = this->session()) {
    session->setTargetDelay(session->configuration()->targetDelay());
  }
}

void LYRAVPlayerItemAudioTapImpl::process(platform::AudioProcessingTap& tap, uint32_t frames,
                                          uint32_t flags, platform::AudioBufferList& buffers,
                                          uint32_t* framesOut, uint32_t* flagsOut) {
  (void)flags;
  auto session = this->session();
  if (!session) return reset();
  platform::AudioTimeRange range;
  uint32_t got = 0, sourceFlags = 0;
  // Fills the buffers in place; got may be smaller than frames. On failure the out parameters stay
  // unwritten and nothing is forwarded.
  const platform::AudioTapStatus status = tap.getSourceAudio(frames, buffers, &sourceFlags, &range, &got);
  if (status != platform::kAudioTapOk) {
    LYR_LOG("MTAudioProcessingTapGetSourceAudio failed: %d", status);
    return;
  }
  if (framesOut) *framesOut = got;
  if (flagsOut) *flagsOut = sourceFlags;
  // Comes before the enqueue below, so the first sound of a new stream meets a converter that has
  // been reset.
  if ((sourceFlags & platform::kAudioProcessingTapFlagStartOfStream) && converter_) converter_->reset();
  if (got > 0 && range.startValid && range.durationValid) {
    LYRAudioTimeStamp pts;
    // Counts the frames handed over since prepare, not the item's position: two quanta of 512
    // frames get 0 and 512, whatever range says.
    pts.sampleTime = next_output_sample_time_;
    pts.hostTime = HostNanoseconds();
    pts.flags = LYRAudioTimeStamp::kSampleTimeValid | LYRAudioTimeStamp::kHostTimeValid;
    if (converter_) {
      converter_->enqueueAudioBuffer(buffers, got, pts);
    } else {
      session->enqueueAudioBuffer(buffers, got, pts);
    }
    next_output_sample_time_ += got;
    // The item plays silently here while its sound goes to the receiver.
    for (auto& b : buffers) {
      // Done only after the enqueue, which is given this same memory. The whole byte_size is
      // cleared, even when got is below frames.
      if (b.data) std::memset(b.data, 0, b.byte_size);
    }
  }
}
