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
  if (counter_template_.empty()) {
    counter_template_.resize(kStreamChunk);
    key_stream_.resize(kStreamChunk);
  }
  const size_t bytes = std::min(kStreamChunk, (stream_unmade_ + kBlockSize - 1) / kBlockSize * kBlockSize);
  const size_t blocks = bytes / kBlockSize;
  uint8_t* block = counter_template_.data();
  // The upper halves change only when the lower half wraps, once in 2^64
  // blocks: the whole template's are written only then (or for a new
  // counter), each chunk writes the lower halves alone.
  constexpr size_t kTemplateBlocks = kStreamChunk / kBlockSize;
  const bool wraps = stream_low_ > UINT64_MAX - (kTemplateBlocks - 1);
  if (wraps || !template_high_valid_ || template_high_ != stream_high_) {
    for (size_t i = 0; i < kTemplateBlocks; ++i) {
      const uint64_t low = stream_low_ + i;
      WriteBigEndian64(low < stream_low_ ? stream_high_ + 1 : stream_high_, block + i * kBlockSize);
    }
    template_high_ = stream_high_;
    template_high_valid_ = !wraps;
  }
  for (size_t i = 0; i < blocks; ++i) WriteBigEndian64(stream_low_ + i, block + i * kBlockSize + 8);
  if (stream_low_ + blocks < stream_low_) ++stream_high_;
  stream_low_ += blocks;

  // Whole blocks only, so ECB holds nothing back for a final call.
  int op_len = 0;
  if (PK11_CipherOp(context, key_stream_.data(), &op_len, static_cast<int>(bytes), counter_template_.data(),
                    static_cast<int>(bytes)) != SECSuccess ||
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
  const auto* in = static_cast<const uint8_t*>(plaintext);
  const auto* m = static_cast<const uint8_t*>(mask);
  auto* out = static_cast<uint8_t*>(ciphertext);
  size_t i = 0;
  // Eight bytes at a time (memcpy keeps unaligned access and aliasing legal).
  for (; i + 8 <= plaintext_len; i += 8) {
    uint64_t a;
    uint64_t b;
    std::memcpy(&a, in + i, 8);
    std::memcpy(&b, m + i, 8);
    a ^= b;
    std::memcpy(out + i, &a, 8);
  }
  for (; i < plaintext_len; ++i) out[i] = in[i] ^ m[i];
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
