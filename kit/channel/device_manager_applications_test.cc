// Receiver applications of LYRDeviceManager: launch, join, leave, stop.

#include <gmock/gmock.h>

#include "kit/channel/device_manager.h"
#include "kit/channel/testing/device_manager_test_fixture.h"
#include "kit/channel/generic_channel.h"

namespace device_manager_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns the recorder's status lines off, so the expected lists hold connection, request and
// application reports without "metadata" lines. The one test that wants those lines switches the
// flag back on, and tests that call makeManager() themselves clear it again for each manager.
class DeviceManagerApplicationsTest : public DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    recorder_->statuses = false;
  }
};

TEST_F(DeviceManagerApplicationsTest, LaunchFromTheConnectReportFollowsTheBroadcastRoad) {
  // The launch is made from inside the "connected" report, so it reenters the manager while that
  // report is still on the stack. It must still be accepted, which a non-zero id shows.
  recorder_->on_call = [](LYRDeviceManager& m, const std::string& line) {
    if (line == "connected") {
      EXPECT_NE(m.launchApplication(kAppID), 0);
    }
  };
  manager_->connect();
  openAndAuthenticate();
  // The join's GET_STATUS (1) is replaced by the manager's own (2).
  EXPECT_THAT(recorder_->take(), ElementsAre("connected", "request 1 failed 6"));
  // Failure 6 of request 1 only says that the request was replaced. The launch lives on, so the
  // state stays Connecting and no "app failed" line appears.
  EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateConnecting);
  // This status lists no application. The join step therefore finds nothing to join, and the
  // launch goes on to send its single LAUNCH.
  answerStatus(2);
  auto launches = socket_->sentOf(kReceiverNS, "LAUNCH");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(lyr_stringForKey(launches[0].json(), "appId"), kAppID);
  EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateConnecting);
  // The launch completes through a status that carries the LAUNCH's own request id and lists the
  // application. Session and transport are taken from that entry.
  answerStatus(launches[0].requestID(), App());
  EXPECT_THAT(recorder_->take(), ElementsAre("app connected 0F5096E8 session-1 launched"));
  // Checks the whole order on the wire: both GET_STATUS requests, the replaced one and its
  // successor, come before LAUNCH, and the CONNECT to the application's transport comes only after
  // the launch was answered.
  EXPECT_THAT(socket_->sentSummary(),
              ElementsAre("deviceauth binary receiver-0", "connection CONNECT receiver-0",
                          "receiver GET_STATUS receiver-0", "receiver GET_STATUS receiver-0",
                          "receiver LAUNCH receiver-0", "connection CONNECT transport-7"));
  EXPECT_EQ(manager_->applicationSessionID(), "session-1");
  EXPECT_TRUE(manager_->isConnectedToApp());
}

TEST_F(DeviceManagerApplicationsTest, LaunchFromTheConnectReportFailsWhenNoStatusComes) {
  recorder_->on_call = [](LYRDeviceManager& m, const std::string& line) {
    if (line == "connected") {
      EXPECT_NE(m.launchApplication(kAppID), 0);
    }
  };
  manager_->connect();
  openAndAuthenticate();
  // Three seconds without an answer time out request 2, the GET_STATUS that took over. Request 1
  // had already failed by replacement, so it is not reported a second time.
  advanceKeepingAlive(3);
  // The join waited on the manager's own GET_STATUS; it fails with it.
  EXPECT_THAT(recorder_->take(),
              ElementsAre("connected", "request 1 failed 6", "request 2 failed 2", "app failed 2"));
  EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateNone);
  // A non-zero id here shows that the failed launch no longer occupies the application state. A
  // launch still pending would make this call return 0.
  EXPECT_NE(manager_->launchApplication(kAppID), 0);
}

