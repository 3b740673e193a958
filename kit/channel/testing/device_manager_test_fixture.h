/*
 * A test works on a real LYRDeviceManager from both ends. It calls the manager's methods, then
 * plays the receiver through socket_, whose open, receive and drop calls run the manager's socket
 * callbacks before they return. Messages the manager sends are decoded into FakeSocket::sent,
 * where lastRequest() finds the id that an answer must carry, and its reports land in
 * Recorder::log. The steps must come in order: connect(), open(), the authentication reply, then a
 * status answer. connectFully() and connectWithApplication() take a test through them and empty
 * the log.
 */
#pragma once

// Shared setup of the device manager's tests: a scripted socket on the
// run loop's manual clock, a test authority for device authentication, and
// a delegate that writes every call as one line.

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/channel/additions.h"
#include "kit/channel/cast_message_codec.h"
#include "kit/channel/device_auth.pb.h"
#include "kit/channel/device_manager.h"
#include "kit/channel/json_utils.h"
#include "kit/base/testing/log_capture.h"
#include "kit/channel/testing/virtual_time.h"
#include "kit/channel/weak_timer_target.h"
#include "platform/security/sha1.h"
#include "platform/security/testing/rsa_certificates.h"

namespace device_manager_testing {

// sentSummary() cuts a namespace down to the part after its last dot, so kAuthNS shows as
// "deviceauth" and kReceiverNS as "receiver".
inline constexpr const char* kReceiverNS = "urn:x-cast:com.skylet.cast.receiver";
inline constexpr const char* kAuthNS = "urn:x-cast:com.skylet.cast.tp.deviceauth";
inline constexpr const char* kConnectionNS = "urn:x-cast:com.skylet.cast.tp.connection";
inline constexpr const char* kHeartbeatNS = "urn:x-cast:com.skylet.cast.tp.heartbeat";
inline constexpr const char* kMirrorNS = "urn:x-cast:com.skylet.cast.remote_display";
inline constexpr const char* kAppID = "0F5096E8";

// A stand-in for the secure socket that behaves as it does at its edges:
// a TCP open bounded by the connect timeout (code 2), an orderly disconnect
// that drains pending output for at most 3 s, an error disconnect at once,
// and one end report per connection. The test plays the network: open(),
// receive(), drop().
class FakeSocket : public LYRDeviceManagerSocket {
 public:
  // connectToHost() leads from kIdle to kConnecting and open() to kOpen. Only an orderly
  // disconnect with pending output enters kDraining. teardown() brings any state back to kIdle.
  enum class State { kIdle, kConnecting, kOpen, kDraining };
  // One outgoing message after decoding. text is set for payload type 0; otherwise it stays empty
  // and binary holds the bytes.
  struct Sent {
    std::string ns;
    std::string destination;
    std::optional<std::string> text;
    std::vector<uint8_t> binary;
    LYRJSONValue json() const {
      // A binary payload or text that does not parse gives a default JSON value instead of failing
      // the test.
      auto v = text ? LYRJSONUtils::parseJSON(*text) : std::nullopt;
      return v.value_or(LYRJSONValue());
    }
    std::string type() const { return lyr_stringForKey(json(), "type").value_or(""); }
    int64_t requestID() const { return lyr_integerForKey(json(), "requestId"); }
  };

  static std::shared_ptr<FakeSocket> create() { return std::make_shared<FakeSocket>(); }

