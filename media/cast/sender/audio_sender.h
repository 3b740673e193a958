// The audio stream's sender: a frame sender at a fixed bit rate that owns
// the audio encoder and counts the samples inside it.
//
// MAIN only; owned by the cast sender. Encoder results and transport
// feedback reach it through weak pointers.
#ifndef MEDIA_CAST_SENDER_AUDIO_SENDER_H_
#define MEDIA_CAST_SENDER_AUDIO_SENDER_H_

#include <memory>

#include "base/memory/weak_ptr.h"
#include "media/base/audio_bus.h"
#include "media/cast/cast_config.h"
#include "media/cast/sender/audio_encoder.h"
#include "media/cast/sender/frame_sender.h"

namespace media {
namespace cast {

class AudioSender : public FrameSender {
 public:
  AudioSender(scoped_refptr<CastEnvironment> cast_environment, const AudioSenderConfig& audio_config,
              const StatusChangeCallback& status_change_cb, CastTransportSender* const transport_sender,
              const AudioEncoder::ConverterFactory& converter_factory = &platform::AudioConverter::create);
  ~AudioSender() override;

  void InsertAudio(std::unique_ptr<AudioBus> audio_bus, const base::TimeTicks& recorded_time);
  // Sound the caller dropped after the last bus it inserted: the encoder
  // skips it exactly.
  void ReportDroppedAudio(int num_samples);

  base::WeakPtr<AudioSender> AsWeakPtr() { return weak_factory_.GetWeakPtr(); }
  int samples_in_encoder() const { return samples_in_encoder_; }
  int GetNumberOfFramesInEncoder() const override;

 protected:
  base::TimeDelta GetInFlightMediaDuration() const override;
  void OnAck(uint32_t frame_id) override;

 private:
  void OnEncodedAudioFrame(int encoder_bitrate, scoped_ptr<SenderEncodedFrame> encoded_frame,
                           int samples_skipped);

  std::unique_ptr<AudioEncoder> audio_encoder_;
  int samples_in_encoder_ = 0;
  base::WeakPtrFactory<AudioSender> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_AUDIO_SENDER_H_