TEST_F(DeviceManagerApplicationsTest, LaunchJoinsOrLaunchesAsAsked) {
  // "running" decides whether the statuses list the application, "relaunch" is passed to
  // launchApplication, and "sends_launch" tells whether a LAUNCH must have gone out by the end of
  // the case.
  struct Case {
    const char* name;
    bool running;
    bool relaunch;
    bool sends_launch;
    std::string report;
  };
  const Case cases[] = {
      {"running, no relaunch: joined", true, false, false, "app connected 0F5096E8 session-1 joined"},
      {"running, relaunch: launched anew", true, true, true, "app connected 0F5096E8 session-1 launched"},
      {"not running: launched", false, false, true, "app connected 0F5096E8 session-1 launched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeManager();
    recorder_->statuses = false;
    connectFully(c.running ? std::optional<App>(App()) : std::nullopt);
    // What this id belongs to depends on the case: with relaunch it is the LAUNCH itself, without
    // it the GET_STATUS of the join that is tried first. Answering the id below therefore drives
    // either road.
    int64_t id = manager_->launchApplication(kAppID, c.relaunch);
    ASSERT_NE(id, 0);
    // Checked before any answer arrives. Only a relaunch sends LAUNCH straight away; the "not
    // running" case has sent none yet and does so after its empty status.
    EXPECT_EQ(socket_->sentOf(kReceiverNS, "LAUNCH").size(), c.relaunch ? 1u : 0u);
    answerStatus(id, c.running ? std::optional<App>(App()) : std::nullopt);
    if (!c.relaunch && !c.running) {
      // The join found nothing: now the LAUNCH goes out.
      answerStatus(lastRequest("LAUNCH"), App());
    }
    // By now the third case has caught up: its empty status led to a LAUNCH, which was answered
    // with the application, so it reports "launched". The first case ends without any LAUNCH and
    // reports "joined".
    EXPECT_EQ(socket_->sentOf(kReceiverNS, "LAUNCH").empty(), !c.sends_launch);
    EXPECT_THAT(recorder_->take(), ElementsAre(c.report));
  }
}

TEST_F(DeviceManagerApplicationsTest, LaunchFailuresLeaveTheApplicationStateFree) {
  struct Case {
    const char* name;
    // Plays the receiver's part after the LAUNCH has gone out. It gets the fixture as an argument
    // because the table's lambdas capture nothing.
    std::function<void(DeviceManagerApplicationsTest&)> fail;
    std::string report;
  };
  const Case cases[] = {
      {"reply without a namespace list",
       [](DeviceManagerApplicationsTest& t) {
         // The application is listed, but its namespace list is absent altogether. The launch then
         // fails with 99 rather than 21, the code for a reply that does not list the application.
         App app;
         app.namespaces.reset();
         t.answerStatus(t.lastRequest("LAUNCH"), app);
       },
       "app failed 99"},
      {"reply without the application",
       [](DeviceManagerApplicationsTest& t) { t.answerStatus(t.lastRequest("LAUNCH")); },
       "app failed 21"},
      {"LAUNCH_ERROR",
       [](DeviceManagerApplicationsTest& t) {
         // The error is tied to the launch by its requestId, so it has to repeat the id of the
         // LAUNCH just sent.
         t.socket_->receiveJSON(kReceiverNS, {{"type", "LAUNCH_ERROR"},
                                              {"requestId", t.lastRequest("LAUNCH")},
                                              {"reason", "NOT_FOUND"}});
       },
       "app failed 20"},
      {"no reply in 20 s", [](DeviceManagerApplicationsTest& t) { t.advanceKeepingAlive(20); },
       "app failed 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeManager();
    recorder_->statuses = false;
    connectFully();
    // Relaunch is requested so that LAUNCH goes out at once. Without it a GET_STATUS would come
    // first, and lastRequest("LAUNCH") would have nothing to find in these cases.
    ASSERT_NE(manager_->launchApplication(kAppID, true), 0);
    c.fail(*this);
    EXPECT_THAT(recorder_->take(), ElementsAre(c.report));
    EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateNone);
    // Nothing is wedged: the next launch goes out.
    EXPECT_NE(manager_->launchApplication(kAppID, true), 0);
  }
}

TEST_F(DeviceManagerApplicationsTest, RefusedLaunchesAndJoins) {
  EXPECT_EQ(manager_->launchApplication(kAppID), 0) << "not connected";
  connectFully();
  // An empty and an absent application id are treated alike: the call returns 0, and the refusal
  // is also reported as "app failed 20".
  EXPECT_EQ(manager_->launchApplication(std::string()), 0);
  EXPECT_EQ(manager_->launchApplication(std::nullopt), 0);
  EXPECT_THAT(recorder_->take(), ElementsAre("app failed 20", "app failed 20"));
  // This launch is left unanswered on purpose. While it is pending, a second launch and a join are
  // both refused with 9, even though they name the same application.
  ASSERT_NE(manager_->launchApplication(kAppID), 0);
  EXPECT_EQ(manager_->launchApplication(kAppID), 0);
  EXPECT_EQ(manager_->joinApplication(kAppID), 0);
  EXPECT_THAT(recorder_->take(), ElementsAre("app failed 9", "app failed 9"));
}

TEST_F(DeviceManagerApplicationsTest, JoinOfTheConnectedApplicationAnswersAtOnce) {
  connectWithApplication();
  // Remembering the count lets the test show that the join is answered from what the manager
  // already knows. The report is there before any time passes, nothing is sent, and the caller
  // still gets a non-zero id.
  size_t sent = socket_->sent.size();
  int64_t id = manager_->joinApplication(kAppID);
  EXPECT_NE(id, 0);
  EXPECT_THAT(recorder_->take(), ElementsAre("app connected 0F5096E8 session-1 joined"));
  EXPECT_EQ(socket_->sent.size(), sent);
  // A join of a different application does not displace the connected one. It returns 0 and is
  // reported with 9.
  EXPECT_EQ(manager_->joinApplication("OTHER"), 0);
  EXPECT_THAT(recorder_->take(), ElementsAre("app failed 9"));
}

TEST_F(DeviceManagerApplicationsTest, JoinOfAnApplicationThatDoesNotRun) {
  connectFully();
  int64_t id = manager_->joinApplication(kAppID);
  // The same empty status would make launchApplication send a LAUNCH. A plain join has no such
  // second step and ends with 21.
  answerStatus(id);
  EXPECT_THAT(recorder_->take(), ElementsAre("app failed 21"));
  EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateNone);
}

