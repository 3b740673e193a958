#ifndef EXTENSION_VIDEO_PROCESSOR_H_
#define EXTENSION_VIDEO_PROCESSOR_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/media/pixel_buffer.h"
#include "platform/video/pixel_transfer.h"
#include "platform/video/resampler.h"
#include "platform/video/rotation.h"

class LYRRemoteDisplaySession;

// The sample handler's video path: brings one screen frame to the stream's
// picture size with its aspect ratio kept (bars of video-range black), turns
// it upright, and writes it into a fresh buffer from the session. Two ways:
//  - kResampler: our separable resampler with the filter the person chose
//    (rows first, then columns, each with a translation that centres the
//    picture); the column pass writes straight into the session's buffer,
//    converting full range to the encoder's video range and making the
//    quarter or half turn on the way. Gated by the available-memory check.
//  - kTransfer: the platform's transfer session (letterbox, area averaging,
//    range conversion) after a rotation session for turned screens.
// A frame that cannot be made is skipped (nullptr), never sent stale.
//
// Lives on the handler's video queue: every call, freeMemory and invalidate
// included, runs there, so no buffer is freed while a pass uses it. Owned by
// the handler.
class VideoProcessor {
 public:
  enum class Path { kResampler, kTransfer };

  // How a picture of srcW × srcH lands in dstW × dstH for an orientation
  // (after normalising it): extent A × B before the turn, scale, scaled
  // size and the translations that centre it.
  struct Geometry {
    int orientation = 1;
    int a = 0;
    int b = 0;
    double scale = 0;
    int scaledWidth = 0;
    int scaledHeight = 0;
    double translateX = 0;
    double translateY = 0;
  };
  static Geometry GeometryFor(int srcW, int srcH, int dstW, int dstH, int orientation);
  // 1 (upright), 3, 6 or 8; 0 and every other value mean upright (a desktop
  // screen carries no orientation at all).
  static int NormalizeOrientation(int orientation);
  // "lanczos3", "lanczos5"; anything else is the triangle.
  static platform::video::ResamplingKernel KernelForFilter(const std::string& filterName);

  VideoProcessor(Path path, std::string filterName, std::function<bool()> memoryAvailable);
  ~VideoProcessor();

  Path path() const { return path_; }

  // The frame to enqueue, or nullptr to skip this one.
  std::shared_ptr<platform::PixelBuffer> process(const platform::PixelBuffer& source,
                                                 int orientation, LYRRemoteDisplaySession& session);

  // Drops the resampler's buffers and filters (a memory-pressure event);
  // the next frame rebuilds them.
  void freeMemory();
  // Drops everything, the transfer and rotation state included.
  void invalidate();

 private:
  std::shared_ptr<platform::PixelBuffer> resample(const platform::PixelBuffer& source,
                                                  int orientation,
                                                  const std::shared_ptr<platform::PixelBuffer>& dst);
  std::shared_ptr<platform::PixelBuffer> transfer(const platform::PixelBuffer& source,
                                                  int orientation,
                                                  const std::shared_ptr<platform::PixelBuffer>& dst);

  struct Scratch;

  const Path path_;
  const platform::video::ResamplingKernel kernel_;
  std::function<bool()> memory_available_;

  // Resampler state, rebuilt when the geometry changes.
  double last_scale_ = 0;
  bool memory_freed_ = true;
  std::unique_ptr<Scratch> scratch_;

  // Transfer state.
  platform::video::PixelTransferSession transfer_session_;
  std::shared_ptr<platform::PixelBuffer> rotation_target_;
};

#endif  // EXTENSION_VIDEO_PROCESSOR_H_
