// Lends out frames backed by the encoder's own buffer pool, so captured
// pictures reach the encoder without a copy. Callable from any thread.
#ifndef MEDIA_CAST_SENDER_VIDEO_FRAME_FACTORY_H_
#define MEDIA_CAST_SENDER_VIDEO_FRAME_FACTORY_H_

#include "base/memory/ref_counted.h"
#include "base/time/time.h"
#include "media/base/size.h"
#include "media/base/video_frame.h"

namespace media {
namespace cast {

class VideoFrameFactory {
 public:
  virtual ~VideoFrameFactory() = default;
  // A frame of `frame_size`, or null when none can be had right now (no
  // pool yet, or a new size the encoder is switching to).
  virtual scoped_refptr<VideoFrame> MaybeCreateFrame(const gfx::Size& frame_size,
                                                     base::TimeDelta timestamp) = 0;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_SENDER_VIDEO_FRAME_FACTORY_H_
