#ifndef PLATFORM_REPLAYKIT_INTERNAL_PORTAL_STREAM_H_
#define PLATFORM_REPLAYKIT_INTERNAL_PORTAL_STREAM_H_

#include <pipewire/pipewire.h>

#include <cstdint>
#include <memory>

#include "platform/media/pixel_buffer_pool.h"
#include "platform/replaykit/internal/capture_end.h"
#include "platform/replaykit/internal/pipewire_link.h"
#include "platform/replaykit/internal/portal_frame_format.h"
#include "platform/replaykit/portal_cursor.h"
#include "platform/replaykit/screen_source.h"

struct SwsContext;

namespace platform::replaykit::internal {

// The PipeWire half of a shared screen: connects to the node the portal
// named over the connection it opened, agrees on a format (following a
// change mid-stream), maps DMA-BUF buffers for reading, converts the newest
// frame to full-range NV12 with BT.709 colours, draws the pointer from the
// cursor metadata when the desktop does not draw it, and hands frames to
// the sink at most at the rate asked for. Ends (the node gone, PipeWire
// gone, the stream failed, a format we cannot read) go to the CaptureEnd.
// Its connection, a PipeWireLink, tells PipeWire gone apart from the
// desktop's stop.
//
// Lives on the source's thread: its loop is iterated there when its fd is
// readable (the PortalSession's wait watches it). Knows nothing of D-Bus.
class PortalStream {
 public:
  // `cursor_mode` is what the portal agreed to (PortalSession's modes).
  PortalStream(int frames_per_second, uint32_t cursor_mode, const SampleSource::Sink* sink,
               CaptureEnd* end);
  ~PortalStream();
  PortalStream(const PortalStream&) = delete;
  PortalStream& operator=(const PortalStream&) = delete;

  // Connects over `fd` (taken, closed on failure) to `node`. False with the
  // end recorded.
  bool Connect(int fd, uint32_t node);
  // The connection to PipeWire the stream runs on: its loop's fd is waited
  // on, and it is iterated once that is readable.
  PipeWireLink& link() { return link_; }
  // Whether a format was agreed.
  bool negotiated() const { return format_.width != 0; }

 private:
  static void OnGlobalRemove(void* data, uint32_t id);
  static void OnStreamState(void* data, pw_stream_state old, pw_stream_state state,
                            const char* error);
  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void OnAddBuffer(void* data, pw_buffer* b);
  static void OnRemoveBuffer(void* data, pw_buffer* b);
  static void OnProcess(void* data);
  void FormatChanged(const spa_pod* param);
  void Deliver(pw_buffer* b);
  void End(const std::string& why, CaptureEnd::Kind kind = CaptureEnd::Kind::kFinal) {
    end_->End(why, kind);
  }

  const int fps_;
  const uint32_t cursor_mode_;
  const SampleSource::Sink* const sink_;
  CaptureEnd* const end_;

  // Destroyed after the stream and the registry, which live on its core.
  PipeWireLink link_;
  pw_stream* stream_ = nullptr;
  spa_hook stream_listener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  uint32_t node_ = SPA_ID_INVALID;

  StreamFormat format_;
  SwsContext* convert_ = nullptr;  // for format_, made when it changes
  std::shared_ptr<PixelBufferPool> pool_;
  // The pointer from the metadata; drawn only when the desktop does not
  // draw it itself, or it would show twice.
  Cursor cursor_;

  uint64_t last_delivered_ = 0;
  uint64_t next_due_ = 0;  // when the next frame is due at the rate asked for
};

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_PORTAL_STREAM_H_
