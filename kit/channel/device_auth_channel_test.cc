/*
 * Tests the device authentication channel with certificates generated at run time. The fixture
 * builds a channel on two test roots and a fake host, challenges it with a known TLS certificate
 * and feeds it replies through receiveMessage(), while an Outcome delegate records each report as
 * a string. Most failures report the same error code, so the tests tell them apart by the captured
 * log line. The last two suites need no fixture: they check how anchors are loaded and the
 * signature check by itself.
 */
#include "kit/channel/device_auth_channel.h"

#include <gtest/gtest.h>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/channel/device_auth.pb.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/base/testing/log_capture.h"
#include "platform/security/sha1.h"
#include "platform/security/testing/rsa_certificates.h"

namespace {

using platform::testing::MakeRSACertificate;
using platform::testing::RSAIdentity;

constexpr const char* kAudioOnlyOID = "1.3.6.1.4.1.32473.2.5.2";

// One test authority for the whole suite: two roots, intermediates and
// device certificates, and the TLS certificate the receiver presents.
struct Pki {
  // The fourth argument is the issuer. The device chains to root1 through the intermediate and
  // direct_device hangs directly under root2, so both anchors get used. stranger_root is never
  // given to the channel as an anchor.
  Pki()
      : root1(MakeRSACertificate("root 1", true)),
        root2(MakeRSACertificate("root 2", true)),
        stranger_root(MakeRSACertificate("stranger", true)),
        intermediate(MakeRSACertificate("intermediate", true, &root1)),
        marked_intermediate(MakeRSACertificate("audio intermediate", true, &root1, -3600,
                                               365L * 24 * 3600, kAudioOnlyOID)),
        device(MakeRSACertificate("device", false, &intermediate)),
        marked_device(MakeRSACertificate("audio device", false, &marked_intermediate)),
        direct_device(MakeRSACertificate("direct device", false, &root2)),
        stranger_device(MakeRSACertificate("stranger device", false, &stranger_root)),
        tls(MakeRSACertificate("tls", false)),
        other_tls(MakeRSACertificate("other tls", false)) {}
  // Members are initialized in this order, not in that of the initializer list. An issuer must
  // stand before the certificates it signs, so root1 comes before the intermediate and the
  // intermediate before the device.
  RSAIdentity root1, root2, stranger_root, intermediate, marked_intermediate, device,
      marked_device, direct_device, stranger_device, tls, other_tls;
};

const Pki& TestPki() {
  // Generated once and kept until the process ends, since making this many RSA keys for each test
  // would be slow.
  static const Pki* pki = new Pki();
  return *pki;
}

// Protobuf bytes fields are held as std::string, hence the conversions to and from vectors.
std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<uint8_t> Sha1(const std::vector<uint8_t>& data) {
  auto d = platform::SHA1(data.data(), data.size());
  return std::vector<uint8_t>(d->begin(), d->end());
}

// A reply signed by `device` over the SHA-1 of `signed_tls`.
std::vector<uint8_t> Reply(const RSAIdentity& device, std::vector<const RSAIdentity*> intermediates,
                           const RSAIdentity& signed_tls) {
  LYRPBDeviceAuthMessage message;
  LYRPBAuthResponse* response = message.mutable_response();
  // What is signed is the 20-byte digest, not the certificate. Passing a `signed_tls` other than
  // the one used in the challenge gives a well-formed reply whose signature must fail.
  response->set_signature(
      AsString(platform::testing::SignSHA1Digest(device, Sha1(signed_tls.certificateDer))));
  response->set_client_auth_certificate(AsString(device.certificateDer));
  for (auto* i : intermediates) response->add_intermediate_certificate_array(AsString(i->certificateDer));
  std::string bytes = message.SerializePartialAsString();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Serialize(const LYRPBDeviceAuthMessage& m) {
  std::string bytes = m.SerializePartialAsString();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Writes "authenticated" or "failed <code>" per report, so one vector shows the number, order and
// kind of the reports. `on_report` lets a test act while the channel is still inside the callback.
struct Outcome : LYRDeviceAuthChannelDelegate {
  void deviceAuthChannelDidAuthenticate(LYRDeviceAuthChannel&) override {
    reports.push_back("authenticated");
    if (on_report) on_report();
  }
  void deviceAuthChannelDidFailToAuthenticateWithError(
      LYRDeviceAuthChannel&, const std::shared_ptr<LYRError>& error) override {
    reports.push_back("failed " + std::to_string(error->code()));
    if (on_report) on_report();
  }
  std::vector<std::string> reports;
  std::function<void()> on_report;
};

class DeviceAuthChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_->setCapabilities(0);
    // The anchors go in as base64 text, the form that createWithAnchors() decodes, so the fixture
    // covers the loading path too.
    channel_ = LYRDeviceAuthChannel::createWithAnchors(
        device_, {lyr_base64EncodedString(pki_.root1.certificateDer),
                  lyr_base64EncodedString(pki_.root2.certificateDer)});
    channel_->setDeviceManager(host_);
    // The channel holds its delegate weakly; the fixture's `outcome_` is what keeps it alive.
    channel_->setDelegate(outcome_);
    channel_->connect();
  }

  // The trust holds a single certificate, which is therefore the one at index 0 that the channel
  // hashes.
  void challenge() { channel_->sendChallengeWithPeerSecTrust(platform::Trust::create({pki_.tls.certificateDer})); }

  // didReceiveBinaryMessage() is protected, so replies enter as a cast message with a binary
  // payload, the way the manager delivers them.
  void receive(const std::vector<uint8_t>& bytes) {
    LYRPBCastMessage m;
    m.set_payload_type(LYRPBCastMessage_PayloadType_Binary);
    m.set_payload_binary(AsString(bytes));
    channel_->receiveMessage(m);
  }

  const Pki& pki_ = TestPki();
  std::shared_ptr<LYRDevice> device_ = LYRDevice::create("10.0.0.2", 8009);
  std::shared_ptr<FakeChannelHost> host_ = std::make_shared<FakeChannelHost>();
  std::shared_ptr<Outcome> outcome_ = std::make_shared<Outcome>();
  std::shared_ptr<LYRDeviceAuthChannel> channel_;
  LogCapture log_;
};

TEST_F(DeviceAuthChannelTest, ChallengeIsTwoBytesToReceiverZero) {
  challenge();
  ASSERT_EQ(host_->sent.size(), 1u);
  EXPECT_EQ(host_->sent[0].protocol_namespace, "urn:x-cast:com.skylet.cast.tp.deviceauth");
  EXPECT_EQ(host_->sent[0].destination, "receiver-0");
  // Field 1, length-delimited, with length zero: an empty challenge that is nevertheless present.
  EXPECT_EQ(host_->sent[0].binary, (std::vector<uint8_t>{0x0A, 0x00}));
}

TEST_F(DeviceAuthChannelTest, VerifiesRepliesStepByStep) {
  LYRPBDeviceAuthMessage error_reply;
  error_reply.mutable_error()->set_error_type(LYRPBAuthError_ErrorType_NoTls);
  LYRPBDeviceAuthMessage challenge_reply;
  challenge_reply.mutable_challenge();
  LYRPBDeviceAuthMessage empty_response;
  empty_response.mutable_response();
  // Starts from a correctly signed reply and spoils one part, so that only the added intermediate
  // can be the cause of the failure. The intermediates are parsed before the chain is evaluated,
  // hence the missing real one does not matter.
  std::vector<uint8_t> bad_intermediate = Reply(pki_.device, {}, pki_.tls);
  {
    LYRPBDeviceAuthMessage m;
    m.ParseFromArray(bad_intermediate.data(), static_cast<int>(bad_intermediate.size()));
    m.mutable_response()->add_intermediate_certificate_array("not a certificate");
    bad_intermediate = Serialize(m);
  }
  std::vector<uint8_t> trailing_device = Reply(pki_.device, {&pki_.intermediate}, pki_.tls);
  {
    LYRPBDeviceAuthMessage m;
    m.ParseFromArray(trailing_device.data(), static_cast<int>(trailing_device.size()));
    // The certificate itself stays intact and gets one byte after its end. The case demands that
    // the leftover byte is refused, not skipped.
    m.mutable_response()->mutable_client_auth_certificate()->push_back('\0');
    trailing_device = Serialize(m);
  }

  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    // With 1 the search for the audio-only mark runs, with 4 it does not. The last two cases send
    // the same kind of reply and differ only in this value.
    int64_t capabilities;
    const char* log_line;  // nullptr: authenticates
  } cases[] = {
      {"chain through an intermediate", Reply(pki_.device, {&pki_.intermediate}, pki_.tls), 1,
       nullptr},
      {"device issued by the second anchor, no intermediates",
       Reply(pki_.direct_device, {}, pki_.tls), 1, nullptr},
      {"receiver error", Serialize(error_reply), 1,
       "Device auth receiver error message Error=error_type: NoTls"},
      {"challenge instead of a response", Serialize(challenge_reply), 1,
       "Device auth received invalid message"},
      {"garbage", {0xFF, 0xFF, 0xFF}, 1, "Invalid message data: FFFFFF"},
      {"response without certificate", Serialize(empty_response), 1,
       "Unable to create the client auth certificate from the response data"},
      {"device certificate with a trailing byte", trailing_device, 1,
       "Unable to create the client auth certificate from the response data"},
      {"intermediate that is not a certificate", bad_intermediate, 1,
       "Invalid ICA certs in the authentication response."},
      {"missing intermediate", Reply(pki_.device, {}, pki_.tls), 1,
       "Device cert is not trusted result = 0, trustValidationResult = 5"},
      {"chain to another authority",
       Reply(pki_.stranger_device, {&pki_.stranger_root}, pki_.tls), 1,
       "Device cert is not trusted result = 0, trustValidationResult = 5"},
      {"signature over another TLS certificate",
       Reply(pki_.device, {&pki_.intermediate}, pki_.other_tls), 1,
       "Response signature check failed"},
      {"audio-only mark on a video receiver",
       Reply(pki_.marked_device, {&pki_.marked_intermediate}, pki_.tls), 1,
       "Video capability check failed"},
      {"audio-only mark on an audio receiver",
       Reply(pki_.marked_device, {&pki_.marked_intermediate}, pki_.tls), 4, nullptr},
  };
  // All cases share one channel, so capabilities, reports and log are set afresh each time. Each
  // round also needs its own challenge, because the previous reply used up the last one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device_->setCapabilities(c.capabilities);
    outcome_->reports.clear();
    log_.clear();
    challenge();
    receive(c.reply);
    // Exactly one report must be there as soon as receive() returns; nothing here waits for a run
    // loop.
    ASSERT_EQ(outcome_->reports.size(), 1u) << log_.joined();
    // Code 3 is expected whichever step failed; the log line below shows that it was the intended
    // step.
    EXPECT_EQ(outcome_->reports[0], c.log_line ? "failed 3" : "authenticated") << log_.joined();
    if (c.log_line) {
      EXPECT_TRUE(log_.contains(c.log_line)) << log_.joined();
    }
  }
}

