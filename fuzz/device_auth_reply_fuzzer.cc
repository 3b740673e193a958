// The device-authentication reply handler on arbitrary binary replies: every
// reply to an outstanding challenge gets exactly one report, and a reply
// that is not a proof from a genuine receiver is never taken for one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/channel/device.h"
#include "kit/channel/device_auth_anchors.h"
#include "kit/channel/device_auth_channel.h"
#include "fuzz/fuzz_support.h"
#include "kit/base/logger.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/channel/additions.h"
#include "platform/security/trust.h"

using fuzz::Require;

namespace {

struct Reports : LYRDeviceAuthChannelDelegate {
  void deviceAuthChannelDidAuthenticate(LYRDeviceAuthChannel&) override { ++authenticated; }
  void deviceAuthChannelDidFailToAuthenticateWithError(
      LYRDeviceAuthChannel&, const std::shared_ptr<LYRError>& error) override {
    Require(error && error->code() == kLYRErrorCodeDeviceAuthenticationFailure);
    ++failed;
  }
  int authenticated = 0;
  int failed = 0;
};

struct Harness {
  Harness() {
    fuzz::InstallDiscardingLogger();
    channel = LYRDeviceAuthChannel::create(LYRDevice::create("127.0.0.1", 8009));
    channel->setDeviceManager(host);
    channel->setDelegate(reports);
    channel->connect();
    // The TLS peer's chain: an anchor's certificate stands in for the
    // receiver's TLS certificate; no reply can carry a signature over it
    // from a device key the anchors vouch for.
    const auto& anchors = LYRBuiltInDeviceAuthAnchors();
    std::vector<uint8_t> der;
    if (!anchors.empty()) {
      auto decoded = lyr_base64DecodedData(anchors.front());
      if (decoded) der = *decoded;
    }
    peer_trust = der.empty() ? nullptr : platform::Trust::create({der});
  }
  std::shared_ptr<FakeChannelHost> host = std::make_shared<FakeChannelHost>();
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  std::shared_ptr<LYRDeviceAuthChannel> channel;
  std::shared_ptr<platform::Trust> peer_trust;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness h;
  h.host->sent.clear();
  h.channel->sendChallengeWithPeerSecTrust(h.peer_trust);
  const int before = h.reports->authenticated + h.reports->failed;

  LYRPBCastMessage record;
  record.set_payload_type(LYRPBCastMessage::Binary);
  record.set_payload_binary(std::string(reinterpret_cast<const char*>(data), size));
  h.channel->receiveMessage(record);
  Require(h.reports->authenticated + h.reports->failed == before + 1);
  Require(h.reports->authenticated == 0);

  // A second reply finds no challenge outstanding and reports nothing.
  h.channel->receiveMessage(record);
  Require(h.reports->authenticated + h.reports->failed == before + 1);
  return 0;
}