  void setDelegate(std::weak_ptr<LYRDeviceManagerSocketDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  bool connectToHost(const std::string& host, uint32_t port, double timeoutSeconds) override {
    // Refused unless idle, and a refused attempt is not counted or timed.
    if (state_ != State::kIdle) return false;
    ++connects;
    connect_times.push_back(platform::RunLoop::current().now());
    last_host = host;
    last_port = port;
    state_ = State::kConnecting;
    // A timeout below 1 s is raised to 1 s: 0 becomes 1, while 5 stays 5. If the socket is still
    // connecting by then, the manager gets a failed connect with the timeout code.
    timer_ = platform::RunLoop::current().scheduleTimer(
        LYRTimerInterval(std::max(timeoutSeconds, 1.0)), platform::Duration::zero(),
        [this](platform::Timer&) { teardown(LYRError::create(kLYRErrorCodeTimeout)); });
    return true;
  }
  bool sendMessage(const std::vector<uint8_t>& body) override {
    // A draining socket takes no new output, though it still delivers input.
    if (state_ != State::kOpen || refuse_sends) return false;
    auto record = LYRDecodeCastMessage(body.data(), body.size());
    EXPECT_TRUE(record.has_value());
    Sent s{record->namespace_(), record->destination_id(), std::nullopt, {}};
    if (record->payload_type() == 0) {
      s.text = record->payload_utf8();
    } else {
      s.binary.assign(record->payload_binary().begin(), record->payload_binary().end());
    }
    sent.push_back(std::move(s));
    return true;
  }
  bool disconnectWithError(const std::shared_ptr<LYRError>& error) override {
    // Counts calls, including those made while idle, so it can exceed the number of connections
    // that ended.
    ++disconnects;
    if (state_ == State::kIdle) return false;
    if (state_ == State::kDraining) return true;
    // Only an open socket with pending output and no error goes on to drain. Otherwise the end is
    // reported before this call returns, so the manager must cope with its callback running inside
    // its own disconnect.
    if (error || !pending_output || state_ == State::kConnecting) {
      teardown(error);
      return true;
    }
    state_ = State::kDraining;
    timer_ = platform::RunLoop::current().scheduleTimer(
        LYRTimerInterval(3.0), platform::Duration::zero(),
        [this](platform::Timer&) { teardown(nullptr); });
    return true;
  }

  // --- The network's side.
  // TCP and TLS up; the peer's trust goes to the manager.
  void open(std::shared_ptr<platform::Trust> trust) {
    // A failed ASSERT returns from open() at once, so without a connect in progress the manager
    // hears nothing.
    ASSERT_EQ(state_, State::kConnecting);
    // Set before the report, because sendMessage() demands kOpen and the manager may send from
    // inside socketDidConnect.
    state_ = State::kOpen;
    // Drops the connect timeout, which would otherwise tear down the open connection.
    timer_.reset();
    if (auto d = delegate_.lock()) d->socketDidConnect(*this, trust);
  }
  void receiveRecord(const LYRPBCastMessage& record) {
    // Input still arrives while draining, as it can on a connection that is closing. When idle or
    // connecting it is dropped silently.
    if (state_ != State::kOpen && state_ != State::kDraining) return;
    receiveBody(LYREncodeCastMessage(record));
  }
  // Delivers raw bytes with no check of the state or the format, so a test can hand the manager a
  // body that does not decode.
  void receiveBody(const std::vector<uint8_t>& body) {
    if (auto d = delegate_.lock()) d->socketDidReceiveMessage(*this, body);
  }
  void receiveText(const std::string& ns, const std::string& text,
                   const std::string& source = "receiver-0") {
    // Plays the receiver's direction: the source is the receiver and "sender-0" the destination.
    receiveRecord(LYRBuildCastMessage(source, ns, "sender-0", text, std::nullopt));
  }
  void receiveJSON(const std::string& ns, const LYRJSONValue& json) {
    receiveText(ns, *LYRJSONUtils::writeJSON(json));
  }
  void receiveBinary(const std::string& ns, const std::vector<uint8_t>& bytes) {
    receiveRecord(LYRBuildCastMessage("receiver-0", ns, "sender-0", std::nullopt, bytes));
  }
  // The connection breaks with `code` (a failed TCP open when still opening).
  void drop(int64_t code) { teardown(LYRError::create(code)); }

  // Whatever was sent of a type on a namespace, in order.
  std::vector<Sent> sentOf(const std::string& ns, const std::string& type = "") const {
    std::vector<Sent> out;
    for (const auto& s : sent) {
      // An empty type matches everything on the namespace, binary messages included.
      if (s.ns == ns && (type.empty() || s.type() == type)) out.push_back(s);
    }
    return out;
  }
  // "<namespace tail> <type> <destination>" for every send, for order checks.
  std::vector<std::string> sentSummary() const {
    std::vector<std::string> out;
    for (const auto& s : sent) {
      // Without a dot, rfind() gives npos and adding 1 wraps to 0, so the whole name is kept.
      std::string tail = s.ns.substr(s.ns.rfind('.') + 1);
      // A GET_STATUS on kReceiverNS to "receiver-0" reads "receiver GET_STATUS receiver-0".
      out.push_back(tail + " " + (s.text ? s.type() : "binary") + " " + s.destination);
    }
    return out;
  }

  State state() const { return state_; }

  // Not emptied by a disconnect, so it covers every connection made on this socket.
  std::vector<Sent> sent;
  int connects = 0;
  // One entry per accepted connectToHost(); attemptTimes() turns these into seconds.
  std::vector<platform::TimePoint> connect_times;
  int disconnects = 0;
  std::string last_host;
  uint32_t last_port = 0;
  // Unsent output makes an orderly disconnect drain.
  bool pending_output = false;
  // Makes sendMessage() return false even when open; the refused message is not recorded.
  bool refuse_sends = false;

 private:
  void teardown(const std::shared_ptr<LYRError>& error) {
    // An idle socket has nothing left to end, which keeps it to one end report per connection.
    if (state_ == State::kIdle) return;
    // Saved because it decides the report: a socket that never opened failed to connect, any other
    // one disconnected.
    State old = state_;
    // The state and timer are reset before the delegate runs, so the manager can call
    // connectToHost() again from inside the callback.
    state_ = State::kIdle;
    timer_.reset();
    auto d = delegate_.lock();
    if (!d) return;
    if (old == State::kConnecting) {
      d->socketDidFailToConnect(*this, error);
    } else {
      d->socketDidDisconnect(*this, error);
    }
  }

  State state_ = State::kIdle;
  std::shared_ptr<platform::Timer> timer_;
  std::weak_ptr<LYRDeviceManagerSocketDelegate> delegate_;
};

// Writes each delegate call as a line; `on_call` runs after each, for tests
// that act from inside a callback.
class Recorder : public LYRDeviceManagerDelegate, public LYRDeviceManagerDelegateInternal {
 public:
  static std::string Code(const std::shared_ptr<LYRError>& e) {
    // A null error reads "nil", so an end without an error is logged as "disconnected nil".
    return e ? std::to_string(e->code()) : "nil";
  }