TEST_F(DeviceManagerApplicationsTest, JoinStatusTimeoutFailsTheJoinAndFreesTheState) {
  connectFully();
  manager_->joinApplication(kAppID);
  // The join has no timer visible here other than that of its GET_STATUS: three seconds without a
  // status fail it with 2.
  advance(3);
  EXPECT_THAT(recorder_->take(), ElementsAre("app failed 2"));
  EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateNone);
}

TEST_F(DeviceManagerApplicationsTest, ConnectionLossDuringAJoinReportsNoCancellation) {
  connectFully();
  // With a timeout of 0 the loss ends the connection directly, giving "disconnected 1" instead of
  // the "suspended" line that a reconnection starts with.
  manager_->setReconnectTimeout(0);
  manager_->joinApplication(kAppID);
  socket_->drop(1);
  // The pending join disappears without an "app failed" line. A launch in the same place does get
  // one, as the next test shows.
  EXPECT_THAT(recorder_->take(), ElementsAre("disconnected 1"));
}

TEST_F(DeviceManagerApplicationsTest, ConnectionLossDuringALaunchFailsIt) {
  connectFully();
  manager_->setReconnectTimeout(0);
  // Relaunch skips the join step, so it is the LAUNCH itself that is outstanding when the
  // connection drops.
  manager_->launchApplication(kAppID, true);
  socket_->drop(1);
  // The order matters to a host: the launch fails with 92 first, and only then is the connection
  // reported as gone.
  EXPECT_THAT(recorder_->take(), ElementsAre("app failed 92", "disconnected 1"));
}

TEST_F(DeviceManagerApplicationsTest, StopCompletesWhenTheStatusNoLongerListsIt) {
  connectWithApplication();
  int64_t id = manager_->stopApplicationWithSessionID("session-1");
  ASSERT_NE(id, 0);
  // The second stop is turned away with 0 while the first is unanswered, so just one STOP, the one
  // naming session-1, is waiting for its status.
  EXPECT_EQ(manager_->stopApplication(), 0) << "a STOP is pending";
  EXPECT_TRUE(log_.contains("App is already being stopped, ignoring"));
  EXPECT_EQ(lyr_stringForKey(socket_->sentOf(kReceiverNS, "STOP")[0].json(), "sessionId"),
            "session-1");
  // An empty status under the STOP's id completes it. Since the host asked for this end, the
  // disconnect carries no error, and the transport is closed with a single CLOSE.
  answerStatus(id);
  EXPECT_THAT(recorder_->take(), ElementsAre("app disconnected nil"));
  EXPECT_EQ(socket_->sentOf(kConnectionNS, "CLOSE").size(), 1u);
  EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateNone);
}

