/*
 * Drives the channel against a fake host and virtual time, and checks what it sends and what it
 * reports. A test typically calls a request method, feeds raw JSON back through receive() or moves
 * the clock with advance(), then compares the Recorder's log of text lines, where the number after
 * "failed" is an error code. Request timeouts are 3 seconds and the launch timeout 20, so the
 * clock steps are chosen around those. Matching replies are built from the id the request
 * returned, since ids are drawn at run time.
 */
#include "kit/channel/receiver_control_channel.h"

#include <cmath>
#include <limits>

#include "kit/base/assertion.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/base/testing/log_capture.h"
#include "kit/channel/testing/virtual_time.h"

namespace {

// Records every report as one line.
struct Recorder : LYRReceiverControlChannelDelegate {
  void receiverControlChannelDidLaunchCastApplication(LYRReceiverControlChannel&,
                                                      const LYRApplicationStatus& s) override {
    add("launched " + s.sessionID().value_or("-"));
  }
  void receiverControlChannelDidFailToLaunchCastApplicationWithError(
      LYRReceiverControlChannel&, const std::shared_ptr<LYRError>& e) override {
    add("launch failed " + std::to_string(e->code()));
  }
  void receiverControlChannelRequestDidFailWithID(LYRReceiverControlChannel&, int64_t id,
                                                  const std::shared_ptr<LYRError>& e) override {
    add("request " + std::to_string(id) + " failed " + std::to_string(e->code()));
  }
  void receiverControlChannelDidReplaceRequestWithID(LYRReceiverControlChannel&,
                                                     int64_t id) override {
    add("replaced " + std::to_string(id));
  }
  void receiverControlChannelDidReceiveReceiverStatus(LYRReceiverControlChannel&,
                                                      const LYRReceiverStatus& r,
                                                      const LYRApplicationStatus& a,
                                                      int64_t id) override {
    last_receiver_status = r;
    last_application_status = a;
    add("status " + std::to_string(id) + (r.hasVolume() ? " volume" : " no volume"));
  }
  void receiverControlChannelDidReceiveAppAvailability(
      LYRReceiverControlChannel&, const std::map<std::string, int>& availability) override {
    std::string line = "availability";
    // The map iterates in key order, so the line is the same whatever order the reply used.
    for (const auto& [id, v] : availability) line += " " + id + "=" + std::to_string(v);
    add(line);
  }
  void add(std::string line) {
    // Logged before the hook runs, so the line is kept even when the hook releases the channel.
    log.push_back(std::move(line));
    if (on_report) on_report();
  }
  std::vector<std::string> log;
  LYRReceiverStatus last_receiver_status;
  LYRApplicationStatus last_application_status;
  std::function<void()> on_report;
};

class ReceiverControlChannelTest : public VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    channel_->setDeviceManager(host_);
    channel_->setDelegate(recorder_);
    channel_->connect();
  }

  void receive(const std::string& text) {
    LYRPBCastMessage m;
    m.set_payload_utf8(text);
    // Enters by the public route, since didReceiveTextMessage is protected. Tests pass the payload
    // as the receiver would send it, malformed text included.
    channel_->receiveMessage(m);
  }
  LYRJSONValue lastSent() { return host_->sent.back().json(); }

  std::shared_ptr<FakeChannelHost> host_ = std::make_shared<FakeChannelHost>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<LYRReceiverControlChannel> channel_ =
      LYRReceiverControlChannel::create("receiver-0");
  LogCapture log_;
};

