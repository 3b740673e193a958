#include "crypto/encryptor.h"

#include <pk11pub.h>

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "crypto/nss_util.h"
#include "crypto/symmetric_key.h"

namespace crypto {

namespace {

uint64_t ReadBigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void WriteBigEndian64(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

constexpr size_t kBlockSize = 16;

}  // namespace

Encryptor::Counter::Counter(const std::string& counter) {
  std::memset(counter_, 0, sizeof(counter_));
  std::memcpy(counter_, counter.data(), std::min(counter.size(), sizeof(counter_)));
  high_ = ReadBigEndian64(counter_);
  low_ = ReadBigEndian64(counter_ + 8);
}

Encryptor::Counter::~Counter() = default;

bool Encryptor::Counter::Increment() {
  if (++low_ == 0) ++high_;
  WriteBigEndian64(high_, counter_);
  WriteBigEndian64(low_, counter_ + 8);
  return true;
}

void Encryptor::Counter::Write(void* buf) { std::memcpy(buf, counter_, sizeof(counter_)); }

Encryptor::Encryptor() { EnsureNSSInit(); }

Encryptor::~Encryptor() {
  if (param_) SECITEM_FreeItem(param_, PR_TRUE);
}

bool Encryptor::Init(SymmetricKey* key, Mode mode, const std::string& iv) {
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
  if (mode_ == CTR && plaintext.empty()) {
    ciphertext->clear();
    return true;
  }
  PK11Context* context = PK11_CreateContextBySymKey(mode_ == CTR ? CKM_AES_ECB : CKM_AES_CBC_PAD,
                                                    CKA_ENCRYPT, key_->key(), param_);
  if (!context) return false;
  const bool ok = mode_ == CTR ? CryptCTR(context, plaintext, ciphertext) : Crypt(context, plaintext, ciphertext);
  PK11_DestroyContext(context, PR_TRUE);
  return ok;
}

bool Encryptor::GenerateCounterMask(size_t plaintext_len, uint8_t* mask, size_t* mask_len) {
  const size_t blocks = (plaintext_len + kBlockSize - 1) / kBlockSize;
  for (size_t i = 0; i < blocks; ++i) {
    counter_->Write(mask + i * kBlockSize);
    counter_->Increment();
  }
  *mask_len = blocks * kBlockSize;
  return true;
}

void Encryptor::MaskMessage(const void* plaintext, size_t plaintext_len, const void* mask,
                            void* ciphertext) const {
  const auto* in = static_cast<const uint8_t*>(plaintext);
  const auto* m = static_cast<const uint8_t*>(mask);
  auto* out = static_cast<uint8_t*>(ciphertext);
  for (size_t i = 0; i < plaintext_len; ++i) out[i] = in[i] ^ m[i];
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

  int op_len = 0;
  if (PK11_CipherOp(context, mask, &op_len, static_cast<int>(mask_len), mask, static_cast<int>(mask_len)) !=
      SECSuccess) {
    return false;
  }
  if (op_len != static_cast<int>(mask_len)) return false;
  unsigned int digest_len = 0;
  if (PK11_DigestFinal(context, nullptr, &digest_len, 0) != SECSuccess) return false;
  if (digest_len != 0) return false;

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