TEST_F(DeviceAuthChannelTest, CapabilityPatternIsTheDerOfTheAudioOnlyIdentifier) {
  // Pins the pattern byte for byte. The searches below then show that it finds the identifier in a
  // certificate made by an independent encoder.
  EXPECT_EQ(lyr_hexString(LYRDeviceAuthChannel::capabilityPattern()), "060B2B0601040181FD59020502");
  // The marked intermediate really carries it, the plain one does not.
  auto& der_marked = pki_.marked_intermediate.certificateDer;
  auto& der_plain = pki_.intermediate.certificateDer;
  auto& p = LYRDeviceAuthChannel::capabilityPattern();
  EXPECT_NE(std::search(der_marked.begin(), der_marked.end(), p.begin(), p.end()), der_marked.end());
  EXPECT_EQ(std::search(der_plain.begin(), der_plain.end(), p.begin(), p.end()), der_plain.end());
}

TEST_F(DeviceAuthChannelTest, MissingPeerTrustFails) {
  // The reply is good in every other respect, so the absent peer trust is the only reason left to
  // fail.
  channel_->sendChallengeWithPeerSecTrust(nullptr);
  receive(Reply(pki_.device, {&pki_.intermediate}, pki_.tls));
  EXPECT_EQ(outcome_->reports, std::vector<std::string>{"failed 3"});
  EXPECT_TRUE(log_.contains("No certificates in the TLS peer trust object."));
}

