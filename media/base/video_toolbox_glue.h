// The compression-session entry points of the media layer, found by name
// at run time rather than linked, so that whether the video encoder exists
// is decided when the process first asks (remote display is offered only
// when it does). One table per process, loaded at first use by whichever
// thread asks first, read-only afterwards, never unloaded.
#ifndef MEDIA_BASE_VIDEO_TOOLBOX_GLUE_H_
#define MEDIA_BASE_VIDEO_TOOLBOX_GLUE_H_

#include "platform/media/media_exports.h"

namespace media {

class VideoToolboxGlue {
 public:
  // Set in the environment to a non-empty value, makes Get() answer null as
  // if the library lacked the encoder (for tests of that road).
  static constexpr char kAbsentSwitch[] = "BEAMTIDE_VIDEO_TOOLBOX_ABSENT";

  // The table, or null when the library or any symbol is missing.
  static const VideoToolboxGlue* Get();
  // How many times the library was loaded in this process (0 or 1).
  static int LoadCountForTesting();

  // A table whose entries the caller fills in, for fakes in tests.
  VideoToolboxGlue() = default;

  int32_t VTCompressionSessionCreate(int32_t width, int32_t height, uint32_t codec_type,
                                     const platform::MediaValue* encoder_specification,
                                     const platform::MediaValue* source_attributes,
                                     BTCompressionOutputCallback callback, void* output_context,
                                     platform::CompressionSession** session) const {
    return create_(width, height, codec_type, encoder_specification, source_attributes, callback,
                   output_context, session);
  }
  int32_t VTCompressionSessionEncodeFrame(platform::CompressionSession* session,
                                          platform::PixelBuffer* picture,
                                          platform::MediaTime presentation_time,
                                          platform::MediaTime duration,
                                          const platform::MediaValue* frame_properties,
                                          void* frame_context, uint32_t* info_flags) const {
    return encode_frame_(session, picture, presentation_time, duration, frame_properties,
                         frame_context, info_flags);
  }
  platform::PixelBufferPool* VTCompressionSessionGetPixelBufferPool(
      platform::CompressionSession* session) const {
    return get_pixel_buffer_pool_(session);
  }
  void VTCompressionSessionInvalidate(platform::CompressionSession* session) const {
    invalidate_(session);
  }
  int32_t VTCompressionSessionCompleteFrames(platform::CompressionSession* session,
                                             platform::MediaTime complete_until) const {
    return complete_frames_(session, complete_until);
  }
  // 0 when the session will open its encoder before the first frame. A
  // table of fakes may leave the entry out: then nothing is prepared.
  int32_t VTCompressionSessionPrepareToEncodeFrames(platform::CompressionSession* session) const {
    return prepare_to_encode_frames_ ? prepare_to_encode_frames_(session) : -1;
  }
  int32_t VTSessionSetProperty(platform::CompressionSession* session, const char* key,
                               const platform::MediaValue* value) const {
    return set_property_(session, key, value);
  }

  const char* kVTCompressionPropertyKey_AllowFrameReordering() const { return *keys_[0]; }
  const char* kVTCompressionPropertyKey_AverageBitRate() const { return *keys_[1]; }
  const char* kVTCompressionPropertyKey_ColorPrimaries() const { return *keys_[2]; }
  const char* kVTCompressionPropertyKey_DataRateLimits() const { return *keys_[3]; }
  const char* kVTCompressionPropertyKey_ExpectedFrameRate() const { return *keys_[4]; }
  const char* kVTCompressionPropertyKey_MaxFrameDelayCount() const { return *keys_[5]; }
  const char* kVTCompressionPropertyKey_MaxKeyFrameInterval() const { return *keys_[6]; }
  const char* kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration() const { return *keys_[7]; }
  const char* kVTCompressionPropertyKey_ProfileLevel() const { return *keys_[8]; }
  const char* kVTCompressionPropertyKey_Quality() const { return *keys_[9]; }
  const char* kVTCompressionPropertyKey_RealTime() const { return *keys_[10]; }
  const char* kVTCompressionPropertyKey_TransferFunction() const { return *keys_[11]; }
  const char* kVTCompressionPropertyKey_YCbCrMatrix() const { return *keys_[12]; }
  const char* kVTEncodeFrameOptionKey_ForceKeyFrame() const { return *keys_[13]; }
  const char* kVTProfileLevel_H264_Main_AutoLevel() const { return *keys_[15]; }

  // Entries, in load order; public so that a test can point them at fakes.
  BTCompressionSessionCreateFn create_ = nullptr;
  BTCompressionSessionEncodeFrameFn encode_frame_ = nullptr;
  BTCompressionSessionGetPixelBufferPoolFn get_pixel_buffer_pool_ = nullptr;
  BTCompressionSessionInvalidateFn invalidate_ = nullptr;
  BTCompressionSessionCompleteFramesFn complete_frames_ = nullptr;
  BTSessionSetPropertyFn set_property_ = nullptr;
  BTCompressionSessionPrepareToEncodeFramesFn prepare_to_encode_frames_ = nullptr;
  // The 19 key constants, in the order of kKeySymbols (each points at the
  // library's `const char* const`).
  static constexpr int kKeyCount = 19;
  static const char* const kKeySymbols[kKeyCount];
  const char* const* keys_[kKeyCount] = {};
};

}  // namespace media

#endif  // MEDIA_BASE_VIDEO_TOOLBOX_GLUE_H_
