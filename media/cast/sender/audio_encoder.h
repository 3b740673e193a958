// Cuts the stream of planar float buses into fixed-size frames, encodes each
// on the AUDIO thread (AAC in ADTS framing, 1024 samples a frame, or 16-bit
// big-endian PCM in 10 ms frames), stamps it with an RTP timestamp counted
// in samples and the time its first sample was recorded, and posts it to
// MAIN. Every frame is independently decodable. Sound that went missing
// between buses, whether the caller reports it or the capture times show
// it, is skipped on the RTP clock in whole frames (see
// internal/missing_sound_tracker.h).
//
// The front lives on MAIN, owned by the audio sender; the implementation is
// reference-counted and each posted encode holds it, so the front may go
// while a task is pending.
#ifndef MEDIA_CAST_SENDER_AUDIO_ENCODER_H_
#define MEDIA_CAST_SENDER_AUDIO_ENCODER_H_

#include <functional>
#include <memory>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/time/time.h"
#include "media/base/audio_bus.h"
#include "media/cast/cast_config.h"
#include "media/cast/cast_environment.h"
#include "media/cast/sender/sender_encoded_frame.h"
#include "platform/audio/audio_converter.h"

namespace media {
namespace cast {

class AudioEncoder {
 public:
  // The encoded frame (null when encoding it failed) and the samples thrown
  // away since the previous report; both reduce the sender's count of
  // samples inside the encoder.
  using FrameEncodedCallback = base::Callback<void(scoped_ptr<SenderEncodedFrame>, int samples_skipped)>;
  // Makes the platform converter; tests pass fakes.
  using ConverterFactory = std::function<int32_t(const platform::AudioStreamFormat& input,
                                                 const platform::AudioStreamFormat& output,
                                                 std::unique_ptr<platform::AudioConverter>* out)>;

  // At most this many samples times channels in one frame.
  static constexpr int kMaxSamplesTimesChannelsPerFrame = 48 * 2 * 100;

  AudioEncoder(const scoped_refptr<CastEnvironment>& cast_environment, int num_channels,
               int sampling_rate, int bitrate, Codec codec,
               const FrameEncodedCallback& frame_encoded_callback,
               const ConverterFactory& converter_factory = &platform::AudioConverter::create);
  virtual ~AudioEncoder();

  OperationalStatus InitializationResult() const;
  int GetSamplesPerFrame() const;
  // MAIN: encodes on AUDIO when initialised; otherwise the bus is dropped.
  void InsertAudio(std::unique_ptr<AudioBus> audio_bus, const base::TimeTicks& recorded_time);
  // MAIN: `num_samples` of sound were dropped after the last bus inserted
  // (by the sender's in-flight rules, or by a producer that counted them).
  // Counted exactly, the RTP clock skips it in whole frames instead of
  // judging it from capture times.
  void ReportDroppedAudio(int num_samples);

  class ImplBase;

 private:
  const scoped_refptr<CastEnvironment> cast_environment_;
  scoped_refptr<ImplBase> impl_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_AUDIO_ENCODER_H_
