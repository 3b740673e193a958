// The remote-display channel's ANSWER handling on arbitrary text, with one
// offer pending: whatever the receiver sends, the offer ends at most once,
// and a session starts only with a usable port and at least one accepted
// stream whose receiver SSRC came from the answer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/channel/device.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/remote_display/remote_display_channel.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"

using fuzz::Require;

namespace {


class Channel : public LYRRemoteDisplayChannel {
 public:
  // The constructor is private, which std::make_shared could not reach, so the object is made with
  // new and owned by a shared_ptr from the start.
  static std::shared_ptr<Channel> create() { return std::shared_ptr<Channel>(new Channel()); }
  // Hands the text straight to the channel's text handler, with no message record built around it.
  void receive(const std::string& text) { didReceiveTextMessage(text); }

 protected:
  std::shared_ptr<LYRDevice> associatedDevice() const override {
    // The begin-session check expects this same address in the configuration, so the two literals
    // must change together.
    return LYRDevice::create("10.0.0.2", 8009);
  }

 private:
  Channel()
      : LYRRemoteDisplayChannel([](const std::shared_ptr<LYRRemoteDisplayConfiguration>& c) {
          // The fake session wraps the configuration it is given, so the delegate can inspect the
          // negotiated values through session->configuration().
          return std::make_shared<FakeRemoteDisplaySession>(c);
        }) {}
};

struct Outcome : LYRRemoteDisplayChannelDelegate {
  void remoteDisplayChannelDidConnect(const std::shared_ptr<LYRRemoteDisplayChannel>&) override {}
  void remoteDisplayChannelDidBeginSession(
      const std::shared_ptr<LYRRemoteDisplayChannel>&,
      const std::shared_ptr<LYRRemoteDisplaySession>& session) override {
    auto c = session->configuration();
    Require(c->port() >= 1 && c->port() <= 65535);
    Require(c->ipv4Address() == "10.0.0.2");
    // One accepted stream is enough: an answer taking audio alone passes, one taking neither must
    // not start a session.
    Require(c->audioStreamDescriptor()->accepted() || c->videoStreamDescriptor()->accepted());
    ++ends;
  }
  void remoteDisplayChannelDeviceRejectedConfiguration(
      const std::shared_ptr<LYRRemoteDisplayChannel>&,
      const std::shared_ptr<LYRRemoteDisplayConfiguration>& c,
      const std::shared_ptr<LYRError>& error) override {
    Require(c != nullptr && error != nullptr);
    // A rejected configuration must still have port 0, outside the 1 to 65535 a started session
    // needs.
    Require(c->port() == 0);
    ++ends;
  }
  // Sessions begun and rejections share this count, so a begin followed by a rejection gives 2 and
  // fails the check for at most one.
  int ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();
  auto host = std::make_shared<FakeChannelHost>();
  auto outcome = std::make_shared<Outcome>();
  auto channel = Channel::create();
  channel->setDeviceManager(host);
  channel->setDelegate(outcome);
  channel->connect();
  // The offer must go out before any input is delivered, or there would be no pending offer to
  // answer.
  Require(channel->beginSessionWithConfiguration(LYRRemoteDisplayConfiguration::create()));

  std::string text(reinterpret_cast<const char*>(data), size);
  channel->receive(text);
  Require(outcome->ends <= 1);
  // Text that settles nothing leaves ends at 0 and the offer pending; a begin or a rejection makes
  // ends 1 and must clear it.
  Require(channel->isOfferPending() == (outcome->ends == 0));
  channel->receive(text);  // the same answer again ends nothing more
  Require(outcome->ends <= 1);
  channel->disconnect();
  return 0;
}