TEST_F(DeviceManagerApplicationsTest, ApplicationThatVanishesIsReportedNotRunning) {
  connectWithApplication();
  // Request id 0 belongs to no request, as the manager returns 0 only for refusals. The status
  // thus arrives unasked and, with no STOP pending, the missing application is reported with 21
  // instead of nil.
  answerStatus(0);
  EXPECT_THAT(recorder_->take(), ElementsAre("app disconnected 21"));
}

TEST_F(DeviceManagerApplicationsTest, StopThatTimesOutIsReported) {
  connectWithApplication();
  ASSERT_NE(manager_->stopApplication(), 0);
  // A STOP that gets no answer in three seconds fails with 2. There is no "app disconnected" line,
  // and the application can be stopped again.
  advance(3);
  EXPECT_THAT(recorder_->take(), ElementsAre("stop failed 2"));
  EXPECT_NE(manager_->stopApplication(), 0) << "the stop state was cleared";
}

TEST_F(DeviceManagerApplicationsTest, StopWithASessionNeedsAConnectedApplication) {
  // Connects to the receiver alone. That is not enough for a stop that names a session, so the
  // call is ignored and logged.
  connectFully();
  EXPECT_EQ(manager_->stopApplicationWithSessionID("session-1"), 0);
  EXPECT_TRUE(log_.contains("Stopping app while app not connected, ignoring"));
}

TEST_F(DeviceManagerApplicationsTest, LeaveClosesTheTransportAndTheHostChannels) {
  auto mirror = LYRGenericChannel::create(kMirrorNS);
  auto other = LYRGenericChannel::create("urn:x-cast:com.example.other");
  ASSERT_TRUE(manager_->addChannel(mirror));
  ASSERT_TRUE(manager_->addChannel(other));
  // One channel per namespace: a second channel object for a namespace already taken is refused.
  EXPECT_FALSE(manager_->addChannel(LYRGenericChannel::create(kMirrorNS)));
  connectFully();
  // With no application connected there is nothing to leave, so the call returns false and must
  // not send a CLOSE either.
  EXPECT_FALSE(manager_->leaveApplication());
  EXPECT_THAT(socket_->sentOf(kConnectionNS, "CLOSE"), IsEmpty());
  manager_->joinApplication(kAppID);
  answerStatus(lastRequest("GET_STATUS"), App());
  // Host channels connect according to the namespaces the application lists. The mirror namespace
  // is among those of App(), the other one is not, so that channel stays disconnected although it
  // was added.
  EXPECT_TRUE(mirror->isConnected());
  EXPECT_FALSE(other->isConnected());
  EXPECT_TRUE(mirror->sendTextMessage(R"({"type":"OFFER"})"));
  EXPECT_EQ(socket_->sentOf(kMirrorNS).at(0).destination, "transport-7");
  // Throws away the report of the join, so that the next take() shows only what leaving brings
  // about.
  recorder_->take();
  EXPECT_TRUE(manager_->leaveApplication());
  EXPECT_THAT(recorder_->take(), ElementsAre("app disconnected nil"));
  EXPECT_FALSE(mirror->isConnected());
  // Leaving ends the application's side only. The receiver's control channel stays connected while
  // the host's channel goes down with the transport.
  EXPECT_TRUE(manager_->receiverControlChannel()->isConnected());
  ASSERT_EQ(socket_->sentOf(kConnectionNS, "CLOSE").size(), 1u);
  EXPECT_EQ(socket_->sentOf(kConnectionNS, "CLOSE")[0].destination, "transport-7");
  // The destination transport-7 went away with the application. A message sent now is dropped and
  // logged, not sent elsewhere.
  EXPECT_FALSE(manager_->sendTextMessage("{}", kMirrorNS));
  EXPECT_TRUE(log_.contains("No current destination ID, dropping message"));
}

