/*
 * Fixes a configuration's stream identity when it is made: the constructor has each descriptor
 * create itself, then one random value yields both SSRCs. Copies pass through the same
 * constructor, and their new descriptors are replaced at once.
 */
#include "kit/remote_display/remote_display_configuration.h"

#include <stdexcept>

LYRRemoteDisplayConfiguration::LYRRemoteDisplayConfiguration()
    : audio_(LYRAudioStreamDescriptor::create()), video_(LYRVideoStreamDescriptor::create()) {}

std::shared_ptr<LYRRemoteDisplayConfiguration> LYRRemoteDisplayConfiguration::create() {
  std::shared_ptr<LYRRemoteDisplayConfiguration> c(new LYRRemoteDisplayConfiguration());
  uint32_t value = 0;
  // A failed read leaves 0, which still seeds a valid generator; SSRCs only
  // tell streams apart, unlike the keys, whose failure is kept and refused.
  LYRRandomBytes(reinterpret_cast<uint8_t*>(&value), sizeof value);
  uint32_t ssrc = ssrcForRandomValue(value);
  c->audio_->setSsrc(ssrc);
  c->video_->setSsrc(ssrc + 2);
  return c;
}

uint32_t LYRRemoteDisplayConfiguration::ssrcForRandomValue(uint32_t value) {
  constexpr uint64_t kModulus = 2147483647u;
  uint64_t seed = value % kModulus;
  if (seed == 0) seed = 1;
  // The modulus is prime and the seed lies in 1 to 2147483646, so the result is never 0. The
  // product stays below 2^47, which is why it needs 64 bits.
  return static_cast<uint32_t>(seed * 48271u % kModulus);
}

std::shared_ptr<LYRRemoteDisplayConfiguration> LYRRemoteDisplayConfiguration::copy() const {
  std::shared_ptr<LYRRemoteDisplayConfiguration> c(new LYRRemoteDisplayConfiguration());
  c->audio_ = audio_->copy();
  c->video_ = video_->copy();
  c->ipv4_address_ = ipv4_address_;
  c->port_ = port_;
  c->target_delay_ = target_delay_;
  return c;
}

void LYRRemoteDisplayConfiguration::setTargetDelay(int32_t targetDelay) {
  // Checked before the assignment, so a refused delay leaves the old one in place.
  if (targetDelay != 25 && targetDelay != 50 && targetDelay != 100 && targetDelay != 400) {
    throw std::invalid_argument("Invalid target delay (" + std::to_string(targetDelay) + ").");
  }
  target_delay_ = targetDelay;
}
