/*
 * Declares the implementation behind CastSender::Create, which owns both stream senders and keeps
 * one frame input for each stream. Its status handlers sit between the stream senders and the
 * client's callbacks, filling in the inputs as the streams become usable.
 */
#ifndef MEDIA_CAST_SENDER_CAST_SENDER_IMPL_H_
#define MEDIA_CAST_SENDER_CAST_SENDER_IMPL_H_

#include <memory>

#include "base/memory/weak_ptr.h"
#include "media/cast/sender/audio_sender.h"
#include "media/cast/sender/cast_sender.h"
#include "media/cast/sender/video_sender.h"

namespace media {
namespace cast {

// MAIN only; see CastSender.
class CastSenderImpl : public CastSender {
 public:
  CastSenderImpl(scoped_refptr<CastEnvironment> cast_environment, CastTransportSender* const transport_sender);
  ~CastSenderImpl() override;

  scoped_refptr<VideoFrameInput> video_frame_input() override;
  scoped_refptr<AudioFrameInput> audio_frame_input() override;
  void InitializeAudio(const AudioSenderConfig& audio_config,
                       const StatusChangeCallback& status_change_cb) override;
  void InitializeVideo(const VideoSenderConfig& video_config, const StatusChangeCallback& status_change_cb,
                       const CreateVideoEncodeAcceleratorCallback& create_vea_cb,
                       const CreateVideoEncodeMemoryCallback& create_video_encode_mem_cb) override;
  void SetTargetPlayoutDelay(base::TimeDelta new_target_playout_delay) override;

  // Null until InitializeAudio has run; ownership stays here.
  AudioSender* audio_sender_for_testing() { return audio_sender_.get(); }
  VideoSender* video_sender_for_testing() { return video_sender_.get(); }

 private:
  void OnAudioStatusChange(const StatusChangeCallback& status_change_cb, OperationalStatus status);
  void OnVideoStatusChange(const StatusChangeCallback& status_change_cb, OperationalStatus status);

  std::unique_ptr<AudioSender> audio_sender_;
  std::unique_ptr<VideoSender> video_sender_;
  // Reference counted because callers share it, so an input can outlive this object.
  scoped_refptr<AudioFrameInput> audio_frame_input_;
  scoped_refptr<VideoFrameInput> video_frame_input_;
  scoped_refptr<CastEnvironment> cast_environment_;
  // Not owned; both stream senders receive this same pointer.
  CastTransportSender* const transport_sender_;
  // Declared last, so it is destroyed before the other members. The destructor still invalidates
  // it by hand, because it resets the senders in its body, before member destruction begins.
  base::WeakPtrFactory<CastSenderImpl> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_CAST_SENDER_IMPL_H_
