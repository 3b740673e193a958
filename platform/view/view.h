#ifndef PLATFORM_VIEW_VIEW_H_
#define PLATFORM_VIEW_VIEW_H_

#include "platform/view/bitmap_context.h"

namespace platform {

// A screen a view is shown on: what a display link paces itself by.
struct Screen {
  double refreshRate = 60;  // refreshes a second
};

// What the view frame input needs of a view (or a window) of the host's
// toolkit: its size in points, its screen, and a drawing of itself and its
// subviews into a bitmap context. Used on the main thread.
class View {
 public:
  virtual ~View() = default;
  virtual double width() const = 0;
  virtual double height() const = 0;
  // The screen of the view's window (a window's own screen).
  virtual Screen screen() const = 0;
  // Draws the hierarchy into the context's current transform, the view's
  // bounds (0, 0, width, height) in points, y pointing down. False when it
  // could not draw.
  virtual bool drawHierarchy(BitmapContext& context, bool afterScreenUpdates) = 0;
};

}  // namespace platform

#endif  // PLATFORM_VIEW_VIEW_H_
