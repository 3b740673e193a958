/*
 * Runs a device manager against a scripted socket and a clock that moves only when a test advances
 * it, then checks the reports its delegate gets, the messages it sends and the state it ends in. A
 * typical case connects, opens the fake socket, feeds in the authentication reply and status
 * records, and advances time so that timers run. The recorder turns reports into short lines, and
 * take() hands them over and empties the log, so an expectation covers just what happened since
 * the previous take. Table rows build a manager of their own, which keeps timers and connections
 * of one row out of the next.
 */
#include "kit/channel/device_manager.h"

#include <cmath>
#include <limits>
#include <thread>

#include <gmock/gmock.h>

#include "kit/base/assertion.h"
#include "kit/channel/testing/device_manager_test_fixture.h"
#include "kit/channel/generic_channel.h"

namespace device_manager_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(DeviceManagerTest, FirstConnectionReportsConnectThenTheRequestedStatus) {
  std::vector<std::string> states;
  auto observation = manager_->observeState(
      [&states](LYRDeviceManager& m, const std::string& key) {
        // The observer gets only the key of the property that changed, so the value is read back
        // from the manager and written down as a number, giving lines such as "connectionState=1".
        states.push_back(key + "=" + std::to_string(key == "connectionState"
                                                        ? static_cast<int64_t>(m.connectionState())
                                                        : int64_t{m.isConnected()}));
      });
  manager_->connect();
  EXPECT_EQ(socket_->last_host, "192.0.2.7");
  EXPECT_EQ(socket_->last_port, 8009u);
  socket_->open(pki_.peerTrust());
  // An open TLS connection is not enough: until the challenge is answered, the challenge itself is
  // the one message on the wire.
  ASSERT_EQ(socket_->sentSummary(), (std::vector<std::string>{"deviceauth binary receiver-0"}));
  socket_->receiveBinary(kAuthNS, pki_.authReply());

  // The connect report belongs to the authentication reply, and the CONNECT and GET_STATUS
  // messages follow it in that order.
  EXPECT_THAT(recorder_->take(), ElementsAre("connected"));
  EXPECT_THAT(socket_->sentSummary(),
              ElementsAre("deviceauth binary receiver-0", "connection CONNECT receiver-0",
                          "receiver GET_STATUS receiver-0"));
  // The first request carries ID 1, so answerStatus(1) below is its reply. Elsewhere ID 0 stands
  // for a status that nobody asked for.
  EXPECT_EQ(socket_->sentOf(kReceiverNS)[0].requestID(), 1);
  answerStatus(1);
  // The first status reports each value, even the nil ones, because there is no earlier status to
  // compare with.
  EXPECT_THAT(recorder_->take(), ElementsAre("metadata nil", "status text nil", "volume 0.50",
                                             "input 1", "standby 0", "status updated"));
  // Connecting is 1 and connected is 2. The state changes before isConnected does, so an observer
  // of isConnected already sees the new state.
  EXPECT_THAT(states, ElementsAre("connectionState=1", "connectionState=2", "isConnected=1"));
}

TEST_F(DeviceManagerTest, ConnectWhileConnectingOrConnectedDoesNothing) {
  manager_->connect();
  // A second connect, whether before or after the socket opens, must not start another attempt, so
  // the count stays at 1 throughout.
  manager_->connect();
  EXPECT_EQ(socket_->connects, 1);
  openAndAuthenticate();
  manager_->connect();
  EXPECT_EQ(socket_->connects, 1);
}

TEST_F(DeviceManagerTest, UnchangedUnrequestedStatusReportsNothing) {
  connectFully();
  // This status repeats the values of the one answered during connectFully, so not even "status
  // updated" is reported.
  answerStatus(0);
  EXPECT_THAT(recorder_->take(), IsEmpty());
  // Volume goes from 0.50 to 0.80 and mute is switched on. Both come as a single volume line, and
  // the unchanged input and standby values are left out.
  answerStatus(0, std::nullopt, 0.8, true);
  EXPECT_THAT(recorder_->take(), ElementsAre("volume 0.80 muted", "status updated"));
}

TEST_F(DeviceManagerTest, InactivityTimeoutBelowFiveFailsItsAssertion) {
  try {
    // 4.9 lies just under the limit. The limit itself is allowed, as the heartbeat test connects
    // with 5.
    manager_->connectWithInactivityTimeout(4.9);
    FAIL() << "no assertion";
  } catch (const LYRAssertionError& e) {
    EXPECT_STREQ(e.what(), "timeout must be greater than or equal to 5.000000");
  }
  // The check comes before any use of the socket, so a refused timeout leaves no attempt behind.
  EXPECT_EQ(socket_->connects, 0);
}

