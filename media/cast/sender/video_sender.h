// The video stream's sender: a frame sender that owns the video encoder,
// keeps time stamps monotonic, drops frames after memory pressure, raises
// the playout delay when frames must be dropped, and asks congestion control
// for a bit rate before every frame.
//
// MAIN only; owned by the cast sender. Encoder results, transport feedback
// and frame inputs reach it through weak pointers.
#ifndef MEDIA_CAST_SENDER_VIDEO_SENDER_H_
#define MEDIA_CAST_SENDER_VIDEO_SENDER_H_

#include <memory>

#include "base/callback.h"
#include "base/memory/memory_pressure_listener.h"
#include "base/memory/weak_ptr.h"
#include "base/power_monitor/power_observer.h"
#include "media/base/video_frame.h"
#include "media/cast/cast_config.h"
#include "media/cast/sender/frame_sender.h"
#include "media/cast/sender/video_encoder.h"

namespace media {

class VideoEncodeAccelerator;

namespace cast {

// Never run by any encoder here; kept so the callers' shape stays whole.
using CreateVideoEncodeAcceleratorCallback = base::Callback<void(
    const base::Callback<void(scoped_refptr<base::SingleThreadTaskRunner>, VideoEncodeAccelerator*)>&)>;
using CreateVideoEncodeMemoryCallback =
    base::Callback<void(size_t, const base::Callback<void(void*)>&)>;
using PlayoutDelayChangeCB = base::Callback<void(base::TimeDelta)>;

class VideoSender : public FrameSender, public base::PowerObserver {
 public:
  // Frames are dropped for this long after a memory-pressure event.
  static constexpr int kMemoryPressureDropSeconds = 3;
  // A raised target delay: this many round trips ...
  static constexpr int kRoundTripsNeeded = 4;
  // ... plus this much.
  static constexpr int kConstantTimeMs = 75;

  VideoSender(scoped_refptr<CastEnvironment> cast_environment, const VideoSenderConfig& video_config,
              const StatusChangeCallback& status_change_cb,
              const CreateVideoEncodeAcceleratorCallback& create_vea_cb,
              const CreateVideoEncodeMemoryCallback& create_video_encode_mem_cb,
              CastTransportSender* const transport_sender,
              const PlayoutDelayChangeCB& playout_delay_change_cb);
  // Tests give the encoder themselves (null for none).
  VideoSender(scoped_refptr<CastEnvironment> cast_environment, const VideoSenderConfig& video_config,
              const StatusChangeCallback& status_change_cb, scoped_ptr<VideoEncoder> encoder,
              CastTransportSender* const transport_sender,
              const PlayoutDelayChangeCB& playout_delay_change_cb);
  ~VideoSender() override;

  void InsertRawVideoFrame(const scoped_refptr<VideoFrame>& video_frame, const base::TimeTicks& reference_time);
  scoped_ptr<VideoFrameFactory> CreateVideoFrameFactory();
  void OnMemoryPressure(base::MemoryPressureListener::MemoryPressureLevel level);

  void OnSuspend() override;
  void OnResume() override;

  base::WeakPtr<VideoSender> AsWeakPtr() { return weak_factory_.GetWeakPtr(); }
  int frames_in_encoder() const { return frames_in_encoder_; }

 protected:
  int GetNumberOfFramesInEncoder() const override;
  base::TimeDelta GetInFlightMediaDuration() const override;
  void OnAck(uint32_t frame_id) override;
  void OnAckTimeout() override;

 private:
  void Initialize(const VideoSenderConfig& video_config, const StatusChangeCallback& status_change_cb,
                  CastTransportSender* transport_sender);
  void OnEncodedVideoFrame(const scoped_refptr<VideoFrame>& video_frame, int encoder_bitrate,
                           scoped_ptr<SenderEncodedFrame> encoded_frame);

  scoped_ptr<VideoEncoder> video_encoder_;
  int frames_in_encoder_ = 0;
  base::TimeDelta duration_in_encoder_;
  uint32_t last_enqueued_frame_rtp_timestamp_ = 0;
  base::TimeTicks last_enqueued_frame_reference_time_;
  int last_bitrate_ = 0;
  PlayoutDelayChangeCB playout_delay_change_cb_;
  double last_reported_deadline_utilization_ = -1.0;
  double last_reported_lossy_utilization_ = -1.0;
  std::unique_ptr<base::MemoryPressureListener> memory_pressure_listener_;
  base::TimeTicks last_memory_pressure_time_;
  bool dropping_for_memory_pressure_ = false;
  bool registered_for_power_ = false;
  base::WeakPtrFactory<VideoSender> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_VIDEO_SENDER_H_
