// A reference-counted picture in memory: one or more planes with their
// strides, a lock count for CPU access, and attachments (colour space and
// the like) that may propagate to buffers made from it.
//
// Shared between threads through std::shared_ptr; the planes are written by
// one producer before the buffer is handed on. Attachments are guarded by a
// lock because a consumer may read them while the producer's copy still
// exists.
#ifndef PLATFORM_MEDIA_PIXEL_BUFFER_H_
#define PLATFORM_MEDIA_PIXEL_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/float_geometry.h"
#include "platform/media/media_value.h"

namespace platform {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

enum class PixelFormat : uint32_t {
  // Y plane, then interleaved CbCr at half size; video range (16-235).
  k420v = FourCC("420v"),
  // The same with full range (0-255).
  k420f = FourCC("420f"),
  // Y, Cb and Cr planes, chroma at half size.
  kI420 = FourCC("y420"),
  // One plane, 4 bytes a pixel.
  kBGRA = FourCC("BGRA"),
};

// Status codes of the media layer: 0 is success.
enum MediaStatus : int32_t {
  kMediaOk = 0,
  kMediaErrorInvalidArgument = -6661,
  kMediaErrorAllocationFailed = -6662,
  kMediaErrorUnsupported = -6663,
  kMediaErrorNotLocked = -6664,
  kMediaErrorInvalidated = -6665,
  kMediaErrorEncodeFailed = -6666,
};

// Attachment keys and values for colour description.
extern const char kAttachmentColorPrimaries[];
extern const char kAttachmentTransferFunction[];
extern const char kAttachmentYCbCrMatrix[];
extern const char kColorITU_R_709_2[];

enum class AttachmentMode { kShouldNotPropagate = 0, kShouldPropagate = 1 };

class PixelBuffer : public std::enable_shared_from_this<PixelBuffer> {
 public:
  static constexpr size_t kRowAlignment = 64;
  // Larger pictures are refused rather than risking size overflow.
  static constexpr int kMaxDimension = 16384;

  struct PlaneDescription {
    uint8_t* base = nullptr;
    int width = 0;   // in elements (pixels, or chroma pairs)
    int height = 0;  // in rows
    size_t bytes_per_row = 0;
  };

  // A buffer with its own zeroed planes, rows aligned to kRowAlignment; null
  // for an unknown format or a size outside 1..kMaxDimension.
  static std::shared_ptr<PixelBuffer> create(int width, int height, PixelFormat format);

  // A buffer over planes that belong to the caller. On success `release`
  // runs exactly once, when the last reference goes (on that thread); on
  // failure it never runs and the planes stay the caller's.
  static MediaStatus createWithPlanarBytes(int width, int height, PixelFormat format,
                                           const std::vector<PlaneDescription>& planes,
                                           std::function<void()> release,
                                           std::shared_ptr<PixelBuffer>* out);

  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  bool isPlanar() const { return format_ != PixelFormat::kBGRA; }
  size_t planeCount() const { return planes_.size(); }
  uint8_t* planeBaseAddress(size_t plane) const;
  int planeWidth(size_t plane) const;
  int planeHeight(size_t plane) const;
  size_t planeBytesPerRow(size_t plane) const;

  // The whole picture: no clean aperture or pixel aspect is kept.
  FloatSize encodedSize() const { return FloatSize{double(width_), double(height_)}; }
  FloatRect cleanRect() const { return FloatRect{{0, 0}, encodedSize()}; }
  FloatSize displaySize() const { return encodedSize(); }

  // CPU access brackets; unlock without a matching lock is an error.
  MediaStatus lockBaseAddress();
  MediaStatus unlockBaseAddress();
  int lockCount() const;

  void setAttachment(const std::string& key, const MediaValue& value, AttachmentMode mode);
  std::optional<MediaValue> attachment(const std::string& key, AttachmentMode* mode = nullptr) const;
  void removeAttachment(const std::string& key);
  // Copies the source's propagating attachments onto the destination.
  static void propagateAttachments(const PixelBuffer& source, PixelBuffer* destination);

  // Plane geometry of a format: element width, rows and bytes per element.
  static bool planeGeometry(PixelFormat format, int width, int height, std::vector<PlaneDescription>* planes,
                            std::vector<int>* bytes_per_element);

 private:
  PixelBuffer(int width, int height, PixelFormat format, std::vector<PlaneDescription> planes,
              std::function<void()> release);

  const int width_;
  const int height_;
  const PixelFormat format_;
  const std::vector<PlaneDescription> planes_;
  // Runs once in the destructor: frees or returns the planes.
  std::function<void()> release_;

  mutable std::mutex mutex_;
  int lock_count_ = 0;
  std::map<std::string, std::pair<MediaValue, AttachmentMode>> attachments_;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_PIXEL_BUFFER_H_
