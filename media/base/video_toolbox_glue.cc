/*
 * Resolves the encoder's functions and key constants with dlopen and dlsym into one heap-allocated
 * table. Get() runs LoadGlue() through a static initializer; LoadGlue() checks the environment
 * switch, opens the library and fills the table entry by entry through Load(). The result is all
 * or nothing, and a null result is kept too, so a failed load is not tried again in the same
 * process.
 */
#include "media/base/video_toolbox_glue.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "base/logging.h"

namespace media {

namespace {
std::atomic<int> g_load_count{0};

// Lazy binding, symbols kept local. (The numeric mode 5 that a literal
// translation would use means lazy plus no-load on glibc, which refuses to
// load anything.)
constexpr int kOpenMode = RTLD_LAZY | RTLD_LOCAL;

// T is deduced from the field behind `out`, and the symbol's address is cast to it. dlsym knows no
// types, so a field declared with the wrong signature is not caught here.
template <typename T>
bool Load(void* library, const char* name, T* out) {
  *out = reinterpret_cast<T>(dlsym(library, name));
  if (!*out) DLOG(WARNING) << "Missing " << name;
  return *out != nullptr;
}

// Null when anything is missing; built once.
const VideoToolboxGlue* LoadGlue() {
  const char* absent = std::getenv(VideoToolboxGlue::kAbsentSwitch);
  if (absent && *absent) return nullptr;
  // Counts attempts, not successes: a library that fails to open still leaves 1, while the switch
  // above leaves 0.
  ++g_load_count;
  void* library = dlopen(BEAMTIDE_PLATFORM_MEDIA_LIBRARY, kOpenMode);
  if (!library) return nullptr;
  auto* glue = new VideoToolboxGlue();
  // The && chain stops at the first missing symbol, so only that one is logged.
  bool ok = Load(library, "btCompressionSessionCreate", &glue->create_) &&
            Load(library, "btCompressionSessionEncodeFrame", &glue->encode_frame_) &&
            Load(library, "btCompressionSessionGetPixelBufferPool", &glue->get_pixel_buffer_pool_) &&
            Load(library, "btCompressionSessionInvalidate", &glue->invalidate_) &&
            Load(library, "btCompressionSessionCompleteFrames", &glue->complete_frames_) &&
            Load(library, "btSessionSetProperty", &glue->set_property_) &&
            Load(library, "btCompressionSessionPrepareToEncodeFrames", &glue->prepare_to_encode_frames_);
  // Each key symbol is a pointer variable in the library, so keys_[i] holds the variable's address
  // and the accessors dereference it once more.
  for (int i = 0; ok && i < VideoToolboxGlue::kKeyCount; ++i) {
    ok = Load(library, VideoToolboxGlue::kKeySymbols[i], &glue->keys_[i]);
  }
  if (!ok) {
    delete glue;
    return nullptr;
  }
  return glue;
}
}  // namespace

// The order is fixed by the accessors in the header, which use plain indices: 13 is ForceKeyFrame
// and 15 is H264_Main. An entry inserted in the middle would shift every later key without a
// compile error. Entries with no accessor, such as 14, must still resolve or the whole load fails.
const char* const VideoToolboxGlue::kKeySymbols[kKeyCount] = {
    "btCompressionPropertyKey_AllowFrameReordering",
    "btCompressionPropertyKey_AverageBitRate",
    "btCompressionPropertyKey_ColorPrimaries",
    "btCompressionPropertyKey_DataRateLimits",
    "btCompressionPropertyKey_ExpectedFrameRate",
    "btCompressionPropertyKey_MaxFrameDelayCount",
    "btCompressionPropertyKey_MaxKeyFrameInterval",
    "btCompressionPropertyKey_MaxKeyFrameIntervalDuration",
    "btCompressionPropertyKey_ProfileLevel",
    "btCompressionPropertyKey_Quality",
    "btCompressionPropertyKey_RealTime",
    "btCompressionPropertyKey_TransferFunction",
    "btCompressionPropertyKey_YCbCrMatrix",
    "btEncodeFrameOptionKey_ForceKeyFrame",
    "btProfileLevel_H264_Baseline_AutoLevel",
    "btProfileLevel_H264_Main_AutoLevel",
    "btProfileLevel_H264_Extended_AutoLevel",
    "btProfileLevel_H264_High_AutoLevel",
    "btEncoderSpecification_EnableHardwareAcceleratedVideoEncoder",
};

const VideoToolboxGlue* VideoToolboxGlue::Get() {
  // A function-local static: exactly one thread loads, the others wait.
  static const VideoToolboxGlue* glue = LoadGlue();
  return glue;
}

int VideoToolboxGlue::LoadCountForTesting() { return g_load_count.load(); }

}  // namespace media
