/*
 * Opens a PipeWire client connection on a loop of its own and turns what the core reports into the
 * capture's end. Connect builds the loop, the context and the core in that order, and the core
 * callbacks then run as Iterate dispatches the loop. Ask and OnCoreDone share a sequence number,
 * and OnCoreError marks the link broken so that a wait for an answer can stop.
 */
#include "platform/replaykit/internal/pipewire_link.h"

#include <unistd.h>

#include <spa/utils/result.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::replaykit::internal {

PipeWireLink::PipeWireLink(CaptureEnd* end, Role role, std::string gone)
    : end_(end), role_(role), gone_(std::move(gone)) {}

// Undoes Connect in reverse, since the core lives in the context and the context on the loop. The
// null checks cover a Connect that stopped halfway or never ran.
PipeWireLink::~PipeWireLink() {
  if (core_ != nullptr) pw_core_disconnect(core_);
  if (context_ != nullptr) pw_context_destroy(context_);
  if (loop_entered_) pw_loop_leave(loop_);
  if (loop_ != nullptr) pw_loop_destroy(loop_);
}

bool PipeWireLink::Connect(int fd, std::string* error) {
  loop_ = pw_loop_new(nullptr);
  context_ = loop_ ? pw_context_new(loop_, nullptr, 0) : nullptr;
  if (context_ == nullptr) {
    // pw_context_connect_fd closes the fd itself when it fails, so only this exit, which comes
    // before that call, has to.
    if (fd >= 0) close(fd);
    *error = "cannot set up its client";
    return false;
  }
  pw_loop_enter(loop_);
  loop_entered_ = true;
  core_ = fd >= 0 ? pw_context_connect_fd(context_, fd, nullptr, 0)
                  : pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    *error = "cannot connect (" + std::string(strerror(errno)) + ")";
    return false;
  }
  static const pw_core_events core_events = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = OnCoreDone;
    e.error = OnCoreError;
    return e;
  }();
  pw_core_add_listener(core_, &core_listener_, &core_events, this);
  return true;
}

int PipeWireLink::fd() const { return loop_ != nullptr ? pw_loop_get_fd(loop_) : -1; }

void PipeWireLink::Iterate() { pw_loop_iterate(loop_, 0); }

void PipeWireLink::Ask() {
  if (core_ == nullptr || broke_) return;
  answered_ = false;
  asked_ = pw_core_sync(core_, PW_ID_CORE, 0);
  if (asked_ < 0) broke_ = true;  // nothing can be sent
}

void PipeWireLink::OnCoreDone(void* data, uint32_t id, int seq) {
  auto* s = static_cast<PipeWireLink*>(data);
  // An answer to an earlier Ask carries an older number and does not count for the current one.
  if (id == PW_ID_CORE && s->asked_ >= 0 && seq == s->asked_) s->answered_ = true;
}

void PipeWireLink::OnCoreError(void* data, uint32_t id, int, int res, const char* message) {
  auto* s = static_cast<PipeWireLink*>(data);
  if (id != PW_ID_CORE) return;
  s->broke_ = true;
  // -EPIPE means the connection broke, which ends the capture in either role and may replace a
  // recorded consequence. Another core error ends it only for kStream; a kWatch link merely
  // becomes settled.
  if (res == -EPIPE) {
    s->end_->End(s->gone_, CaptureEnd::Kind::kCause);
  } else if (s->role_ == Role::kStream) {
    s->end_->End("PipeWire failed: " + std::string(message ? message : spa_strerror(res)));
  }
}

}  // namespace platform::replaykit::internal
