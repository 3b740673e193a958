// The front door of the streaming sender: initialises the video and audio
// senders over one environment and transport, hands out each stream's frame
// input once the stream is usable, and fans a new target playout delay out
// to both senders.
//
// The cast sender lives on MAIN, owned by its creator, who deletes it before
// the transport. Frame inputs may be called from any thread.
#ifndef MEDIA_CAST_SENDER_CAST_SENDER_H_
#define MEDIA_CAST_SENDER_CAST_SENDER_H_

#include <memory>

#include "base/memory/ref_counted.h"
#include "base/time/time.h"
#include "media/base/audio_bus.h"
#include "media/base/size.h"
#include "media/base/video_frame.h"
#include "media/cast/cast_config.h"
#include "media/cast/cast_environment.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/sender/video_sender.h"

namespace media {
namespace cast {

class VideoFrameInput : public base::RefCountedThreadSafe<VideoFrameInput> {
 public:
  // Posts the frame to the video sender on MAIN; dropped if it is gone.
  virtual void InsertRawVideoFrame(const scoped_refptr<VideoFrame>& video_frame,
                                   const base::TimeTicks& capture_time) = 0;
  // A frame from the encoder's own pool, filled by the caller and inserted
  // without a copy; null when none can be had.
  virtual scoped_refptr<VideoFrame> MakeEncoderFrame(const gfx::Size& size, base::TimeDelta timestamp) = 0;
  virtual bool CanMakeEncoderFrames() const = 0;

 protected:
  friend class base::RefCountedThreadSafe<VideoFrameInput>;
  virtual ~VideoFrameInput() = default;
};

class AudioFrameInput : public base::RefCountedThreadSafe<AudioFrameInput> {
 public:
  // Posts the bus to the audio sender on MAIN; dropped if it is gone.
  virtual void InsertAudio(std::unique_ptr<AudioBus> audio_bus, const base::TimeTicks& recorded_time) = 0;
  // The caller dropped `num_samples` of sound (at the stream's rate) after
  // the last bus it inserted and will go on after the gap: posted to the
  // audio sender on MAIN behind the buses inserted before it, so the RTP
  // clock skips exactly that sound at that place.
  virtual void ReportDroppedAudio(int num_samples) = 0;

 protected:
  friend class base::RefCountedThreadSafe<AudioFrameInput>;
  virtual ~AudioFrameInput() = default;
};

class CastSender {
 public:
  // The environment must be present.
  static scoped_ptr<CastSender> Create(scoped_refptr<CastEnvironment> cast_environment,
                                       CastTransportSender* const transport_sender);

  virtual ~CastSender() = default;

  // Empty until the stream reported status 1.
  virtual scoped_refptr<VideoFrameInput> video_frame_input() = 0;
  virtual scoped_refptr<AudioFrameInput> audio_frame_input() = 0;

  // The status arrives later on MAIN, with every later status of the stream.
  virtual void InitializeAudio(const AudioSenderConfig& audio_config,
                               const StatusChangeCallback& status_change_cb) = 0;
  virtual void InitializeVideo(const VideoSenderConfig& video_config,
                               const StatusChangeCallback& status_change_cb,
                               const CreateVideoEncodeAcceleratorCallback& create_vea_cb,
                               const CreateVideoEncodeMemoryCallback& create_video_encode_mem_cb) = 0;
  // Each sender clamps to its own limits.
  virtual void SetTargetPlayoutDelay(base::TimeDelta new_target_playout_delay) = 0;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_CAST_SENDER_H_