TEST_F(DeviceManagerApplicationsTest, ChannelAddedWhileTheApplicationRunsConnectsAtOnce) {
  connectWithApplication();
  auto mirror = LYRGenericChannel::create(kMirrorNS);
  ASSERT_TRUE(manager_->addChannel(mirror));
  EXPECT_TRUE(mirror->isConnected());
  // Removal undoes both halves of adding: the channel is disconnected and its pointer to the
  // manager is cleared. A second removal finds nothing and returns false.
  EXPECT_TRUE(manager_->removeChannel(mirror));
  EXPECT_FALSE(mirror->isConnected());
  EXPECT_EQ(mirror->deviceManager(), nullptr);
  EXPECT_FALSE(manager_->removeChannel(mirror));
}

// After a network loss the paused application is joined again. Whatever
// becomes of that join, the reconnection ends with it: the host's next
// launch is a launch, and a later loss gets its own reconnection window.
TEST_F(DeviceManagerApplicationsTest, NetworkLossWithAnApplicationRejoinsOrGivesItUp) {
  struct Case {
    const char* name;
    // From the rejoin's GET_STATUS on.
    std::function<void(DeviceManagerApplicationsTest&)> answer;
    // All reports from the loss up to the end of the rejoin, in order. The last one also tells the
    // common part below whether the application came back.
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"still running",
       [](DeviceManagerApplicationsTest& t) { t.answerStatus(t.lastRequest("GET_STATUS"), App()); },
       {"suspended 2", "resumed rejoined"}},
      {"gone meanwhile",
       [](DeviceManagerApplicationsTest& t) { t.answerStatus(t.lastRequest("GET_STATUS")); },
       {"suspended 2", "resumed alone", "app disconnected 21"}},
      {"status unanswered",
       [](DeviceManagerApplicationsTest& t) { t.advanceKeepingAlive(3); },
       {"suspended 2", "resumed alone", "app disconnected 2"}},
      {"status replaced by the host's, which goes unanswered",
       [](DeviceManagerApplicationsTest& t) {
         // The literal 2 rests on the rejoin's GET_STATUS being request 1. The host's request
         // replaces it, and when that one times out the rejoin fails along with it.
         ASSERT_EQ(t.manager_->requestDeviceStatus(), 2);
         t.advanceKeepingAlive(3);
       },
       {"suspended 2", "request 1 failed 6", "request 2 failed 2", "resumed alone",
        "app disconnected 2"}},
      {"connection lost again during the rejoin",
       [](DeviceManagerApplicationsTest& t) {
         // The second loss strikes before the status is answered. It belongs to the reconnection
         // already under way, so "suspended 2" is expected once, not twice.
         t.socket_->drop(kLYRErrorCodeNetworkError);
         t.advance(3);
         t.openAndAuthenticate();
         t.answerStatus(t.lastRequest("GET_STATUS"), App());
       },
       {"suspended 2", "resumed rejoined"}},
      {"status cannot be sent",
       [](DeviceManagerApplicationsTest&) {},
       {"suspended 2", "resumed alone", "app disconnected 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeManager();
    recorder_->statuses = false;
    connectWithApplication();
    advance(5);
    socket_->drop(kLYRErrorCodeNetworkError);
    // A tiny step is enough for the first reconnection attempt to start; the connect count further
    // down checks the same step after the later loss.
    advance(0.01);
    // Sends fail from the moment the receiver connection is back, before the
    // rejoin asks for the status.
    auto refuse = manager_->observeState([&](LYRDeviceManager& m, const std::string& key) {
      if (key == "isConnected" && m.connectionState() == kLYRConnectionStateConnected) {
        socket_->refuse_sends = std::string(c.name) == "status cannot be sent";
      }
    });
    openAndAuthenticate();
    refuse.reset();
    // Lifts the refusal again, since the second loss below needs a socket that can send.
    socket_->refuse_sends = false;
    c.answer(*this);
    EXPECT_EQ(recorder_->take(), c.reports);
    bool rejoined = c.reports.back() == "resumed rejoined";
    EXPECT_EQ(manager_->isConnectedToApp(), rejoined);
    EXPECT_FALSE(manager_->isReconnecting());
    // A loss long after the first one is retried like the first.
    advanceKeepingAlive(30);
    int connects = socket_->connects;
    socket_->drop(kLYRErrorCodeNetworkError);
    advance(0.01);
    EXPECT_EQ(socket_->connects, connects + 1);
    EXPECT_THAT(recorder_->take(), ElementsAre("suspended 2"));
    openAndAuthenticate();
    // The status matches the outcome of the case. Where the rejoin was given up, no application is
    // left to pause, so this recovery says "resumed alone" without another "app disconnected".
    answerStatus(lastRequest("GET_STATUS"), rejoined ? std::optional<App>(App()) : std::nullopt);
    EXPECT_THAT(recorder_->take(), ElementsAre(rejoined ? "resumed rejoined" : "resumed alone"));
    if (!rejoined) {
      // A launch of an application that does not run sends LAUNCH.
      ASSERT_NE(manager_->launchApplication(kAppID), 0);
      answerStatus(lastRequest("GET_STATUS"));
      EXPECT_EQ(socket_->sentOf(kReceiverNS, "LAUNCH").size(), 1u);
      answerStatus(lastRequest("LAUNCH"), App());
      EXPECT_THAT(recorder_->take(), ElementsAre("app connected 0F5096E8 session-1 launched"));
    }
  }
}

// A GET_STATUS of the receiver control channel's own (after a volume change
// went unanswered) takes the join's place: the join waits on that one, and
// fails with it.
TEST_F(DeviceManagerApplicationsTest, JoinFollowsTheStatusRequestThatReplacedIt) {
  connectFully();
  ASSERT_NE(manager_->setVolume(0.3f), 0);
  // Sets up overlapping timers. The volume request is sent at 0 s and the join at 2 s; at 3 s the
  // volume request times out while the join's own GET_STATUS is just one second old.
  advanceKeepingAlive(2);
  int64_t join = manager_->joinApplication(kAppID);
  ASSERT_NE(join, 0);
  advanceKeepingAlive(1);  // the volume request times out; the channel asks for the status
  int64_t replacement = lastRequest("GET_STATUS");
  ASSERT_NE(replacement, join);
  // The volume request was sent directly before the join, hence join - 1. It fails with 2 by
  // timeout, whereas the join's request fails with 6 by replacement, and the state stays
  // Connecting.
  EXPECT_EQ(recorder_->take(), (std::vector<std::string>{
                                   "request " + std::to_string(join - 1) + " failed 2",
                                   "request " + std::to_string(join) + " failed 6"}));
  EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateConnecting);
  // The replacing request gets its full three seconds, counted from its own start. The join fails
  // only then, right after the request it waited on.
  advanceKeepingAlive(3);
  EXPECT_EQ(recorder_->take(),
            (std::vector<std::string>{"request " + std::to_string(replacement) + " failed 2",
                                      "app failed 2"}));
  EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateNone);
  // The same join answered by the replacing request's status connects.
  join = manager_->joinApplication(kAppID);
  // Now the host's own status request does the replacing. The join's id still fails with 6, but
  // the status that answers the newer request completes the join.
  ASSERT_NE(manager_->requestDeviceStatus(), 0);
  answerStatus(lastRequest("GET_STATUS"), App());
  EXPECT_THAT(recorder_->take(), ElementsAre("request " + std::to_string(join) + " failed 6",
                                             "app connected 0F5096E8 session-1 joined"));
}