// Runs its table of cases on one channel that gets no reply. That is why expectedVolume stays at
// level 0, unmuted, even in the cases after a volume change: only an accepted status moves it.
TEST_F(ReceiverControlChannelTest, RequestsOnTheWire) {
  struct Case {
    const char* name;
    std::function<int64_t()> send;
    const char* json;  // without "requestId"
  } cases[] = {
      {"launch", [&] { return channel_->launchApplication("APP", "de-DE"); },
       R"({"type":"LAUNCH","appId":"APP","language":"de-DE"})"},
      {"stop", [&] { return channel_->stopApplication(); }, R"({"type":"STOP"})"},
      {"stop session", [&] { return channel_->stopApplicationWithSessionID("S"); },
       R"({"type":"STOP","sessionId":"S"})"},
      {"status", [&] { return channel_->requestDeviceStatus(); }, R"({"type":"GET_STATUS"})"},
      {"availability", [&] { return channel_->requestAvailabilityForAppIDs({"A", "B"}); },
       R"({"type":"GET_APP_AVAILABILITY","appId":["A","B"]})"},
      {"volume above one", [&] { return channel_->setVolume(1.7f); },
       R"({"type":"SET_VOLUME","volume":{"level":1},"expectedVolume":{"level":0,"muted":false}})"},
      {"volume below zero", [&] { return channel_->setVolume(-0.2f); },
       R"({"type":"SET_VOLUME","volume":{"level":0},"expectedVolume":{"level":0,"muted":false}})"},
      {"volume", [&] { return channel_->setVolume(0.3f); },
       R"({"type":"SET_VOLUME","volume":{"level":0.3},"expectedVolume":{"level":0,"muted":false}})"},
      {"mute", [&] { return channel_->setMuted(true); },
       R"({"type":"SET_VOLUME","volume":{"muted":true},"expectedVolume":{"level":0,"muted":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = c.send();
    ASSERT_NE(id, kLYRInvalidRequestID);
    const auto& sent = host_->sent.back();
    EXPECT_EQ(sent.protocol_namespace, "urn:x-cast:com.skylet.cast.receiver");
    EXPECT_EQ(sent.destination, "receiver-0");
    LYRJSONValue expected = LYRJSONValue::parse(c.json);
    // The id is known only after sending, so it is added to the expected object here. The
    // comparison is between parsed objects, so key order and number spelling (1 or 1.0) do not
    // matter.
    expected["requestId"] = id;
    EXPECT_EQ(sent.json(), expected) << *sent.text;
  }
  host_->sent.clear();
  // A separate channel is needed: channel_ still has the launch from the first case outstanding
  // and would refuse another.
  auto launch_no_language = LYRReceiverControlChannel::create("receiver-0");
  launch_no_language->setDeviceManager(host_);
  launch_no_language->connect();
  launch_no_language->launchApplication("APP", std::nullopt);
  EXPECT_FALSE(lastSent().contains("language"));
}

TEST_F(ReceiverControlChannelTest, NilArgumentsAreCallerErrors) {
  EXPECT_THROW(channel_->launchApplication(std::nullopt, std::nullopt), LYRAssertionError);
  EXPECT_THROW(channel_->stopApplicationWithSessionID(std::nullopt), LYRAssertionError);
}

TEST_F(ReceiverControlChannelTest, NonFiniteVolumeIsRefused) {
  // Infinities are included because clamping alone would turn them into valid levels.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(channel_->setVolume(bad), kLYRInvalidRequestID);
  }
  EXPECT_TRUE(host_->sent.empty());
  EXPECT_TRUE(recorder_->log.empty());
}

TEST_F(ReceiverControlChannelTest, SecondStatusRequestReplacesTheFirst) {
  int64_t first = channel_->requestDeviceStatus();
  int64_t second = channel_->requestDeviceStatus();
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"replaced " + std::to_string(first)});
  // Only the second request can time out now. Had the first stayed tracked, its own failure would
  // make a third line.
  advance(3);
  EXPECT_EQ(recorder_->log.back(), "request " + std::to_string(second) + " failed 2");
  EXPECT_EQ(recorder_->log.size(), 2u);
}

TEST_F(ReceiverControlChannelTest, RequestThatCannotBeSentReplacesNothing) {
  int64_t first = channel_->requestDeviceStatus();
  host_->accept_sends = false;
  EXPECT_EQ(channel_->requestDeviceStatus(), 0);
  EXPECT_TRUE(recorder_->log.empty());
  host_->accept_sends = true;
  // The failed send left the first request in its tracker, so it is the first that times out, with
  // its id and code 2.
  advance(3);
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"request " + std::to_string(first) + " failed 2"});
}

