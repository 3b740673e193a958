// A raw symmetric key imported into NSS's internal slot. Used on one thread
// at a time; owned by whoever imported it.
#ifndef CRYPTO_SYMMETRIC_KEY_H_
#define CRYPTO_SYMMETRIC_KEY_H_

#include <memory>
#include <string>

typedef struct PK11SymKeyStr PK11SymKey;

namespace crypto {

class SymmetricKey {
 public:
  enum Algorithm {
    AES = 0,
    HMAC_SHA1 = 1,
  };

  virtual ~SymmetricKey();
  SymmetricKey(const SymmetricKey&) = delete;
  SymmetricKey& operator=(const SymmetricKey&) = delete;

  // Null when NSS is not started, the key size is wrong (AES: 16 or 32
  // bytes) or NSS refuses the key.
  static std::unique_ptr<SymmetricKey> Import(Algorithm algorithm, const std::string& raw_key);

  PK11SymKey* key() const { return key_; }

 private:
  explicit SymmetricKey(PK11SymKey* key);

  PK11SymKey* key_;  // owned
};

}  // namespace crypto

#endif  // CRYPTO_SYMMETRIC_KEY_H_
