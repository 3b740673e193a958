// What the video sender needs of a video encoder. MAIN only.
#ifndef MEDIA_CAST_SENDER_VIDEO_ENCODER_H_
#define MEDIA_CAST_SENDER_VIDEO_ENCODER_H_

#include <cstdint>
#include <memory>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/time/time.h"
#include "media/base/video_frame.h"
#include "media/cast/cast_config.h"
#include "media/cast/cast_environment.h"
#include "media/cast/sender/sender_encoded_frame.h"
#include "media/cast/sender/video_frame_factory.h"

namespace media {
namespace cast {

class VideoEncoder {
 public:
  // Runs on MAIN with the encoded frame, or with null when the encoder could
  // not produce one for an accepted frame (so the caller's count of frames
  // inside the encoder still falls).
  using FrameEncodedCallback = base::Callback<void(scoped_ptr<SenderEncodedFrame>)>;

  // The encoder for the configuration, or null when none exists for it.
  static scoped_ptr<VideoEncoder> Create(const scoped_refptr<CastEnvironment>& cast_environment,
                                         const VideoSenderConfig& video_config,
                                         const StatusChangeCallback& status_change_cb);

  virtual ~VideoEncoder() = default;

  // False when the frame was refused; its callback then never runs.
  virtual bool EncodeVideoFrame(const scoped_refptr<VideoFrame>& video_frame,
                                const base::TimeTicks& reference_time,
                                const FrameEncodedCallback& frame_encoded_callback) = 0;
  // The latest rate congestion control asks for.
  virtual void SetBitRate(int new_bit_rate) = 0;
  // The share (0 to 1) of the video's bytes on the wire that went to
  // retransmissions lately: the pictures leave that room of the rate to
  // them. An encoder that cannot adjust its rate ignores it.
  virtual void SetResendShare(double /*share*/) {}
  virtual void GenerateKeyFrame() = 0;
  virtual void LatestFrameIdToReference(uint32_t frame_id) = 0;
  virtual scoped_ptr<VideoFrameFactory> CreateVideoFrameFactory() = 0;
  // Makes every accepted frame come out (as posted callbacks).
  virtual void EmitFrames() = 0;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_VIDEO_ENCODER_H_
