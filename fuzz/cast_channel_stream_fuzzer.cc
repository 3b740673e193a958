// The cast channel's byte stream as it leaves TLS: arbitrary bytes go into a
// stream ring of a fuzzed size in fuzzed chunks (so frames straddle the
// ring's end), frames are taken out as the secure socket takes them, and
// each frame body goes to a real device manager through its socket
// interface: the authentication gate, the routing by namespace, and the
// channels behind it (receiver control, connection, heartbeat JSON, a
// generic channel). The harness plays the network and the clock.
//
// Properties: the frames taken from the ring are exactly those of the
// stream read straight through (none lost, none invented, none reordered,
// a length above the limit seen at the same place); nothing but device
// authentication's namespace gets past the gate before authentication; no
// input crashes the manager or its channels, also while time moves on.
//
// Input: byte 0 picks the ring's size (64 << (b % 8) bytes), byte 1 the
// chunk sizes, byte 2 bit 0 whether the receiver authenticated genuinely
// before the stream and bit 1 whether an application speaking the fuzzed
// namespace was then joined; the rest is the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/channel/additions.h"
#include "kit/channel/cast_message_codec.h"
#include "kit/channel/circular_byte_buffer.h"
#include "kit/channel/device.h"
#include "kit/channel/device_auth.pb.h"
#include "kit/channel/device_auth_channel.h"
#include "kit/channel/device_manager.h"
#include "kit/channel/generic_channel.h"
#include "kit/channel/json_utils.h"
#include "kit/channel/receiver_control_channel.h"
#include "platform/runloop/manual_clock.h"
#include "platform/runloop/run_loop.h"
#include "platform/runloop/testing/advance_through_deadlines.h"
#include "platform/security/sha1.h"
#include "platform/security/testing/rsa_certificates.h"

using fuzz::Require;

namespace {

constexpr const char* kFuzzNamespace = "urn:x-cast:com.example.fuzz";

// The network side of the manager's one connection.
class ScriptedSocket : public LYRDeviceManagerSocket {
 public:
  void setDelegate(std::weak_ptr<LYRDeviceManagerSocketDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  bool connectToHost(const std::string&, uint32_t, double) override {
    if (open_) return false;
    open_ = true;
    return true;
  }
  bool sendMessage(const std::vector<uint8_t>& body) override {
    // What the manager sends must always be a well-formed record.
    auto record = LYRDecodeCastMessage(body.data(), body.size());
    Require(record.has_value());
    if (!open_) return false;
    auto json = LYRJSONUtils::parseJSON(record->payload_utf8());
    if (json && lyr_stringForKey(*json, "type") == "GET_STATUS") {
      last_status_request = lyr_integerForKey(*json, "requestId");
    }
    return true;
  }
  bool disconnectWithError(const std::shared_ptr<LYRError>& error) override {
    if (!open_) return false;
    open_ = false;
    if (auto d = delegate_.lock()) d->socketDidDisconnect(*this, error);
    return true;
  }

  void up(const std::shared_ptr<platform::Trust>& trust) {
    if (auto d = delegate_.lock()) d->socketDidConnect(*this, trust);
  }
  void deliver(const std::vector<uint8_t>& body) {
    if (!open_) return;
    if (auto d = delegate_.lock()) d->socketDidReceiveMessage(*this, body);
  }
  bool isOpen() const { return open_; }
  // Answers the manager's last GET_STATUS with an application running that
  // speaks the fuzzed namespace.
  void answerStatus() {
    const std::string status =
        R"({"type":"RECEIVER_STATUS","requestId":)" + std::to_string(last_status_request) +
        R"(,"status":{"volume":{"level":0.5,"muted":false},"applications":[{"appId":"0F5096E8",)"
        R"("displayName":"Mirror","sessionId":"session-1","transportId":"transport-7",)"
        R"("namespaces":[{"name":")" + std::string(kFuzzNamespace) + R"("}]}]}})";
    deliver(LYREncodeCastMessage(LYRBuildCastMessage(
        "receiver-0", std::string(LYRReceiverControlChannel::kNamespace), "sender-0", status,
        std::nullopt)));
  }

  int64_t last_status_request = 0;

 private:
  std::weak_ptr<LYRDeviceManagerSocketDelegate> delegate_;
  bool open_ = false;
};

class CountingDelegate : public LYRGenericChannelDelegate {
 public:
  void castChannelDidReceiveTextMessage(LYRGenericChannel&, const std::string&,
                                        const std::string&) override {
    ++received;
  }
  size_t received = 0;
};

// A device authority made once per run, as the device manager's tests make
// theirs: the manager trusts its two anchors, and the genuine reply signs
// the TLS certificate the receiver presents.
struct Authority {
  Authority()
      : root1(platform::testing::MakeRSACertificate("root 1", true)),
        root2(platform::testing::MakeRSACertificate("root 2", true)),
        intermediate(platform::testing::MakeRSACertificate("intermediate", true, &root1)),
        device(platform::testing::MakeRSACertificate("device", false, &intermediate)),
        tls(platform::testing::MakeRSACertificate("tls", false)) {
    auto digest = platform::SHA1(tls.certificateDer.data(), tls.certificateDer.size());
    LYRPBDeviceAuthMessage message;
    auto* response = message.mutable_response();
    auto signature = platform::testing::SignSHA1Digest(
        device, std::vector<uint8_t>(digest->begin(), digest->end()));
    response->set_signature(std::string(signature.begin(), signature.end()));
    response->set_client_auth_certificate(
        std::string(device.certificateDer.begin(), device.certificateDer.end()));
    response->add_intermediate_certificate_array(
        std::string(intermediate.certificateDer.begin(), intermediate.certificateDer.end()));
    std::string bytes = message.SerializeAsString();
    reply = LYREncodeCastMessage(LYRBuildCastMessage(
        "receiver-0", std::string(LYRDeviceAuthChannel::kNamespace), "sender-0", std::nullopt,
        std::vector<uint8_t>(bytes.begin(), bytes.end())));
  }
  std::vector<std::string> anchors() const {
    return {lyr_base64EncodedString(root1.certificateDer),
            lyr_base64EncodedString(root2.certificateDer)};
  }