TEST_F(ReceiverControlChannelTest, LaunchOutcomes) {
  int64_t id = channel_->launchApplication("APP", std::nullopt);
  EXPECT_TRUE(channel_->isLaunchingApplication());
  EXPECT_EQ(channel_->launchApplication("APP", std::nullopt), kLYRInvalidRequestID);
  EXPECT_TRUE(log_.contains("Cannot launch an application while an application is already launching."));
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"launch failed 8"});
  // The refused second launch must not restart the 20 seconds: at 19.9 the log still holds only
  // its code 8, and the last 0.1 brings the timeout of the first.
  advance(19.9);
  EXPECT_EQ(recorder_->log.size(), 1u);
  advance(0.1);
  EXPECT_EQ(recorder_->log.back(), "launch failed 2");
  EXPECT_FALSE(channel_->isLaunchingApplication());
  (void)id;

  recorder_->log.clear();
  host_->accept_sends = false;
  EXPECT_EQ(channel_->launchApplication("APP", std::nullopt), kLYRInvalidRequestID);
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"launch failed 1"});
  EXPECT_FALSE(channel_->isLaunchingApplication());

  recorder_->log.clear();
  // Nothing is outstanding, so disconnecting adds no line; the launch that follows fails like one
  // the host refused, with code 1.
  channel_->disconnect();
  EXPECT_EQ(channel_->launchApplication("APP", std::nullopt), kLYRInvalidRequestID);
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"launch failed 1"});
}

