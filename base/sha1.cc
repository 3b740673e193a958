#include "base/sha1.h"

#include <cstdint>
#include <cstring>

namespace base {
namespace {

// One SHA-1 digest in progress; lives on the caller's stack for one call.
class SecureHashAlgorithm {
 public:
  SecureHashAlgorithm() { Init(); }

  void Update(const void* data, size_t nbytes);
  void Final();

  // 20 bytes, valid after Final().
  const unsigned char* Digest() const { return digest_; }

 private:
  void Init();
  void Pad();
  void Process();

  static uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
  }

  uint32_t a_, b_, c_, d_, e_;
  uint32_t h_[5];
  // The message schedule; its first 16 words double as the block buffer.
  uint32_t w_[80];
  uint32_t cursor_;    // bytes held in the block buffer
  uint64_t l_;         // message length in bits
  unsigned char* buffer_ = reinterpret_cast<unsigned char*>(w_);
  unsigned char digest_[kSHA1Length];
};

void SecureHashAlgorithm::Init() {
  a_ = b_ = c_ = d_ = e_ = 0;
  cursor_ = 0;
  l_ = 0;
  h_[0] = 0x67452301;
  h_[1] = 0xefcdab89;
  h_[2] = 0x98badcfe;
  h_[3] = 0x10325476;
  h_[4] = 0xc3d2e1f0;
}

void SecureHashAlgorithm::Update(const void* data, size_t nbytes) {
  const auto* d = static_cast<const unsigned char*>(data);
  while (nbytes--) {
    buffer_[cursor_++] = *d++;
    if (cursor_ >= 64) Process();
    l_ += 8;
  }
}

void SecureHashAlgorithm::Final() {
  Pad();
  Process();
  for (int t = 0; t < 5; ++t) {
    digest_[4 * t] = static_cast<unsigned char>(h_[t] >> 24);
    digest_[4 * t + 1] = static_cast<unsigned char>(h_[t] >> 16);
    digest_[4 * t + 2] = static_cast<unsigned char>(h_[t] >> 8);
    digest_[4 * t + 3] = static_cast<unsigned char>(h_[t]);
  }
}

void SecureHashAlgorithm::Pad() {
  buffer_[cursor_++] = 0x80;
  if (cursor_ > 56) {
    // No room for the length: finish this block and pad a new one.
    while (cursor_ < 64) buffer_[cursor_++] = 0;
    Process();
  }
  while (cursor_ < 56) buffer_[cursor_++] = 0;
  for (int shift = 56; shift >= 0; shift -= 8)
    buffer_[cursor_++] = static_cast<unsigned char>(l_ >> shift);
}

void SecureHashAlgorithm::Process() {
  // The block arrived as bytes; the words are big-endian.
  for (int t = 0; t < 16; ++t) {
    const unsigned char* p = buffer_ + 4 * t;
    uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                    (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    w_[t] = word;
  }
  for (int t = 16; t < 80; ++t)
    w_[t] = Rotl(w_[t - 3] ^ w_[t - 8] ^ w_[t - 14] ^ w_[t - 16], 1);

  a_ = h_[0];
  b_ = h_[1];
  c_ = h_[2];
  d_ = h_[3];
  e_ = h_[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b_ & c_) | (~b_ & d_);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b_ ^ c_ ^ d_;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b_ & c_) | (b_ & d_) | (c_ & d_);
      k = 0x8f1bbcdc;
    } else {
      f = b_ ^ c_ ^ d_;
      k = 0xca62c1d6;
    }
    const uint32_t temp = Rotl(a_, 5) + f + e_ + w_[t] + k;
    e_ = d_;
    d_ = c_;
    c_ = Rotl(b_, 30);
    b_ = a_;
    a_ = temp;
  }
  h_[0] += a_;
  h_[1] += b_;
  h_[2] += c_;
  h_[3] += d_;
  h_[4] += e_;
  cursor_ = 0;
}

}  // namespace

void SHA1HashBytes(const unsigned char* data, size_t length,
                   unsigned char* hash) {
  SecureHashAlgorithm sha;
  sha.Update(data, length);
  sha.Final();
  std::memcpy(hash, sha.Digest(), kSHA1Length);
}

}  // namespace base
