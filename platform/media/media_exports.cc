// C entry points found by name at run time; see media_exports.h.
#include "platform/media/media_exports.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/media/block_buffer.h"
#include "platform/media/compression_session.h"
#include "platform/media/format_description.h"
#include "platform/media/media_value.h"
#include "platform/media/pixel_buffer.h"
#include "platform/media/sample_buffer.h"

// C linkage leaves the names unmangled, so dlsym finds them as spelled here; default visibility
// keeps them exported even when the library is built with hidden symbols.
#define BT_EXPORT extern "C" __attribute__((visibility("default")))

using platform::MediaValue;

BT_EXPORT int32_t btCompressionSessionCreate(int32_t width, int32_t height, uint32_t codec_type,
                                             const MediaValue* /*encoder_specification*/,
                                             const MediaValue* source_attributes,
                                             BTCompressionOutputCallback callback,
                                             void* output_context,
                                             platform::CompressionSession** out) {
  // The lambda below calls the callback without testing it, so a null one is refused here.
  // Clearing the result next means that a later failure leaves null and not a stale pointer.
  if (!out || !callback) return platform::kMediaErrorInvalidArgument;
  *out = nullptr;
  std::unique_ptr<platform::CompressionSession> session;
  // The session takes one callable, so the C function pointer and its context are captured by
  // value and outlast this call. What output_context points to stays the caller's to keep alive
  // for as long as frames can be reported.
  int32_t status = platform::CompressionSession::create(
      width, height, codec_type, source_attributes,
      [callback, output_context](void* frame_context, int32_t s, uint32_t flags,
                                 platform::SampleBuffer* sample) {
        // The argument order changes here: the C callback expects the output context first and the
        // frame context second.
        callback(output_context, frame_context, s, flags, sample);
      },
      &session);
  // Ownership passes to the caller only on success; otherwise the unique_ptr destroys whatever it
  // holds and the caller sees null.
  if (status == platform::kMediaOk) *out = session.release();
  return status;
}

BT_EXPORT int32_t btCompressionSessionEncodeFrame(platform::CompressionSession* session,
                                                  platform::PixelBuffer* picture,
                                                  platform::MediaTime presentation_time,
                                                  platform::MediaTime duration,
                                                  const MediaValue* frame_properties,
                                                  void* frame_context, uint32_t* info_flags) {
  if (!session || !picture) return platform::kMediaErrorInvalidArgument;
  // Turns the raw pointer into a counted reference, so the picture must already be owned by a
  // shared_ptr. For one that is not, shared_from_this throws std::bad_weak_ptr.
  return session->encodeFrame(picture->shared_from_this(), presentation_time, duration,
                              frame_properties, frame_context, info_flags);
}

BT_EXPORT platform::PixelBufferPool* btCompressionSessionGetPixelBufferPool(
    platform::CompressionSession* session) {
  // No reference is added by get(), so a null result means no session or no pool, and any other
  // result lasts only while the pool has an owner.
  return session ? session->pixelBufferPool().get() : nullptr;
}

BT_EXPORT void btCompressionSessionInvalidate(platform::CompressionSession* session) {
  // A null session is ignored, so teardown code can call this without checking whether creation
  // succeeded.
  if (session) session->invalidate();
}

BT_EXPORT int32_t btCompressionSessionCompleteFrames(platform::CompressionSession* session,
                                                     platform::MediaTime complete_until) {
  return session ? session->completeFrames(complete_until) : platform::kMediaErrorInvalidArgument;
}

BT_EXPORT int32_t btCompressionSessionPrepareToEncodeFrames(platform::CompressionSession* session) {
  return session ? session->prepareToEncodeFrames() : platform::kMediaErrorInvalidArgument;
}

BT_EXPORT int32_t btSessionSetProperty(platform::CompressionSession* session, const char* key,
                                       const MediaValue* value) {
  if (!session || !key || !value) return platform::kMediaErrorInvalidArgument;
  // The value is dereferenced here, so a null pointer is an error and not a way to clear a
  // property.
  return session->setProperty(key, *value);
}

// Property keys, under their exported names.
#define BT_KEY(name) BT_EXPORT const char* const bt##name = platform::k##name;
// Each line defines one variable; this one is btCompressionPropertyKey_AllowFrameReordering, set
// from the platform constant with the k prefix. The extern in BT_EXPORT gives it external linkage
// despite the const. dlsym returns the variable's address, so a loader must read a const char*
// through it to reach the string.
BT_KEY(CompressionPropertyKey_AllowFrameReordering)
BT_KEY(CompressionPropertyKey_AverageBitRate)
BT_KEY(CompressionPropertyKey_ColorPrimaries)
BT_KEY(CompressionPropertyKey_DataRateLimits)
BT_KEY(CompressionPropertyKey_ExpectedFrameRate)
BT_KEY(CompressionPropertyKey_MaxFrameDelayCount)
BT_KEY(CompressionPropertyKey_MaxKeyFrameInterval)
BT_KEY(CompressionPropertyKey_MaxKeyFrameIntervalDuration)
BT_KEY(CompressionPropertyKey_ProfileLevel)
BT_KEY(CompressionPropertyKey_Quality)
BT_KEY(CompressionPropertyKey_RealTime)
BT_KEY(CompressionPropertyKey_TransferFunction)
BT_KEY(CompressionPropertyKey_YCbCrMatrix)
BT_KEY(EncodeFrameOptionKey_ForceKeyFrame)
BT_KEY(ProfileLevel_H264_Baseline_AutoLevel)
BT_KEY(ProfileLevel_H264_Main_AutoLevel)
BT_KEY(ProfileLevel_H264_Extended_AutoLevel)
BT_KEY(ProfileLevel_H264_High_AutoLevel)
BT_KEY(EncoderSpecification_EnableHardwareAcceleratedVideoEncoder)
BT_KEY(SampleAttachmentNotSync)
#undef BT_KEY