  void deviceManagerDidConnect(LYRDeviceManager& m) override { add(m, "connected"); }
  void deviceManagerDidFailToConnectWithError(LYRDeviceManager& m,
                                              const std::shared_ptr<LYRError>& e) override {
    add(m, "failed to connect " + Code(e));
  }
  void deviceManagerDidDisconnectWithError(LYRDeviceManager& m,
                                           const std::shared_ptr<LYRError>& e) override {
    add(m, "disconnected " + Code(e));
  }
  void deviceManagerDidSuspendConnectionWithReason(LYRDeviceManager& m, int64_t r) override {
    add(m, "suspended " + std::to_string(r));
  }
  void deviceManagerDidResumeConnection(LYRDeviceManager& m, bool rejoined) override {
    add(m, std::string("resumed ") + (rejoined ? "rejoined" : "alone"));
  }
  void deviceManagerDidConnectToCastApplication(LYRDeviceManager& m,
                                                const std::optional<LYRApplicationMetadata>& md,
                                                const std::optional<std::string>& session,
                                                bool launched) override {
    // A launch with the defaults of App reads "app connected 0F5096E8 session-1 launched". "-"
    // marks missing metadata or a missing session, "?" metadata without an application id.
    add(m, "app connected " + (md ? md->applicationID().value_or("?") : std::string("-")) + " " +
               session.value_or("-") + (launched ? " launched" : " joined"));
  }
  void deviceManagerDidFailToConnectToApplicationWithError(
      LYRDeviceManager& m, const std::shared_ptr<LYRError>& e) override {
    add(m, "app failed " + Code(e));
  }
  void deviceManagerDidDisconnectFromApplicationWithError(
      LYRDeviceManager& m, const std::shared_ptr<LYRError>& e) override {
    add(m, "app disconnected " + Code(e));
  }
  void deviceManagerDidFailToStopApplicationWithError(LYRDeviceManager& m,
                                                      const std::shared_ptr<LYRError>& e) override {
    add(m, "stop failed " + Code(e));
  }
  void deviceManagerDidReceiveApplicationMetadata(
      LYRDeviceManager& m, const std::optional<LYRApplicationMetadata>& md) override {
    if (statuses) add(m, "metadata " + (md ? md->applicationID().value_or("?") : "nil"));
  }
  void deviceManagerDidReceiveApplicationStatusText(
      LYRDeviceManager& m, const std::optional<std::string>& text) override {
    if (statuses) add(m, "status text " + text.value_or("nil"));
  }
  void deviceManagerVolumeDidChangeToLevel(LYRDeviceManager& m, float level,
                                           bool muted) override {
    if (statuses) {
      char line[64];
      // Two decimals keep the text stable for comparison: level 0.5 when muted gives "volume 0.50
      // muted".
      std::snprintf(line, sizeof line, "volume %.2f%s", static_cast<double>(level),
                    muted ? " muted" : "");
      add(m, line);
    }
  }
  void deviceManagerDidReceiveActiveInputStatus(LYRDeviceManager& m, int64_t s) override {
    if (statuses) add(m, "input " + std::to_string(s));
  }
  void deviceManagerDidReceiveStandbyStatus(LYRDeviceManager& m, int64_t s) override {
    if (statuses) add(m, "standby " + std::to_string(s));
  }
  void deviceManagerRequestDidFailWithError(LYRDeviceManager& m, int64_t id,
                                            const std::shared_ptr<LYRError>& e) override {
    add(m, "request " + std::to_string(id) + " failed " + Code(e));
  }
  void deviceManagerDidUpdateStatus(LYRDeviceManager& m) override {
    if (statuses) add(m, "status updated");
  }

