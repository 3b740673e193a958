#include "platform/replaykit/portal_screen_source.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstring>

#include "platform/replaykit/internal/capture_end.h"
#include "platform/replaykit/internal/portal_session.h"
#include "platform/replaykit/internal/portal_stream.h"

namespace platform::replaykit {
namespace {

// A stream agrees on a format within moments; past this it never will.
constexpr uint64_t kNegotiationTimeoutNs = 15'000'000'000;

}  // namespace

PortalScreenSource::PortalScreenSource(Options options) : options_(std::move(options)) {}

PortalScreenSource::~PortalScreenSource() {
  stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

std::string PortalScreenSource::description() const {
  return "the desktop's screen through its screen-sharing portal";
}

bool PortalScreenSource::start(Sink sink, std::string* error) {
  if (wake_fd_ < 0) wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    if (error != nullptr) *error = strerror(errno);
    return false;
  }
  uint64_t pending = 0;  // a wake-up left by an earlier stop()
  [[maybe_unused]] ssize_t drained = read(wake_fd_, &pending, sizeof pending);
  static std::once_flag pipewire_once;
  std::call_once(pipewire_once, [] { pw_init(nullptr, nullptr); });
  thread_.start("portal-screen", [this, sink = std::move(sink)] { Run(sink); },
                [this] {
                  const uint64_t one = 1;
                  [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof one);
                });
  return true;
}

void PortalScreenSource::stop() { thread_.stop(); }

void PortalScreenSource::Run(const Sink& sink) {
  internal::CaptureEnd end;
  {
    internal::PortalSession::Options session_options;
    session_options.loadToken = options_.loadToken;
    session_options.saveToken = options_.saveToken;
    session_options.notice = [this](const std::string& line) { notice(line); };
    session_options.stopping = [this] { return thread_.stopping(); };
    session_options.wake_fd = wake_fd_;
    // The stream goes before the session: the desktop's session is closed
    // once nothing reads its stream any more.
    internal::PortalSession session(std::move(session_options), &end);
    const int fd = session.Open();
    if (fd >= 0) {
      internal::PortalStream stream(options_.framesPerSecond, session.cursorMode(), &sink, &end);
      if (stream.Connect(fd, session.node())) {
        session.WatchPipeWire(&stream.link());
        // A stream whose formats and ours have nothing in common never
        // starts: say so rather than wait for ever.
        const uint64_t give_up_at = HostTimeNow() + kNegotiationTimeoutNs;
        session.Wait([&] { return stream.negotiated(); }, give_up_at);
        if (!stream.negotiated()) {
          end.End("the desktop's screen stream offers no picture format tidelink reads");
        }
        session.Wait([] { return false; });  // streams until an end or stop()
        // The desktop stopped sharing, as it does when PipeWire or the
        // session bus dies under it, and its word (its session closed, or
        // the stream's node gone) may come before this process hears
        // PipeWire or the bus go: the line is the same whichever was
        // heard first.
        session.SettleTheEnd();
        session.WatchPipeWire(nullptr);
      }
    } else {
      // The same before the desktop shared the screen: its portal leaving
      // the bus, its session closed, a call unanswered.
      session.SettleTheEnd();
    }
  }
  // Told after the session is gone, so the desktop's indicator is off by
  // the time the person reads the line.
  if (end.why && !thread_.stopping()) ended(*end.why, true);
}

}  // namespace platform::replaykit
