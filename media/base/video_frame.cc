/*
 * Computes plane geometry for each pixel format, checks a picture's sizes, and builds frames in
 * one of two ways. CreateFrame rounds the coded size, validates it, constructs the frame and then
 * lets AllocateYUV fill in strides and plane pointers; WrapCVPixelBuffer validates the buffer's
 * own geometry and keeps a reference to it, leaving the plane pointers null. The static helpers
 * build on NumPlanes and SampleSize, so a new format has to be taught to those two first.
 * Destruction runs the release callback, then the observers, and the plane memory is itself freed
 * by an observer.
 */
#include "media/base/video_frame.h"

#include <cstring>
#include <utility>

#include "base/bind.h"
#include "base/logging.h"
#include "base/memory/aligned_memory.h"

namespace media {

namespace {

// Pictures beyond these are refused: their plane sizes would overflow.
constexpr int kMaxDimension = 32768;
// The area limit is inclusive while the side limit is exclusive: 32767 x 8192 passes, but 32767 x
// 32767 fails on area alone.
constexpr int kMaxCanvas = 1 << 28;

// Works for any positive alignment, not just powers of two, on values from 0 up: RoundUp(1281, 2)
// is 1282 / 2 * 2 = 1282, and an aligned value stays as it is.
int RoundUp(int value, int alignment) { return (value + alignment - 1) / alignment * alignment; }
int RoundDown(int value, int alignment) { return value / alignment * alignment; }

// Relies on the enum order: UNKNOWN lies below the range, and a number cast from outside the enum,
// such as 9, lies above it.
bool FormatHasPlanes(VideoFrame::Format format) {
  return format >= VideoFrame::YV12 && format <= VideoFrame::XRGB;
}

// An element is one horizontal sample of a plane. In NV12's second plane that is a Cb and Cr pair,
// hence 2 bytes.
int BytesPerElement(VideoFrame::Format format, size_t plane) {
  if (format == VideoFrame::ARGB || format == VideoFrame::XRGB) return 4;
  if (format == VideoFrame::NV12 && plane == VideoFrame::kUVPlane) return 2;
  return 1;
}

}  // namespace

size_t VideoFrame::NumPlanes(Format format) {
  switch (format) {
    case UNKNOWN:
      return 0;
    case ARGB:
    case XRGB:
      return 1;
    case NV12:
      return 2;
    case YV12:
    case I420:
    case YV16:
    case YV24:
      return 3;
    case YV12A:
      return 4;
  }
  // Reached only by a value outside the enum; 0 planes makes SampleSize answer 0 x 0 for it.
  return 0;
}

gfx::Size VideoFrame::SampleSize(Format format, size_t plane) {
  // This test comes first because the 0 x 0 result is how the callers below detect a missing plane
  // before they divide by the sample size.
  if (plane >= NumPlanes(format)) return gfx::Size(0, 0);
  if (plane == kYPlane || plane == kAPlane) return gfx::Size(1, 1);
  switch (format) {
    case YV12:
    case I420:
    case YV12A:
    case NV12:
      return gfx::Size(2, 2);
    case YV16:
      return gfx::Size(2, 1);
    case YV24:
    case ARGB:
    case XRGB:
    case UNKNOWN:
      return gfx::Size(1, 1);
  }
  return gfx::Size(1, 1);
}

// The result is the block of pixels that holds a whole number of samples in every plane: 2 x 2 for
// I420, 2 x 1 for YV16, and 1 x 1 for a format without planes.
gfx::Size VideoFrame::CommonAlignment(Format format) {
  int w = 1, h = 1;
  for (size_t p = 0; p < NumPlanes(format); ++p) {
    gfx::Size s = SampleSize(format, p);
    if (s.width() > w) w = s.width();
    if (s.height() > h) h = s.height();
  }
  return gfx::Size(w, h);
}

// Bytes of picture in one row, without stride padding. A partly covered sample counts as whole:
// I420 chroma at width 1281 takes 1282 / 2 = 641 bytes, and NV12 chroma takes 641 * 2 = 1282.
int VideoFrame::RowBytes(size_t plane, Format format, int width) {
  gfx::Size sample = SampleSize(format, plane);
  if (sample.width() == 0) return 0;
  return (width + sample.width() - 1) / sample.width() * BytesPerElement(format, plane);
}

// The width is in bytes and the height in rows. NV12 chroma of a 64 x 32 picture gives 64 * 2 / 2
// = 64 bytes by 32 / 2 = 16 rows.
gfx::Size VideoFrame::PlaneSize(Format format, size_t plane, const gfx::Size& coded_size) {
  gfx::Size sample = SampleSize(format, plane);
  if (sample.width() == 0) return gfx::Size();
  int w = coded_size.width(), h = coded_size.height();
  // Rounding to even first makes the divisions by a sample size of 2 below exact, so an odd
  // picture keeps its last chroma column and row.
  if (format != ARGB) {
    w = RoundUp(w, 2);
    h = RoundUp(h, 2);
  }
  return gfx::Size(w * BytesPerElement(format, plane) / sample.width(), h / sample.height());
}

// Counts along a row only, so vertical subsampling plays no part: I420 chroma is 8 / 2 = 4 bits,
// NV12 chroma 16 / 2 = 8.
int VideoFrame::PlaneHorizontalBitsPerPixel(Format format, size_t plane) {
  gfx::Size sample = SampleSize(format, plane);
  if (sample.width() == 0) return 0;
  return BytesPerElement(format, plane) * 8 / sample.width();
}

bool VideoFrame::IsValidConfig(Format format, StorageType storage_type, const gfx::Size& coded_size,
                               const gfx::Rect& visible_rect, const gfx::Size& natural_size) {
  // The product is evaluated before the side limits are tested, so it has to be taken in 64 bits.
  if (coded_size.width() < 0 || coded_size.height() < 0 ||
      int64_t(coded_size.width()) * coded_size.height() > kMaxCanvas ||
      coded_size.width() >= kMaxDimension || coded_size.height() >= kMaxDimension) {
    return false;
  }
  // The far edges are summed in 64 bits for the same reason. A rectangle at x 1 with width 64 ends
  // at 65 and fails against a coded width of 64.
  if (visible_rect.x() < 0 || visible_rect.y() < 0 || visible_rect.width() < 0 ||
      visible_rect.height() < 0 || int64_t(visible_rect.x()) + visible_rect.width() > coded_size.width() ||
      int64_t(visible_rect.y()) + visible_rect.height() > coded_size.height()) {
    return false;
  }
  if (natural_size.width() < 0 || natural_size.height() < 0 ||
      int64_t(natural_size.width()) * natural_size.height() > kMaxCanvas ||
      natural_size.width() >= kMaxDimension || natural_size.height() >= kMaxDimension) {
    return false;
  }
  // Storage whose planes are not read through this class stops here: format, alignment and
  // emptiness go unchecked, so an opaque 63 x 64 I420 picture is valid.
  if (storage_type != STORAGE_UNOWNED_MEMORY && storage_type != STORAGE_OWNED_MEMORY &&
      storage_type != STORAGE_SHMEM) {
    return true;
  }
  // A frame without a format may only be entirely empty, and its coded size must be exactly 0 x 0;
  // 0 x 5 is refused.
  if (format == UNKNOWN) {
    return coded_size.IsEmpty() && visible_rect.IsEmpty() && natural_size.IsEmpty() &&
           coded_size.width() == 0 && coded_size.height() == 0;
  }
  if (!FormatHasPlanes(format)) return false;
  gfx::Size align = CommonAlignment(format);
  // The coded size must cover the last chroma sample the visible area touches. For I420, a visible
  // right edge of 63 rounds up to 64, so a coded width of 63 fails.
  return coded_size.width() >= RoundUp(visible_rect.right(), align.width()) &&
         coded_size.height() >= RoundUp(visible_rect.bottom(), align.height()) &&
         !coded_size.IsEmpty() && !visible_rect.IsEmpty() && !natural_size.IsEmpty();
}

scoped_refptr<VideoFrame> VideoFrame::CreateFrame(Format format, const gfx::Size& coded_size,
                                                  const gfx::Rect& visible_rect,
                                                  const gfx::Size& natural_size,
                                                  base::TimeDelta timestamp) {
  // Depends on the formats from YV12 to NV12 being consecutive; ARGB and XRGB are logged and
  // refused.
  if (format < YV12 || format > NV12) {
    NOTIMPLEMENTED();
    return nullptr;
  }
  // Rounding precedes validation so that an odd request can pass the alignment check: I420 at 1281
  // x 721 becomes 1282 x 722, which is also what coded_size() reports afterwards.
  gfx::Size align = CommonAlignment(format);
  gfx::Size new_coded(RoundUp(coded_size.width(), align.width()),
                      RoundUp(coded_size.height(), align.height()));
  // A caller's bad geometry is refused rather than allocated.
  if (!IsValidConfig(format, STORAGE_OWNED_MEMORY, new_coded, visible_rect, natural_size)) {
    return nullptr;
  }
  scoped_refptr<VideoFrame> frame(
      new VideoFrame(format, STORAGE_OWNED_MEMORY, new_coded, visible_rect, natural_size, timestamp));
  // Must follow construction, since it sizes the planes from the stored format and rounded coded
  // size.
  frame->AllocateYUV();
  return frame;
}

// Places all planes in one zeroed block. For I420 at 1282 x 722 the strides are 1296, 656 and 656
// and the padded heights 736, 384 and 384, so the planes start at 0, 953856 and 1205760. The total
// of 1457664 plus 656 + 16 of slack allocates 1458336 bytes.
void VideoFrame::AllocateYUV() {
  size_t offsets[kMaxPlanes] = {0, 0, 0, 0};
  size_t total = 0;
  const size_t planes = NumPlanes(format_);
  for (size_t p = 0; p < planes; ++p) {
    // A stride that is a multiple of 16 times a row count that is a multiple of 32 keeps every
    // plane start on the block's 32-byte alignment.
    strides_[p] = RoundUp(RowBytes(p, format_, coded_size_.width()), 16);
    offsets[p] = total;
    total += size_t(strides_[p]) * RoundUp(rows(p), 32);
  }
  // Slack past the last plane for readers that overrun by a row of chroma.
  const size_t allocation = total + size_t(planes > 1 ? strides_[1] : 0) + 16;
  uint8_t* block = static_cast<uint8_t*>(base::AlignedAlloc(allocation, 32));
  std::memset(block, 0, allocation);
  for (size_t p = 0; p < planes; ++p) data_[p] = block + offsets[p];
  // Registered before CreateFrame returns the frame, so this is the first observer to run:
  // observers added later must not touch the planes. The block is one allocation, so it is freed
  // once through its base pointer.
  AddDestructionObserver(base::Bind([](uint8_t* b) { base::AlignedFree(b); }, block));
}

scoped_refptr<VideoFrame> VideoFrame::WrapCVPixelBuffer(
    std::shared_ptr<platform::PixelBuffer> pixel_buffer, base::TimeDelta timestamp) {
  if (!pixel_buffer) return nullptr;
  Format format = UNKNOWN;
  switch (static_cast<uint32_t>(pixel_buffer->format())) {
    case platform::FourCC("420v"):
      format = NV12;
      break;
    case platform::FourCC("y420"):
      format = I420;
      break;
    case platform::FourCC("v308"):
      format = YV24;
      break;
    default:  // a platform format number, not our enum
      return nullptr;
  }
  gfx::Size coded(pixel_buffer->encodedSize());
  gfx::Rect visible(pixel_buffer->cleanRect());
  gfx::Size natural(pixel_buffer->displaySize());
  // STORAGE_OPAQUE limits this to the size and bounds checks, so odd encoded sizes are accepted.
  if (!IsValidConfig(format, STORAGE_OPAQUE, coded, visible, natural)) return nullptr;
  scoped_refptr<VideoFrame> frame(
      new VideoFrame(format, STORAGE_OPAQUE, coded, visible, natural, timestamp));
  // Moved only now because the geometry above is read through the pointer. As a member it outlives
  // the destructor body, so the buffer still exists while the callbacks run.
  frame->pixel_buffer_ = std::move(pixel_buffer);
  return frame;
}

// Checks nothing and leaves strides at 0 and planes null; the factories validate beforehand and
// attach the storage afterwards.
VideoFrame::VideoFrame(Format format, StorageType storage_type, const gfx::Size& coded_size,
                       const gfx::Rect& visible_rect, const gfx::Size& natural_size,
                       base::TimeDelta timestamp)
    : format_(format), storage_type_(storage_type), coded_size_(coded_size),
      visible_rect_(visible_rect), natural_size_(natural_size), timestamp_(timestamp) {}

VideoFrame::~VideoFrame() {
  if (!mailbox_holders_release_cb_.is_null()) {
    mailbox_holders_release_cb_.Run(release_sync_point());
  }
  // Walks the vector directly, so a callback must not add another observer.
  for (const base::Closure& callback : done_callbacks_) callback.Run();
}

const gpu::MailboxHolder& VideoFrame::mailbox_holder(size_t texture_index) const {
  // An index of 4 or more ends the process here, unlike stride() and data(), which answer 0 or
  // null.
  CHECK_LT(texture_index, static_cast<size_t>(kMaxPlanes));
  return mailbox_holders_[texture_index];
}

// The last call wins, as values are not compared with the one already stored.
void VideoFrame::UpdateReleaseSyncPoint(uint32_t sync_point) {
  base::AutoLock lock(release_sync_point_lock_);
  release_sync_point_ = sync_point;
}

uint32_t VideoFrame::release_sync_point() const {
  base::AutoLock lock(release_sync_point_lock_);
  return release_sync_point_;
}

bool VideoFrame::IsMappable() const {
  return storage_type_ == STORAGE_UNOWNED_MEMORY || storage_type_ == STORAGE_OWNED_MEMORY ||
         storage_type_ == STORAGE_SHMEM;
}

// Rounds up because a wrapped frame's coded height may be odd: 63 rows of NV12 have 64 / 2 = 32
// chroma rows.
int VideoFrame::rows(size_t plane) const {
  gfx::Size sample = SampleSize(format_, plane);
  if (sample.height() == 0) return 0;
  return (coded_size_.height() + sample.height() - 1) / sample.height();
}

// The visible origin is first rounded down to the common alignment so that every plane starts at
// the same picture position. For I420 with origin (3, 3), luma starts at (2, 2) and chroma at (1,
// 1), so the pointer may lie a pixel before the visible area.
const uint8_t* VideoFrame::visible_data(size_t plane) const {
  // The plane test also protects the divisions below from a zero sample size. A wrapped frame has
  // null planes and gets null.
  if (plane >= NumPlanes(format_) || !data_[plane]) return nullptr;
  gfx::Size align = CommonAlignment(format_);
  gfx::Size sample = SampleSize(format_, plane);
  const int y = RoundDown(visible_rect_.y(), align.height()) / sample.height();
  const int x = RoundDown(visible_rect_.x(), align.width()) / sample.width();
  return data_[plane] + size_t(stride(plane)) * y + size_t(x) * BytesPerElement(format_, plane);
}

// The list has no lock, so add observers before other threads can do the same or drop the last
// reference.
void VideoFrame::AddDestructionObserver(const base::Closure& callback) {
  done_callbacks_.push_back(callback);
}

}  // namespace media