TEST_F(ReceiverControlChannelTest, LaunchAnsweredByStatus) {
  const std::string with_namespaces =
      R"("applications":[{"appId":"APP","sessionId":"S1","transportId":"T1",
          "namespaces":[{"name":"urn:x-cast:a"}]}])";
  struct Case {
    const char* name;
    std::string status;
    bool same_id;
    std::vector<std::string> reports;  // "%" stands for the request id
  } cases[] = {
      {"launched", "{" + with_namespaces + "}", true, {"launched S1", "status %% volume"}},
      {"status for another request", "{" + with_namespaces + "}", false, {"status 999 no volume"}},
      {"no application", R"({"applications":[]})", true,
       {"launch failed 21", "status %% no volume"}},
      {"application without namespaces", R"({"applications":[{"appId":"APP","sessionId":"S1"}]})",
       true, {"launch failed 99", "status %% no volume"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case leaves its launch outstanding, which would make the next one fail as a
    // duplicate. Disconnecting ends it, and the log is cleared afterwards to drop the resulting
    // "launch failed 92".
    channel_->disconnect();
    channel_->connect();
    recorder_->log.clear();
    int64_t id = channel_->launchApplication("APP", std::nullopt);
    std::string status = c.status;
    // Only the first row carries a volume, so only its status reports one.
    if (c.reports.back() == "status %% volume") {
      // Position 1 is just after the opening brace, so the text becomes
      // {"volume":{...},"applications":[...]}; the trailing comma relies on a member following.
      status.insert(1, R"("volume":{"level":0.25,"muted":false},)");
    }
    receive(R"({"type":"RECEIVER_STATUS","requestId":)" + std::to_string(c.same_id ? id : 999) +
            R"(,"status":)" + status + "}");
    std::vector<std::string> expected;
    for (std::string line : c.reports) {
      size_t at = line.find("%%");
      if (at != std::string::npos) line.replace(at, 2, std::to_string(id));
      expected.push_back(line);
    }
    EXPECT_EQ(recorder_->log, expected);
    EXPECT_EQ(channel_->isLaunchingApplication(), !c.same_id);
  }
}

TEST_F(ReceiverControlChannelTest, LaunchErrorReasons) {
  struct Case {
    // JSON text pasted in as is, with its own quotes, so the last two cases can send null and a
    // number. Neither is a string, and both give 99.
    const char* reason;
    int code;
  } cases[] = {{"\"BAD_PARAMETER\"", 4}, {"\"CANCELLED\"", 5},        {"\"NOT_ALLOWED\"", 7},
               {"\"NOT_FOUND\"", 20},    {"\"CAST_INIT_TIMEOUT\"", 2}, {"\"OTHER\"", 99},
               {"null", 99},             {"5", 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    recorder_->log.clear();
    int64_t id = channel_->launchApplication("APP", std::nullopt);
    // The same launch is answered twice: first under an id nobody holds, which must leave it
    // outstanding, then under its own.
    receive(R"({"type":"LAUNCH_ERROR","requestId":)" + std::to_string(id + 100) +
            R"(,"reason":)" + c.reason + "}");
    EXPECT_TRUE(recorder_->log.empty()) << "an unknown request id is ignored";
    receive(R"({"type":"LAUNCH_ERROR","requestId":)" + std::to_string(id) + R"(,"reason":)" +
            c.reason + "}");
    EXPECT_EQ(recorder_->log, std::vector<std::string>{"launch failed " + std::to_string(c.code)});
    EXPECT_FALSE(channel_->isLaunchingApplication());
  }
}

TEST_F(ReceiverControlChannelTest, InvalidRequestReasons) {
  struct Case {
    const char* reason;
    int code;
  } cases[] = {{"INVALID_COMMAND", 4},    {"DUPLICATE_REQUEST_ID", 4}, {"INVALID_PARAMS", 4},
               {"INVALID_SESSION_ID", 22}, {"WHATEVER", 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    recorder_->log.clear();
    int64_t id = channel_->stopApplication();
    // Sent with "responseType" instead of "type" to exercise the fallback between the two keys.
    receive(R"({"responseType":"INVALID_REQUEST","requestId":)" + std::to_string(id) +
            R"(,"reason":")" + c.reason + "\"}");
    EXPECT_EQ(recorder_->log, std::vector<std::string>{"request " + std::to_string(id) +
                                                       " failed " + std::to_string(c.code)});
    // Three seconds is the full request timeout, so a tracker left running would add a "failed 2"
    // line.
    advance(3);
    EXPECT_EQ(recorder_->log.size(), 1u) << "no timeout after the reply";
  }
}

TEST_F(ReceiverControlChannelTest, VolumeIsIgnoredWhileAChangeIsPending) {
  // Id 0 plays a status nobody asked for. It is accepted because no volume or mute request is
  // outstanding, and sets the known level to 0.5.
  receive(R"({"type":"RECEIVER_STATUS","requestId":0,"status":{"volume":{"level":0.5,"muted":false}}})");
  EXPECT_EQ(recorder_->log.back(), "status 0 volume");
  EXPECT_FLOAT_EQ(channel_->lastKnownVolume(), 0.5f);

  int64_t id = channel_->setVolume(0.8f);
  // The change to 0.8 is unanswered, so this 0.1 is withheld from the delegate and the known level
  // stays 0.5.
  receive(R"({"type":"RECEIVER_STATUS","requestId":0,"status":{"volume":{"level":0.1,"muted":true}}})");
  EXPECT_EQ(recorder_->log.back(), "status 0 no volume");
  EXPECT_FLOAT_EQ(channel_->lastKnownVolume(), 0.5f);

  // The matching id clears the tracker before the volume is looked at, so this level and mute are
  // taken.
  receive(R"({"type":"RECEIVER_STATUS","requestId":)" + std::to_string(id) +
          R"(,"status":{"volume":{"level":0.8,"muted":true}}})");
  EXPECT_EQ(recorder_->log.back(), "status " + std::to_string(id) + " volume");
  EXPECT_FLOAT_EQ(channel_->lastKnownVolume(), 0.8f);
  EXPECT_TRUE(channel_->lastKnownMuted());
  channel_->setMuted(false);
  EXPECT_EQ(lastSent()["expectedVolume"], LYRJSONValue::parse(R"({"level":0.8,"muted":true})"));
}

TEST_F(ReceiverControlChannelTest, AMuteRequestHoldsOffTheVolumeOfOtherStatuses) {
  receive(R"({"type":"RECEIVER_STATUS","requestId":0,"status":{"volume":{"level":0.5,"muted":false}}})");
  int64_t id = channel_->setMuted(true);
  // Mute has its own tracker, and while it waits it blocks the level as well as the mute of other
  // statuses.
  receive(R"({"type":"RECEIVER_STATUS","requestId":0,"status":{"volume":{"level":0.1,"muted":false}}})");
  EXPECT_EQ(recorder_->log.back(), "status 0 no volume");
  EXPECT_FLOAT_EQ(channel_->lastKnownVolume(), 0.5f);
  receive(R"({"type":"RECEIVER_STATUS","requestId":)" + std::to_string(id) +
          R"(,"status":{"volume":{"level":0.5,"muted":true}}})");
  EXPECT_TRUE(channel_->lastKnownMuted());
}

TEST_F(ReceiverControlChannelTest, VolumeTimeoutAsksForStatus) {
  int64_t id = channel_->setMuted(true);
  host_->sent.clear();
  // At 3 seconds the mute request fails, then the channel asks for the real state on its own. The
  // new request's 3 seconds start only now, so it adds no failure yet.
  advance(3);
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"request " + std::to_string(id) + " failed 2"});
  ASSERT_EQ(host_->sent.size(), 1u);
  EXPECT_EQ(lastSent()["type"], "GET_STATUS");
}