  void add(LYRDeviceManager& m, std::string line) {
    // Stored before on_call runs, so lines added by calls made from inside it come after this one.
    log.push_back(std::move(line));
    if (on_call) on_call(m, log.back());
  }
  // The lines recorded since the last call.
  std::vector<std::string> take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  // Off: the five status reports and the internal update are not recorded.
  bool statuses = true;
  std::function<void(LYRDeviceManager&, const std::string&)> on_call;
};

// A test authority: two anchors, a device chain under the first, and the
// TLS certificate the receiver presents.
struct Pki {
  // The tls certificate is made without an issuer. What ties it to the anchors is authReply(),
  // where the device key signs its digest.
  Pki()
      : root1(platform::testing::MakeRSACertificate("root 1", true)),
        root2(platform::testing::MakeRSACertificate("root 2", true)),
        intermediate(platform::testing::MakeRSACertificate("intermediate", true, &root1)),
        device(platform::testing::MakeRSACertificate("device", false, &intermediate)),
        tls(platform::testing::MakeRSACertificate("tls", false)) {}

  static const Pki& shared() {
    // Built on first use and never deleted, so all tests in the process share one set of keys and
    // nothing is destroyed at exit.
    static const Pki* pki = new Pki();
    return *pki;
  }
  std::vector<std::string> anchors() const {
    return {lyr_base64EncodedString(root1.certificateDer),
            lyr_base64EncodedString(root2.certificateDer)};
  }
  std::shared_ptr<platform::Trust> peerTrust() const {
    // Presents the same certificate whose digest authReply() signs by default; the two must agree
    // for authentication to succeed.
    return platform::Trust::create({tls.certificateDer});
  }
  // The receiver's answer to the challenge; `genuine` false signs another
  // certificate than the one presented.
  std::vector<uint8_t> authReply(bool genuine = true) const {
    // When not genuine, the digest is that of root2 while peerTrust() still presents tls. The
    // device key and its chain stay the same, so the signed certificate is the only difference.
    const auto& signed_cert = genuine ? tls : root2;
    auto digest = platform::SHA1(signed_cert.certificateDer.data(),
                                 signed_cert.certificateDer.size());
    LYRPBDeviceAuthMessage message;
    auto* response = message.mutable_response();
    auto signature = platform::testing::SignSHA1Digest(
        device, std::vector<uint8_t>(digest->begin(), digest->end()));
    response->set_signature(std::string(signature.begin(), signature.end()));
    response->set_client_auth_certificate(
        std::string(device.certificateDer.begin(), device.certificateDer.end()));
    // Only the intermediate is sent along. root1 is left out, since the manager gets it through
    // authAnchors.
    response->add_intermediate_certificate_array(
        std::string(intermediate.certificateDer.begin(), intermediate.certificateDer.end()));
    std::string bytes = message.SerializeAsString();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  // Members are constructed in this order, and each issuer is passed by address to what it signs:
  // root1 must precede intermediate, and intermediate must precede device.
  platform::testing::RSAIdentity root1, root2, intermediate, device, tls;
};

// An application entry of a RECEIVER_STATUS.
struct App {
  std::string app_id = kAppID;
  std::string session_id = "session-1";
  std::string transport_id = "transport-7";
  // nullopt leaves the key out of the JSON, while an empty vector writes an empty list, so a test
  // can tell the two cases apart.
  std::optional<std::vector<std::string>> namespaces = std::vector<std::string>{kMirrorNS};
  std::optional<std::string> status_text = "Mirroring";

