// AES encryption with an NSS key: CBC with padding, or CTR built from
// AES-ECB over a run of 128-bit big-endian counter blocks and an XOR. Used on
// one thread at a time; the key is not owned and must outlive it.
#ifndef CRYPTO_ENCRYPTOR_H_
#define CRYPTO_ENCRYPTOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct SECItemStr SECItem;
typedef struct PK11ContextStr PK11Context;

namespace crypto {

class SymmetricKey;

class Encryptor {
 public:
  enum Mode {
    CBC = 0,
    CTR = 1,
  };

  // A 128-bit big-endian counter.
  class Counter {
   public:
    explicit Counter(const std::string& counter);
    ~Counter();

    // Adds one, carrying from the low 64 bits into the high 64 bits.
    bool Increment();
    // Writes the 16 counter bytes (big-endian) to `buf`.
    void Write(void* buf);
    size_t GetLengthInBytes() const { return 16; }

    uint64_t high() const { return high_; }
    uint64_t low() const { return low_; }
    void Set(uint64_t high, uint64_t low);

   private:
    uint64_t high_;  // host order
    uint64_t low_;
  };

  Encryptor();
  virtual ~Encryptor();
  Encryptor(const Encryptor&) = delete;
  Encryptor& operator=(const Encryptor&) = delete;

  // CBC needs a 16-byte `iv`; CTR takes none (see SetCounter). False without
  // a key, or when NSS makes no parameter.
  bool Init(SymmetricKey* key, Mode mode, const std::string& iv);

  // CTR only: exactly 16 bytes.
  bool SetCounter(const std::string& counter);

  // CTR: the output has the plaintext's length; an empty plaintext gives an
  // empty output. CBC: padded. False on any NSS failure.
  bool Encrypt(const std::string& plaintext, std::string* ciphertext);

  // CTR as a stream over one message of `length` bytes: StartCTRStream sets
  // the counter (16 bytes), then ApplyCTRStream encrypts the message's bytes
  // in order, any number at a time, from `input` straight to `output` (the
  // same place or another). The key stream is made a chunk at a time (at
  // most kStreamChunk bytes: counter blocks encrypted in place by AES-ECB),
  // so no buffer grows with the message and no separate pass masks it.
  // False without a key, past the message's end, or when NSS fails.
  static constexpr size_t kStreamChunk = 16 * 1024;
  bool StartCTRStream(const std::string& counter, size_t length);
  bool ApplyCTRStream(const uint8_t* input, size_t length, uint8_t* output);

  // Writes `plaintext_len` rounded up to 16 bytes of successive counter
  // blocks to `mask` and advances the counter past them.
  bool GenerateCounterMask(size_t plaintext_len, uint8_t* mask, size_t* mask_len);
  // out[i] = plaintext[i] ^ mask[i].
  void MaskMessage(const void* plaintext, size_t plaintext_len, const void* mask, void* ciphertext) const;

 private:
  bool CryptCTR(PK11Context* context, const std::string& input, std::string* output);
  bool Crypt(PK11Context* context, const std::string& input, std::string* output);

  SymmetricKey* key_ = nullptr;
  Mode mode_ = CBC;
  std::unique_ptr<Counter> counter_;
  void ResetContext();

  // Makes the next chunk of key stream (at most what the message still needs).
  bool RefillKeyStream();
  PK11Context* EcbContext();

  // The stream: counter of the next block to make, bytes of the message not
  // yet covered by made key stream, and the made key stream not yet used.
  uint64_t stream_high_ = 0;
  uint64_t stream_low_ = 0;
  size_t stream_unmade_ = 0;
  std::vector<uint8_t> key_stream_;  // kStreamChunk bytes
  size_t key_stream_used_ = 0;
  size_t key_stream_length_ = 0;

  SECItem* param_ = nullptr;  // owned; freed through NSS
  // CTR's AES-ECB context, made on first use and kept (owned).
  PK11Context* ecb_context_ = nullptr;
};

}  // namespace crypto

#endif  // CRYPTO_ENCRYPTOR_H_
