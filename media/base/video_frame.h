// A reference-counted picture: planes the frame allocated itself, or a
// wrapper around a platform pixel buffer, with its media timestamp and
// metadata. Shared between threads by reference; the producer writes the
// planes before handing the frame on and nobody writes them afterwards.
#ifndef MEDIA_BASE_VIDEO_FRAME_H_
#define MEDIA_BASE_VIDEO_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_memory.h"
#include "base/synchronization/lock.h"
#include "base/time/time.h"
#include "media/base/mailbox_holder.h"
#include "media/base/rect.h"
#include "media/base/size.h"
#include "media/base/video_frame_metadata.h"
#include "platform/media/pixel_buffer.h"

namespace media {

class VideoFrame : public base::RefCountedThreadSafe<VideoFrame> {
 public:
  enum { kMaxPlanes = 4 };
  enum { kYPlane = 0, kUPlane = 1, kUVPlane = kUPlane, kVPlane = 2, kAPlane = 3 };

  enum Format {
    UNKNOWN = 0,
    YV12 = 1,   // three-plane 4:2:0
    I420 = 2,   // three-plane 4:2:0 (platform 'y420')
    YV16 = 3,   // three-plane 4:2:2
    YV12A = 4,  // 4:2:0 plus a full-size alpha plane
    YV24 = 5,   // three-plane 4:4:4
    NV12 = 6,   // Y plane and interleaved CbCr (platform '420v')
    ARGB = 7,
    XRGB = 8,
  };

  // Told the sync point after which the frame's textures may be reused.
  using ReleaseMailboxCB = base::Callback<void(uint32_t release_sync_point)>;

  enum StorageType {
    STORAGE_UNKNOWN = 0,
    STORAGE_OPAQUE = 1,          // wraps a pixel buffer; planes not reachable
    STORAGE_UNOWNED_MEMORY = 2,  // memory owned by someone else
    STORAGE_OWNED_MEMORY = 3,    // memory the frame allocated
    STORAGE_SHMEM = 4,
  };

  // Zeroed planes owned by the frame; null for a format other than 1 to 6.
  static scoped_refptr<VideoFrame> CreateFrame(Format format, const gfx::Size& coded_size,
                                               const gfx::Rect& visible_rect,
                                               const gfx::Size& natural_size,
                                               base::TimeDelta timestamp);
  // A frame that keeps the buffer alive; null for an unsupported pixel format
  // or an invalid geometry.
  static scoped_refptr<VideoFrame> WrapCVPixelBuffer(std::shared_ptr<platform::PixelBuffer> pixel_buffer,
                                                     base::TimeDelta timestamp);

  static bool IsValidConfig(Format format, StorageType storage_type, const gfx::Size& coded_size,
                            const gfx::Rect& visible_rect, const gfx::Size& natural_size);

  static size_t NumPlanes(Format format);
  static int RowBytes(size_t plane, Format format, int width);
  static gfx::Size PlaneSize(Format format, size_t plane, const gfx::Size& coded_size);
  static int PlaneHorizontalBitsPerPixel(Format format, size_t plane);
  // Subsampling of a plane (0 x 0 for a plane the format lacks) and the
  // largest among the format's planes.
  static gfx::Size SampleSize(Format format, size_t plane);
  static gfx::Size CommonAlignment(Format format);

  Format format() const { return format_; }
  StorageType storage_type() const { return storage_type_; }
  const gfx::Size& coded_size() const { return coded_size_; }
  const gfx::Rect& visible_rect() const { return visible_rect_; }
  const gfx::Size& natural_size() const { return natural_size_; }
  base::TimeDelta timestamp() const { return timestamp_; }
  void set_timestamp(base::TimeDelta timestamp) { timestamp_ = timestamp; }

  bool IsMappable() const;
  int rows(size_t plane) const;
  int stride(size_t plane) const { return plane < kMaxPlanes ? strides_[plane] : 0; }
  uint8_t* data(size_t plane) const { return plane < kMaxPlanes ? data_[plane] : nullptr; }
  const uint8_t* visible_data(size_t plane) const;
  // The wrapped buffer, or null; borrowed.
  platform::PixelBuffer* cv_pixel_buffer() const { return pixel_buffer_.get(); }
  const std::shared_ptr<platform::PixelBuffer>& cv_pixel_buffer_ref() const { return pixel_buffer_; }

  // Runs once, when the frame is destroyed, on that thread; in the order
  // added.
  void AddDestructionObserver(const base::Closure& callback);

  // Texture and shared-memory frames: every frame made here holds its
  // picture in memory or in a pixel buffer, so the holders stay zero, the
  // handle null and the offset 0.
  const gpu::MailboxHolder& mailbox_holder(size_t texture_index) const;
  base::SharedMemoryHandle shared_memory_handle() const { return shared_memory_handle_; }
  size_t shared_memory_offset() const { return shared_memory_offset_; }

  // Runs once at destruction, before the destruction observers, with the
  // release sync point as it is then. Set by whoever lends the frame its
  // textures; no frame made here has one.
  void set_mailbox_release_callback(const ReleaseMailboxCB& callback) {
    mailbox_holders_release_cb_ = callback;
  }
  // A consumer that read the textures raises the point at which they may
  // be reused; any thread.
  void UpdateReleaseSyncPoint(uint32_t sync_point);
  uint32_t release_sync_point() const;

  VideoFrameMetadata* metadata() { return &metadata_; }
  const VideoFrameMetadata* metadata() const { return &metadata_; }

 protected:
  friend class base::RefCountedThreadSafe<VideoFrame>;
  VideoFrame(Format format, StorageType storage_type, const gfx::Size& coded_size,
             const gfx::Rect& visible_rect, const gfx::Size& natural_size,
             base::TimeDelta timestamp);
  virtual ~VideoFrame();

 private:
  void AllocateYUV();

  const Format format_;
  const StorageType storage_type_;
  const gfx::Size coded_size_;
  const gfx::Rect visible_rect_;
  const gfx::Size natural_size_;
  int32_t strides_[kMaxPlanes] = {0, 0, 0, 0};
  uint8_t* data_[kMaxPlanes] = {nullptr, nullptr, nullptr, nullptr};
  gpu::MailboxHolder mailbox_holders_[kMaxPlanes];
  ReleaseMailboxCB mailbox_holders_release_cb_;
  base::SharedMemoryHandle shared_memory_handle_;
  size_t shared_memory_offset_ = 0;
  std::shared_ptr<platform::PixelBuffer> pixel_buffer_;
  std::vector<base::Closure> done_callbacks_;
  base::TimeDelta timestamp_;
  // Guards release_sync_point_: consumers on other threads update it while
  // the last reference may be let go anywhere.
  mutable base::Lock release_sync_point_lock_;
  uint32_t release_sync_point_ = 0;
  VideoFrameMetadata metadata_;
};

}  // namespace media

#endif  // MEDIA_BASE_VIDEO_FRAME_H_