  LYRJSONValue json() const {
    LYRJSONValue app = {{"appId", app_id},
                        {"displayName", "Mirror"},
                        {"sessionId", session_id},
                        {"transportId", transport_id}};
    if (namespaces) {
      LYRJSONValue list = LYRJSONValue::array();
      // Each namespace goes in as an object with a "name" key, not as a bare string.
      for (const auto& ns : *namespaces) list.push_back({{"name", ns}});
      app["namespaces"] = list;
    }
    if (status_text) app["statusText"] = *status_text;
    return app;
  }
};

inline void PostAppNotification(platform::dispatch::AppNotification name) {
  platform::dispatch::AppNotifications::post(name);
}

inline LYRJSONValue ReceiverStatus(int64_t requestID, std::optional<App> app = std::nullopt,
                                   double volume = 0.5, bool muted = false) {
  LYRJSONValue status = {{"volume", {{"level", volume}, {"muted", muted}}},
                         {"isActiveInput", true},
                         {"isStandBy", false}};
  // With no application running the array is present but empty.
  status["applications"] = LYRJSONValue::array();
  if (app) status["applications"].push_back(app->json());
  return {{"type", "RECEIVER_STATUS"}, {"requestId", requestID}, {"status", status}};
}

// Members are public so that table rows (lambdas) can drive the fixture.
class DeviceManagerTest : public VirtualTimeTest {
 public:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    device_->setDeviceID("receiver-id-1");
    makeManager();
  }
  void TearDown() override {
    // The manager goes before the base is torn down, so that whatever its destructor does still
    // happens inside the base's set-up.
    manager_.reset();
    VirtualTimeTest::TearDown();
  }

  using VirtualTimeTest::advance;

