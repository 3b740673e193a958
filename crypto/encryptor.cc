#include "crypto/encryptor.h"

#include <pk11pub.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/logging.h"
#include "crypto/nss_util.h"
#include "crypto/symmetric_key.h"

namespace crypto {

namespace {

uint64_t ReadBigEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return __builtin_bswap64(v);
}

void WriteBigEndian64(uint64_t v, uint8_t* p) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof(v));
}

constexpr size_t kBlockSize = 16;

// The key stream's two passes of our own (counter blocks before AES-ECB, the
// XOR after it), built for the baseline and for AVX2, picked at load time.
// Not under ThreadSanitizer, whose instrumented load-time resolvers run
// before its runtime is up, nor with clang (the sanitizer and fuzzing
// builds).
#if defined(__SANITIZE_THREAD__) || defined(__clang__)
#define BT_VECTOR_CLONES
#else
#define BT_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif

typedef uint8_t Bytes32 __attribute__((vector_size(32)));
typedef uint64_t Words32 __attribute__((vector_size(32)));

// Writes `blocks` successive 128-bit big-endian counter blocks, the first
// (high, low), to `out`. Two blocks per step while the lower half does not
// wrap; the rest one at a time, carrying into the upper half.
BT_VECTOR_CLONES void WriteCounterBlocks(uint64_t high, uint64_t low, size_t blocks, uint8_t* out) {
  size_t i = 0;
  const size_t before_wrap = low == 0 ? blocks : std::min<uint64_t>(blocks, 0 - low);
  Words32 pair = {high, low, high, low + 1};
  const Words32 step = {0, 2, 0, 2};
  for (; i + 2 <= before_wrap; i += 2) {
#if defined(__clang__)
    const Bytes32 bytes = __builtin_shufflevector(reinterpret_cast<Bytes32>(pair), reinterpret_cast<Bytes32>(pair),
                                                  7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 23, 22, 21,
                                                  20, 19, 18, 17, 16, 31, 30, 29, 28, 27, 26, 25, 24);
#else
    const Bytes32 reverse = {7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,
                             23, 22, 21, 20, 19, 18, 17, 16, 31, 30, 29, 28, 27, 26, 25, 24};
    const Bytes32 bytes = __builtin_shuffle(reinterpret_cast<Bytes32>(pair), reverse);
#endif
    std::memcpy(out + i * kBlockSize, &bytes, sizeof(bytes));
    pair += step;
  }
  for (; i < blocks; ++i) {
    const uint64_t block_low = low + i;
    WriteBigEndian64(block_low < low ? high + 1 : high, out + i * kBlockSize);
    WriteBigEndian64(block_low, out + i * kBlockSize + 8);
  }
}

// out[i] = in[i] ^ mask[i]; `out` may be `in`.
BT_VECTOR_CLONES void XorBytes(const uint8_t* in, size_t length, const uint8_t* mask, uint8_t* out) {
  size_t i = 0;
  // memcpy keeps unaligned access and aliasing legal.
  for (; i + sizeof(Bytes32) <= length; i += sizeof(Bytes32)) {
    Bytes32 a;
    Bytes32 b;
    std::memcpy(&a, in + i, sizeof(a));
    std::memcpy(&b, mask + i, sizeof(b));
    a ^= b;
    std::memcpy(out + i, &a, sizeof(a));
  }
  for (; i + 8 <= length; i += 8) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, mask + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < length; ++i) out[i] = in[i] ^ mask[i];
}

}  // namespace

Encryptor::Counter::Counter(const std::string& counter) {
  uint8_t bytes[16] = {};
  std::memcpy(bytes, counter.data(), std::min(counter.size(), sizeof(bytes)));
  high_ = ReadBigEndian64(bytes);
  low_ = ReadBigEndian64(bytes + 8);
}

Encryptor::Counter::~Counter() = default;

bool Encryptor::Counter::Increment() {
  if (++low_ == 0) ++high_;
  return true;
}

void Encryptor::Counter::Write(void* buf) {
  auto* out = static_cast<uint8_t*>(buf);
  WriteBigEndian64(high_, out);
  WriteBigEndian64(low_, out + 8);
}

