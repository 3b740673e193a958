/*
 * Checks a receiver's reply to an authentication challenge and turns it into one delegate report.
 * Sending a challenge stores the TLS peer trust and arms a flag; the next binary message clears
 * the flag, runs verify() and reports its result. verify() parses the message, builds the
 * certificate chain, evaluates it against the anchors and then uses the leaf's key to check the
 * signature over the TLS certificate. That order matters, because the leaf's key proves nothing
 * until its chain has been accepted.
 */
#include "kit/channel/device_auth_channel.h"

#include <algorithm>
#include <climits>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/channel/device_auth.pb.h"
#include "kit/channel/device_auth_anchors.h"
#include "kit/base/logger.h"
#include "platform/security/sha1.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Matches raw bytes anywhere in the DER, without parsing the certificate's extensions.
bool ContainsPattern(const std::vector<uint8_t>& der, const std::vector<uint8_t>& pattern) {
  if (der.size() < pattern.size()) return false;
  return std::search(der.begin(), der.end(), pattern.begin(), pattern.end()) != der.end();
}

}  // namespace

const std::vector<uint8_t>& LYRDeviceAuthChannel::capabilityPattern() {
  // The length byte is part of the pattern, so an identifier of another length does not match just
  // because it shares the value bytes.
  static const std::vector<uint8_t> pattern = {0x06, 0x0B, 0x2B, 0x06, 0x01, 0x04, 0x01,
                                               0x81, 0xFD, 0x59, 0x02, 0x05, 0x02};
  return pattern;
}

std::shared_ptr<LYRDeviceAuthChannel> LYRDeviceAuthChannel::create(
    std::shared_ptr<LYRDevice> device) {
  return createWithAnchors(std::move(device), LYRBuiltInDeviceAuthAnchors());
}

std::shared_ptr<LYRDeviceAuthChannel> LYRDeviceAuthChannel::createWithAnchors(
    std::shared_ptr<LYRDevice> device, const std::vector<std::string>& base64Anchors) {
  std::vector<std::shared_ptr<platform::Certificate>> anchors;
  for (const std::string& text : base64Anchors) {
    auto der = lyr_base64DecodedData(text);
    // LYRAssertionFailure throws, so the dereference below is reached only with decoded data.
    if (!der) LYRAssertionFailure("certData should not be nil");
    auto certificate = platform::Certificate::createWithData(*der);
    if (!certificate) LYRAssertionFailure("certRef should not be NULL");
    anchors.push_back(std::move(certificate));
  }
  // The constructor is private, which rules out std::make_shared here.
  return std::shared_ptr<LYRDeviceAuthChannel>(
      new LYRDeviceAuthChannel(std::move(device), std::move(anchors)));
}

void LYRDeviceAuthChannel::sendChallengeWithPeerSecTrust(
    std::shared_ptr<platform::Trust> peerTrust) {
  // Both fields are set before the send, so that a reply delivered from inside it would find them.
  // A new challenge replaces the trust of the one before.
  peer_trust_ = std::move(peerTrust);
  challenge_outstanding_ = true;
  LYRPBDeviceAuthMessage message;
  // Marks the empty submessage as present; without this call the message would serialize to no
  // bytes at all.
  message.mutable_challenge();
  sendBinaryMessage(Bytes(message.SerializePartialAsString()), "receiver-0");
}

bool LYRDeviceAuthChannel::verifyDeviceSignature(
    const std::vector<uint8_t>& signature, const std::shared_ptr<platform::PublicKey>& deviceKey,
    const std::vector<uint8_t>& deviceDigest) {
  if (signature.empty() || !deviceKey || deviceDigest.empty()) return false;
  return deviceKey->verifyPKCS1SHA1(signature, deviceDigest.data(), deviceDigest.size());
}

void LYRDeviceAuthChannel::didReceiveBinaryMessage(const std::vector<uint8_t>& message) {
  if (!challenge_outstanding_) {
    LYR_LOG("Device auth reply without an outstanding challenge; ignoring");
    return;
  }
  // Cleared before the report, so that a delegate can send a new challenge from inside it and
  // still have that one's reply accepted.
  challenge_outstanding_ = false;
  std::shared_ptr<LYRError> error = verify(message);
  // The delegate may drop the channel inside the report.
  auto self = shared_from_this();
  auto d = delegate();
  if (!d) return;
  if (error) {
    d->deviceAuthChannelDidFailToAuthenticateWithError(*this, error);
  } else {
    d->deviceAuthChannelDidAuthenticate(*this);
  }
}