  // A test may call this again, for example to pass ignoreAppState. It then gets a new socket with
  // empty records, while recorder_ keeps its lines.
  void makeManager(bool ignoreAppState = false) {
    socket_ = FakeSocket::create();
    LYRDeviceManagerDependencies deps;
    // Each call returns the same socket, so a reconnect goes on recording where the test is
    // looking. The lambda has its own copy of the pointer and does not follow a later change of
    // socket_.
    deps.socketFactory = [socket = socket_] { return socket; };
    deps.authAnchors = pki_.anchors();
    manager_ = LYRDeviceManager::create(device_, "com.beamtide.tidelink", ignoreAppState,
                                        std::move(deps));
    manager_->setDelegate(recorder_);
    manager_->setInternalDelegate(recorder_);
  }

  // TLS up, then the genuine reply to the challenge.
  void openAndAuthenticate() {
    // Must come first: the fake socket drops records until it is open.
    socket_->open(pki_.peerTrust());
    socket_->receiveBinary(kAuthNS, pki_.authReply());
  }
  // From idle to the receiver connection, the manager's own GET_STATUS
  // answered with `app` running (or nothing). Clears the recorder.
  void connectFully(std::optional<App> app = std::nullopt) {
    manager_->connect();
    openAndAuthenticate();
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(manager_->connectionState(), kLYRConnectionStateConnected);
    // Answers the request with the id the manager itself chose, read back from what it sent.
    answerStatus(lastRequest("GET_STATUS"), app);
    recorder_->take();
  }
  // Connected, with the application launched and its transport connected.
  void connectWithApplication(App app = App()) {
    // The application already runs in this first status, so there is something to join.
    connectFully(app);
    ASSERT_NE(manager_->joinApplication(app.app_id), 0);
    // Looks up the id again, to answer the newest GET_STATUS rather than the one connectFully()
    // has dealt with.
    answerStatus(lastRequest("GET_STATUS"), app);
    ASSERT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateConnected);
    recorder_->take();
  }

  // Moves time on with the receiver answering the heartbeat, so only the
  // timers under test run out.
  void advanceKeepingAlive(double seconds) {
    // Goes in steps of at most 2 s with a PONG after each: 5 s runs as 2, 2 and 1. A longer single
    // step could let the heartbeat run out. Zero or less does nothing.
    for (double left = seconds; left > 0; left -= 2) {
      advance(std::min(2.0, left));
      socket_->receiveText(kHeartbeatNS, R"({"type":"PONG"})", "transport-0");
    }
  }
  // Seconds from the fixture's start to each connection attempt.
  std::vector<double> attemptTimes() const {
    std::vector<double> out;
    for (auto t : socket_->connect_times) {
      // Rounded to hundredths of a second, so 1.004 reads as 1 and tests can compare whole lists
      // for equality.
      out.push_back(std::round(std::chrono::duration<double>(t - start_).count() * 100) / 100);
    }
    return out;
  }

  void answerStatus(int64_t requestID, std::optional<App> app = std::nullopt,
                    double volume = 0.5, bool muted = false) {
    socket_->receiveJSON(kReceiverNS, ReceiverStatus(requestID, app, volume, muted));
  }
  // The request id of the last receiver request of `type`.
  int64_t lastRequest(const std::string& type) const {
    auto sends = socket_->sentOf(kReceiverNS, type);
    // 0 when no such request was sent; an answer built from it then carries id 0 and does not
    // crash the test.
    return sends.empty() ? 0 : sends.back().requestID();
  }

  const Pki& pki_ = Pki::shared();
  std::shared_ptr<LYRDevice> device_ = LYRDevice::create("192.0.2.7", 8009);
  // The same object the manager gets from its factory, so a test sees its traffic and can act as
  // the network.
  std::shared_ptr<FakeSocket> socket_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<LYRDeviceManager> manager_;
  LogCapture log_;
};

}  // namespace device_manager_testing
