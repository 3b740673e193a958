// The entry points of this library that the streaming sender finds at run
// time by name (dlsym) instead of linking them: the compression session's
// operations and property keys, and the sample, block and format queries.
// The typedefs are the signatures the loader casts the symbols to; every
// name listed here is exported with C linkage.
#ifndef PLATFORM_MEDIA_MEDIA_EXPORTS_H_
#define PLATFORM_MEDIA_MEDIA_EXPORTS_H_

#include <cstddef>
#include <cstdint>

#include "platform/media/media_time.h"

namespace platform {
class BlockBuffer;
class CompressionSession;
class FormatDescription;
class MediaValue;
class PixelBuffer;
class PixelBufferPool;
class SampleBuffer;
}  // namespace platform

extern "C" {

// (output context, frame context, status, info flags, sample or null).
typedef void (*BTCompressionOutputCallback)(void* output_context, void* frame_context,
                                            int32_t status, uint32_t info_flags,
                                            platform::SampleBuffer* sample);

// Session: created owned by the caller, who deletes it (which invalidates
// it). The picture and the pool are shared objects: the session keeps its
// own reference to a picture while it encodes it; the pool pointer is
// borrowed and the caller takes a reference (shared_from_this) to keep it.
typedef int32_t (*BTCompressionSessionCreateFn)(int32_t width, int32_t height, uint32_t codec_type,
                                                const platform::MediaValue* encoder_specification,
                                                const platform::MediaValue* source_attributes,
                                                BTCompressionOutputCallback callback,
                                                void* output_context,
                                                platform::CompressionSession** out);
typedef int32_t (*BTCompressionSessionEncodeFrameFn)(platform::CompressionSession* session,
                                                     platform::PixelBuffer* picture,
                                                     platform::MediaTime presentation_time,
                                                     platform::MediaTime duration,
                                                     const platform::MediaValue* frame_properties,
                                                     void* frame_context, uint32_t* info_flags);
typedef platform::PixelBufferPool* (*BTCompressionSessionGetPixelBufferPoolFn)(
    platform::CompressionSession* session);
typedef void (*BTCompressionSessionInvalidateFn)(platform::CompressionSession* session);
typedef int32_t (*BTCompressionSessionCompleteFramesFn)(platform::CompressionSession* session,
                                                        platform::MediaTime complete_until);
// Opens the encoder ahead of the first picture, without waiting for it.
typedef int32_t (*BTCompressionSessionPrepareToEncodeFramesFn)(platform::CompressionSession* session);
typedef int32_t (*BTSessionSetPropertyFn)(platform::CompressionSession* session, const char* key,
                                          const platform::MediaValue* value);

typedef void (*BTTimeMakeFn)(int64_t value, int32_t timescale, platform::MediaTime* out);
typedef int32_t (*BTBlockBufferCreateContiguousFn)(const platform::BlockBuffer* source,
                                                   size_t offset, size_t length,
                                                   platform::BlockBuffer** out);
typedef size_t (*BTBlockBufferGetDataLengthFn)(const platform::BlockBuffer* buffer);
typedef int32_t (*BTBlockBufferGetDataPointerFn)(const platform::BlockBuffer* buffer, size_t offset,
                                                 size_t* length_at_offset, size_t* total_length,
                                                 const uint8_t** data);
typedef bool (*BTBlockBufferIsRangeContiguousFn)(const platform::BlockBuffer* buffer, size_t offset,
                                                 size_t length);
typedef void (*BTBlockBufferReleaseFn)(platform::BlockBuffer* buffer);
typedef platform::BlockBuffer* (*BTSampleBufferGetDataBufferFn)(platform::SampleBuffer* sample);
typedef platform::FormatDescription* (*BTSampleBufferGetFormatDescriptionFn)(
    platform::SampleBuffer* sample);
typedef platform::PixelBuffer* (*BTSampleBufferGetImageBufferFn)(platform::SampleBuffer* sample);
typedef platform::MediaValue* (*BTSampleBufferGetSampleAttachmentsArrayFn)(
    platform::SampleBuffer* sample, bool create_if_necessary);
typedef uint32_t (*BTFormatDescriptionGetMediaSubTypeFn)(const platform::FormatDescription* format);
typedef void (*BTVideoFormatDescriptionGetDimensionsFn)(const platform::FormatDescription* format,
                                                        int32_t* width, int32_t* height);
typedef int32_t (*BTVideoFormatDescriptionGetH264ParameterSetAtIndexFn)(
    const platform::FormatDescription* format, size_t index, const uint8_t** pointer, size_t* size,
    size_t* count, int* nal_unit_header_length);

}  // extern "C"

#endif  // PLATFORM_MEDIA_MEDIA_EXPORTS_H_
