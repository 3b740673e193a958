#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/channel/cast_channel.h"
#include "kit/channel/device.h"
#include "kit/base/error.h"
#include "platform/security/certificate.h"
#include "platform/security/trust.h"

class LYRDeviceAuthChannel;

class LYRDeviceAuthChannelDelegate {
 public:
  virtual ~LYRDeviceAuthChannelDelegate() = default;
  virtual void deviceAuthChannelDidAuthenticate(LYRDeviceAuthChannel& channel) = 0;
  // Always code 3, device authentication failure.
  virtual void deviceAuthChannelDidFailToAuthenticateWithError(
      LYRDeviceAuthChannel& channel, const std::shared_ptr<LYRError>& error) = 0;
};

// Proves that the receiver behind the TLS connection is genuine: sends a
// challenge once TLS is up; the receiver answers with its device certificate,
// intermediates and a signature over the TLS certificate it presented. The
// chain must verify to the built-in anchors only, the signature must verify
// with the device key, and a receiver that advertises video output must not
// carry the audio-only mark in its certificates.
//
// An internal channel of the device manager; main thread. Each challenge
// gets at most one report: a reply that arrives when no challenge is
// outstanding is logged and ignored.
class LYRDeviceAuthChannel : public LYRCastChannel {
 public:
  static constexpr const char* kNamespace = "urn:x-cast:com.skylet.cast.tp.deviceauth";
  // The audio-only mark: the DER encoding (tag, length, value) of the
  // object identifier 1.3.6.1.4.1.32473.2.5.2.
  static const std::vector<uint8_t>& capabilityPattern();

  // With the built-in anchors.
  static std::shared_ptr<LYRDeviceAuthChannel> create(std::shared_ptr<LYRDevice> device);
  // With the given anchors (base64 text of DER certificates). An anchor that
  // does not decode is an LYRAssertionError "certData should not be nil",
  // one that is not a certificate "certRef should not be NULL".
  static std::shared_ptr<LYRDeviceAuthChannel> createWithAnchors(
      std::shared_ptr<LYRDevice> device, const std::vector<std::string>& base64Anchors);

  std::shared_ptr<LYRDeviceAuthChannelDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRDeviceAuthChannelDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Keeps `peerTrust` (the TLS peer's chain) for the reply and sends the
  // challenge to "receiver-0"; the send result is not looked at.
  void sendChallengeWithPeerSecTrust(std::shared_ptr<platform::Trust> peerTrust);

  // true when all three are present and the signature verifies over the
  // 20-byte digest with RSA PKCS #1 v1.5 / SHA-1.
  static bool verifyDeviceSignature(const std::vector<uint8_t>& signature,
                                    const std::shared_ptr<platform::PublicKey>& deviceKey,
                                    const std::vector<uint8_t>& deviceDigest);

  // When certificate validity is checked; now unless set (tests).
  void setVerifyDate(std::chrono::system_clock::time_point date) { verify_date_ = date; }

 protected:
  void didReceiveBinaryMessage(const std::vector<uint8_t>& message) override;

 private:
  LYRDeviceAuthChannel(std::shared_ptr<LYRDevice> device,
                       std::vector<std::shared_ptr<platform::Certificate>> anchors)
      : LYRCastChannel(kNamespace), device_(std::move(device)), anchors_(std::move(anchors)) {}

  // nullptr on success, else the failure (already logged).
  std::shared_ptr<LYRError> verify(const std::vector<uint8_t>& message);

  std::shared_ptr<LYRDevice> device_;
  std::shared_ptr<platform::Trust> peer_trust_;
  const std::vector<std::shared_ptr<platform::Certificate>> anchors_;
  std::optional<std::chrono::system_clock::time_point> verify_date_;
  bool challenge_outstanding_ = false;
  std::weak_ptr<LYRDeviceAuthChannelDelegate> delegate_;
};