void Encryptor::Counter::Set(uint64_t high, uint64_t low) {
  high_ = high;
  low_ = low;
}

Encryptor::Encryptor() { EnsureNSSInit(); }

Encryptor::~Encryptor() {
  ResetContext();
  if (param_) SECITEM_FreeItem(param_, PR_TRUE);
}

void Encryptor::ResetContext() {
  if (ecb_context_) PK11_DestroyContext(ecb_context_, PR_TRUE);
  ecb_context_ = nullptr;
}

bool Encryptor::Init(SymmetricKey* key, Mode mode, const std::string& iv) {
  ResetContext();
  key_ = key;
  mode_ = mode;
  SECItem* param = nullptr;
  switch (mode) {
    case CBC: {
      if (iv.size() != kBlockSize) return false;
      SECItem iv_item;
      iv_item.type = siBuffer;
      iv_item.data = reinterpret_cast<unsigned char*>(const_cast<char*>(iv.data()));
      iv_item.len = static_cast<unsigned int>(iv.size());
      param = PK11_ParamFromIV(CKM_AES_CBC_PAD, &iv_item);
      break;
    }
    case CTR:
      param = PK11_ParamFromIV(CKM_AES_ECB, nullptr);
      break;
  }
  if (param) {
    if (param_) SECITEM_FreeItem(param_, PR_TRUE);
    param_ = param;
  }
  return key_ != nullptr && param_ != nullptr;
}

bool Encryptor::SetCounter(const std::string& counter) {
  if (mode_ != CTR || counter.size() != kBlockSize) return false;
  counter_ = std::make_unique<Counter>(counter);
  return true;
}

bool Encryptor::Encrypt(const std::string& plaintext, std::string* ciphertext) {
  if (!key_ || !key_->key() || !param_) return false;
  if (mode_ == CTR) {
    if (plaintext.empty()) {
      ciphertext->clear();
      return true;
    }
    // AES-ECB keeps no state between calls, so one context serves every
    // frame; making one per frame cost more than encrypting a small frame.
    if (!ecb_context_) {
      ecb_context_ = PK11_CreateContextBySymKey(CKM_AES_ECB, CKA_ENCRYPT, key_->key(), param_);
      if (!ecb_context_) return false;
    }
    return CryptCTR(ecb_context_, plaintext, ciphertext);
  }
  PK11Context* context = PK11_CreateContextBySymKey(CKM_AES_CBC_PAD, CKA_ENCRYPT, key_->key(), param_);
  if (!context) return false;
  const bool ok = Crypt(context, plaintext, ciphertext);
  PK11_DestroyContext(context, PR_TRUE);
  return ok;
}

PK11Context* Encryptor::EcbContext() {
  if (!key_ || !key_->key() || !param_ || mode_ != CTR) return nullptr;
  // AES-ECB keeps no state between calls, so one context serves every
  // frame; making one per frame cost more than encrypting a small frame.
  if (!ecb_context_) ecb_context_ = PK11_CreateContextBySymKey(CKM_AES_ECB, CKA_ENCRYPT, key_->key(), param_);
  return ecb_context_;
}

bool Encryptor::StartCTRStream(const std::string& counter, size_t length) {
  if (mode_ != CTR || counter.size() != kBlockSize) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(counter.data());
  stream_high_ = ReadBigEndian64(bytes);
  stream_low_ = ReadBigEndian64(bytes + 8);
  stream_unmade_ = length;
  key_stream_used_ = 0;
  key_stream_length_ = 0;
  return true;
}

