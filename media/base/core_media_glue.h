// The sample, block-buffer and format-description queries of the media
// layer, found by name at run time like the compression session's. The
// first call of any of them loads the table; a missing library or symbol
// stops the program, since the media layer ships with the sender.
#ifndef MEDIA_BASE_CORE_MEDIA_GLUE_H_
#define MEDIA_BASE_CORE_MEDIA_GLUE_H_

#include "platform/media/media_exports.h"

namespace media {

class CoreMediaGlue {
 public:
  using CMTime = platform::MediaTime;

  static CMTime CMTimeMake(int64_t value, int32_t timescale);
  // The copy is the caller's; free it with CMBlockBufferRelease.
  static int32_t CMBlockBufferCreateContiguous(const platform::BlockBuffer* source, size_t offset,
                                               size_t length, platform::BlockBuffer** out);
  static void CMBlockBufferRelease(platform::BlockBuffer* buffer);
  static size_t CMBlockBufferGetDataLength(const platform::BlockBuffer* buffer);
  static int32_t CMBlockBufferGetDataPointer(const platform::BlockBuffer* buffer, size_t offset,
                                             size_t* length_at_offset, size_t* total_length,
                                             const uint8_t** data);
  static bool CMBlockBufferIsRangeContiguous(const platform::BlockBuffer* buffer, size_t offset,
                                             size_t length);
  static platform::BlockBuffer* CMSampleBufferGetDataBuffer(platform::SampleBuffer* sample);
  static platform::FormatDescription* CMSampleBufferGetFormatDescription(
      platform::SampleBuffer* sample);
  static platform::MediaValue* CMSampleBufferGetSampleAttachmentsArray(
      platform::SampleBuffer* sample, bool create_if_necessary);
  static const char* kCMSampleAttachmentKey_NotSync();
  static int32_t CMVideoFormatDescriptionGetH264ParameterSetAtIndex(
      const platform::FormatDescription* format, size_t index, const uint8_t** pointer,
      size_t* size, size_t* count, int* nal_unit_header_length);
};

}  // namespace media

#endif  // MEDIA_BASE_CORE_MEDIA_GLUE_H_
