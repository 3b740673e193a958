// The two sender configurations, one per stream, and the small enumerations
// that cross the streaming sender: codecs and the encoders' operational
// status. Plain values, copied freely between threads.
#ifndef MEDIA_CAST_CAST_CONFIG_H_
#define MEDIA_CAST_CAST_CONFIG_H_

#include <cstdint>
#include <string>

#include "base/callback.h"
#include "base/time/time.h"

namespace media {
namespace cast {

// Only the numbers cross the stack; the names describe them.
enum Codec : int32_t {
  CODEC_UNKNOWN = 0,
  CODEC_AUDIO_DEFAULT = 1,  // no encoder exists for it
  CODEC_AUDIO_PCM16 = 2,    // 16-bit linear PCM, big-endian
  CODEC_AUDIO_AAC = 3,      // AAC in ADTS framing
  CODEC_VIDEO_DEFAULT = 5,  // no encoder exists for it
  CODEC_VIDEO_H264 = 6,     // H.264 through the platform's compression session
};

// What the encoders report through the status callbacks, always on MAIN.
enum OperationalStatus : int32_t {
  STATUS_UNINITIALIZED = 0,  // starting state of an audio encoder; never reported
  STATUS_INITIALIZED = 1,
  STATUS_CODEC_REINIT_PENDING = 2,  // the video session is being re-created; 1 or 5 follows
  STATUS_INVALID_CONFIGURATION = 3,
  STATUS_UNSUPPORTED_CODEC = 4,
  STATUS_CODEC_INIT_FAILED = 5,
  STATUS_CODEC_RUNTIME_ERROR = 6,
};

using StatusChangeCallback = base::Callback<void(OperationalStatus)>;

// What the two streams' sender configurations share: the stream's SSRCs
// and payload type on the wire, its playout-delay bounds, whether its
// encoder is external, and its encryption.
struct StreamSenderConfig {
  uint32_t ssrc = 0;
  uint32_t receiver_ssrc = 0;
  // 0 means that the maximum is the minimum too.
  base::TimeDelta min_playout_delay;
  base::TimeDelta max_playout_delay = base::TimeDelta::FromMilliseconds(100);
  int32_t rtp_payload_type = 0;
  // No internal encoder is made; video then uses fixed congestion control.
  bool use_external_encoder = false;
  std::string aes_key;      // 16 bytes, or empty for no encryption
  std::string aes_iv_mask;  // 16 bytes, or empty
};

struct VideoSenderConfig : StreamSenderConfig {
  VideoSenderConfig();
  VideoSenderConfig(const VideoSenderConfig&);
  VideoSenderConfig& operator=(const VideoSenderConfig&);
  ~VideoSenderConfig();

  int32_t max_bitrate = 5000000;
  int32_t min_bitrate = 1000000;
  int32_t start_bitrate = 5000000;
  int32_t max_frame_rate = 30;
  int32_t max_number_of_video_buffers_used = 1;
  Codec codec = CODEC_VIDEO_DEFAULT;
  int32_t max_keyframe_interval = 0;
  float max_keyframe_interval_duration = 0.0f;  // seconds
  float quality = 0.5f;                         // 0 to 1
  // The frame size the stream was set up for, when known (0 x 0 when not):
  // the encoder then opens for it at once instead of on the first frame.
  // Frames of another size still re-make it, as without it.
  int32_t expected_frame_width = 0;
  int32_t expected_frame_height = 0;
};

struct AudioSenderConfig : StreamSenderConfig {
  AudioSenderConfig();
  AudioSenderConfig(const AudioSenderConfig&);
  AudioSenderConfig& operator=(const AudioSenderConfig&);
  ~AudioSenderConfig();

  // Samples per second; also the RTP time base of the audio stream.
  int32_t frequency = 0;
  int32_t channels = 0;
  // 0 or less leaves the AAC encoder at its own default.
  int32_t bitrate = 0;
  Codec codec = CODEC_AUDIO_DEFAULT;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_CAST_CONFIG_H_
