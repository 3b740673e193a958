// Presents a video frame as a platform pixel buffer without copying planes.
#ifndef MEDIA_BASE_VIDEO_FRAME_PIXEL_BUFFER_H_
#define MEDIA_BASE_VIDEO_FRAME_PIXEL_BUFFER_H_

#include <memory>

#include "media/base/video_frame.h"
#include "platform/media/pixel_buffer.h"

namespace media {

// The frame's own buffer when it wraps one; otherwise a buffer over the
// frame's planes ('y420' for I420, '420v' for NV12) tagged BT.709, which
// keeps the frame alive until the buffer's last reference goes. Null for
// another format, a padded frame (coded size larger than visible) or a
// failed creation.
std::shared_ptr<platform::PixelBuffer> WrapVideoFrameInCVPixelBuffer(const VideoFrame& frame);

}  // namespace media

#endif  // MEDIA_BASE_VIDEO_FRAME_PIXEL_BUFFER_H_