TEST_F(DeviceAuthChannelTest, OneReportPerChallenge) {
  auto good = Reply(pki_.device, {&pki_.intermediate}, pki_.tls);
  // No challenge has been sent yet, so even a valid reply must leave no report.
  receive(good);  // unsolicited
  challenge();
  receive(good);
  receive({0xFF});  // a second reply to the same challenge
  EXPECT_EQ(outcome_->reports, std::vector<std::string>{"authenticated"});
  // A fresh challenge arms the channel again: the same byte that was ignored a moment ago now
  // yields "failed 3".
  challenge();
  receive({0xFF});
  EXPECT_EQ(outcome_->reports, (std::vector<std::string>{"authenticated", "failed 3"}));
}

TEST_F(DeviceAuthChannelTest, DelegateMayDestroyTheChannelInsideTheReport) {
  std::weak_ptr<LYRDeviceAuthChannel> weak = channel_;
  // Drops the fixture's reference from inside the report, so the channel must keep itself alive
  // until the callback has returned.
  outcome_->on_report = [this] { channel_.reset(); };
  challenge();
  // The pointer from lock() lives until the end of this statement. A single 0xFF byte is a cut-off
  // varint, so parsing fails and the failure report triggers the reset.
  weak.lock()->receiveMessage([&] {
    LYRPBCastMessage m;
    m.set_payload_type(LYRPBCastMessage_PayloadType_Binary);
    m.set_payload_binary("\xFF");
    return m;
  }());
  // Shows that nothing, the fake host included, still holds the channel.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(outcome_->reports, std::vector<std::string>{"failed 3"});
}

