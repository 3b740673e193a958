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
  // One line for the person: what it captures.
  virtual std::string description() const = 0;
};

}  // namespace platform::replaykit

#endif  // PLATFORM_REPLAYKIT_SCREEN_SOURCE_H_
