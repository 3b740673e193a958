// The remote-display channel's ANSWER handling on arbitrary text with the
// real session behind it: whatever the receiver answers, a session that
// starts has every accepted stream heard from its own receiver SSRC (not
// 0, not shared by audio and video, not a sender SSRC), and the session
// (its runtime threads, transport and senders) comes up and goes down
// cleanly. The receiver's address is loopback and no frame is enqueued, so
// nothing is sent anywhere.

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
#include "kit/remote_display/remote_display_session_impl.h"

using fuzz::Require;

namespace {

class Channel : public LYRRemoteDisplayChannel {
 public:
  static std::shared_ptr<Channel> create() { return std::shared_ptr<Channel>(new Channel()); }
  void receive(const std::string& text) { didReceiveTextMessage(text); }

 protected:
  std::shared_ptr<LYRDevice> associatedDevice() const override { return LYRDevice::create("127.0.0.1", 8009); }

 private:
  Channel() : LYRRemoteDisplayChannel(&LYRRemoteDisplaySessionFerriteImpl::create) {}
};

struct Outcome : LYRRemoteDisplayChannelDelegate {
  void remoteDisplayChannelDidConnect(const std::shared_ptr<LYRRemoteDisplayChannel>&) override {}
  void remoteDisplayChannelDidBeginSession(const std::shared_ptr<LYRRemoteDisplayChannel>&,
                                           const std::shared_ptr<LYRRemoteDisplaySession>& s) override {
    auto c = s->configuration();
    const auto& audio = *c->audioStreamDescriptor();
    const auto& video = *c->videoStreamDescriptor();
    Require(audio.accepted() || video.accepted());
    for (const LYRStreamDescriptor* d : {static_cast<const LYRStreamDescriptor*>(&audio),
                                         static_cast<const LYRStreamDescriptor*>(&video)}) {
      if (!d->accepted()) continue;
      Require(d->receiverSsrc() != 0);
      Require(d->receiverSsrc() != audio.ssrc() && d->receiverSsrc() != video.ssrc());
    }
    if (audio.accepted() && video.accepted()) Require(audio.receiverSsrc() != video.receiverSsrc());
    session = s;
    ++ends;
  }
  void remoteDisplayChannelDeviceRejectedConfiguration(const std::shared_ptr<LYRRemoteDisplayChannel>&,
                                                       const std::shared_ptr<LYRRemoteDisplayConfiguration>& c,
                                                       const std::shared_ptr<LYRError>& error) override {
    Require(c != nullptr && error != nullptr);
    ++ends;
  }
  std::shared_ptr<LYRRemoteDisplaySession> session;
  int ends = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();
  static const bool started = [] {
    LYRRemoteDisplaySessionFerriteImpl::initializeFerrite();
    return true;
  }();
  (void)started;
  auto host = std::make_shared<FakeChannelHost>();
  auto outcome = std::make_shared<Outcome>();
  auto channel = Channel::create();
  channel->setDeviceManager(host);
  channel->setDelegate(outcome);
  channel->connect();
  Require(channel->beginSessionWithConfiguration(LYRRemoteDisplayConfiguration::create()));

  const std::string text(reinterpret_cast<const char*>(data), size);
  channel->receive(text);
  Require(outcome->ends <= 1);
  channel->receive(text);  // the same answer again starts nothing more
  Require(outcome->ends <= 1);
  channel->disconnect();
  outcome->session.reset();  // the stack goes down here, on this thread
  return 0;
}
