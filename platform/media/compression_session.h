// An H.264 compression session over libx264: pictures in, one compressed
// sample out per picture, as 4-byte length-prefixed NAL units with the
// parameter sets in the sample's format description (not in the stream).
//
// Made and driven from one owner thread; encoding runs on the session's own
// worker thread, which takes submitted pictures in order and calls the
// output callback there, one call at a time. completeFrames() waits until
// every accepted picture was called back; invalidate() (and destruction)
// returns only after a running callback ended, and no callback follows:
// pictures still queued then are dropped without a callback, so an owner
// that needs their contexts back completes the frames first.
//
// Encoder settings: profile Main, no B-frames, zero latency (no lookahead,
// no delayed frames), average bit rate with a VBV from the data-rate limits
// (changes reach a running encoder through reconfiguration), BT.709 colour in
// the VUI, video or full range from the picture format. Quality picks the
// x264 preset: below 0.25 "ultrafast", below 0.5 "superfast", below 0.75
// "veryfast", otherwise "faster"; the default 0.5 gives "veryfast", which
// keeps a 1080p30 stream real-time on two cores.
#ifndef PLATFORM_MEDIA_COMPRESSION_SESSION_H_
#define PLATFORM_MEDIA_COMPRESSION_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/media/media_time.h"
#include "platform/media/media_value.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/pixel_buffer_pool.h"
#include "platform/media/sample_buffer.h"

namespace platform {

// Property keys, and the frame option that forces a key frame.
extern const char kCompressionPropertyKey_AllowFrameReordering[];
extern const char kCompressionPropertyKey_AverageBitRate[];
extern const char kCompressionPropertyKey_ColorPrimaries[];
extern const char kCompressionPropertyKey_DataRateLimits[];
extern const char kCompressionPropertyKey_ExpectedFrameRate[];
extern const char kCompressionPropertyKey_MaxFrameDelayCount[];
extern const char kCompressionPropertyKey_MaxKeyFrameInterval[];
extern const char kCompressionPropertyKey_MaxKeyFrameIntervalDuration[];
extern const char kCompressionPropertyKey_ProfileLevel[];
extern const char kCompressionPropertyKey_Quality[];
extern const char kCompressionPropertyKey_RealTime[];
extern const char kCompressionPropertyKey_TransferFunction[];
extern const char kCompressionPropertyKey_YCbCrMatrix[];
extern const char kEncodeFrameOptionKey_ForceKeyFrame[];
extern const char kProfileLevel_H264_Baseline_AutoLevel[];
extern const char kProfileLevel_H264_Main_AutoLevel[];
extern const char kProfileLevel_H264_Extended_AutoLevel[];
extern const char kProfileLevel_H264_High_AutoLevel[];
extern const char kEncoderSpecification_EnableHardwareAcceleratedVideoEncoder[];
// Source attributes: an array of accepted pixel formats, and attachments
// propagated onto the pool's buffers.
extern const char kPixelBufferPixelFormatTypeKey[];
extern const char kBufferPropagatedAttachmentsKey[];

// Info flag of an output: the encoder dropped the picture.
constexpr uint32_t kEncodeInfo_Asynchronous = 1u << 0;
constexpr uint32_t kEncodeInfo_FrameDropped = 1u << 1;

class CompressionSession {
 public:
  // (frame context given at submission, status, info flags, sample or null
  // on failure); the sample is borrowed for the call, and so are the bytes
  // of its data buffer: they are the encoder's own output, which the next
  // picture overwrites. A callback that needs them later copies them
  // (BlockBuffer::createContiguous).
  using OutputCallback =
      std::function<void(void* frame_context, int32_t status, uint32_t info_flags, SampleBuffer* sample)>;

  // kMediaErrorUnsupported for a codec other than H.264 or a source format
  // x264 cannot take; kMediaErrorInvalidArgument for a bad size.
  static int32_t create(int width, int height, uint32_t codec_type,
                        const MediaValue* source_attributes, OutputCallback output,
                        std::unique_ptr<CompressionSession>* out);

  virtual ~CompressionSession();

  // Owner thread. A property the session does not know is refused.
  virtual int32_t setProperty(const std::string& key, const MediaValue& value);
  // Queues a picture; 0 means it will be called back. The picture must have
  // the session's size and a source format.
  virtual int32_t encodeFrame(const std::shared_ptr<PixelBuffer>& picture, MediaTime presentation_time,
                              MediaTime duration, const MediaValue* frame_properties,
                              void* frame_context, uint32_t* info_flags);
  // Opens the encoder now, on the session's worker thread, with the
  // properties set so far, so that the first picture is encoded at once;
  // returns without waiting. Without it the first picture opens it. A first
  // picture of another format than the pool's opens it again.
  virtual int32_t prepareToEncodeFrames();
  // Buffers of the session's size and format; shared, so it may outlive us.
  virtual std::shared_ptr<PixelBufferPool> pixelBufferPool();
  virtual int32_t completeFrames(MediaTime complete_until);
  virtual void invalidate();

  // The x264 preset a quality maps to.
  static const char* PresetForQuality(double quality);

 protected:
  CompressionSession();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_COMPRESSION_SESSION_H_