TEST_F(DeviceManagerTest, HeartbeatPingsAtHalfTheTimeoutAndTimesOut) {
  struct Case {
    const char* name;
    double timeout;
    double first_ping;
  };
  for (const Case& c : {Case{"default", 10, 5}, Case{"five", 5, 2.5}}) {
    SCOPED_TRACE(c.name);
    makeManager();
    // With no reconnection window, a heartbeat timeout ends the connection for good instead of
    // suspending it, which makes the moment visible as one report.
    manager_->setReconnectTimeout(0);
    if (c.timeout == 10) {
      manager_->connect();
    } else {
      manager_->connectWithInactivityTimeout(c.timeout);
    }
    openAndAuthenticate();
    answerStatus(lastRequest("GET_STATUS"));
    recorder_->take();
    // With a timeout of 10 the line stays quiet up to 4.99 s and the PING goes out at 5.00 s. With
    // 5 the two moments are 2.49 s and 2.50 s.
    advance(c.first_ping - 0.01);
    EXPECT_THAT(socket_->sentOf(kHeartbeatNS, "PING"), IsEmpty());
    advance(0.01);
    ASSERT_EQ(socket_->sentOf(kHeartbeatNS, "PING").size(), 1u);
    EXPECT_EQ(socket_->sentOf(kHeartbeatNS, "PING")[0].destination, "transport-0");
    // Traffic postpones both timers.
    socket_->receiveText(kHeartbeatNS, R"({"type":"PING"})", "transport-0");
    EXPECT_EQ(socket_->sentOf(kHeartbeatNS, "PONG").size(), 1u);
    // The peer's PING restarted the full timeout. With 10 s it arrived at 5 s, so the end comes at
    // 15 s, not at 10 s: nothing is reported at 14.99 s, and the disconnect follows 0.01 s later.
    advance(c.timeout - 0.01);
    EXPECT_THAT(recorder_->take(), IsEmpty());
    advance(0.01);
    // Code 2 with no reconnection window left: the end is final.
    EXPECT_THAT(recorder_->take(), ElementsAre("disconnected 2"));
  }
}

// Attempts that fail: each row gives when the TCP open fails (seconds after
// its start; 0 meaning it times out at 5 s) and what follows.
TEST_F(DeviceManagerTest, FailedFirstAttemptsRetryInsideTheWindow) {
  struct Case {
    const char* name;
    double fail_after;            // 0: the connect timeout (5 s)
    int attempts_before_success;  // -1: never succeeds
    // Start of each attempt in seconds after start_, the first one being 0.
    std::vector<double> attempt_times;
    std::vector<std::string> reports;
  };
  // Attempts start at least 3 s apart: a failure after 1 s waits 2 s more, while one after 4 s is
  // retried at once. Retries may start up to 15 s after the first attempt. Attempts that time out
  // therefore start at 0, 5, 10 and 15 and the run ends at 20 s, and refused ones start every 3 s
  // up to 15 and the run ends at 16 s. The final report carries the code of the last failure.
  const Case cases[] = {
      {"fails after 1 s, retried 2 s later, then connects", 1, 1, {0, 3}, {"connected"}},
      {"fails after 4 s, retried at once", 4, 1, {0, 4}, {"connected"}},
      {"times out every time", 0, -1, {0, 5, 10, 15}, {"failed to connect 2"}},
      {"refused every time", 1, -1, {0, 3, 6, 9, 12, 15}, {"failed to connect 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock runs on from row to row, so the zero point has to be taken again for the attempt
    // times to start at 0.
    start_ = clock_->now();
    makeManager();
    recorder_->statuses = false;
    manager_->connect();
    // Twenty rounds is far above the six attempts of the longest row. The bound only keeps a
    // manager that never gives up from looping forever.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (attempt == c.attempts_before_success) {
        openAndAuthenticate();
        break;
      }
      // Read before the failure, so that a retry started at once, with no waiting time, is counted
      // as well.
      int connects = socket_->connects;
      if (c.fail_after > 0) {
        advance(c.fail_after);
        socket_->drop(kLYRErrorCodeNetworkError);
      } else {
        // Nothing is dropped by hand here; the attempt runs into its own 5 s connect timeout.
        advance(5);
      }
      // Once the window is used up the manager is no longer reconnecting, and the final report is
      // checked after the loop.
      if (!manager_->isReconnecting()) break;
      EXPECT_THAT(recorder_->log, IsEmpty()) << "retries are silent";
      // Small steps stop the clock as soon as the next attempt starts, so the attempt's own
      // failure time is counted from its real start. 300 steps make 3 s, more than the longest
      // wait of 2 s.
      for (int step = 0; step < 300 && socket_->connects == connects; ++step) advance(0.01);
      ASSERT_GT(socket_->connects, connects);
    }
    EXPECT_EQ(attemptTimes(), c.attempt_times);
    EXPECT_EQ(recorder_->take(), c.reports);
    EXPECT_FALSE(manager_->isReconnecting());
  }
}

