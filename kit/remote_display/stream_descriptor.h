#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// 16 bytes of AES-128 key material, passed by value.
struct LYRAes128Key {
  std::array<uint8_t, 16> bytes{};
  bool operator==(const LYRAes128Key&) const = default;
};

// Two unsigned 32-bit integers, numerator then denominator.
struct LYRRationalNumber {
  uint32_t numerator = 0;
  uint32_t denominator = 0;
  bool operator==(const LYRRationalNumber&) const = default;
};

// The key as 32 upper-case hexadecimal digits, byte by byte in order.
std::string LYRAes128KeyToHexString(const LYRAes128Key& key);

// Fills `size` bytes from the system's cryptographic random generator; false
// when it could not deliver all of them. Replaceable for tests.
using LYRRandomBytesFunction = bool (*)(uint8_t* out, size_t size);
bool LYRSystemRandomBytes(uint8_t* out, size_t size);
// Installs `function` (nullptr restores the system's) and returns the old one.
LYRRandomBytesFunction LYRSetRandomBytesFunctionForTesting(LYRRandomBytesFunction function);
// The function in use.
bool LYRRandomBytes(uint8_t* out, size_t size);

// What one stream of a mirroring session carries: SSRCs, payload type, the
// frame-encryption key and IV mask drawn at random when it is made, and
// whether the receiver agreed to adaptive playout delay. A value object,
// changed in place through its configuration; the configuration's owner
// writes it on the main thread before the session starts, and the session
// reads it afterwards.
class LYRStreamDescriptor {
 public:
  virtual ~LYRStreamDescriptor() = default;

  uint32_t bitrate() const { return bitrate_; }
  void setBitrate(uint32_t v) { bitrate_ = v; }
  uint32_t ssrc() const { return ssrc_; }
  void setSsrc(uint32_t v) { ssrc_ = v; }
  uint32_t receiverSsrc() const { return receiver_ssrc_; }
  void setReceiverSsrc(uint32_t v) { receiver_ssrc_ = v; }
  uint32_t rtpPayloadType() const { return rtp_payload_type_; }
  void setRtpPayloadType(uint32_t v) { rtp_payload_type_ = v; }
  const LYRAes128Key& aesKey() const { return aes_key_; }
  const LYRAes128Key& aesIvMask() const { return aes_iv_mask_; }
  bool adaptivePlayoutDelay() const { return adaptive_playout_delay_; }
  void setAdaptivePlayoutDelay(bool v) { adaptive_playout_delay_ = v; }
  // The receiver's ANSWER named this stream among those it will receive.
  // Only accepted streams are set up: a stream the receiver did not take
  // would never be acknowledged and its sender would stall. Set by the
  // channel; like adaptivePlayoutDelay, not carried by copies.
  bool accepted() const { return accepted_; }
  void setAccepted(bool v) { accepted_ = v; }

  // False when the random generator failed while the key or the mask was
  // drawn: such a descriptor must never encrypt anything (a zero or partial
  // key would be guessable), so no offer is made from it.
  bool hasRandomKeys() const { return has_random_keys_; }

 protected:
  explicit LYRStreamDescriptor(uint32_t rtpPayloadType);
  // Copies what a copy carries: everything but adaptivePlayoutDelay.
  void copyBaseFrom(const LYRStreamDescriptor& other);

 private:
  uint32_t bitrate_ = 0;
  uint32_t ssrc_ = 0;
  uint32_t receiver_ssrc_ = 0;
  uint32_t rtp_payload_type_;
  LYRAes128Key aes_key_;
  LYRAes128Key aes_iv_mask_;
  bool adaptive_playout_delay_ = false;
  bool accepted_ = false;
  bool has_random_keys_ = false;
};
