// Floating-point sizes and rectangles as pixel buffers report them.
#ifndef PLATFORM_MEDIA_FLOAT_GEOMETRY_H_
#define PLATFORM_MEDIA_FLOAT_GEOMETRY_H_

namespace platform {

struct FloatSize {
  double width = 0;
  double height = 0;
};

struct FloatPoint {
  double x = 0;
  double y = 0;
};

struct FloatRect {
  FloatPoint origin;
  FloatSize size;
};

}  // namespace platform

#endif  // PLATFORM_MEDIA_FLOAT_GEOMETRY_H_
