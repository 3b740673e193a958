#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kit/remote_display/audio_stream_descriptor.h"
#include "kit/remote_display/video_stream_descriptor.h"

// Everything a mirroring session needs: the target playout delay, the
// receiver's address and UDP port, and one descriptor per stream. The
// broadcast handler makes one and sets the user's settings; the channel
// writes the OFFER from it and completes it from the ANSWER; the session
// reads it for its whole life. The channel and the session share the one
// object (no copies), so the ANSWER's flags reach the session. Written on the
// main thread before the session starts; read-only afterwards.
class LYRRemoteDisplayConfiguration {
 public:
  // Fresh descriptors with random keys and SSRCs (audio x, video x + 2).
  static std::shared_ptr<LYRRemoteDisplayConfiguration> create();
  // Field for field, with copies of the descriptors (whose adaptive-playout
  // flags are not carried over).
  std::shared_ptr<LYRRemoteDisplayConfiguration> copy() const;

  int32_t targetDelay() const { return target_delay_; }
  // 25, 50, 100 or 400 ms, else std::invalid_argument "Invalid target delay (%d).".
  void setTargetDelay(int32_t targetDelay);
  const std::optional<std::string>& ipv4Address() const { return ipv4_address_; }
  void setIpv4Address(std::optional<std::string> address) { ipv4_address_ = std::move(address); }
  int32_t port() const { return port_; }
  void setPort(int32_t port) { port_ = port; }

  const std::shared_ptr<LYRAudioStreamDescriptor>& audioStreamDescriptor() const { return audio_; }
  const std::shared_ptr<LYRVideoStreamDescriptor>& videoStreamDescriptor() const { return video_; }

  // Both descriptors drew their key and IV mask from the random generator.
  bool hasRandomKeys() const { return audio_->hasRandomKeys() && video_->hasRandomKeys(); }

  // The audio SSRC for a 32-bit random value: the first output of the
  // minimal-standard generator (multiplier 48271, modulus 2^31 − 1) seeded
  // with the value modulo the modulus (1 instead of 0).
  static uint32_t ssrcForRandomValue(uint32_t value);

 private:
  LYRRemoteDisplayConfiguration();

  int32_t target_delay_ = 100;
  std::optional<std::string> ipv4_address_;
  int32_t port_ = 0;
  std::shared_ptr<LYRAudioStreamDescriptor> audio_;
  std::shared_ptr<LYRVideoStreamDescriptor> video_;
};
