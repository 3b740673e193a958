// The receiver-control handler on arbitrary text payloads, with a request of
// every kind outstanding: whatever the receiver sends, each request is
// failed at most once and a launch is reported as done only with the
// application's namespaces.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/base/logger.h"
#include "kit/channel/receiver_control_channel.h"
#include "kit/channel/testing/fake_channel_host.h"

using fuzz::Require;

namespace {

struct Reports : LYRReceiverControlChannelDelegate {
  void receiverControlChannelDidLaunchCastApplication(
      LYRReceiverControlChannel&, const LYRApplicationStatus& status) override {
    Require(status.metadata() && status.metadata()->namespaces());
    ++launched;
  }
  void receiverControlChannelDidFailToLaunchCastApplicationWithError(
      LYRReceiverControlChannel&, const std::shared_ptr<LYRError>& error) override {
    Require(error != nullptr);
    ++launchFailed;
  }
  void receiverControlChannelRequestDidFailWithID(LYRReceiverControlChannel&, int64_t requestID,
                                                  const std::shared_ptr<LYRError>& error) override {
    Require(error != nullptr);
    ++answered[requestID];
  }
  void receiverControlChannelDidReplaceRequestWithID(LYRReceiverControlChannel&,
                                                     int64_t) override {}
  void receiverControlChannelDidReceiveReceiverStatus(LYRReceiverControlChannel&,
                                                      const LYRReceiverStatus& receiverStatus,
                                                      const LYRApplicationStatus&,
                                                      int64_t requestID) override {
    // Whatever the receiver wrote, the volume the manager keeps is a number.
    Require(std::isfinite(receiverStatus.volume()));
    statusText += receiverStatus.description().size() + static_cast<size_t>(requestID != 0);
  }
  void receiverControlChannelDidReceiveAppAvailability(
      LYRReceiverControlChannel&, const std::map<std::string, int>& availability) override {
    for (const auto& [id, available] : availability) Require(available == 0 || available == 1);
  }
  int launched = 0;
  int launchFailed = 0;
  std::map<int64_t, int> answered;  // failures per request id
  size_t statusText = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();

  auto host = std::make_shared<FakeChannelHost>();
  auto reports = std::make_shared<Reports>();
  auto channel = LYRReceiverControlChannel::create("receiver-0");
  channel->setDeviceManager(host);
  channel->setDelegate(reports);
  channel->connect();
  // Ids 1 to 5, in this order: small ids are what a fuzzer finds first.
  channel->launchApplication("APP0", "en");
  channel->requestDeviceStatus();
  channel->requestAvailabilityForAppIDs({"APP0", "APP1"});
  channel->setVolume(0.5f);
  channel->setMuted(true);

  LYRPBCastMessage record;
  record.set_payload_type(LYRPBCastMessage::String);
  record.set_payload_utf8(std::string(reinterpret_cast<const char*>(data), size));
  channel->receiveMessage(record);
  channel->receiveMessage(record);  // the same reply again answers nothing new

  Require(reports->launched + reports->launchFailed <= 1);
  for (const auto& [id, count] : reports->answered) Require(count <= 1);
  channel->disconnect();
  return 0;
}