TEST_F(DeviceManagerTest, RejectedReceiversAreNeverRetried) {
  struct Case {
    const char* name;
    std::function<void(DeviceManagerTest&)> reject;
  };
  // The three ways to be rejected come at different stages: no peer trust when the socket opens,
  // an error from the socket after opening, and a challenge reply that fails the check. All must
  // end the same way, with code 3.
  const Case cases[] = {
      {"TLS rejected", [](DeviceManagerTest& t) { t.socket_->open(nullptr); }},
      {"TLS handshake failed",
       [](DeviceManagerTest& t) {
         t.socket_->open(t.pki_.peerTrust());
         t.socket_->drop(kLYRErrorCodeDeviceAuthenticationFailure);
       }},
      {"not a genuine device",
       [](DeviceManagerTest& t) {
         t.socket_->open(t.pki_.peerTrust());
         t.socket_->receiveBinary(kAuthNS, t.pki_.authReply(false));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeManager();
    manager_->connect();
    c.reject(*this);
    // 30 s is twice the reconnection window, so a retry that was still scheduled would show up in
    // the connect count.
    advance(30);
    EXPECT_THAT(recorder_->take(), ElementsAre("failed to connect 3"));
    EXPECT_EQ(socket_->connects, 1);
    EXPECT_EQ(manager_->connectionState(), kLYRConnectionStateDisconnected);
  }
}

TEST_F(DeviceManagerTest, AuthenticationThatNeverAnswersEndsAsTimedOut) {
  // Without a reconnection window the timeout is final and is reported at once.
  manager_->setReconnectTimeout(0);
  manager_->connect();
  advance(1);
  socket_->open(pki_.peerTrust());
  // The bound covers opening and authentication together and counts from connect(), not from the
  // moment the socket opened. One second has already passed, so this stops 0.01 s short of the sum
  // of the two constants, and the next step goes 0.01 s beyond it.
  advance(LYRDeviceManager::kConnectTimeout + LYRDeviceManager::kAuthenticationTimeout - 1.01);
  EXPECT_THAT(recorder_->take(), IsEmpty());
  advance(0.02);
  EXPECT_THAT(recorder_->take(), ElementsAre("failed to connect 2"));
  EXPECT_TRUE(log_.contains("Device did not authenticate in time"));
}

TEST_F(DeviceManagerTest, RecordsBeforeAuthenticationAreDropped) {
  manager_->connect();
  socket_->open(pki_.peerTrust());
  // Status and PING from a peer that has not proven itself reach nobody.
  socket_->receiveJSON(kReceiverNS, ReceiverStatus(0, App()));
  // From an authenticated peer this PING would be answered with a PONG, so the absence of any
  // heartbeat message shows that the record was dropped.
  socket_->receiveText(kHeartbeatNS, R"({"type":"PING"})", "transport-0");
  EXPECT_THAT(recorder_->take(), IsEmpty());
  EXPECT_THAT(socket_->sentOf(kHeartbeatNS), IsEmpty());
  EXPECT_TRUE(log_.contains("Device not authenticated yet; dropping message on namespace "
                            "urn:x-cast:com.skylet.cast.receiver"));
  socket_->receiveBinary(kAuthNS, pki_.authReply());
  socket_->receiveText(kHeartbeatNS, R"({"type":"PING"})", "transport-0");
  // Exactly one PONG: the PING sent before authentication was discarded, not kept and answered
  // later.
  EXPECT_EQ(socket_->sentOf(kHeartbeatNS, "PONG").size(), 1u);
}

TEST_F(DeviceManagerTest, MalformedAndUnroutedRecordsAreDroppedAndLogged) {
  connectFully();
  // Three bytes that do not parse as a message. The log shows them in hex, and the connection
  // stays open.
  socket_->receiveBody({0x01, 0x02, 0x03});
  EXPECT_TRUE(log_.contains("Invalid message data: 010203"));
  socket_->receiveText("urn:x-cast:com.example.unknown", "{}");
  EXPECT_TRUE(log_.contains("No connected channel is currently attached for namespace "
                            "urn:x-cast:com.example.unknown; ignoring message."));
  // A valid status still gets through, so neither bad record ended the connection or disturbed
  // later ones.
  answerStatus(0, std::nullopt, 0.25);
  EXPECT_THAT(recorder_->take(), ElementsAre("volume 0.25", "status updated"));
}

TEST_F(DeviceManagerTest, NetworkLossWhileConnectedSuspendsAndResumes) {
  connectFully();
  advance(5);
  socket_->drop(kLYRErrorCodeNetworkError);
  // The number is the reason for the suspension, not the socket's error code. The same network
  // error is reported as "disconnected 1" when it is final, and going to the background gives
  // "suspended 1".
  EXPECT_THAT(recorder_->take(), ElementsAre("suspended 2"));
  EXPECT_TRUE(manager_->isReconnecting());
  advance(0.01);  // the last attempt began 5 s ago: retried at once
  EXPECT_EQ(socket_->connects, 2);
  socket_->drop(kLYRErrorCodeNetworkError);
  // The second attempt has only just begun, so this time the 3 s spacing applies and the third
  // attempt has to wait for it.
  advance(3);
  EXPECT_EQ(socket_->connects, 3);
  EXPECT_THAT(recorder_->take(), IsEmpty()) << "one suspension per run";
  openAndAuthenticate();
  // "alone" because no application had been joined before the loss; with one, the line reads
  // "resumed rejoined".
  EXPECT_THAT(recorder_->take(), ElementsAre("resumed alone"));
  EXPECT_FALSE(manager_->isReconnecting());
}

TEST_F(DeviceManagerTest, NetworkLossEndsAtOnceWithoutReconnectTimeout) {
  connectFully();
  // The setting is changed on an open connection and applies to the next loss.
  manager_->setReconnectTimeout(0);
  socket_->drop(kLYRErrorCodeNetworkError);
  EXPECT_THAT(recorder_->take(), ElementsAre("disconnected 1"));
  advance(30);
  EXPECT_EQ(socket_->connects, 1);
}

TEST_F(DeviceManagerTest, ReconnectWindowIsFifteenSecondsWhateverTheTimeout) {
  connectFully();
  // A larger timeout does not widen the window, which stays at 15 s.
  manager_->setReconnectTimeout(100);
  socket_->drop(kLYRErrorCodeNetworkError);
  recorder_->take();
  for (int i = 0; i < 10; ++i) {
    advance(3);
    // Each attempt that has begun is refused. After the window closes no socket is connecting any
    // more, so the remaining rounds only let time pass.
    if (socket_->state() == FakeSocket::State::kConnecting) socket_->drop(1);
  }
  EXPECT_THAT(recorder_->take(), ElementsAre("disconnected 1"));
  // The original connection plus attempts at 3, 6, 9, 12 and 15 s make six.
  EXPECT_LE(socket_->connects, 6);
}

// A host disconnect ends with exactly one report, whatever it interrupts.
TEST_F(DeviceManagerTest, HostDisconnectReportsExactlyOnceFromEveryState) {
  struct Case {
    const char* name;
    std::function<void(DeviceManagerTest&)> reach;
    // Seconds between the disconnect call and its reports. 0 skips the check for early reports; 3
    // is the time allowed for queued output to drain.
    double report_after;
    std::vector<std::string> reports;
  };
  // An attempt that never got as far as "connected" ends as a failure to connect, an established
  // one as a disconnect, and nil means that the host asked for it. An application that was paused
  // by a suspension gets its own end report, while one that is still connected does not. In the
  // last row the connection is already ending with code 3, and the host's call must not turn that
  // into nil.
  const Case cases[] = {
      {"connected, nothing pending", [](DeviceManagerTest& t) { t.connectFully(); }, 0,
       {"disconnected nil"}},
      {"connected with an application",
       [](DeviceManagerTest& t) { t.connectWithApplication(); }, 0,
       {"metadata nil", "disconnected nil"}},
      {"connected, output draining",
       [](DeviceManagerTest& t) {
         t.connectFully();
         t.socket_->pending_output = true;
       },
       3, {"disconnected nil"}},
      {"TCP opening", [](DeviceManagerTest& t) { t.manager_->connect(); }, 0,
       {"failed to connect nil"}},
      {"waiting for the challenge reply",
       [](DeviceManagerTest& t) {
         t.manager_->connect();
         t.socket_->open(t.pki_.peerTrust());
       },
       0, {"failed to connect nil"}},
      {"first attempt waiting to retry",
       [](DeviceManagerTest& t) {
         t.manager_->connect();
         t.socket_->drop(1);
       },
       0, {"failed to connect nil"}},
      {"connection waiting to be restored",
       [](DeviceManagerTest& t) {
         t.connectFully();
         t.socket_->drop(1);
         t.recorder_->take();
       },
       0, {"disconnected nil"}},
      {"application paused while waiting",
       [](DeviceManagerTest& t) {
         t.connectWithApplication();
         t.socket_->drop(1);
         t.recorder_->take();
       },
       0, {"metadata nil", "app disconnected nil", "disconnected nil"}},
      {"suspended in the background",
       [](DeviceManagerTest& t) {
         t.connectFully();
         PostAppNotification(platform::dispatch::AppNotification::kDidEnterBackground);
         t.recorder_->take();
       },
       0, {"disconnected nil"}},
      {"suspended in the background, still draining",
       [](DeviceManagerTest& t) {
         t.connectFully();
         t.socket_->pending_output = true;
         PostAppNotification(platform::dispatch::AppNotification::kDidEnterBackground);
         t.recorder_->take();
       },
       3, {"disconnected nil"}},
      {"already ending for a failed authentication",
       [](DeviceManagerTest& t) {
         t.socket_->pending_output = true;
         t.manager_->connect();
         t.socket_->open(t.pki_.peerTrust());
         t.socket_->receiveBinary(kAuthNS, t.pki_.authReply(false));
       },
       3, {"failed to connect 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeManager();
    c.reach(*this);
    manager_->disconnect();
    if (c.report_after > 0) {
      // 2.99 s after the call the output is still draining, so nothing may be reported yet.
      advance(c.report_after - 0.01);
      EXPECT_THAT(recorder_->log, IsEmpty());
    }
    // Long enough to outlast the drain, the reconnection window and the heartbeat, so a second
    // report from any of them would break the comparison below.
    advance(60);
    EXPECT_EQ(recorder_->take(), c.reports);
    EXPECT_EQ(manager_->connectionState(), kLYRConnectionStateDisconnected);
    EXPECT_FALSE(manager_->isReconnecting());
    // Coming back to the foreground restores nothing.
    PostAppNotification(platform::dispatch::AppNotification::kWillEnterForeground);
    // A disconnect by the host also cancels a suspension, so returning to the foreground has
    // nothing to restore.
    advance(10);
    EXPECT_EQ(recorder_->take(), std::vector<std::string>());
    EXPECT_EQ(manager_->connectionState(), kLYRConnectionStateDisconnected);
  }
}

TEST_F(DeviceManagerTest, DisconnectOfAnIdleManagerReportsNothing) {
  // There is no connection to end, so the call must not produce a report either now or later.
  manager_->disconnect();
  advance(10);
  EXPECT_THAT(recorder_->take(), IsEmpty());
}

TEST_F(DeviceManagerTest, LeaveDecidesWhetherTheApplicationHearsClose) {
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave);
    makeManager();
    connectWithApplication();
    manager_->disconnectWithLeave(leave);
    // The CLOSE goes to the application's own transport, not to the receiver. Without leave the
    // application is not told anything.
    EXPECT_EQ(socket_->sentOf(kConnectionNS, "CLOSE").size(), leave ? 1u : 0u);
    if (leave) {
      EXPECT_EQ(socket_->sentOf(kConnectionNS, "CLOSE")[0].destination, "transport-7");
    }
  }
}

TEST_F(DeviceManagerTest, ConnectDuringADrainStartsWhenTheOldConnectionEnds) {
  connectFully();
  // Set before the disconnect, because it is the pending output that keeps the old connection
  // open.
  socket_->pending_output = true;
  manager_->disconnect();
  manager_->connect();
  // The new connect is remembered rather than started: the socket refuses a connection while
  // another is ending.
  EXPECT_EQ(manager_->connectionState(), kLYRConnectionStateDisconnecting);
  // Records arriving while the old connection drains are ignored.
  answerStatus(0, std::nullopt, 0.9);
  EXPECT_THAT(recorder_->take(), IsEmpty());
  // When the 3 s drain is over, the old connection is reported as ended and the remembered connect
  // starts in the same step.
  advance(3);
  EXPECT_THAT(recorder_->take(), ElementsAre("disconnected nil"));
  EXPECT_EQ(socket_->connects, 2);
  EXPECT_EQ(manager_->connectionState(), kLYRConnectionStateConnecting);
  openAndAuthenticate();
  EXPECT_THAT(recorder_->take(), ElementsAre("connected"));
}

TEST_F(DeviceManagerTest, RequestsNeedTheirConnectionState) {
  // A request that cannot be sent returns 0 instead of a request ID. IDs start at 1, so 0 is never
  // a real one.
  EXPECT_EQ(manager_->requestDeviceStatus(), 0);
  EXPECT_EQ(manager_->setVolume(0.5f), 0);
  EXPECT_EQ(manager_->setMuted(true), 0);
  EXPECT_EQ(manager_->requestAvailabilityForAppIDs({kAppID}), 0);
  connectFully();
  // Volumes that are not finite are refused even on an open connection, and nothing is sent for
  // them.
  EXPECT_EQ(manager_->setVolume(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(manager_->setVolume(std::numeric_limits<float>::infinity()), 0);
  EXPECT_THAT(socket_->sentOf(kReceiverNS, "SET_VOLUME"), IsEmpty());
  EXPECT_NE(manager_->setVolume(0.4f), 0);
  EXPECT_NE(manager_->setMuted(true), 0);
  // Muting travels as a SET_VOLUME message too, so the two accepted calls make two messages of
  // that type.
  EXPECT_EQ(socket_->sentOf(kReceiverNS, "SET_VOLUME").size(), 2u);
}

TEST_F(DeviceManagerTest, AvailabilityGoesToTheInternalDelegate) {
  struct Internal : LYRDeviceManagerDelegateInternal {
    void deviceManagerDidReceiveAppAvailability(LYRDeviceManager&,
                                                const std::map<std::string, int>& a) override {
      got = a;
    }
    std::map<std::string, int> got;
  };
  auto internal = std::make_shared<Internal>();
  manager_->setInternalDelegate(internal);
  connectFully();
  int64_t id = manager_->requestAvailabilityForAppIDs({kAppID});
  // The reply repeats the ID of the request it answers. "APP_AVAILABLE" arrives at the delegate as
  // 1 under the application's ID.
  socket_->receiveJSON(kReceiverNS, {{"type", "GET_APP_AVAILABILITY"},
                                     {"requestId", id},
                                     {"availability", {{kAppID, "APP_AVAILABLE"}}}});
  EXPECT_EQ(internal->got, (std::map<std::string, int>{{kAppID, 1}}));
}

// A suspension is not an end: the foreground restores the connection and
// the paused application, also when the old connection was still draining.
TEST_F(DeviceManagerTest, BackgroundSuspendsAndForegroundRejoins) {
  using platform::dispatch::AppNotification;
  struct Case {
    const char* name;
    // Whether output is pending when the app leaves, which keeps the old connection open for up to
    // 3 s.
    bool draining;
    // From the suspension on, until the app is in the foreground for good.
    std::function<void(DeviceManagerTest&)> steps;
  };
  const Case cases[] = {
      {"ended before the foreground", false,
       [](DeviceManagerTest& t) {
         // With nothing to drain, the connection has already ended by the time the notification
         // returns.
         EXPECT_EQ(t.manager_->connectionState(), kLYRConnectionStateDisconnected);
         t.advance(30);
         EXPECT_EQ(t.socket_->connects, 1) << "no reconnection in the background";
         PostAppNotification(AppNotification::kWillEnterForeground);
       }},
      {"still draining at the foreground", true,
       [](DeviceManagerTest& t) {
         t.advance(1);
         PostAppNotification(AppNotification::kWillEnterForeground);
         EXPECT_EQ(t.socket_->connects, 1) << "the old connection still drains";
         // Together with the first second this makes 3 s. The drain ends and the reconnection that
         // the foreground asked for starts.
         t.advance(2);
       }},
      {"in and out of the background while draining", true,
       [](DeviceManagerTest& t) {
         t.advance(0.5);
         PostAppNotification(AppNotification::kWillEnterForeground);
         t.advance(0.5);
         // Going back to the background withdraws the reconnection that the foreground had asked
         // for, so the end of the drain must not start one.
         PostAppNotification(AppNotification::kDidEnterBackground);
         t.advance(30);
         EXPECT_EQ(t.socket_->connects, 1) << "no reconnection in the background";
         EXPECT_EQ(t.manager_->connectionState(), kLYRConnectionStateDisconnected);
         PostAppNotification(AppNotification::kWillEnterForeground);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeManager();
    recorder_->statuses = false;
    connectWithApplication();
    // Has to be set before the notification, since the suspension starts to end the connection
    // right away.
    socket_->pending_output = c.draining;
    PostAppNotification(AppNotification::kDidEnterBackground);
    EXPECT_THAT(recorder_->take(), ElementsAre("suspended 1"));
    // The application must not hear CLOSE, because the manager intends to rejoin it.
    EXPECT_THAT(socket_->sentOf(kConnectionNS, "CLOSE"), IsEmpty());
    c.steps(*this);
    EXPECT_EQ(socket_->connects, 2);
    EXPECT_THAT(recorder_->take(), IsEmpty());
    openAndAuthenticate();
    // The status shows the paused application still running, which is what lets the manager rejoin
    // it.
    answerStatus(lastRequest("GET_STATUS"), App());
    // The rejoin's status changes nothing the manager knew before.
    EXPECT_THAT(recorder_->take(), ElementsAre("resumed rejoined"));
    EXPECT_EQ(manager_->applicationConnectionState(), kLYRApplicationConnectionStateConnected);
    EXPECT_FALSE(manager_->isReconnecting());
  }
}

TEST_F(DeviceManagerTest, ManagerIgnoringAppStateRefusesItsCallbacks) {
  makeManager(true);
  connectFully();
  PostAppNotification(platform::dispatch::AppNotification::kDidEnterBackground);
  // A manager that ignores the app state does not react to the notification and keeps its
  // connection.
  EXPECT_EQ(manager_->connectionState(), kLYRConnectionStateConnected);
  // Calling the handlers directly on such a manager is a programming error and fails an assertion.
  EXPECT_THROW(manager_->appDidEnterBackground(), LYRAssertionError);
  EXPECT_THROW(manager_->appWillEnterForeground(), LYRAssertionError);
}

// --- Lifecycle: destroyed inside its own callback, cancelled before firing,
// closed during dispatch.

TEST_F(DeviceManagerTest, DestroyedInsideItsOwnCallbacks) {
  // Each entry is the start of a report line, and the manager is destroyed when the first matching
  // line arrives.
  for (const char* report : {"connected", "disconnected nil", "suspended 2", "app connected"}) {
    SCOPED_TRACE(report);
    makeManager();
    // Watches the manager without keeping it alive, so the end of the row can tell whether it is
    // really gone.
    std::weak_ptr<LYRDeviceManager> weak = manager_;
    recorder_->on_call = [this, report](LYRDeviceManager&, const std::string& line) {
      // Gives up the test's reference while the manager is still in the middle of making the
      // report.
      if (line.rfind(report, 0) == 0) manager_.reset();
    };
    manager_->connect();
    openAndAuthenticate();
    // From here on the manager may be gone, so each step asks first. The script passes through all
    // four reports: connected, application connected, suspended after the drop, and finally
    // disconnected after a second connection.
    if (manager_) answerStatus(lastRequest("GET_STATUS"), App());
    if (manager_) manager_->joinApplication(kAppID);
    if (manager_) answerStatus(lastRequest("GET_STATUS"), App());
    if (manager_) socket_->drop(1);
    if (manager_) {
      manager_->setReconnectTimeout(0);
      manager_->connect();
      advance(0);
      socket_->open(pki_.peerTrust());
      socket_->receiveBinary(kAuthNS, pki_.authReply());
      manager_->disconnect();
    }
    advance(30);
    // An expired pointer shows that no timer, callback or socket still holds the manager.
    EXPECT_EQ(weak.lock(), nullptr);
    // Removed so that the callback of this row cannot act on the manager of the next one.
    recorder_->on_call = nullptr;
    recorder_->take();
  }
}

TEST_F(DeviceManagerTest, DestroyedBeforeItsTimersFire) {
  // Reconnect timer, heartbeat, authentication bound and a request tracker
  // all pending when the manager goes.
  connectFully();
  // Left unanswered, so that its tracker is still waiting when the connection drops.
  manager_->requestDeviceStatus();
  socket_->drop(1);
  manager_->connect();
  socket_->open(pki_.peerTrust());
  std::weak_ptr<LYRDeviceManager> weak = manager_;
  manager_.reset();
  // The manager goes at once, so none of the pending work owns it.
  EXPECT_EQ(weak.lock(), nullptr);
  // Lets the due time of all that pending work pass. The one report left in the log was made
  // before the manager went.
  advance(60);
  EXPECT_THAT(recorder_->take(), ElementsAre("suspended 2"));
}

TEST_F(DeviceManagerTest, DisconnectedDuringItsOwnDispatch) {
  // The host disconnects from inside the connect report: the manager's own
  // status request and heartbeat must not follow.
  recorder_->on_call = [](LYRDeviceManager& m, const std::string& line) {
    if (line == "connected") m.disconnect();
  };
  manager_->connect();
  openAndAuthenticate();
  // With no output pending the disconnect is complete before the connect report returns, and the
  // manager must notice this before it continues.
  EXPECT_THAT(recorder_->take(), ElementsAre("connected", "disconnected nil"));
  EXPECT_THAT(socket_->sentOf(kReceiverNS, "GET_STATUS"), IsEmpty());
  advance(30);
  EXPECT_THAT(socket_->sentOf(kHeartbeatNS), IsEmpty());
  EXPECT_THAT(recorder_->take(), IsEmpty());
}

TEST_F(DeviceManagerTest, ReconnectsFromInsideItsFailureReport) {
  manager_->setReconnectTimeout(0);
  int reconnects = 0;
  recorder_->on_call = [&reconnects](LYRDeviceManager& m, const std::string& line) {
    // Only the first failure triggers a new connect. The counter is not touched by other lines,
    // because the first condition is tested before it.
    if (line.rfind("failed", 0) == 0 && reconnects++ == 0) m.connect();
  };
  manager_->connect();
  socket_->drop(1);
  // The connect made inside the report must survive the rest of the failure handling, which may
  // not set the state back to disconnected.
  EXPECT_EQ(manager_->connectionState(), kLYRConnectionStateConnecting);
  EXPECT_EQ(socket_->connects, 2);
  openAndAuthenticate();
  EXPECT_THAT(recorder_->take(), ElementsAre("failed to connect 1", "connected"));
}

// Every operation the host drives asserts the main thread, naming itself in
// the kit's form; the convenience forms name the operation they call.
TEST_F(DeviceManagerTest, MainThreadOperationsAssertTheirThread) {
  using Op = std::function<void(LYRDeviceManager&)>;
  struct Case {
    // Name expected in the message. For a convenience form this is the operation it passes the
    // call to, so several rows share a name.
    const char* method;
    Op op;
  };
  auto channel = LYRGenericChannel::create(kMirrorNS);
  const Case cases[] = {
      {"isConnected", [](LYRDeviceManager& m) { m.isConnected(); }},
      {"isConnecting", [](LYRDeviceManager& m) { m.isConnecting(); }},
      {"isConnectedToApp", [](LYRDeviceManager& m) { m.isConnectedToApp(); }},
      {"connect", [](LYRDeviceManager& m) { m.connect(); }},
      {"connect", [](LYRDeviceManager& m) { m.connectWithInactivityTimeout(10); }},
      {"disconnectWithLeave:", [](LYRDeviceManager& m) { m.disconnectWithLeave(false); }},
      {"disconnectWithLeave:", [](LYRDeviceManager& m) { m.disconnect(); }},
      {"addChannel:", [channel](LYRDeviceManager& m) { m.addChannel(channel); }},
      {"removeChannel:", [channel](LYRDeviceManager& m) { m.removeChannel(channel); }},
      {"requestDeviceStatus", [](LYRDeviceManager& m) { m.requestDeviceStatus(); }},
      {"setVolume:", [](LYRDeviceManager& m) { m.setVolume(0.5f); }},
      {"setMuted:", [](LYRDeviceManager& m) { m.setMuted(true); }},
      {"launchApplication:withLaunchOptions:",
       [](LYRDeviceManager& m) { m.launchApplication(kAppID); }},
      {"launchApplication:withLaunchOptions:",
       [](LYRDeviceManager& m) { m.launchApplication(kAppID, true); }},
      {"launchApplication:withLaunchOptions:",
       [](LYRDeviceManager& m) { m.launchApplication(kAppID, LYRLaunchOptions()); }},
      {"joinApplication:sessionID:", [](LYRDeviceManager& m) { m.joinApplication(kAppID); }},
      {"joinApplication:sessionID:",
       [](LYRDeviceManager& m) { m.joinApplication(kAppID, "session-1"); }},
      {"leaveApplication", [](LYRDeviceManager& m) { m.leaveApplication(); }},
      {"stopApplicationWithSessionID:", [](LYRDeviceManager& m) { m.stopApplication(); }},
      {"stopApplicationWithSessionID:",
       [](LYRDeviceManager& m) { m.stopApplicationWithSessionID("session-1"); }},
  };
  // Connected with an application, so that the operations would have something to act on if the
  // thread check let them through.
  connectWithApplication();
  size_t sent = socket_->sent.size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::string message;
    // The exception is caught inside the thread, since one that leaves a thread's function ends
    // the process. The join makes the message ready to read, and if nothing was thrown it stays
    // empty and the comparison fails.
    std::thread([&] {
      try {
        c.op(*manager_);
      } catch (const LYRAssertionError& e) {
        message = e.what();
      }
    }).join();
    EXPECT_EQ(message,
              std::string("-[LYRDeviceManager ") + c.method + "] must be called on main thread");
  }
  // Refused before doing anything.
  EXPECT_EQ(socket_->sent.size(), sent);
  // The leave, stop and disconnect rows would each have changed this state had they run.
  EXPECT_TRUE(manager_->isConnectedToApp());
  EXPECT_THAT(recorder_->take(), IsEmpty());
}

}  // namespace
}  // namespace device_manager_testing
