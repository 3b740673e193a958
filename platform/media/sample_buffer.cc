/*
 * Builds a sample around either compressed data or a picture, leaving the pointers of the other
 * kind null, and creates its attachments only when somebody asks for them.
 */
#include "platform/media/sample_buffer.h"

#include <utility>

namespace platform {

const char kSampleAttachmentNotSync[] = "NotSync";

SampleBuffer::SampleBuffer(std::shared_ptr<BlockBuffer> data,
                           std::shared_ptr<FormatDescription> format, MediaTime presentation_time,
                           MediaTime duration)
    : data_(std::move(data)), format_(std::move(format)), presentation_time_(presentation_time),
      duration_(duration) {}

SampleBuffer::SampleBuffer(std::shared_ptr<PixelBuffer> image, MediaTime presentation_time,
                           MediaTime duration)
    : image_(std::move(image)), presentation_time_(presentation_time), duration_(duration) {}

SampleBuffer::~SampleBuffer() = default;

// Once made, the same array comes back whatever the argument. The sample owns it, so the pointer
// must not outlive the sample.
MediaValue* SampleBuffer::sampleAttachmentsArray(bool create_if_necessary) {
  if (!attachments_ && create_if_necessary) {
    attachments_ = std::make_unique<MediaValue>(MediaValue::Array{MediaValue(MediaValue::Dictionary{})});
  }
  return attachments_.get();
}

}  // namespace platform
