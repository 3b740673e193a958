/*
 * Forwards static calls to a platform library through a table of function pointers. Each method
 * asks Glue() for the table, calls one entry with its arguments unchanged and hands back the
 * result, so status codes and output pointers reach the caller just as the library left them. The
 * table is filled once and then only read, which lets callers use the methods in any order without
 * a setup call.
 */
#include "media/base/core_media_glue.h"

#include <dlfcn.h>

#include "base/logging.h"

namespace media {

namespace {

// Entries are filled by name, so their order does not matter, but each type must match the
// library's real signature.
struct Table {
  BTTimeMakeFn time_make;
  BTBlockBufferCreateContiguousFn create_contiguous;
  BTBlockBufferGetDataLengthFn get_data_length;
  BTBlockBufferGetDataPointerFn get_data_pointer;
  BTBlockBufferIsRangeContiguousFn is_range_contiguous;
  BTSampleBufferGetDataBufferFn get_data_buffer;
  BTSampleBufferGetFormatDescriptionFn get_format_description;
  BTSampleBufferGetImageBufferFn get_image_buffer;
  BTSampleBufferGetSampleAttachmentsArrayFn get_attachments;
  // Points at a variable in the library, not at a function, hence the extra level of indirection.
  const char* const* not_sync;
  BTFormatDescriptionGetMediaSubTypeFn get_media_sub_type;
  BTVideoFormatDescriptionGetDimensionsFn get_dimensions;
  BTVideoFormatDescriptionGetH264ParameterSetAtIndexFn get_parameter_set;
  BTBlockBufferReleaseFn release_block;
};

// T is deduced from the table field, so the cast always fits the field. Nothing compares it with
// the symbol itself: a wrong function type would still compile and only misbehave when called.
template <typename T>
void Load(void* library, const char* name, T* out) {
  *out = reinterpret_cast<T>(dlsym(library, name));
  // Stopping here names the missing symbol, instead of leaving a null pointer to be called later.
  CHECK(*out != nullptr) << "Missing " << name;
}

const Table& Glue() {
  // A function-local static is initialised once even if several threads arrive together; the
  // others wait until the lambda returns.
  static const Table table = [] {
    Table t{};
    // RTLD_LOCAL keeps the library's symbols out of global lookup, so they are fetched through
    // this handle. The handle is not closed here, because the stored pointers need the library to
    // stay loaded.
    void* library = dlopen(BEAMTIDE_PLATFORM_MEDIA_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    CHECK(library != nullptr) << "Cannot load the media layer: " << dlerror();
    Load(library, "btTimeMake", &t.time_make);
    Load(library, "btBlockBufferCreateContiguous", &t.create_contiguous);
    Load(library, "btBlockBufferGetDataLength", &t.get_data_length);
    Load(library, "btBlockBufferGetDataPointer", &t.get_data_pointer);
    Load(library, "btBlockBufferIsRangeContiguous", &t.is_range_contiguous);
    Load(library, "btSampleBufferGetDataBuffer", &t.get_data_buffer);
    Load(library, "btSampleBufferGetFormatDescription", &t.get_format_description);
    Load(library, "btSampleBufferGetImageBuffer", &t.get_image_buffer);
    Load(library, "btSampleBufferGetSampleAttachmentsArray", &t.get_attachments);
    // dlsym returns the address of the variable; its value is read later, on use.
    Load(library, "btSampleAttachmentNotSync", &t.not_sync);
    Load(library, "btFormatDescriptionGetMediaSubType", &t.get_media_sub_type);
    Load(library, "btVideoFormatDescriptionGetDimensions", &t.get_dimensions);
    Load(library, "btVideoFormatDescriptionGetH264ParameterSetAtIndex", &t.get_parameter_set);
    Load(library, "btBlockBufferRelease", &t.release_block);
    return t;
  }();
  return table;
}

}  // namespace

CoreMediaGlue::CMTime CoreMediaGlue::CMTimeMake(int64_t value, int32_t timescale) {
  CMTime time;
  // The library writes the time through a pointer, and this method turns that into a return value.
  Glue().time_make(value, timescale, &time);
  return time;
}
int32_t CoreMediaGlue::CMBlockBufferCreateContiguous(const platform::BlockBuffer* source,
                                                     size_t offset, size_t length,
                                                     platform::BlockBuffer** out) {
  return Glue().create_contiguous(source, offset, length, out);
}
void CoreMediaGlue::CMBlockBufferRelease(platform::BlockBuffer* buffer) {
  Glue().release_block(buffer);
}
size_t CoreMediaGlue::CMBlockBufferGetDataLength(const platform::BlockBuffer* buffer) {
  return Glue().get_data_length(buffer);
}
int32_t CoreMediaGlue::CMBlockBufferGetDataPointer(const platform::BlockBuffer* buffer,
                                                   size_t offset, size_t* length_at_offset,
                                                   size_t* total_length, const uint8_t** data) {
  // Nothing is checked on the way: offsets and output pointers must already meet the library's own
  // rules.
  return Glue().get_data_pointer(buffer, offset, length_at_offset, total_length, data);
}
bool CoreMediaGlue::CMBlockBufferIsRangeContiguous(const platform::BlockBuffer* buffer,
                                                   size_t offset, size_t length) {
  return Glue().is_range_contiguous(buffer, offset, length);
}
platform::BlockBuffer* CoreMediaGlue::CMSampleBufferGetDataBuffer(platform::SampleBuffer* sample) {
  return Glue().get_data_buffer(sample);
}
platform::FormatDescription* CoreMediaGlue::CMSampleBufferGetFormatDescription(
    platform::SampleBuffer* sample) {
  return Glue().get_format_description(sample);
}
platform::MediaValue* CoreMediaGlue::CMSampleBufferGetSampleAttachmentsArray(
    platform::SampleBuffer* sample, bool create_if_necessary) {
  return Glue().get_attachments(sample, create_if_necessary);
}
// One dereference turns the variable's address into the key string, which stays the library's
// memory.
const char* CoreMediaGlue::kCMSampleAttachmentKey_NotSync() { return *Glue().not_sync; }
int32_t CoreMediaGlue::CMVideoFormatDescriptionGetH264ParameterSetAtIndex(
    const platform::FormatDescription* format, size_t index, const uint8_t** pointer, size_t* size,
    size_t* count, int* nal_unit_header_length) {
  return Glue().get_parameter_set(format, index, pointer, size, count, nal_unit_header_length);
}

}  // namespace media
