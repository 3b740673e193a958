#ifndef PLATFORM_AVPLAYER_AUDIO_PROCESSING_TAP_H_
#define PLATFORM_AVPLAYER_AUDIO_PROCESSING_TAP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio/audio_stream_format.h"

namespace platform {

// Tap flags: where the tap sits (only after the item's own effects here),
// and what the source audio's flags say.
constexpr uint32_t kAudioProcessingTapCreationFlagPostEffects = 1u << 1;
constexpr uint32_t kAudioProcessingTapFlagStartOfStream = 1u << 8;
constexpr uint32_t kAudioProcessingTapFlagEndOfStream = 1u << 9;

// A range of item time in seconds; a flag tells whether each part is valid.
struct AudioTimeRange {
  double start = 0;
  double duration = 0;
  bool startValid = false;
  bool durationValid = false;
};

// Tap status codes: 0 is success.
enum AudioTapStatus : int32_t {
  kAudioTapOk = 0,
  kAudioTapErrorInvalidArgument = -12780,
  kAudioTapErrorNotPrepared = -12781,
};

class AudioProcessingTap;

// What the tap's owner gives it: storage (kept by the tap and handed to
// `finalize` when the tap goes) and the callbacks.
struct AudioProcessingTapCallbacks {
  std::shared_ptr<void> storage;
  // The item's audio is about to flow: at most maxFrames a call, in
  // processingFormat (float, one buffer per channel, the item's rate).
  std::function<void(AudioProcessingTap&, uint32_t maxFrames, const AudioStreamFormat&)> prepare;
  std::function<void(AudioProcessingTap&)> unprepare;
  // One render quantum: fill `buffers` (normally with getSourceAudio); what
  // the buffers hold afterwards is what plays.
  std::function<void(AudioProcessingTap&, uint32_t frames, uint32_t flags, AudioBufferList& buffers,
                     uint32_t* framesOut, uint32_t* flagsOut)>
      process;
  std::function<void(std::shared_ptr<void> storage)> finalize;
};

// A tap on an audio track of a player item: the player's render thread calls
// prepare, process (per quantum) and unprepare; inside process the tap pulls
// the track's own audio with getSourceAudio. Shared between the audio mix
// that carries it and its creator; finalize runs once, when the last
// reference goes.
class AudioProcessingTap {
 public:
  // Null (status kAudioTapErrorInvalidArgument) without a process callback.
  static std::shared_ptr<AudioProcessingTap> create(AudioProcessingTapCallbacks callbacks,
                                                    uint32_t flags, AudioTapStatus* status);
  ~AudioProcessingTap();

  void* storage() const { return callbacks_.storage.get(); }
  // The creation flags (where the tap sits in the item's processing).
  uint32_t flags() const { return flags_; }

  // Inside process: copies up to `frames` frames of the track's audio into
  // `buffers` (one per channel, each large enough), with their item time.
  AudioTapStatus getSourceAudio(uint32_t frames, AudioBufferList& buffers, uint32_t* flagsOut,
                                AudioTimeRange* timeRangeOut, uint32_t* framesOut);

  // The player's side. The source is what getSourceAudio reads during one
  // process call.
  struct Source {
    const float* const* channels = nullptr;
    uint32_t channelCount = 0;
    uint32_t frames = 0;
    uint32_t flags = 0;
    double itemTime = 0;
    double sampleRate = 0;
  };
  void prepare(uint32_t maxFrames, const AudioStreamFormat& format);
  void unprepare();
  // Runs process over `source`; the buffers hold the result.
  void process(const Source& source, AudioBufferList& buffers, uint32_t* framesOut);
  bool isPrepared() const;

 private:
  AudioProcessingTap(AudioProcessingTapCallbacks callbacks, uint32_t flags)
      : callbacks_(std::move(callbacks)), flags_(flags) {}

  AudioProcessingTapCallbacks callbacks_;
  [[maybe_unused]] const uint32_t flags_;  // kept as created; nothing reads it yet
  mutable std::mutex mutex_;
  bool prepared_ = false;          // guarded by mutex_
  const Source* source_ = nullptr;  // during process only
};

}  // namespace platform

#endif  // PLATFORM_AVPLAYER_AUDIO_PROCESSING_TAP_H_
