#ifndef PLATFORM_REPLAYKIT_SCREEN_SOURCE_H_
#define PLATFORM_REPLAYKIT_SCREEN_SOURCE_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/replaykit/broadcast_sample.h"

namespace platform::replaykit {

// Where screen frames or sound come from. A source runs on a thread of its
// own once started and hands each sample to the sink there; stop() returns
// once the thread has ended and the sink will not be called again. Owned
// by the host.
class SampleSource {
 public:
  using Sink = std::function<void(std::shared_ptr<const BroadcastSample>)>;
  virtual ~SampleSource() = default;
  // false (with `error`) when it cannot run.
  virtual bool start(Sink sink, std::string* error) = 0;
  virtual void stop() = 0;
  // Cuts short a start() under way on another thread, and fails every
  // start() after it, at once: the broadcast was asked to stop while it was
  // starting. Any thread, any time. A source whose start() can wait on a
  // peer (a sound server that accepts and never answers) overrides it; one
  // that starts at once needs nothing.
  virtual void cancelStart() {}
  // One line for the person: what it captures.
  virtual std::string description() const = 0;

  // Hears that the source ended by itself: `why` is one line for the
  // person, `failed` makes the end a failure of the broadcast. A screen
  // source's every end of its own is one (it could not get going, or the
  // desktop took the screen away: its server or compositor went, it closed
  // the sharing, even by its own stop button, which cannot be told from a
  // desktop that quits); a sound source's never is (the broadcast goes on
  // without sound). Set before start(); called at most once, on the
  // source's thread, never after stop() has returned.
  using EndHandler = std::function<void(const std::string& why, bool failed)>;
  void setEndHandler(EndHandler handler) { end_handler_ = std::move(handler); }

  // Hears what the source is doing that the person should know while it
  // runs (the desktop being asked for the screen): one line each. Set
  // before start(); called on the source's thread, never after stop() has
  // returned.
  using NoticeHandler = std::function<void(const std::string& line)>;
  void setNoticeHandler(NoticeHandler handler) { notice_handler_ = std::move(handler); }

 protected:
  void ended(const std::string& why, bool failed) {
    if (end_handler_) end_handler_(why, failed);
  }
  void notice(const std::string& line) {
    if (notice_handler_) notice_handler_(line);
  }

 private:
  EndHandler end_handler_;
  NoticeHandler notice_handler_;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_SCREEN_SOURCE_H_
