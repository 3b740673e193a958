/*
 * Runs the heartbeat on virtual time against a fake host, so that PING and timeout moments can be
 * compared as exact seconds. A test starts the heartbeat, moves time with advanceRecording(),
 * which stamps what the host was sent, and then reads pings(), pongs_ or timeouts_. Stamping has
 * to come before reading, because a PING's time is looked up by its index in the host's list.
 */
#include "kit/channel/heartbeat_channel.h"

#include <cmath>

#include "kit/base/assertion.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/base/testing/log_capture.h"
#include "kit/channel/testing/virtual_time.h"

namespace {

// Gives each test a connected channel with host and delegate attached, but with the heartbeat not
// yet started.
class HeartbeatChannelTest : public VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    channel_->setDeviceManager(host_);
    channel_->setDelegate(delegate_);
    channel_->connect();
  }

  struct Delegate : LYRHeartbeatChannelDelegate {
    explicit Delegate(HeartbeatChannelTest* t) : test(t) {}
    void heartbeatChannelDidTimeout(LYRHeartbeatChannel& channel) override {
      EXPECT_EQ(&channel, test->channel_.get());
      // Stored before the hook runs, so the time is kept even if the hook destroys the channel.
      test->timeouts_.push_back(test->elapsed());
      if (test->on_timeout_) test->on_timeout_();
    }
    HeartbeatChannelTest* test;
  };

  // Seconds at which each PING left, and every PONG.
  std::vector<double> pings() {
    collect();
    return pings_;
  }
  // Continues from seen_, so repeated calls count nothing twice. A PONG may be collected before it
  // has a stamp, as its time is not read; a PING may not.
  void collect() {
    for (size_t i = seen_; i < host_->sent.size(); ++i) {
      const auto& sent = host_->sent[i];
      EXPECT_EQ(sent.protocol_namespace, LYRHeartbeatChannel::kNamespace);
      EXPECT_EQ(sent.destination, "transport-0");
      if (sent.text == R"({"type":"PING"})") pings_.push_back(sent_at_[i]);
      if (sent.text == R"({"type":"PONG"})") ++pongs_;
    }
    seen_ = host_->sent.size();
  }
  void advanceRecording(double seconds) {
    // Time stamps for sends made during the advance, in whole steps of the
    // smallest interval used here.
    for (double t = 0; t < seconds - 1e-9; t += 0.5) {
      // A send is stamped with the end of its half-second step, so times are exact for multiples
      // of 0.5 s.
      advance(0.5);
      while (sent_at_.size() < host_->sent.size()) sent_at_.push_back(elapsed());
    }
  }
  void receive(const std::string& text) {
    LYRPBCastMessage m;
    m.set_payload_type(LYRPBCastMessage_PayloadType_String);
    m.set_payload_utf8(text);
    channel_->receiveMessage(m);
  }

  std::shared_ptr<FakeChannelHost> host_ = std::make_shared<FakeChannelHost>();
  std::shared_ptr<LYRHeartbeatChannel> channel_ = LYRHeartbeatChannel::create();
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>(this);
  std::vector<double> timeouts_;
  std::vector<double> pings_;
  // Parallel to host_->sent: entry i is the time of send i, so the two must be cleared together.
  std::vector<double> sent_at_;
  int pongs_ = 0;
  size_t seen_ = 0;
  std::function<void()> on_timeout_;
  LogCapture log_;
};

// With a 10 s timeout the first PING leaves at 5 s. The timeout at 10 s stops both timers, so the
// remaining 20 s add nothing.
TEST_F(HeartbeatChannelTest, SilencePingsAtHalfTimeoutAndTimesOutOnce) {
  channel_->startHeartbeatWithInactivityTimeout(10);
  advanceRecording(30);
  auto p = pings();
  ASSERT_GE(p.size(), 1u);
  EXPECT_EQ(p[0], 5);
  // The second PING and the timeout are due together; either order is fine.
  EXPECT_LE(p.size(), 2u);
  if (p.size() == 2) {
    EXPECT_EQ(p[1], 10);
  }
  EXPECT_EQ(timeouts_, std::vector<double>{10});
  EXPECT_FALSE(channel_->isRunning());
  EXPECT_TRUE(log_.contains("Max ping messages sent with no reponse - firing failure message!"));
}

// The PING received at 4 s restarts both spans from there: the next own PING is due at 4 + 5 = 9 s
// and the timeout at 4 + 10 = 14 s.
TEST_F(HeartbeatChannelTest, ReceiverPingRestartsBothTimersAndIsAnswered) {
  channel_->startHeartbeatWithInactivityTimeout(10);
  advanceRecording(4);
  receive(R"({"type":"PING"})");
  collect();
  EXPECT_EQ(pongs_, 1);
  advanceRecording(20);
  auto p = pings();
  ASSERT_GE(p.size(), 1u);
  EXPECT_EQ(p[0], 9);
  EXPECT_EQ(timeouts_, std::vector<double>{14});
}