  platform::testing::RSAIdentity root1, root2, intermediate, device, tls;
  std::vector<uint8_t> reply;
};

// The stream read straight through: its frames, and whether it ended on a
// length above the limit.
struct Reference {
  std::vector<std::vector<uint8_t>> frames;
  bool tooLarge = false;
};

Reference ReadStraight(const uint8_t* data, size_t size, uint64_t maxLength) {
  Reference out;
  size_t at = 0;
  while (size - at >= 4) {
    uint32_t length = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
                      (uint32_t{data[at + 2]} << 8) | data[at + 3];
    if (length > maxLength) {
      out.tooLarge = true;
      break;
    }
    if (size - at - 4 < length) break;
    out.frames.emplace_back(data + at + 4, data + at + 4 + length);
    at += 4 + length;
  }
  return out;
}

platform::RunLoop& Loop() {
  static platform::RunLoop& loop = [] () -> platform::RunLoop& {
    platform::RunLoop& current = platform::RunLoop::current();
    current.setClock(std::make_shared<platform::ManualClock>());
    return current;
  }();
  return loop;
}

// Moves the manual clock on by `seconds`, firing timers in order.
void Advance(double seconds) {
  platform::RunLoop& loop = Loop();
  auto clock = std::static_pointer_cast<platform::ManualClock>(loop.clock());
  platform::testing::advanceThroughDeadlines(loop, *clock, seconds, 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();
  static const Authority* authority = new Authority();
  Loop();
  if (size < 3) return 0;
  const uint64_t capacity = uint64_t{64} << (data[0] % 8);
  const uint8_t chunk_seed = data[1];
  const bool authenticate = data[2] & 1;
  const bool join = data[2] & 2;
  data += 3;
  size -= 3;
  const uint64_t max_length = capacity - 4;

  auto socket = std::make_shared<ScriptedSocket>();
  auto device = LYRDevice::create("192.0.2.7", 8009);
  device->setDeviceID("receiver-id-1");
  LYRDeviceManagerDependencies deps;
  deps.socketFactory = [socket] { return socket; };
  deps.authAnchors = authority->anchors();
  auto manager = LYRDeviceManager::create(device, "com.beamtide.fuzz", true, std::move(deps));
  auto generic = LYRGenericChannel::create(kFuzzNamespace);
  auto counter = std::make_shared<CountingDelegate>();
  generic->setDelegate(counter);
  manager->addChannel(generic);
  manager->connect();
  socket->up(platform::Trust::create({authority->tls.certificateDer}));
  if (authenticate) socket->deliver(authority->reply);
  const bool authenticated = manager->connectionState() == kLYRConnectionStateConnected;
  Require(authenticated == (authenticate && socket->isOpen()));
  if (authenticated && join) {
    // The application joined, so its channels take records too.
    socket->answerStatus();
    manager->joinApplication("0F5096E8");
    socket->answerStatus();
  }

  // The stream through the ring.
  const Reference reference = ReadStraight(data, size, max_length);
  LYRCircularByteBuffer ring(capacity);
  size_t fed = 0;
  size_t taken = 0;
  bool too_large = false;
  for (unsigned round = 0; !too_large; ++round) {
    const size_t chunk = 1 + (chunk_seed * (round + 1) * 37u) % (capacity + 7);
    const size_t want = std::min(chunk, size - fed);
    if (want > 0) {
      size_t left = want;
      int64_t wrote = ring.fillWithBlock([&](uint8_t* space, uint64_t room) -> int64_t {
        size_t n = std::min<size_t>(room, left);
        left -= n;
        std::copy(data + fed, data + fed + n, space);
        fed += n;
        return static_cast<int64_t>(n);
      });
      Require(wrote >= 0);
    }
    bool progressed = false;
    for (;;) {
      std::vector<uint8_t> body;
      LYRCastFrame result = LYRTakeCastFrame(ring, max_length, body);
      if (result == LYRCastFrame::kIncomplete) break;
      if (result == LYRCastFrame::kTooLarge) {
        too_large = true;
        break;
      }
      progressed = true;
      Require(taken < reference.frames.size() && body == reference.frames[taken]);
      ++taken;
      socket->deliver(body);
    }
    // A ring that is full without a whole frame would stall the connection.
    Require(!ring.isFull() || too_large);
    if (fed == size && !progressed) break;
  }
  Require(taken == reference.frames.size());
  Require(too_large == reference.tooLarge);

  // Nothing routed past the gate before authentication.
  if (!authenticated) {
    Require(counter->received == 0);
    Require(manager->connectionState() != kLYRConnectionStateConnected);
  }
  // Timers of whatever state the stream left behind (heartbeat, requests,
  // reconnection) run out without trouble.
  Advance(30);
  manager->disconnect();
  Advance(5);
  return 0;
}