// The time comes back through `out`: a C entry point returns no C++ type.
BT_EXPORT void btTimeMake(int64_t value, int32_t timescale, platform::MediaTime* out) {
  // A timescale of zero or less writes the invalid time: value 5 with timescale 0 gives all zeros,
  // while 3000 with 90000 gives a valid thirtieth of a second.
  if (out) *out = platform::MediaTime::make(value, timescale);
}

// The copy is owned by the caller, who frees it with btBlockBufferRelease.
BT_EXPORT int32_t btBlockBufferCreateContiguous(const platform::BlockBuffer* source, size_t offset,
                                                size_t length, platform::BlockBuffer** out) {
  if (!source || !out) return platform::kMediaErrorInvalidArgument;
  std::shared_ptr<platform::BlockBuffer> copy;
  // A shared_ptr cannot give up its object, so the copied block is moved into a plain heap object
  // that the caller can own. On failure the caller's pointer is set to null.
  int32_t status = platform::BlockBuffer::createContiguous(*source, offset, length, &copy);
  *out = status == platform::kMediaOk ? new platform::BlockBuffer(std::move(*copy)) : nullptr;
  return status;
}

// Matches the new in btBlockBufferCreateContiguous, and null is harmless. A pointer from
// btSampleBufferGetDataBuffer must not come here: its smart pointer still owns it and would free
// it again.
BT_EXPORT void btBlockBufferRelease(platform::BlockBuffer* buffer) { delete buffer; }

BT_EXPORT size_t btBlockBufferGetDataLength(const platform::BlockBuffer* buffer) {
  // A null buffer reads as length 0, the same as an empty one.
  return buffer ? buffer->dataLength() : 0;
}

BT_EXPORT int32_t btBlockBufferGetDataPointer(const platform::BlockBuffer* buffer, size_t offset,
                                              size_t* length_at_offset, size_t* total_length,
                                              const uint8_t** data) {
  if (!buffer) return platform::kMediaErrorInvalidArgument;
  return buffer->dataPointer(offset, length_at_offset, total_length, data);
}

BT_EXPORT bool btBlockBufferIsRangeContiguous(const platform::BlockBuffer* buffer, size_t offset,
                                              size_t length) {
  // Null gives false, so a caller that reacts by making a contiguous copy gets an invalid-argument
  // status from that call.
  return buffer && buffer->isRangeContiguous(offset, length);
}

BT_EXPORT platform::BlockBuffer* btSampleBufferGetDataBuffer(platform::SampleBuffer* sample) {
  // Borrowed, as are the format and image getters below: get() adds no reference, so the pointer
  // must not outlive the sample's hold on the object.
  return sample ? sample->dataBuffer().get() : nullptr;
}

BT_EXPORT platform::FormatDescription* btSampleBufferGetFormatDescription(
    platform::SampleBuffer* sample) {
  return sample ? sample->formatDescription().get() : nullptr;
}

BT_EXPORT platform::PixelBuffer* btSampleBufferGetImageBuffer(platform::SampleBuffer* sample) {
  return sample ? sample->imageBuffer().get() : nullptr;
}

BT_EXPORT MediaValue* btSampleBufferGetSampleAttachmentsArray(platform::SampleBuffer* sample,
                                                              bool create_if_necessary) {
  return sample ? sample->sampleAttachmentsArray(create_if_necessary) : nullptr;
}

BT_EXPORT uint32_t btFormatDescriptionGetMediaSubType(const platform::FormatDescription* format) {
  return format ? format->mediaSubType() : 0;
}

BT_EXPORT void btVideoFormatDescriptionGetDimensions(const platform::FormatDescription* format,
                                                     int32_t* width, int32_t* height) {
  // Both outputs are written even for a null format, as 0, so the caller never reads an
  // uninitialised size. Either may be null if only one is wanted.
  if (width) *width = format ? format->width() : 0;
  if (height) *height = format ? format->height() : 0;
}

BT_EXPORT int32_t btVideoFormatDescriptionGetH264ParameterSetAtIndex(
    const platform::FormatDescription* format, size_t index, const uint8_t** pointer, size_t* size,
    size_t* count, int* nal_unit_header_length) {
  // A null format leaves all outputs untouched, unlike a bad index, which still fills the count
  // and header length. A caller can ask for index 0, read the count, then walk the rest.
  if (!format) return platform::kMediaErrorInvalidArgument;
  return format->h264ParameterSetAtIndex(index, pointer, size, count, nal_unit_header_length);
}