TEST_F(DeviceAuthChannelTest, ExpiredAtTheVerifyDateFails) {
  // Moves the evaluation date 400 days ahead, which saves issuing a separate set of expired
  // certificates.
  channel_->setVerifyDate(std::chrono::system_clock::now() + std::chrono::hours(24 * 400));
  challenge();
  receive(Reply(pki_.device, {&pki_.intermediate}, pki_.tls));
  EXPECT_EQ(outcome_->reports, std::vector<std::string>{"failed 3"});
}

TEST(DeviceAuthChannelAnchorsTest, BuiltInAnchorsAndBadAnchors) {
  // A null device is accepted at construction; verify() tests for it before asking for
  // capabilities.
  EXPECT_NO_THROW(LYRDeviceAuthChannel::create(nullptr));
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"not base64!", "certData should not be nil"},
      {"AAAA", "certRef should not be NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      LYRDeviceAuthChannel::createWithAnchors(nullptr, {c.text});
      // Reached only if no exception was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE();
    } catch (const LYRAssertionError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(DeviceAuthChannelSignatureTest, NeedsAllThreeParts) {
  const Pki& pki = TestPki();
  auto key = platform::Certificate::createWithData(pki.device.certificateDer)->copyPublicKey();
  auto digest = Sha1(pki.tls.certificateDer);
  auto signature = platform::testing::SignSHA1Digest(pki.device, digest);
  // The complete set must verify first; otherwise the three refusals below could have some other
  // cause than the missing part.
  EXPECT_TRUE(LYRDeviceAuthChannel::verifyDeviceSignature(signature, key, digest));
  EXPECT_FALSE(LYRDeviceAuthChannel::verifyDeviceSignature({}, key, digest));
  EXPECT_FALSE(LYRDeviceAuthChannel::verifyDeviceSignature(signature, nullptr, digest));
  EXPECT_FALSE(LYRDeviceAuthChannel::verifyDeviceSignature(signature, key, {}));
}

}  // namespace