TEST_F(HeartbeatChannelTest, MalformedOrOtherMessages) {
  channel_->startHeartbeatWithInactivityTimeout(10);
  advanceRecording(4);
  // "PING" alone is not JSON, and "[1]" parses but is not an object, so both are logged as
  // malformed. The last two are objects that need no answer.
  struct Case {
    const char* text;
    bool malformed;
  } cases[] = {
      {"PING", true},
      {"[1]", true},
      {R"({"type":"PONG"})", false},
      {R"({"type":7})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared so that a matching line can only come from the current case.
    log_.clear();
    receive(c.text);
    EXPECT_EQ(log_.contains("Malformed message received; ignoring: " + std::string(c.text)),
              c.malformed);
  }
  collect();
  EXPECT_EQ(pongs_, 0);
  // The well-formed ones reset the timers at 4 s.
  advanceRecording(20);
  EXPECT_EQ(timeouts_, std::vector<double>{14});
}

// The received PING is still answered with a PONG, but pings() does not count that, so an empty
// list means that no timer was scheduled.
TEST_F(HeartbeatChannelTest, ResetOutsideARunSchedulesNothing) {
  channel_->resetHeartbeat();
  receive(R"({"type":"PING"})");
  EXPECT_FALSE(channel_->isRunning());
  advanceRecording(30);
  EXPECT_TRUE(pings().empty());
  EXPECT_TRUE(timeouts_.empty());
}

TEST_F(HeartbeatChannelTest, StopAndDisconnectCancelTimers) {
  struct Case {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"stop", [this] { channel_->stopHeartbeat(); }},
      {"disconnect", [this] { channel_->disconnect(); }},
      {"destroyed", [this] { channel_.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh channel per case, because the previous case has stopped, disconnected or destroyed
    // its own.
    channel_ = LYRHeartbeatChannel::create();
    channel_->setDeviceManager(host_);
    channel_->setDelegate(delegate_);
    channel_->connect();
    channel_->startHeartbeatWithInactivityTimeout(10);
    // Ends the run at 2 s, before the first PING is due at 5 s.
    advanceRecording(2);
    c.end();
    // List, index and stamps are reset together to stay aligned; whatever the host receives from
    // here on would come from a timer that outlived the end.
    host_->sent.clear();
    seen_ = 0;
    sent_at_.clear();
    advanceRecording(30);
    EXPECT_TRUE(host_->sent.empty());
    EXPECT_TRUE(timeouts_.empty());
  }
}

TEST_F(HeartbeatChannelTest, TimeoutDelegateMayDestroyOrRestartTheChannel) {
  channel_->startHeartbeatWithInactivityTimeout(10);
  // Releases the fixture's reference while the channel is still inside its timeout handler.
  on_timeout_ = [this] { channel_.reset(); };
  advanceRecording(12);
  EXPECT_EQ(timeouts_, std::vector<double>{10});

  // This channel gets no host and is not connected; the timeout needs neither.
  channel_ = LYRHeartbeatChannel::create();
  channel_->setDelegate(delegate_);
  channel_->startHeartbeatWithInactivityTimeout(10);
  on_timeout_ = [this] {
    on_timeout_ = nullptr;
    channel_->startHeartbeatWithInactivityTimeout(6);
  };
  advanceRecording(20);
  // The second channel starts at 12 s and times out at 22 s; the restart with 6 s from inside that
  // report gives 28 s.
  EXPECT_EQ(timeouts_, (std::vector<double>{10, 22, 28}));
}

TEST_F(HeartbeatChannelTest, StartRefusesTimeoutsThatLeaveNoInterval) {
  for (double bad : {0.0, -1.0, std::nan("")}) {
    SCOPED_TRACE(bad);
    try {
      channel_->startHeartbeatWithInactivityTimeout(bad);
      // Reached only if the start returns without throwing.
      ADD_FAILURE();
    } catch (const LYRAssertionError& e) {
      EXPECT_STREQ(e.what(), "maxInactivityInterval must be greater than _heartbeatInterval");
    }
    EXPECT_FALSE(channel_->isRunning());
  }
}

TEST_F(HeartbeatChannelTest, PingSkippedWhileDisconnectedButTimeoutStillRuns) {
  // Disconnecting comes first because it stops a running heartbeat; started afterwards, the timers
  // run although no PING can reach the host.
  channel_->disconnect();
  channel_->startHeartbeatWithInactivityTimeout(10);
  advanceRecording(10);
  EXPECT_TRUE(host_->sent.empty());
  EXPECT_EQ(timeouts_, std::vector<double>{10});
}

}  // namespace