// Launching while an application is connected hands over: the old transport
// is closed and reported before the new one is connected, so the host's
// channels see the change.
TEST_F(DeviceManagerApplicationsTest, LaunchWhileConnectedClosesTheOldApplicationFirst) {
  // Writes the channel's callbacks into the same log as the manager's reports, so that their order
  // relative to each other can be checked.
  struct Events : LYRGenericChannelDelegate {
    void castChannelDidConnect(LYRGenericChannel&) override { log.push_back("channel connected"); }
    void castChannelDidDisconnect(LYRGenericChannel&) override {
      log.push_back("channel disconnected");
    }
    std::vector<std::string> log;
  };
  auto events = std::make_shared<Events>();
  auto mirror = LYRGenericChannel::create(kMirrorNS);
  mirror->setDelegate(events);
  ASSERT_TRUE(manager_->addChannel(mirror));
  connectWithApplication();
  // Installed after the first application is connected. The log therefore starts with that
  // application's "channel connected" but lacks its "app connected" line.
  recorder_->on_call = [&events](LYRDeviceManager&, const std::string& line) {
    events->log.push_back(line);
  };
  size_t sent_before = socket_->sent.size();
  ASSERT_NE(manager_->launchApplication(kAppID, true), 0);
  // A different session and transport make the new instance distinguishable from the old one,
  // which used session-1 and transport-7.
  App relaunched;
  relaunched.session_id = "session-2";
  relaunched.transport_id = "transport-8";
  answerStatus(lastRequest("LAUNCH"), relaunched);
  EXPECT_THAT(events->log,
              ElementsAre("channel connected", "channel disconnected", "app disconnected nil",
                          "channel connected", "app connected 0F5096E8 session-2 launched"));
  // Looks only at what was sent after sent_before. The CLOSE to transport-7 precedes the LAUNCH,
  // so the old application is let go when the launch is asked for, not when it is answered.
  auto sent = socket_->sentSummary();
  EXPECT_THAT(std::vector<std::string>(sent.begin() + sent_before, sent.end()),
              ElementsAre("connection CLOSE transport-7", "receiver LAUNCH receiver-0",
                          "connection CONNECT transport-8"));
  EXPECT_TRUE(mirror->sendTextMessage("{}"));
  EXPECT_EQ(socket_->sent.back().destination, "transport-8");
  EXPECT_EQ(manager_->applicationSessionID(), "session-2");
}

