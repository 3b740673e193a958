#ifndef PLATFORM_REPLAYKIT_INTERNAL_PIPEWIRE_LINK_H_
#define PLATFORM_REPLAYKIT_INTERNAL_PIPEWIRE_LINK_H_

#include <pipewire/pipewire.h>

#include <string>

#include "platform/replaykit/internal/capture_end.h"

namespace platform::replaykit::internal {

// One client connection to PipeWire on a loop of its own: it hears
// PipeWire go (the connection breaks: the end `gone`, a cause) or fail,
// and asks it for a round trip, which a live PipeWire answers within
// moments while a dying one never does. The stream's link carries its
// stream, and PipeWire failing it ends the capture; the picker's only
// watches PipeWire while the desktop's picker may be open, and only
// PipeWire going away ends the capture then.
//
// Lives on the source's thread: its loop is iterated there when its fd is
// readable (the PortalSession's waits watch it).
class PipeWireLink {
 public:
  enum class Role { kStream, kWatch };

  PipeWireLink(CaptureEnd* end, Role role, std::string gone);
  ~PipeWireLink();
  PipeWireLink(const PipeWireLink&) = delete;
  PipeWireLink& operator=(const PipeWireLink&) = delete;

  // Connects over `fd` (taken, closed on failure), or to this session's
  // own PipeWire when -1. False with `error` saying why; nothing is
  // recorded as the end.
  bool Connect(int fd, std::string* error);
  // Once connected.
  pw_core* core() const { return core_; }
  // The loop's fd, to wait on (-1 before Connect); Iterate() once it is
  // readable.
  int fd() const;
  void Iterate();

  // Asks PipeWire for a round trip over the connection.
  void Ask();
  // Whether PipeWire answered, or its connection broke or failed.
  bool settled() const { return answered_ || broke_; }

 private:
  static void OnCoreDone(void* data, uint32_t id, int seq);
  static void OnCoreError(void* data, uint32_t id, int seq, int res, const char* message);

  CaptureEnd* const end_;
  const Role role_;
  const std::string gone_;
  pw_loop* loop_ = nullptr;
  bool loop_entered_ = false;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  spa_hook core_listener_{};
  int asked_ = -1;  // the round trip's sequence number, once asked
  bool answered_ = false;
  bool broke_ = false;  // a core error came: no answer may follow
};

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_PIPEWIRE_LINK_H_
