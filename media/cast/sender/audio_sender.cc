/*
 * Feeds captured sound to an audio encoder and passes the encoded frames to the base class for
 * sending. InsertAudio either drops a bus, by the base class's in-flight rule, or counts its
 * samples and hands it to the encoder; OnEncodedAudioFrame later takes them off again. That
 * running count, together with the frames not yet acknowledged, gives the media duration in
 * flight. Without an encoder, inserted sound is ignored and the count stays zero.
 */
#include "media/cast/sender/audio_sender.h"

#include <limits>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"

namespace media {
namespace cast {

AudioSender::AudioSender(scoped_refptr<CastEnvironment> cast_environment, const AudioSenderConfig& audio_config,
                         const StatusChangeCallback& status_change_cb, CastTransportSender* const transport_sender,
                         const AudioEncoder::ConverterFactory& converter_factory)
    : FrameSender(cast_environment, true, transport_sender, audio_config.frequency, audio_config.ssrc, 0.0,
                  audio_config.min_playout_delay, audio_config.max_playout_delay,
                  NewFixedCongestionControl(static_cast<uint32_t>(audio_config.bitrate))),
      weak_factory_(this) {
  if (!audio_config.use_external_encoder) {
    audio_encoder_ = std::make_unique<AudioEncoder>(
        cast_environment, audio_config.channels, audio_config.frequency, audio_config.bitrate,
        audio_config.codec,
        base::Bind(&AudioSender::OnEncodedAudioFrame, weak_factory_.GetWeakPtr(), audio_config.bitrate),
        converter_factory);
  }
  // With an external encoder configured, no encoder exists here and the caller is told the
  // configuration is invalid.
  const OperationalStatus status =
      audio_encoder_ ? audio_encoder_->InitializationResult() : STATUS_INVALID_CONFIGURATION;
  // The task holds the callback and status but no pointer to this object, so it can still run
  // after the sender is gone.
  cast_environment->PostTask(
      CastEnvironment::MAIN,
      tracked_objects::Location("AudioSender", "../../media/cast/sender/audio_sender", 0, nullptr),
      base::Bind(status_change_cb, status));
  if (audio_encoder_) {
    const int samples_per_frame = audio_encoder_->GetSamplesPerFrame();
    // Integer division first: 48 kHz in 1024-sample frames gives 46.
    set_max_frame_rate(samples_per_frame > 0 ? double(audio_config.frequency / samples_per_frame) : 0.0);
  }

  transport_sender->InitializeAudio(TransportConfigFor(audio_config), FeedbackCallback(),
                                    RoundTripTimeCallback());
}

AudioSender::~AudioSender() {
  // Must precede the reset: OnEncodedAudioFrame uses audio_encoder_ unchecked, so a late result
  // has to find its weak pointer dead.
  weak_factory_.InvalidateWeakPtrs();
  audio_encoder_.reset();
}

void AudioSender::InsertAudio(std::unique_ptr<AudioBus> audio_bus, const base::TimeTicks& recorded_time) {
  if (!audio_encoder_ || !audio_bus) return;
  int64_t product;
  if (__builtin_mul_overflow(int64_t{audio_bus->frames()}, int64_t{1000000}, &product)) {
    product = std::numeric_limits<int64_t>::max();
  }
  // 1024 frames at 48 kHz give 21333 microseconds; the test for a positive timebase avoids
  // dividing by zero.
  const base::TimeDelta next_frame_duration =
      base::TimeDelta::FromMicroseconds(rtp_timebase() > 0 ? product / rtp_timebase() : product);
  if (ShouldDropNextFrame(next_frame_duration)) {
    // The encoder is told, so its RTP clock skips this sound exactly rather
    // than judging the gap from capture times.
    audio_encoder_->ReportDroppedAudio(audio_bus->frames());
    return;
  }
  // Counted before the hand-over, since the move can leave audio_bus null. Dropped buses returned
  // earlier and are never counted.
  samples_in_encoder_ += audio_bus->frames();
  audio_encoder_->InsertAudio(std::move(audio_bus), recorded_time);
}

void AudioSender::ReportDroppedAudio(int num_samples) {
  if (audio_encoder_) audio_encoder_->ReportDroppedAudio(num_samples);
}

int AudioSender::GetNumberOfFramesInEncoder() const {
  const int samples_per_frame = audio_encoder_ ? audio_encoder_->GetSamplesPerFrame() : 0;
  // Whole frames only: 2500 samples at 1024 a frame count as 2.
  return samples_per_frame > 0 ? samples_in_encoder_ / samples_per_frame : 0;
}

base::TimeDelta AudioSender::GetInFlightMediaDuration() const {
  if (!audio_encoder_ || rtp_timebase() <= 0) return base::TimeDelta();
  // Widened to 64 bits before multiplying. With 1024 samples in the encoder and 3 unacknowledged
  // frames of 1024, 4096 samples at 48 kHz make 85333 microseconds.
  const int64_t samples_in_flight =
      samples_in_encoder_ + int64_t{GetUnacknowledgedFrameCount()} * audio_encoder_->GetSamplesPerFrame();
  return base::TimeDelta::FromMicroseconds(samples_in_flight * 1000000 / rtp_timebase());
}

// Nothing to update: GetInFlightMediaDuration asks for the unacknowledged count afresh on each
// call.
void AudioSender::OnAck(uint32_t) {}

void AudioSender::OnEncodedAudioFrame(int encoder_bitrate, scoped_ptr<SenderEncodedFrame> encoded_frame,
                                      int samples_skipped) {
  samples_in_encoder_ -= audio_encoder_->GetSamplesPerFrame() + samples_skipped;
  // Holding 1024 samples, a 1024-sample frame with 512 skipped would leave -512; the floor keeps
  // the derived frame count and duration from going negative.
  if (samples_in_encoder_ < 0) samples_in_encoder_ = 0;
  // A frame that failed to encode was counted off above and sends nothing.
  if (encoded_frame) SendEncodedFrame(encoder_bitrate, std::move(encoded_frame));
}

}  // namespace cast
}  // namespace media
