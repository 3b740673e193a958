// Encrypts one stream's frames with AES-128-CTR. The counter block of a frame
// is the IV mask XOR-ed with the 32-bit frame id at bytes 8-11, so the
// receiver can decrypt any frame on its own, also after losses. Lives on the
// transport task runner; owned by the transport sender, one per stream.
#ifndef MEDIA_CAST_NET_TRANSPORT_ENCRYPTION_HANDLER_H_
#define MEDIA_CAST_NET_TRANSPORT_ENCRYPTION_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace crypto {
class Encryptor;
class SymmetricKey;
}  // namespace crypto

namespace media {
namespace cast {

class TransportEncryptionHandler {
 public:
  TransportEncryptionHandler();
  ~TransportEncryptionHandler();
  TransportEncryptionHandler(const TransportEncryptionHandler&) = delete;
  TransportEncryptionHandler& operator=(const TransportEncryptionHandler&) = delete;

  // 16-byte key and mask: active. Both empty: true, inactive (the stream goes
  // out unencrypted). Anything else, or a key NSS will not take: false.
  bool Initialize(const std::string& aes_key, const std::string& aes_iv_mask);

  // False when inactive or when NSS fails; an empty frame encrypts to empty.
  bool Encrypt(uint32_t frame_id, const std::string& data, std::string* encrypted_data);

  // The same a piece at a time, written straight to where each piece goes
  // (the packets): StartFrame for a frame of `length` bytes, then Apply to
  // its bytes in order. False when inactive, past the frame's end or when
  // NSS fails.
  bool StartFrame(uint32_t frame_id, size_t length);
  bool Apply(const uint8_t* input, size_t length, uint8_t* output);

  bool is_activated() const { return is_activated_; }

  // The counter block of `frame_id` under `iv_mask` (16 bytes).
  static std::string GetAesNonce(uint32_t frame_id, const std::string& iv_mask);

 private:
  std::unique_ptr<crypto::SymmetricKey> key_;
  std::unique_ptr<crypto::Encryptor> encryptor_;
  std::string iv_mask_;
  bool is_activated_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_TRANSPORT_ENCRYPTION_HANDLER_H_
