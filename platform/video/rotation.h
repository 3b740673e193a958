#ifndef PLATFORM_VIDEO_ROTATION_H_
#define PLATFORM_VIDEO_ROTATION_H_

#include "platform/video/plane.h"

namespace platform::video {

enum class Rotation { k90Clockwise, k90CounterClockwise, k180 };

// Turns `src` into `dst`, element by element (1-byte luma or 2-byte Cb,Cr
// pairs). For quarter turns dst is src.height wide and src.width high; for
// a half turn it has src's size. false for mismatched planes. Works in
// square tiles so both planes are walked cache-friendly. Any thread.
bool RotatePlane(const Plane& src, const Plane& dst, Rotation rotation);

// Both planes of a picture; dst sized as above.
bool RotateNV12(const NV12Image& src, const NV12Image& dst, Rotation rotation);

}  // namespace platform::video

#endif  // PLATFORM_VIDEO_ROTATION_H_
