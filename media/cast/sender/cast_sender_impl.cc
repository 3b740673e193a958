/*
 * Builds the audio and video senders over one environment and transport, and routes their status
 * reports through this object before the client hears them. The first STATUS_INITIALIZED of a
 * stream creates its frame input, which callers may keep; the input holds a weak pointer to the
 * stream's sender and posts frames to it on MAIN. Playout delay changes come from the client or
 * from the video sender and go to whichever senders exist. Initialisation, status handling and
 * teardown share the members without a lock, so they belong on MAIN.
 */
#include "media/cast/sender/cast_sender_impl.h"

#include <utility>

#include "base/bind.h"
#include "base/bind_helpers.h"
#include "base/logging.h"

namespace media {
namespace cast {

namespace {

const char kFile[] = "../../media/cast/cast_sender_impl";

// Any thread; holds the environment, not the sender.
class SenderVideoFrameInput : public VideoFrameInput {
 public:
  SenderVideoFrameInput(scoped_refptr<CastEnvironment> cast_environment,
                        base::WeakPtr<VideoSender> video_sender, scoped_ptr<VideoFrameFactory> factory)
      : cast_environment_(std::move(cast_environment)), video_sender_(std::move(video_sender)),
        video_frame_factory_(std::move(factory)) {}

  void InsertRawVideoFrame(const scoped_refptr<VideoFrame>& video_frame,
                           const base::TimeTicks& capture_time) override {
    // The bound task holds its own reference to the frame, so the caller may drop its reference at
    // once. The weak pointer is tested when the task runs on MAIN; if the video sender has gone by
    // then, the call is skipped and the task's reference is released.
    cast_environment_->PostTask(
        CastEnvironment::MAIN, tracked_objects::Location("InsertRawVideoFrame", kFile, 0, nullptr),
        base::Bind(&VideoSender::InsertRawVideoFrame, video_sender_, video_frame, capture_time));
  }

  // Runs on the caller's thread with no hop to MAIN. Null can also come back when a factory
  // exists, for example on the first request in a new size, so callers need a fallback frame of
  // their own.
  scoped_refptr<VideoFrame> MakeEncoderFrame(const gfx::Size& size, base::TimeDelta timestamp) override {
    return video_frame_factory_ ? video_frame_factory_->MaybeCreateFrame(size, timestamp) : nullptr;
  }

  // True means only that a factory exists; MakeEncoderFrame may still return null.
  bool CanMakeEncoderFrames() const override { return video_frame_factory_ != nullptr; }

 private:
  ~SenderVideoFrameInput() override = default;

  const scoped_refptr<CastEnvironment> cast_environment_;
  const base::WeakPtr<VideoSender> video_sender_;
  const scoped_ptr<VideoFrameFactory> video_frame_factory_;
};

class SenderAudioFrameInput : public AudioFrameInput {
 public:
  SenderAudioFrameInput(scoped_refptr<CastEnvironment> cast_environment, base::WeakPtr<AudioSender> audio_sender)
      : cast_environment_(std::move(cast_environment)), audio_sender_(std::move(audio_sender)) {}

  void InsertAudio(std::unique_ptr<AudioBus> audio_bus, const base::TimeTicks& recorded_time) override {
    // base::Passed moves the bus into the task, which owns it from then on and frees it if the
    // audio sender is gone.
    cast_environment_->PostTask(
        CastEnvironment::MAIN, tracked_objects::Location("InsertAudio", kFile, 0, nullptr),
        base::Bind(&AudioSender::InsertAudio, audio_sender_, base::Passed(std::move(audio_bus)),
                   recorded_time));
  }

  void ReportDroppedAudio(int num_samples) override {
    cast_environment_->PostTask(CastEnvironment::MAIN,
                                tracked_objects::Location("ReportDroppedAudio", kFile, 0, nullptr),
                                base::Bind(&AudioSender::ReportDroppedAudio, audio_sender_, num_samples));
  }

 private:
  ~SenderAudioFrameInput() override = default;