// The host ends the connection from inside a report of the rejoin: the end
// is reported once, and the rejoin that it cut short reports nothing more.
TEST_F(DeviceManagerApplicationsTest, HostDisconnectInsideTheRejoinIsReportedOnce) {
  connectWithApplication();
  recorder_->statuses = true;
  // Ends the connection from the first metadata report, while the manager is still working through
  // the status that should complete the rejoin.
  recorder_->on_call = [](LYRDeviceManager& m, const std::string& line) {
    if (line == "metadata 0F5096E8") m.disconnect();
  };
  advance(5);
  socket_->drop(kLYRErrorCodeNetworkError);
  advance(0.01);
  openAndAuthenticate();
  // Status text and display name both differ from before the loss, which gives the manager changed
  // metadata to report.
  App renamed;
  renamed.status_text = "Mirroring again";
  auto status = ReceiverStatus(lastRequest("GET_STATUS"), renamed);
  status["status"]["applications"][0]["displayName"] = "Mirror 2";
  socket_->receiveJSON(kReceiverNS, status);
  // Leaves time for a leftover retry or a late report to show up. The list below has no "resumed"
  // line and just one "disconnected nil".
  advance(5);
  EXPECT_THAT(recorder_->take(),
              ElementsAre("suspended 2", "metadata 0F5096E8", "metadata nil",
                          "app disconnected nil", "disconnected nil"));
  EXPECT_FALSE(manager_->isReconnecting());
}

TEST_F(DeviceManagerApplicationsTest, DestroyedInsideTheApplicationReport) {
  // Destroys the manager from within its own report, so whatever runs after the callback must not
  // rely on the manager still existing.
  recorder_->on_call = [this](LYRDeviceManager&, const std::string& line) {
    if (line.rfind("app connected", 0) == 0) manager_.reset();
  };
  auto mirror = LYRGenericChannel::create(kMirrorNS);
  manager_->addChannel(mirror);
  connectFully();
  manager_->launchApplication(kAppID, true);
  answerStatus(lastRequest("LAUNCH"), App());
  EXPECT_EQ(manager_, nullptr);
  // Lets thirty seconds pass so that any timer left behind by the destroyed manager would fire.
  // The host's channel outlives the manager and must no longer point to it.
  advance(30);
  EXPECT_EQ(mirror->deviceManager(), nullptr);
}

}  // namespace
}  // namespace device_manager_testing
