/*
 * Turns frames into AES-CTR output of the same length. Initialize decides whether the handler is
 * active, and the other calls depend on that flag. Encrypt handles a whole frame by running the
 * piecewise pair: StartFrame sets the stream to the frame's counter block, then Apply takes the
 * bytes from there. The encryptor holds one stream position, so the pieces of one frame must be
 * finished before another frame is started or encrypted.
 */
#include "media/cast/net/transport_encryption_handler.h"

#include "base/logging.h"
#include "crypto/encryptor.h"
#include "crypto/symmetric_key.h"

namespace media {
namespace cast {

namespace {
constexpr size_t kAesBlockSize = 16;
constexpr size_t kAesKeySize = 16;
}  // namespace

TransportEncryptionHandler::TransportEncryptionHandler() : is_activated_(false) {}
TransportEncryptionHandler::~TransportEncryptionHandler() = default;

bool TransportEncryptionHandler::Initialize(const std::string& aes_key, const std::string& aes_iv_mask) {
  // Cleared first, so that a failed second call leaves the handler inactive instead of running on
  // with the earlier key.
  is_activated_ = false;
  if (aes_key.size() == kAesKeySize && aes_iv_mask.size() == kAesBlockSize) {
    iv_mask_ = aes_iv_mask;
    key_ = crypto::SymmetricKey::Import(crypto::SymmetricKey::AES, aes_key);
    if (!key_) {
      LOG(ERROR) << "The AES key could not be imported.";
      return false;
    }
    encryptor_ = std::make_unique<crypto::Encryptor>();
    if (!encryptor_->Init(key_.get(), crypto::Encryptor::CTR, std::string())) {
      LOG(ERROR) << "The AES-CTR encryptor could not be set up.";
      encryptor_.reset();
      key_.reset();
      return false;
    }
    is_activated_ = true;
    return true;
  }
  return aes_key.empty() && aes_iv_mask.empty();
}

// Frame 258 is 0x00000102, so bytes 8-11 become 00 00 01 02 before the mask is applied. Bytes
// 12-15 hold the mask alone and leave room for CTR to count blocks. The same id gives the same key
// stream, so under one key and mask an id may serve for one plaintext only.
std::string TransportEncryptionHandler::GetAesNonce(uint32_t frame_id, const std::string& iv_mask) {
  std::string nonce(kAesBlockSize, '\0');
  nonce[8] = static_cast<char>(frame_id >> 24);
  nonce[9] = static_cast<char>(frame_id >> 16);
  nonce[10] = static_cast<char>(frame_id >> 8);
  nonce[11] = static_cast<char>(frame_id);
  for (size_t i = 0; i < kAesBlockSize && i < iv_mask.size(); ++i) nonce[i] ^= iv_mask[i];
  return nonce;
}

bool TransportEncryptionHandler::Encrypt(uint32_t frame_id, const std::string& data,
                                         std::string* encrypted_data) {
  if (!is_activated_) return false;
  if (data.empty()) {
    encrypted_data->clear();
    return true;
  }
  encrypted_data->resize(data.size());
  if (!StartFrame(frame_id, data.size()) ||
      !Apply(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
             reinterpret_cast<uint8_t*>(&(*encrypted_data)[0]))) {
    // On failure no partly written output is left for the caller to send.
    encrypted_data->clear();
    return false;
  }
  return true;
}

bool TransportEncryptionHandler::StartFrame(uint32_t frame_id, size_t length) {
  return is_activated_ && encryptor_->StartCTRStream(GetAesNonce(frame_id, iv_mask_), length);
}

bool TransportEncryptionHandler::Apply(const uint8_t* input, size_t length, uint8_t* output) {
  return is_activated_ && encryptor_->ApplyCTRStream(input, length, output);
}

}  // namespace cast
}  // namespace media
