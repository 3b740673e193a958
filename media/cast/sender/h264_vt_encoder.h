// The H.264 video encoder: feeds frames into a compression session reached
// through the run-time loaded glue, turns each compressed sample into an
// Annex B stream with the parameter sets before key frames, numbers the
// frames and hands them to the video sender on MAIN. Makes its session for
// the configured frame size when it has one (otherwise on the first frame),
// and has the session open its encoder at once; re-creates the session
// when the frame size changes and after power or memory events; applies
// bit-rate requests in damped 10 % steps; lends out pixel buffers of the
// session's pool through frame factories.
//
// Lives on MAIN, owned by the video sender. The compression callback runs on
// the session's worker thread and touches only the frame numbering, the
// status callback copy and the environment's posting; the session is always
// completed and invalidated (which waits for a running callback) before the
// encoder goes.
#ifndef MEDIA_CAST_SENDER_H264_VT_ENCODER_H_
#define MEDIA_CAST_SENDER_H264_VT_ENCODER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/memory_pressure_listener.h"
#include "base/memory/weak_ptr.h"
#include "base/power_monitor/power_observer.h"
#include "media/base/size.h"
#include "media/base/video_toolbox_glue.h"
#include "media/cast/sender/video_encoder.h"

namespace media {
namespace cast {

class H264VideoToolboxEncoder : public VideoEncoder, public base::PowerObserver {
 public:
  // What decides whether bit-rate changes are damped harder.
  struct DeviceFacts {
    std::string platform;
    bool ram_is_at_least_1024mb = true;
    bool is_single_core = false;
    static DeviceFacts Current();
  };

  static bool IsSupported(const VideoSenderConfig& video_config);

  // `glue` defaults to the loaded one; tests pass a table of fakes.
  H264VideoToolboxEncoder(const scoped_refptr<CastEnvironment>& cast_environment,
                          const VideoSenderConfig& video_config,
                          const StatusChangeCallback& status_change_cb,
                          const VideoToolboxGlue* glue = VideoToolboxGlue::Get(),
                          const DeviceFacts& device = DeviceFacts::Current());
  ~H264VideoToolboxEncoder() override;

  bool EncodeVideoFrame(const scoped_refptr<VideoFrame>& video_frame,
                        const base::TimeTicks& reference_time,
                        const FrameEncodedCallback& frame_encoded_callback) override;
  void SetBitRate(int new_bit_rate) override;
  void SetResendShare(double share) override;
  void GenerateKeyFrame() override;
  void LatestFrameIdToReference(uint32_t frame_id) override;
  scoped_ptr<VideoFrameFactory> CreateVideoFrameFactory() override;
  void EmitFrames() override;

  void OnSuspend() override;
  void OnResume() override;
  void OnMemoryPressure(base::MemoryPressureListener::MemoryPressureLevel level);

  int current_bit_rate() const { return current_bit_rate_; }
  // The bytes of pictures a second the session was last asked for.
  int frame_bytes_per_second() const { return frame_bytes_per_second_; }
  int64_t minimum_secs_between_bitrate_changes() const { return min_secs_between_changes_; }
  bool has_session() const { return session_ != nullptr; }

  // The Annex B stream of one sample into `out`; false (with `out` cleared)
  // when the sample cannot be converted whole.
  static bool CopySampleBufferToAnnexBBuffer(platform::SampleBuffer* sample, bool keyframe,
                                             std::string* out);

 private:
  class FrameFactory;
  class FrameFactoryHandle;
  struct PendingFrameEncode;

  void UpdateFrameSize(const gfx::Size& size);
  void ResetCompressionSession();
  // Makes, configures and prepares a session of the frame size and gives
  // its pool to the frame factory; false when the platform refused.
  bool CreateCompressionSession();
  void DestroyCompressionSession();
  void ConfigureCompressionSession();
  bool SetSessionProperty(const char* key, const platform::MediaValue& value);
  // Applies the latest requested rate if the damping rules let it through.
  void UpdateBitRate();
  // Asks the session for the current rate less the room for resends.
  void ApplyRate();
  void PostStatus(OperationalStatus status, const char* location);

  static void CompressionCallback(void* encoder_opaque, void* request_opaque, int32_t status,
                                  uint32_t info_flags, platform::SampleBuffer* sample);

  const scoped_refptr<CastEnvironment> cast_environment_;
  const VideoToolboxGlue* const videotoolbox_glue_;
  const VideoSenderConfig video_config_;
  gfx::Size frame_size_;
  int current_bit_rate_;
  // 0 until congestion control asks for a rate.
  int requested_bit_rate_ = 0;
  base::TimeTicks last_bitrate_change_;
  // The room left for retransmissions, as a share of the rate: the share
  // last applied, and when (it moves at most once a second, and only by a
  // step that matters, so the session is not reconfigured every frame).
  double resend_share_ = 0;
  base::TimeTicks last_resend_share_change_;
  int frame_bytes_per_second_ = 0;
  bool increase_pending_ = false;
  int64_t min_secs_between_changes_ = 3;
  static constexpr int64_t kMinSecsBeforeIncrease = 15;
  const StatusChangeCallback status_change_cb_;
  platform::CompressionSession* session_ = nullptr;
  scoped_refptr<FrameFactory> video_frame_factory_;
  // Written on the callback thread, read there only.
  uint32_t last_frame_id_ = 0xFFFFFFFF;
  bool next_frame_is_key_ = false;
  // Set by the callback thread when a frame was lost on the way out: the
  // next frame must not refer to it.
  std::atomic<bool> key_frame_after_loss_{false};
  std::unique_ptr<base::MemoryPressureListener> memory_pressure_listener_;
  bool power_suspended_ = false;
  bool registered_for_power_ = false;
  base::WeakPtrFactory<H264VideoToolboxEncoder> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_H264_VT_ENCODER_H_
