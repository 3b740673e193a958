#pragma once

#include <cstdint>
#include <memory>

class LYRRemoteDisplayConfiguration;

// What producers of picture and sound see of a running mirroring session.
// Every method may be called from any thread.
class LYRRemoteDisplaySession {
 public:
  virtual ~LYRRemoteDisplaySession() = default;

  virtual std::shared_ptr<LYRRemoteDisplayConfiguration> configuration() const = 0;
  // Milliseconds: the value last applied (see setTargetDelay).
  virtual int32_t targetDelay() const = 0;
  // Changes the playout delay while streaming when both streams were granted
  // adaptive playout delay; otherwise logs and keeps the old value.
  virtual void setTargetDelay(int32_t milliseconds) = 0;
};