bool Encryptor::RefillKeyStream() {
  PK11Context* context = EcbContext();
  if (!context || stream_unmade_ == 0) return false;
  if (key_stream_.empty()) key_stream_.resize(kStreamChunk);
  const size_t bytes = std::min(kStreamChunk, (stream_unmade_ + kBlockSize - 1) / kBlockSize * kBlockSize);
  const size_t blocks = bytes / kBlockSize;
  // The chunk's counter blocks are written whole and encrypted in place: one
  // buffer, and two blocks per vector store.
  uint8_t* stream = key_stream_.data();
  WriteCounterBlocks(stream_high_, stream_low_, blocks, stream);
  if (stream_low_ + blocks < stream_low_) ++stream_high_;
  stream_low_ += blocks;

  // Whole blocks only, so ECB holds nothing back for a final call.
  int op_len = 0;
  if (PK11_CipherOp(context, stream, &op_len, static_cast<int>(bytes), stream, static_cast<int>(bytes)) !=
          SECSuccess ||
      op_len != static_cast<int>(bytes)) {
    return false;
  }
  key_stream_used_ = 0;
  key_stream_length_ = std::min(bytes, stream_unmade_);
  stream_unmade_ -= key_stream_length_;
  return true;
}

bool Encryptor::ApplyCTRStream(const uint8_t* input, size_t length, uint8_t* output) {
  while (length > 0) {
    if (key_stream_used_ == key_stream_length_ && !RefillKeyStream()) return false;
    const size_t n = std::min(length, key_stream_length_ - key_stream_used_);
    MaskMessage(input, n, key_stream_.data() + key_stream_used_, output);
    key_stream_used_ += n;
    input += n;
    output += n;
    length -= n;
  }
  return true;
}

bool Encryptor::GenerateCounterMask(size_t plaintext_len, uint8_t* mask, size_t* mask_len) {
  const size_t blocks = (plaintext_len + kBlockSize - 1) / kBlockSize;
  // The counter's two halves are written directly, block after block; the
  // counter object is brought up to date once at the end.
  uint64_t high = counter_->high();
  uint64_t low = counter_->low();
  for (size_t i = 0; i < blocks; ++i) {
    WriteBigEndian64(high, mask + i * kBlockSize);
    WriteBigEndian64(low, mask + i * kBlockSize + 8);
    if (++low == 0) ++high;
  }
  counter_->Set(high, low);
  *mask_len = blocks * kBlockSize;
  return true;
}

void Encryptor::MaskMessage(const void* plaintext, size_t plaintext_len, const void* mask,
                            void* ciphertext) const {
  XorBytes(static_cast<const uint8_t*>(plaintext), plaintext_len, static_cast<const uint8_t*>(mask),
           static_cast<uint8_t*>(ciphertext));
}

bool Encryptor::CryptCTR(PK11Context* context, const std::string& input, std::string* output) {
  if (!counter_) {
    LOG(ERROR) << "Counter value not set in CTR mode.";
    return false;
  }
  const size_t mask_len_wanted = (input.size() + kBlockSize - 1) / kBlockSize * kBlockSize;
  output->resize(mask_len_wanted);
  auto* mask = reinterpret_cast<uint8_t*>(&(*output)[0]);
  size_t mask_len = 0;
  if (!GenerateCounterMask(input.size(), mask, &mask_len)) return false;

  // Whole blocks only, so ECB holds nothing back for a final call.
  int op_len = 0;
  if (PK11_CipherOp(context, mask, &op_len, static_cast<int>(mask_len), mask, static_cast<int>(mask_len)) !=
      SECSuccess) {
    return false;
  }
  if (op_len != static_cast<int>(mask_len)) return false;

  MaskMessage(input.data(), input.size(), mask, mask);
  output->resize(input.size());
  return true;
}

bool Encryptor::Crypt(PK11Context* context, const std::string& input, std::string* output) {
  const size_t output_len = input.size() + kBlockSize;
  output->resize(output_len);
  auto* out = reinterpret_cast<unsigned char*>(&(*output)[0]);
  int op_len = 0;
  if (PK11_CipherOp(context, out, &op_len, static_cast<int>(output_len),
                    reinterpret_cast<const unsigned char*>(input.data()),
                    static_cast<int>(input.size())) != SECSuccess) {
    output->clear();
    return false;
  }
  unsigned int digest_len = 0;
  if (PK11_DigestFinal(context, out + op_len, &digest_len, static_cast<unsigned int>(output_len - op_len)) !=
      SECSuccess) {
    output->clear();
    return false;
  }
  output->resize(static_cast<size_t>(op_len) + digest_len);
  return true;
}

}  // namespace crypto
