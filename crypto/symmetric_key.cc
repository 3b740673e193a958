/*
 * Wraps raw key bytes as an NSS key handle that is released with its SymmetricKey, starting NSS
 * first if needed.
 */
#include "crypto/symmetric_key.h"

#include <pk11pub.h>

#include "crypto/nss_util.h"

namespace crypto {

SymmetricKey::SymmetricKey(PK11SymKey* key) : key_(key) {}

SymmetricKey::~SymmetricKey() {
  if (key_) PK11_FreeSymKey(key_);
}

std::unique_ptr<SymmetricKey> SymmetricKey::Import(Algorithm algorithm, const std::string& raw_key) {
  if (!EnsureNSSInit()) return nullptr;
  // Only AES lengths are checked here; an HMAC key of any length goes on to NSS.
  if (algorithm == AES && raw_key.size() != 16 && raw_key.size() != 32) return nullptr;
  const CK_MECHANISM_TYPE mechanism = algorithm == AES ? CKM_AES_CBC : CKM_SHA_1_HMAC;

  SECItem key_item;
  key_item.type = siBuffer;
  key_item.data = reinterpret_cast<unsigned char*>(const_cast<char*>(raw_key.data()));
  key_item.len = static_cast<unsigned int>(raw_key.size());

  PK11SlotInfo* slot = PK11_GetInternalSlot();
  if (!slot) return nullptr;
  PK11SymKey* key = PK11_ImportSymKey(slot, mechanism, PK11_OriginUnwrap, CKA_ENCRYPT, &key_item, nullptr);
  // Given back before the key is checked, so a refused import releases the slot too.
  PK11_FreeSlot(slot);
  if (!key) return nullptr;
  return std::unique_ptr<SymmetricKey>(new SymmetricKey(key));
}

}  // namespace crypto
