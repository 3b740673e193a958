/*
 * Draws the random key and IV mask that each stream descriptor is constructed with, and copies the
 * part that descriptors share. Random bytes go through one process-wide function pointer, where
 * null selects the system generator, so a replacement affects only descriptors constructed after
 * it is installed.
 */
#include "kit/remote_display/stream_descriptor.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {
std::atomic<LYRRandomBytesFunction> g_random_bytes{nullptr};
}  // namespace

std::string LYRAes128KeyToHexString(const LYRAes128Key& key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(32);
  for (uint8_t b : key.bytes) {
    // High nibble first, so 0x3A becomes "3A".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0xF]);
  }
  return text;
}

bool LYRSystemRandomBytes(uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    // The call may deliver fewer bytes than asked, so the loop resumes at `done`. A zero return
    // counts as failure, or the loop could spin.
    ssize_t n = getrandom(out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

LYRRandomBytesFunction LYRSetRandomBytesFunctionForTesting(LYRRandomBytesFunction function) {
  return g_random_bytes.exchange(function);
}

bool LYRRandomBytes(uint8_t* out, size_t size) {
  LYRRandomBytesFunction f = g_random_bytes.load();
  return f != nullptr ? f(out, size) : LYRSystemRandomBytes(out, size);
}

LYRStreamDescriptor::LYRStreamDescriptor(uint32_t rtpPayloadType)
    : rtp_payload_type_(rtpPayloadType) {
  // Key first, then mask.
  bool key_ok = LYRRandomBytes(aes_key_.bytes.data(), aes_key_.bytes.size());
  // After a failed key the mask is not drawn and stays zero.
  bool mask_ok = key_ok && LYRRandomBytes(aes_iv_mask_.bytes.data(), aes_iv_mask_.bytes.size());
  has_random_keys_ = key_ok && mask_ok;
}

void LYRStreamDescriptor::copyBaseFrom(const LYRStreamDescriptor& other) {
  bitrate_ = other.bitrate_;
  ssrc_ = other.ssrc_;
  receiver_ssrc_ = other.receiver_ssrc_;
  rtp_payload_type_ = other.rtp_payload_type_;
  aes_key_ = other.aes_key_;
  aes_iv_mask_ = other.aes_iv_mask_;
  has_random_keys_ = other.has_random_keys_;
  adaptive_playout_delay_ = false;
  accepted_ = false;
}
