/*
 * Turns a frame into a platform pixel buffer that shares its memory. A frame that already wraps a
 * buffer hands that one back; otherwise the format, padding and storage are checked, each plane is
 * described by address, size and stride, and a new buffer is created over them. Ownership then
 * runs from buffer to frame through the release callback.
 */
#include "media/base/video_frame_pixel_buffer.h"

#include <vector>

namespace media {

// The caller must hold a reference on the frame during the call, because a counted reference is
// taken from the plain C++ reference below.
std::shared_ptr<platform::PixelBuffer> WrapVideoFrameInCVPixelBuffer(const VideoFrame& frame) {
  if (frame.cv_pixel_buffer()) return frame.cv_pixel_buffer_ref();

  platform::PixelFormat pixel_format = platform::PixelFormat::kI420;
  switch (frame.format()) {
    case VideoFrame::I420:
      pixel_format = platform::PixelFormat::kI420;
      break;
    case VideoFrame::NV12:
      pixel_format = platform::PixelFormat::k420v;
      break;
    case VideoFrame::UNKNOWN:
    case VideoFrame::YV12:
    case VideoFrame::YV16:
    case VideoFrame::YV12A:
    case VideoFrame::YV24:
    case VideoFrame::ARGB:
    case VideoFrame::XRGB:
      return nullptr;
  }
  // With the visible rectangle inside the coded area, equal sizes also mean its origin is (0, 0),
  // so data() points at the first visible pixel.
  if (frame.coded_size() != frame.visible_rect().size() || !frame.IsMappable()) return nullptr;

  std::vector<platform::PixelBuffer::PlaneDescription> planes;
  for (size_t p = 0; p < VideoFrame::NumPlanes(frame.format()); ++p) {
    gfx::Size size = VideoFrame::PlaneSize(frame.format(), p, frame.coded_size());
    platform::PixelBuffer::PlaneDescription plane;
    plane.base = frame.data(p);
    // PlaneSize counts bytes; the buffer counts elements (chroma pairs).
    plane.width = frame.format() == VideoFrame::NV12 && p == VideoFrame::kUVPlane ? size.width() / 2
                                                                                 : size.width();
    plane.height = size.height();
    // The stride carries the row padding: an I420 picture 1288 wide has luma rows 1296 bytes
    // apart.
    plane.bytes_per_row = static_cast<size_t>(frame.stride(p));
    planes.push_back(plane);
  }
  // The buffer holds one reference on the frame, dropped by its release
  // callback, so the planes live exactly as long as the buffer.
  scoped_refptr<const VideoFrame> keep_alive(&frame);
  std::shared_ptr<platform::PixelBuffer> buffer;
  // The callback owns its own copy of the reference and is mutable so that it can clear it. On
  // failure the local copy is dropped on return and the caller's frame is unaffected.
  if (platform::PixelBuffer::createWithPlanarBytes(
          frame.coded_size().width(), frame.coded_size().height(), pixel_format, planes,
          [keep_alive]() mutable { keep_alive = nullptr; }, &buffer) != platform::kMediaOk) {
    return nullptr;
  }
  const auto propagate = platform::AttachmentMode::kShouldPropagate;
  // The same colour tags go on every buffer created here, as the frame has no colour field to take
  // them from.
  buffer->setAttachment(platform::kAttachmentColorPrimaries, platform::kColorITU_R_709_2, propagate);
  buffer->setAttachment(platform::kAttachmentTransferFunction, platform::kColorITU_R_709_2, propagate);
  buffer->setAttachment(platform::kAttachmentYCbCrMatrix, platform::kColorITU_R_709_2, propagate);
  return buffer;
}

}  // namespace media