  const scoped_refptr<CastEnvironment> cast_environment_;
  const base::WeakPtr<AudioSender> audio_sender_;
};

}  // namespace

scoped_ptr<CastSender> CastSender::Create(scoped_refptr<CastEnvironment> cast_environment,
                                          CastTransportSender* const transport_sender) {
  CHECK(cast_environment);
  return scoped_ptr<CastSender>(new CastSenderImpl(std::move(cast_environment), transport_sender));
}

CastSenderImpl::CastSenderImpl(scoped_refptr<CastEnvironment> cast_environment,
                               CastTransportSender* const transport_sender)
    : cast_environment_(std::move(cast_environment)), transport_sender_(transport_sender), weak_factory_(this) {
  // Tests the member, since the parameter has been moved from by now.
  CHECK(cast_environment_);
}

CastSenderImpl::~CastSenderImpl() {
  VLOG(1) << "CastSenderImpl@" << this << "::~CastSenderImpl()";
  // Goes first, so that a callback still queued, or fired while the senders are torn down below,
  // finds a dead weak pointer and does not enter a half-destroyed object.
  weak_factory_.InvalidateWeakPtrs();
  // Gives up only this object's reference. A caller that kept the input can go on using it,
  // because the input holds the environment itself.
  video_frame_input_ = nullptr;
  audio_frame_input_ = nullptr;
  video_sender_.reset();
  audio_sender_.reset();
  cast_environment_ = nullptr;
}

void CastSenderImpl::InitializeAudio(const AudioSenderConfig& audio_config,
                                     const StatusChangeCallback& status_change_cb) {
  // Without an external encoder an audio thread is mandatory; a missing one stops the process
  // before any sender is made.
  CHECK(audio_config.use_external_encoder || cast_environment_->HasAudioThread());
  VLOG(1) << "CastSenderImpl@" << this << "::InitializeAudio()";
  // The client's callback is bound as the first argument of OnAudioStatusChange. A status that
  // arrives after this object is destroyed is dropped and does not reach the client.
  audio_sender_ = std::make_unique<AudioSender>(
      cast_environment_, audio_config,
      base::Bind(&CastSenderImpl::OnAudioStatusChange, weak_factory_.GetWeakPtr(), status_change_cb),
      transport_sender_);
}

void CastSenderImpl::InitializeVideo(const VideoSenderConfig& video_config,
                                     const StatusChangeCallback& status_change_cb,
                                     const CreateVideoEncodeAcceleratorCallback& create_vea_cb,
                                     const CreateVideoEncodeMemoryCallback& create_video_encode_mem_cb) {
  VLOG(1) << "CastSenderImpl@" << this << "::InitializeVideo()";
  // Drop the old sender first: its encoder must be gone before the new one
  // posts its statuses into the same callback.
  video_sender_.reset();
  // The last callback lets the video sender request a new delay through this object, so the audio
  // sender receives it too.
  video_sender_ = std::make_unique<VideoSender>(
      cast_environment_, video_config,
      base::Bind(&CastSenderImpl::OnVideoStatusChange, weak_factory_.GetWeakPtr(), status_change_cb),
      create_vea_cb, create_video_encode_mem_cb, transport_sender_,
      base::Bind(&CastSenderImpl::SetTargetPlayoutDelay, weak_factory_.GetWeakPtr()));
}

void CastSenderImpl::OnAudioStatusChange(const StatusChangeCallback& status_change_cb,
                                         OperationalStatus status) {
  // During the first construction audio_sender_ is still null, and AsWeakPtr needs a live sender.
  if (status == STATUS_INITIALIZED && !audio_frame_input_ && audio_sender_) {
    audio_frame_input_ = new SenderAudioFrameInput(cast_environment_, audio_sender_->AsWeakPtr());
  }
  // Runs after the input is stored, so a client can fetch it from inside its callback.
  status_change_cb.Run(status);
}

void CastSenderImpl::OnVideoStatusChange(const StatusChangeCallback& status_change_cb,
                                         OperationalStatus status) {
  // For STATUS_INITIALIZED, STATUS_CODEC_REINIT_PENDING, STATUS_INITIALIZED, only the first
  // creates an input; the last finds it set and keeps it. All three still reach the client.
  if (status == STATUS_INITIALIZED && !video_frame_input_ && video_sender_) {
    video_frame_input_ = new SenderVideoFrameInput(cast_environment_, video_sender_->AsWeakPtr(),
                                                   video_sender_->CreateVideoFrameFactory());
  }
  status_change_cb.Run(status);
}

scoped_refptr<VideoFrameInput> CastSenderImpl::video_frame_input() { return video_frame_input_; }

scoped_refptr<AudioFrameInput> CastSenderImpl::audio_frame_input() { return audio_frame_input_; }

void CastSenderImpl::SetTargetPlayoutDelay(base::TimeDelta new_target_playout_delay) {
  VLOG(1) << "CastSenderImpl@" << this << "::SetTargetPlayoutDelay(" << new_target_playout_delay.InMilliseconds()
          << " ms)";
  // A stream that was not initialised is skipped, and the delay is not stored for it. With
  // maximums of 300 ms for audio and 400 ms for video, a request for 350 ms leaves audio at 300
  // and video at 350.
  if (audio_sender_) audio_sender_->SetTargetPlayoutDelay(new_target_playout_delay);
  if (video_sender_) video_sender_->SetTargetPlayoutDelay(new_target_playout_delay);
}

}  // namespace cast
}  // namespace media