std::shared_ptr<LYRError> LYRDeviceAuthChannel::verify(const std::vector<uint8_t>& bytes) {
  auto failure = [] { return LYRError::create(kLYRErrorCodeDeviceAuthenticationFailure); };

  LYRPBDeviceAuthMessage message;
  // The parser takes an int length, so the size is tested before the cast can wrap. Partial
  // parsing lets missing fields through to the checks below.
  if (bytes.size() > static_cast<size_t>(INT_MAX) ||
      !message.ParsePartialFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    LYR_LOG("Invalid message data: %s", lyr_hexString(bytes).c_str());
    return failure();
  }
  if (message.has_error()) {
    LYR_LOG("Device auth receiver error message Error=%s",
            message.error().ShortDebugString().c_str());
    return failure();
  }
  if (message.has_challenge()) {
    LYR_LOG("Device auth received invalid message");
    return failure();
  }
  // Without a response this is the empty default, whose zero-length certificate is refused just
  // below.
  const LYRPBAuthResponse& response = message.response();
  auto device_certificate =
      platform::Certificate::createWithData(Bytes(response.client_auth_certificate()));
  if (!device_certificate) {
    LYR_LOG("Unable to create the client auth certificate from the response data");
    return failure();
  }
  // The leaf goes first, followed by the intermediates in the order received.
  std::vector<std::shared_ptr<platform::Certificate>> chain = {device_certificate};
  for (const std::string& der : response.intermediate_certificate_array()) {
    auto intermediate = platform::Certificate::createWithData(Bytes(der));
    if (!intermediate) {
      LYR_LOG("Invalid ICA certs in the authentication response.");
      return failure();
    }
    chain.push_back(std::move(intermediate));
  }
  auto chain_trust = platform::AnchoredTrust::create(chain);
  if (!chain_trust) {
    LYR_LOG("Failed to create SecTrust ref from receiverDeviceCert err = %d", -1);
    return failure();
  }
  if (!peer_trust_ || peer_trust_->certificateCount() == 0) {
    LYR_LOG("No certificates in the TLS peer trust object.");
    return failure();
  }
  chain_trust->setAnchorCertificates(anchors_);
  if (verify_date_) chain_trust->setVerifyDate(*verify_date_);
  platform::TrustResult result = platform::TrustResult::kInvalid;
  bool evaluated = chain_trust->evaluate(&result);
  // The return value tells whether the evaluation ran, `result` what it found. Only kUnspecified
  // passes; every other verdict is a failure.
  if (!evaluated || result != platform::TrustResult::kUnspecified) {
    LYR_LOG("Device cert is not trusted result = %d, trustValidationResult = %d",
            evaluated ? 0 : -1, static_cast<int>(result));
    return failure();
  }
  auto device_key = chain_trust->copyLeafPublicKey();
  if (!device_key) {
    LYR_LOG("Unable to retrieve the public key from the Receiver Device Certificate.");
    return failure();
  }
  // Index 0 exists because of the count check above. Hashing the certificate seen on this
  // connection ties the reply to it: a signature made over another TLS certificate fails.
  const std::vector<uint8_t>& tls_certificate = peer_trust_->certificateData(0);
  auto digest = platform::SHA1(tls_certificate.data(), tls_certificate.size());
  if (!digest) LYRAssertionFailure("SHA-1 failed");
  if (!verifyDeviceSignature(Bytes(response.signature()), device_key,
                             std::vector<uint8_t>(digest->begin(), digest->end()))) {
    LYR_LOG("Response signature check failed");
    return failure();
  }
  if (device_ && device_->hasCapabilities(LYRDevice::kCapabilityVideoOut)) {
    // The whole chain is searched, so a mark on an intermediate alone is enough to refuse a video
    // receiver.
    for (const auto& certificate : chain) {
      if (ContainsPattern(certificate->data(), capabilityPattern())) {
        LYR_LOG("Video capability check failed");
        return failure();
      }
    }
  }
  LYR_LOG("Device authentication succeeded");
  return nullptr;
}
