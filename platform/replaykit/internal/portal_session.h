#ifndef PLATFORM_REPLAYKIT_INTERNAL_PORTAL_SESSION_H_
#define PLATFORM_REPLAYKIT_INTERNAL_PORTAL_SESSION_H_

#include <spa/utils/defs.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/replaykit/internal/capture_end.h"
#include "platform/replaykit/internal/pipewire_link.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace platform::replaykit::internal {

// The portal's half of a shared screen: the D-Bus conversation with the
// desktop's screen-sharing portal on the session bus (its properties,
// CreateSession, SelectSources, Start, OpenPipeWireRemote; each request's
// Response), the session handle, and the restore token offered and kept.
// Only the answer 1 is the person's refusal; a CreateSession or
// SelectSources that fails otherwise (2, or an error) is asked once more in
// a fresh session, and then said to be the desktop's failure. It also
// hears the session closed and the portal leaving the bus.
//
// Lives on the source's thread, made and destroyed there; it waits on the
// bus, the source's wake-up fd and a PipeWire connection (its own while
// the picker may be open, then the stream's), so stop() cuts every wait
// short. Ends go to the CaptureEnd it is given. Does nothing with the
// frames: the PortalStream does.
class PortalSession {
 public:
  struct Options {
    // The restore token kept from the last session, and where the new one
    // goes.
    std::function<std::optional<std::string>()> loadToken;
    std::function<void(const std::string&)> saveToken;
    // A line for the person while the session is set up (the desktop being
    // asked, a kept permission it refused).
    std::function<void(const std::string&)> notice;
    // True once the source is being stopped.
    std::function<bool()> stopping;
    int wake_fd = -1;
  };

  // The portal's SelectSources answers for the pointer.
  static constexpr uint32_t kCursorEmbedded = 2;
  static constexpr uint32_t kCursorMetadata = 4;

  // A bus or PipeWire answers a round trip within moments unless it is
  // going away, when it never answers and its connection breaks. Only one
  // that hangs without going reaches this bound: the end then stands.
  static constexpr uint64_t kSettleTimeoutNs = 5'000'000'000;

  PortalSession(Options options, CaptureEnd* end);
  ~PortalSession();  // closes the desktop's session, without waiting
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  // Asks the portal for one monitor and its stream; the desktop may show
  // its picker first. Returns the PipeWire connection's fd (ours to close),
  // or -1 with the end recorded.
  int Open();
  // The stream's node once Open() succeeded; SPA_ID_INVALID before.
  uint32_t node() const { return node_; }
  // How the pointer comes: kCursorEmbedded, kCursorMetadata or 0 (none).
  uint32_t cursorMode() const { return cursor_mode_; }

  // The PipeWire connection the waits watch too, iterating it when it has
  // something to say: the stream's, once it runs (nullptr: none). While
  // the desktop may show its picker, Open() watches one of its own.
  void WatchPipeWire(PipeWireLink* link) { watched_ = link; }
  // Waits on the bus (and the watched PipeWire) until `done`, an end,
  // stop(), or host time `give_up_at` (0: no limit). True when `done`
  // holds.
  bool Wait(const std::function<bool()>& done, uint64_t give_up_at = 0);
  // An end that may be the consequence of another not heard yet (the
  // desktop's stop, its session closed, its portal gone: PipeWire or the
  // session bus gone under them) is settled: the bus, and PipeWire through
  // the watched link, are asked for a round trip, and what they say is
  // waited for until both answered or broke, stop() or
  // kSettleTimeoutNs. A bus or PipeWire gone then replaces the end.
  void SettleTheEnd();

 private:
  struct Response;
  // Wait's loop; an end recorded ends it only when `until_an_end`.
  void WaitUntil(const std::function<bool()>& done, uint64_t give_up_at, bool until_an_end);
  // An error answer to a method call, for a caller that handles it itself.
  struct CallError {
    std::string name;
    std::string message;
  };
  // The reply, or nullptr: with `error` set for an error answer when
  // `error` is given, else with the session ended.
  sd_bus_message* Call(sd_bus_message* call, CallError* error = nullptr);
  sd_bus_message* NewCall(const char* member);
  std::optional<uint32_t> Property(const char* name);
  std::optional<Response> Request(const char* member, const std::string& session,
                                  const std::function<int(sd_bus_message*)>& options,
                                  bool with_parent_window = false, CallError* error = nullptr);
  // How one CreateSession and SelectSources went.
  struct Attempt {
    enum class Kind {
      kSelected,      // the session is there, its source chosen
      kRefused,       // the person said no (the answer 1)
      kFailed,        // the answer 2, or an error answer: `detail` says which
      kTokenRefused,  // SelectSources refused the token offered: `detail`
      kEnded,         // the end is recorded (no portal, no answer), or a stop
    };
    Kind kind;
    std::string detail;
  };
  // CreateSession and SelectSources, offering `token` when not empty.
  Attempt Select(uint32_t version, const std::string& token);
  // Records the end for an error that means no portal, or one that does
  // not answer, and says so; false for any other error.
  bool EndIfNoPortal(const CallError& error);
  void CloseSession();
  void End(const std::string& why, CaptureEnd::Kind kind = CaptureEnd::Kind::kFinal) {
    end_->End(why, kind);
  }
  void Notice(const std::string& line) {
    if (options_.notice) options_.notice(line);
  }

  const Options options_;
  CaptureEnd* const end_;
  sd_bus* bus_ = nullptr;
  std::string sender_;  // our unique name as it appears in request paths
  std::string session_handle_;  // empty once the desktop closed it
  sd_bus_slot* closed_slot_ = nullptr;
  sd_bus_slot* owner_slot_ = nullptr;
  uint32_t node_ = SPA_ID_INVALID;
  uint32_t cursor_mode_ = 0;
  PipeWireLink* watched_ = nullptr;
  // Watches PipeWire from Start until the desktop answers it: its picker
  // may be open all that time, and PipeWire's death then is the screen's
  // failure at once. Left after an end, for SettleTheEnd().
  std::unique_ptr<PipeWireLink> picker_pipewire_;
};

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_PORTAL_SESSION_H_
