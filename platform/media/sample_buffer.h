// One media sample: compressed bytes with their format description, or a
// picture; its times; and per-sample attachments (a dictionary per sample;
// "NotSync" marks a frame that is not a key frame). Shared by reference; the
// attachments are written only by the producer before handing it on.
#ifndef PLATFORM_MEDIA_SAMPLE_BUFFER_H_
#define PLATFORM_MEDIA_SAMPLE_BUFFER_H_

#include <memory>

#include "platform/media/block_buffer.h"
#include "platform/media/format_description.h"
#include "platform/media/media_time.h"
#include "platform/media/media_value.h"
#include "platform/media/pixel_buffer.h"

namespace platform {

extern const char kSampleAttachmentNotSync[];

class SampleBuffer {
 public:
  SampleBuffer(std::shared_ptr<BlockBuffer> data, std::shared_ptr<FormatDescription> format,
               MediaTime presentation_time, MediaTime duration);
  SampleBuffer(std::shared_ptr<PixelBuffer> image, MediaTime presentation_time, MediaTime duration);
  ~SampleBuffer();

  const std::shared_ptr<BlockBuffer>& dataBuffer() const { return data_; }
  const std::shared_ptr<FormatDescription>& formatDescription() const { return format_; }
  const std::shared_ptr<PixelBuffer>& imageBuffer() const { return image_; }
  MediaTime presentationTime() const { return presentation_time_; }
  MediaTime duration() const { return duration_; }

  // An array with one dictionary for this sample; null unless made or asked
  // to be made.
  MediaValue* sampleAttachmentsArray(bool create_if_necessary);

 private:
  std::shared_ptr<BlockBuffer> data_;
  std::shared_ptr<FormatDescription> format_;
  std::shared_ptr<PixelBuffer> image_;
  MediaTime presentation_time_;
  MediaTime duration_;
  std::unique_ptr<MediaValue> attachments_;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_SAMPLE_BUFFER_H_
