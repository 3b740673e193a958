#ifndef PLATFORM_VIDEO_RANGE_H_
#define PLATFORM_VIDEO_RANGE_H_

#include "platform/video/plane.h"

namespace platform::video {

// Copies `src` into `dst` (same size and element size), converting
// full-range samples (0-255) to video range: luma 16-235, chroma 16-240
// around 128. The encoder's buffers are video range, the screen's are full
// range; without this, blacks and whites are crushed.
bool CopyFullToVideoRange(const Plane& src, const Plane& dst, bool chroma);

// Plain row-by-row copy of equal-sized planes.
bool CopyPlane(const Plane& src, const Plane& dst);

}  // namespace platform::video

#endif  // PLATFORM_VIDEO_RANGE_H_
