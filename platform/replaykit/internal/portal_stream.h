#ifndef PLATFORM_REPLAYKIT_INTERNAL_PORTAL_STREAM_H_
#define PLATFORM_REPLAYKIT_INTERNAL_PORTAL_STREAM_H_

#include <pipewire/pipewire.h>

#include <cstdint>
#include <memory>

#include "platform/media/pixel_buffer_pool.h"
#include "platform/replaykit/internal/capture_end.h"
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
  // The loop's fd, to wait on; Iterate() once it is readable.
  int fd() const;
  void Iterate();
  // Whether a format was agreed.
  bool negotiated() const { return format_.width != 0; }
  // Asks PipeWire for a round trip over the connection. PipeWire alive
  // answers; PipeWire dying never does, and its connection breaks instead
  // (the end then says PipeWire went away).
  void AskPipeWire();
  // Whether PipeWire answered, or its connection broke or failed.
  bool pipeWireSettled() const { return pipewire_answered_ || pipewire_broke_; }

 private:
  static void OnCoreDone(void* data, uint32_t id, int seq);
  static void OnCoreError(void* data, uint32_t id, int seq, int res, const char* message);
  static void OnGlobalRemove(void* data, uint32_t id);
  static void OnStreamState(void* data, pw_stream_state old, pw_stream_state state,
                            const char* error);
  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param);
  static void OnAddBuffer(void* data, pw_buffer* b);
  static void OnRemoveBuffer(void* data, pw_buffer* b);
  static void OnProcess(void* data);
  void FormatChanged(const spa_pod* param);
  void Deliver(pw_buffer* b);
  void End(const std::string& why) { end_->End(why); }

  const int fps_;
  const uint32_t cursor_mode_;
  const SampleSource::Sink* const sink_;
  CaptureEnd* const end_;

  pw_loop* loop_ = nullptr;
  bool loop_entered_ = false;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook core_listener_{};
  pw_stream* stream_ = nullptr;
  spa_hook stream_listener_{};
  pw_registry* registry_ = nullptr;
  spa_hook registry_listener_{};
  uint32_t node_ = SPA_ID_INVALID;
  int pipewire_asked_ = -1;  // the round trip's sequence number, once asked
  bool pipewire_answered_ = false;
  bool pipewire_broke_ = false;  // a core error came: no answer may follow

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