TEST_F(ReceiverControlChannelTest, Availability) {
  int64_t id = channel_->requestAvailabilityForAppIDs({"A", "B", "C"});
  // D was never requested yet is reported, as the reply's own keys decide the result. Its number 3
  // is not a string and counts as unavailable, just like the unknown text for C.
  receive(R"({"type":"GET_APP_AVAILABILITY","requestId":)" + std::to_string(id) +
          R"(,"availability":{"A":"APP_AVAILABLE","B":"APP_UNAVAILABLE","C":"MAYBE","D":3}})");
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"availability A=1 B=0 C=0 D=0"});
  EXPECT_TRUE(log_.contains("Unknown availability string 'MAYBE', treating as unavailable"));
  advance(3);
  EXPECT_EQ(recorder_->log.size(), 1u);
  receive(R"({"type":"APP_AVAILABILITY","requestId":5})");
  EXPECT_EQ(recorder_->log.size(), 1u) << "no availability object, no report";
}

TEST_F(ReceiverControlChannelTest, CancelRequest) {
  int64_t stop = channel_->stopApplication();
  int64_t status = channel_->requestDeviceStatus();
  channel_->cancelRequest(stop);
  channel_->cancelRequest(status);
  // An id that no tracker holds is ignored. Of the other two only the status request reports, with
  // code 5; a cancelled stop is silent.
  channel_->cancelRequest(12345);
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"request " + std::to_string(status) + " failed 5"});
  advance(5);
  EXPECT_EQ(recorder_->log.size(), 1u);
}

TEST_F(ReceiverControlChannelTest, DisconnectEndsALaunchAndStopsTrackers) {
  channel_->launchApplication("APP", std::nullopt);
  channel_->requestDeviceStatus();
  channel_->disconnect();
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"launch failed 92"});
  // Past both the 20 and the 3 second timeouts, which shows that the status request, ended without
  // a report, was stopped too.
  advance(30);
  EXPECT_EQ(recorder_->log.size(), 1u);
  channel_->connect();
  channel_->disconnect();
  EXPECT_EQ(recorder_->log.size(), 1u);
}

TEST_F(ReceiverControlChannelTest, MalformedAndUnknownReplies) {
  // Malformed texts and non-objects are logged and dropped, and objects of unknown or missing type
  // are ignored. Only the last one reaches the delegate: its array status is read as an empty
  // status and its absent id as 0.
  for (const char* text : {"not json", "[1,2]", "", R"({"type":"SOMETHING"})", R"({"requestId":"x"})",
                           R"({"type":"RECEIVER_STATUS","status":[1]})"}) {
    SCOPED_TRACE(text);
    receive(text);
  }
  EXPECT_TRUE(log_.contains("Invalid message received: not json"));
  EXPECT_TRUE(log_.contains("Invalid message received: [1,2]"));
  EXPECT_EQ(recorder_->log, std::vector<std::string>{"status 0 no volume"});
}

TEST_F(ReceiverControlChannelTest, DelegateMayDestroyTheChannelInsideAnyReport) {
  struct Case {
    const char* name;
    std::function<void()> trigger;
  } cases[] = {
      {"status reply", [&] {
         // A status that ends a launch makes two reports. The first releases channel_, so the
         // second runs on a channel held only by the handler itself.
         int64_t id = channel_->launchApplication("APP", std::nullopt);
         receive(R"({"type":"RECEIVER_STATUS","requestId":)" + std::to_string(id) +
                 R"(,"status":{"applications":[{"namespaces":[]}]}})");
       }},
      {"timeout", [&] {
         // After the failure is reported, the channel still has to send its follow-up status
         // request.
         channel_->setVolume(0.5f);
         advance(3);
       }},
      {"disconnect", [&] {
         channel_->launchApplication("APP", std::nullopt);
         channel_->disconnect();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channel_ = LYRReceiverControlChannel::create("receiver-0");
    channel_->setDeviceManager(host_);
    channel_->setDelegate(recorder_);
    channel_->connect();
    std::weak_ptr<LYRReceiverControlChannel> weak = channel_;
    recorder_->on_report = [&] { channel_.reset(); };
    c.trigger();
    recorder_->on_report = nullptr;
    // The handlers' own shared pointers must be gone once they return, or the channel would live
    // on.
    EXPECT_TRUE(weak.expired());
    // Runs past the longest timeout, so a timer left behind by the destroyed channel would fire
    // here.
    advance(30);
  }
}

}  // namespace
