#ifndef PLATFORM_REPLAYKIT_PORTAL_CURSOR_H_
#define PLATFORM_REPLAYKIT_PORTAL_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/media/pixel_buffer.h"

namespace platform::replaykit {

// Room a stream's cursor metadata needs for a w × h pointer image.
size_t CursorMetaSize(int w, int h);

// The pointer a screen stream sends beside its frames when the desktop does
// not draw it in: where it is (the metadata of every buffer) and what it
// looks like (an image sent only when it changes, kept until the next).
// Drawn into the converted frame with its alpha. Used by the portal
// source's thread only.
class Cursor {
 public:
  // `meta` is the stream's cursor metadata of `size` bytes: another
  // program's bytes, so an image that does not fit is ignored.
  void Update(const void* meta, size_t size);
  // Blends the pointer into a full-range NV12 picture (BT.709), clipped to
  // it.
  void DrawInto(PixelBuffer& picture) const;

  bool visible() const { return visible_; }
  int x() const { return x_; }
  int y() const { return y_; }

 private:
  bool visible_ = false;
  int x_ = 0, y_ = 0;  // the image's top-left corner
  int hot_x_ = 0, hot_y_ = 0;
  int width_ = 0, height_ = 0;
  // Per pixel: Y, U, V, alpha (0..255).
  std::vector<uint8_t> yuva_;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_PORTAL_CURSOR_H_
