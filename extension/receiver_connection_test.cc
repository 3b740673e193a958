// The receiver connection against the stand-in receiver on loopback: the
// device is handed over as the scanner would, the session comes from a fake
// (the streaming stack has tests of its own), everything else is real: TLS,
// device authentication, LAUNCH, OFFER and ANSWER, STOP and the leave.
#include "extension/receiver_connection.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kit/channel/device.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/runloop/manual_clock.h"
#include "platform/runloop/testing/run_until.h"
#include "tests/receiver/receiver_harness.h"

// GCC 12 at -O3 says a test's local settings' optional receiver id "may be
// used uninitialized" once it is assigned and copied: a false positive of
// its std::optional<std::string> inlining (clang says nothing).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using beamtide::testing::ReceiverHarness;
using beamtide::testing::ReceiverOptions;

// A session that notes, as it goes, what the connection's device manager
// had done by then.
class WitnessSession : public FakeRemoteDisplaySession {
 public:
  WitnessSession(std::shared_ptr<LYRRemoteDisplayConfiguration> c, std::vector<std::string>* events,
                 std::function<bool()> managerConnected)
      : FakeRemoteDisplaySession(std::move(c)),
        events_(events),
        manager_connected_(std::move(managerConnected)) {}
  ~WitnessSession() override {
    events_->push_back(std::string("session released, manager ") +
                       (manager_connected_() ? "connected" : "gone"));
  }

 private:
  std::vector<std::string>* events_;
  std::function<bool()> manager_connected_;
};

class ReceiverConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    receiver_ = ReceiverHarness::start({}, &error);
    ASSERT_TRUE(receiver_) << error;
  }

  std::shared_ptr<ReceiverConnection> Make(BroadcastSettings settings) {
    ReceiverConnection::Options options;
    options.status = [this](const std::string& line) { lines_.push_back(line); };
    options.session = [this](std::shared_ptr<LYRRemoteDisplaySession> s, const std::string& why) {
      session_ = std::move(s);
      events_.push_back(session_ ? "session" : "no session: " + why);
    };
    options.makeScanner = [] { return nullptr; };
    options.state = [this](const platform::BroadcastStatus& s) { states_.push_back(s); };
    options.sessionFactory = [this](const std::shared_ptr<LYRRemoteDisplayConfiguration>& c) {
      std::weak_ptr<ReceiverConnection> weak = connection_;
      return std::make_shared<WitnessSession>(c, &events_, [weak] {
        auto connection = weak.lock();
        return connection && connection->deviceManager() &&
               connection->deviceManager()->isConnected();
      });
    };
    connection_ = ReceiverConnection::create(std::move(settings), std::move(options));
    return connection_;
  }

  std::shared_ptr<LYRDevice> Device(const std::string& id) {
    auto device = LYRDevice::create(receiver_->host(), receiver_->port());
    device->setDeviceID(id);
    // A name that would clear a terminal if printed as it is, turn the rest
    // of a line around (a right-to-left override), hide a character (a
    // zero-width space) and would close its quotes early to fake the rest
    // of the line.
    device->setFriendlyName("\x1b[2JStand-in " + id + "\xe2\x80\xae\xe2\x80\x8b" + kFake);
    return device;
  }

  // A connection to the stand-in receiver whose session has begun, and
  // has had its first picture when `picture`.
  void StartSession(bool picture) {
    Make({})->deviceDidComeOnline(Device("any"));
    ASSERT_TRUE(platform::runLoopUntil([&] { return session_ != nullptr; }, 20));
    if (!picture) return;
    connection_->pictureSubmitted(session_);
    ASSERT_EQ(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  }

  // The receiver drops the cast channel; the connection restores it,
  // rejoins the application and negotiates a session anew.
  void DropTheChannelUntilANewSession() {
    const auto first = session_;
    ASSERT_TRUE(receiver_->dropConnections());
    ASSERT_TRUE(platform::runLoopUntil([&] { return session_ != nullptr && session_ != first; }, 60))
        << ::testing::PrintToString(lines_);
  }

  // Whether a line said so far begins with `prefix`.
  bool Said(const std::string& prefix) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.starts_with(prefix); });
  }

  bool Received(const std::string& type) const {
    for (const auto& r : receiver_->records()) {
      if (r.type() == type) return true;
    }
    return false;
  }

  static constexpr const char* kFake = "\" at 0.0.0.0:1";
  std::unique_ptr<ReceiverHarness> receiver_;
  std::shared_ptr<ReceiverConnection> connection_;
  std::shared_ptr<LYRRemoteDisplaySession> session_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
  std::vector<platform::BroadcastStatus> states_;
};

// Only the chosen receiver is connected; the session it accepts is handed
// on; the broadcast's end stops the receiver application (STOP with the
// session id), leaves, and only then lets the session go.
TEST_F(ReceiverConnectionTest, TheChosenReceiverStreamsAndTheEndStopsItsApplicationFirst) {
  BroadcastSettings settings;
  settings.deviceID = "chosen";
  auto connection = Make(settings);
  connection->deviceDidComeOnline(Device("another"));
  EXPECT_EQ(connection->deviceManager(), nullptr) << "a receiver not chosen is never connected";

  connection->deviceDidComeOnline(Device("chosen"));
  ASSERT_TRUE(platform::runLoopUntil([&] { return session_ != nullptr; }, 20));
  EXPECT_TRUE(connection->streaming());
  EXPECT_TRUE(Received("LAUNCH"));
  EXPECT_TRUE(Received("OFFER"));
  // Streaming is said only once a picture reached the session.
  ASSERT_FALSE(states_.empty());
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kConnecting);
  connection->pictureSubmitted(session_);
  connection->pictureSubmitted(session_);
  const auto session_id = connection->deviceManager()->applicationSessionID();
  ASSERT_TRUE(session_id);

  connection->finish();
  EXPECT_FALSE(connection->streaming());
  // Nothing but this test holds the session now.
  session_.reset();
  EXPECT_NE(std::find(events_.begin(), events_.end(), "session released, manager gone"),
            events_.end())
      << ::testing::PrintToString(events_);
  EXPECT_EQ(std::find(events_.begin(), events_.end(), "session released, manager connected"),
            events_.end())
      << ::testing::PrintToString(events_);
  ASSERT_TRUE(receiver_->waitForRecord([&](const beamtide::testing::ReceivedRecord& r) {
    return r.type() == "STOP" && r.json().value("sessionId", "") == *session_id;
  }));
  // The STOP went out before the leave closed the virtual connection.
  ASSERT_TRUE(receiver_->waitForRecord(
      [](const beamtide::testing::ReceivedRecord& r) { return r.type() == "CLOSE"; }));
  size_t stop_at = 0, close_at = 0;
  const auto records = receiver_->records();
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].type() == "STOP" && stop_at == 0) stop_at = i + 1;
    if (records[i].type() == "CLOSE") close_at = i + 1;
  }
  EXPECT_LT(stop_at, close_at);

  // What the receiver sent was never printed as it is.
  for (const std::string& line : lines_) {
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xe2\x80\xae"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xe2\x80\x8b"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(lines_.begin(), lines_.end(),
                      "found receiver \"\\x1b[2JStand-in chosen\\u202e\\u200b\\\" at 0.0.0.0:1\" at " +
                          receiver_->host() + ":" + std::to_string(receiver_->port())),
            lines_.end())
      << ::testing::PrintToString(lines_);
  EXPECT_EQ(std::count_if(lines_.begin(), lines_.end(),
                          [](const std::string& l) { return l.starts_with("streaming began"); }),
            1)
      << ::testing::PrintToString(lines_);
  // The states: connecting to the chosen receiver, then streaming without
  // sound (the setting is off).
  ASSERT_GE(states_.size(), 2u);
  EXPECT_EQ(states_[0].step, platform::BroadcastStatus::Step::kConnecting);
  EXPECT_EQ(states_[0].receiver_id, "chosen");
  EXPECT_EQ(states_[0].receiver_name, std::string("\\x1b[2JStand-in chosen\\u202e\\u200b") + kFake);
  EXPECT_EQ(states_[1].step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_FALSE(states_[1].sound);
}

// Names through Tidelink's lines and its state (what the status file
// holds): a real name shows as it is written, joiners and selectors
// included; a hostile one escaped; a receiver whose name looks like
// another one the scan found is told apart by its address; an unlike name
// beside it stays as it is.
TEST_F(ReceiverConnectionTest, NamesShowAsWrittenAndLookAlikesAreToldApart) {
  struct Row {
    const char* what;
    std::string name;
    // Another receiver the scan found first, "" for none.
    std::string seen;
    // As the lines and the state show the name.
    std::string shown;
    bool toldApart;
  } rows[] = {
      {"a family emoji", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 Den", "",
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 Den", false},
      {"a Hindi half form", "\xe0\xa4\x95\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7", "",
       "\xe0\xa4\x95\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7", false},
      {"a Persian non-joiner",
       "\xd8\xa7\xd8\xaa\xd8\xa7\xd9\x82\xe2\x80\x8c\xd9\x86\xd8\xb4\xdb\x8c\xd9\x85\xd9\x86", "",
       "\xd8\xa7\xd8\xaa\xd8\xa7\xd9\x82\xe2\x80\x8c\xd9\x86\xd8\xb4\xdb\x8c\xd9\x85\xd9\x86", false},
      {"an emoji presentation", "\xe2\x9d\xa4\xef\xb8\x8f Lounge", "", "\xe2\x9d\xa4\xef\xb8\x8f Lounge",
       false},
      {"markup", "<img src=x>", "", "<img src=x>", false},
      {"placeholders", "%1 %2 %L1", "", "%1 %2 %L1", false},
      {"an entity", "&#x202e;", "", "&#x202e;", false},
      {"a zero-width space", "Den\xe2\x80\x8b", "", "Den\\u200b", false},
      {"a joiner between Latin letters", "Liv\xe2\x80\x8ding", "", "Liv\\u200ding", false},
      {"an override", "TV\xe2\x80\xae" "Den", "", "TV\\u202eDen", false},
      {"Latin beside Cyrillic", "Family Room", "F\xd0\xb0mily R\xd0\xbe\xd0\xbem", "Family Room", true},
      {"Cyrillic beside Latin", "F\xd0\xb0mily R\xd0\xbe\xd0\xbem", "Family Room",
       "F\xd0\xb0mily R\xd0\xbe\xd0\xbem", true},
      {"Latin beside Greek", "Bedroom", "Bedr\xce\xbf\xce\xbfm", "Bedroom", true},
      {"a space beside a no-break space", "Living Room", "Living\xc2\xa0Room", "Living Room", true},
      {"the same name", "Den", "Den", "Den", true},
      {"beside an unlike name", "Family Room", "Kitchen", "Family Room", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    lines_.clear();
    states_.clear();
    BroadcastSettings settings;
    settings.deviceID = "chosen";
    auto connection = Make(settings);
    if (!row.seen.empty()) {
      auto other = LYRDevice::create("127.0.0.2", 8009);
      other->setDeviceID("neighbour");
      other->setFriendlyName(row.seen);
      connection->deviceDidComeOnline(other);
    }
    auto device = LYRDevice::create(receiver_->host(), receiver_->port());
    device->setDeviceID("chosen");
    device->setFriendlyName(row.name);
    connection->deviceDidComeOnline(device);
    ASSERT_TRUE(platform::runLoopUntil([&] { return Said("connected to "); }, 20))
        << ::testing::PrintToString(lines_);
    const std::string mark = row.toldApart ? " (" + receiver_->host() + ")" : "";
    EXPECT_TRUE(Said("found receiver \"" + row.shown + "\" at " + receiver_->host() + ":"))
        << ::testing::PrintToString(lines_);
    EXPECT_TRUE(Said("connected to \"" + row.shown + "\"" + mark))
        << ::testing::PrintToString(lines_);
    EXPECT_FALSE(Said("connected to \"" + row.shown + "\"" + mark + " ("))
        << ::testing::PrintToString(lines_);
    ASSERT_FALSE(states_.empty());
    // As the writer puts it in the file, with its pid.
    platform::BroadcastStatus state = states_.back();
    state.pid = 4242;
    const std::string written = platform::EncodeBroadcastStatus(state);
    std::optional<platform::BroadcastStatus> read = platform::DecodeBroadcastStatus(written, nullptr);
    ASSERT_TRUE(read) << written;
    EXPECT_EQ(read->receiver_name, row.shown);
    EXPECT_EQ(read->receiver_id, "chosen");
    EXPECT_EQ(read->receiver_address, receiver_->host());
    connection->finish();
    connection_.reset();
  }
}

// The broadcast ending while the connection is still being made (the
// desktop refused the screen at once, a Ctrl-C) is no failure to connect:
// nothing says it could not connect, or that there was "no error".
TEST_F(ReceiverConnectionTest, AnEndWhileConnectingIsNoFailureToConnect) {
  auto connection = Make({});
  connection->deviceDidComeOnline(Device("any"));
  ASSERT_NE(connection->deviceManager(), nullptr);
  ASSERT_EQ(connection->deviceManager()->connectionState(), kLYRConnectionStateConnecting);
  connection->finish();
  ASSERT_TRUE(platform::runLoopUntil(
      [&] {
        return connection->deviceManager()->connectionState() ==
               kLYRConnectionStateDisconnected;
      },
      20));
  for (const std::string& line : lines_) {
    EXPECT_EQ(line.find("could not connect"), std::string::npos) << line;
    EXPECT_EQ(line.find("no error"), std::string::npos) << line;
  }
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), "no session: the broadcast ended");
}

// A receiver killed and restarted at once (same address and port): the
// connection is restored, but the restarted receiver has no mirroring
// application and no session. Nothing says the stream is back; the
// broadcast idles at once and says why.
TEST_F(ReceiverConnectionTest, AReceiverThatRestartedIsNoStreamAgain) {
  ASSERT_NO_FATAL_FAILURE(StartSession(true));
  const size_t streaming_at = states_.size();

  ReceiverOptions options;
  options.port = receiver_->port();
  receiver_->stop();
  std::string error;
  receiver_ = ReceiverHarness::start(options, &error);
  ASSERT_TRUE(receiver_) << error;
  ASSERT_TRUE(platform::runLoopUntil(
      [&] { return states_.back().step == platform::BroadcastStatus::Step::kIdle; }, 60))
      << ::testing::PrintToString(lines_);
  EXPECT_EQ(states_.back().reason, "the receiver restarted: its mirroring session is gone");
  EXPECT_FALSE(connection_->streaming());
  for (size_t i = streaming_at; i < states_.size(); ++i) {
    EXPECT_NE(states_[i].step, platform::BroadcastStatus::Step::kStreaming)
        << "state " << i << " after the restart";
  }
  EXPECT_FALSE(Said("streaming again")) << ::testing::PrintToString(lines_);
  EXPECT_TRUE(Said("idling until the broadcast is stopped: the receiver restarted: its mirroring "
                   "session is gone"))
      << ::testing::PrintToString(lines_);
  // The restarted receiver was reconnected, but nothing was launched or
  // offered there.
  EXPECT_TRUE(receiver_->waitForLogLine(
      [](const nlohmann::json& l) { return l.value("event", "") == "open"; }));
  EXPECT_FALSE(Received("LAUNCH"));
  EXPECT_FALSE(Received("OFFER"));
  connection_->finish();
}

// The cast channel drops and is restored with the mirroring application
// rejoined, and the channel negotiates a session anew: the stream is said
// to be back only once a picture reaches that session, not when the
// channel or the session is back.
TEST_F(ReceiverConnectionTest, AfterARestoredChannelTheStreamIsBackOnlyWithAPicture) {
  ASSERT_NO_FATAL_FAILURE(StartSession(true));
  ASSERT_NO_FATAL_FAILURE(DropTheChannelUntilANewSession());
  EXPECT_TRUE(Said("\"\\x1b[2JStand-in any\\u202e\\u200b\\\" at 0.0.0.0:1\" answers again"))
      << ::testing::PrintToString(lines_);
  EXPECT_NE(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_FALSE(Said("streaming again")) << ::testing::PrintToString(lines_);
  connection_->pictureSubmitted(session_);
  EXPECT_TRUE(lines_.back().starts_with("streaming again: the stream was interrupted for "))
      << lines_.back();
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_TRUE(states_.back().interrupted);
  connection_->finish();
}

// A channel lost and restored before the first picture (the desktop's
// picker still open): the stream that then begins is no stream "again",
// and its first acknowledgement says nothing more.
TEST_F(ReceiverConnectionTest, ALossBeforeTheFirstPictureIsNoInterruption) {
  ASSERT_NO_FATAL_FAILURE(StartSession(false));
  ASSERT_NO_FATAL_FAILURE(DropTheChannelUntilANewSession());
  connection_->pictureSubmitted(session_);
  EXPECT_TRUE(lines_.back().starts_with("streaming began: ")) << lines_.back();
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_FALSE(states_.back().interrupted);
  connection_->frameSent();
  connection_->frameAcknowledged();
  EXPECT_TRUE(lines_.back().starts_with("streaming began: ")) << lines_.back();
  EXPECT_FALSE(states_.back().interrupted);
  connection_->finish();
}

// How the receiver answers the OFFER decides: a refusal ends the attempt
// (no session, the receiver application stopped, the connection left, the
// person told); an ANSWER numbered differently from the OFFER still starts
// the session.
TEST_F(ReceiverConnectionTest, TheAnswerDecides) {
  struct Case {
    const char* mode;
    bool session;
  } cases[] = {{"reject", false}, {"wrong-seqnum", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (!receiver_) SetUp();
    ASSERT_TRUE(receiver_->setAnswerMode(c.mode));
    events_.clear();
    states_.clear();
    auto connection = Make({});
    connection->deviceDidComeOnline(Device("any"));
    ASSERT_TRUE(platform::runLoopUntil(
        [&] { return session_ != nullptr || !events_.empty(); }, 20));
    EXPECT_EQ(session_ != nullptr, c.session) << ::testing::PrintToString(events_);
    if (!c.session) {
      EXPECT_EQ(events_.front(), "no session: the receiver refused the session");
      ASSERT_FALSE(states_.empty());
      // Nothing waits any more: the state says so.
      EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kIdle);
      EXPECT_EQ(states_.back().reason, "the receiver refused the session");
      EXPECT_TRUE(receiver_->waitForRecord(
          [](const beamtide::testing::ReceivedRecord& r) { return r.type() == "STOP"; }));
    }
    connection->finish();
    session_.reset();
    connection_.reset();
    receiver_.reset();
  }
}

// The connection's words and states in virtual time, without a receiver:
// the main loop runs on a manual clock.
class ConnectionStateTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = platform::RunLoop::main().setClock(clock_); }
  void TearDown() override {
    connection_.reset();
    platform::RunLoop::main().setClock(previous_);
  }

  std::shared_ptr<ReceiverConnection> Make(BroadcastSettings settings) {
    ReceiverConnection::Options options;
    options.status = [this](const std::string& line) { lines_.push_back(line); };
    options.state = [this](const platform::BroadcastStatus& s) { states_.push_back(s); };
    options.makeScanner = [] { return nullptr; };
    options.dnsSdProblem = [this] { return daemon_problem_; };
    connection_ = ReceiverConnection::create(std::move(settings), std::move(options));
    return connection_;
  }

  void Advance(int ms) {
    for (int i = 0; i < ms; i += 100) {
      clock_->advance(std::chrono::milliseconds(100));
      platform::RunLoop::main().runOnce(platform::kDefaultMode);
    }
  }
  std::vector<std::string> TakeLines() { return std::exchange(lines_, {}); }

  std::shared_ptr<platform::ManualClock> clock_ =
      std::make_shared<platform::ManualClock>(platform::TimePoint(std::chrono::seconds(10)));
  std::shared_ptr<platform::Clock> previous_;
  std::shared_ptr<ReceiverConnection> connection_;
  std::optional<std::string> daemon_problem_;
  std::vector<std::string> lines_;
  std::vector<platform::BroadcastStatus> states_;
};

// What it waits for is said once each: the daemon that is not there, the
// daemon back, the receiver not seen yet.
TEST_F(ConnectionStateTest, WhatItWaitsForIsSaidOnce) {
  BroadcastSettings settings;
  settings.deviceID = "tv";
  daemon_problem_ = "Daemon not running";
  auto connection = Make(settings);
  connection->start();
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                             "waiting for receiver \"tv\"",
                             "waiting for receiver \"tv\": the DNS-SD daemon is not running "
                             "(Daemon not running); receivers are found once it runs"}));
  ASSERT_EQ(states_.size(), 1u);
  EXPECT_EQ(states_[0].step, platform::BroadcastStatus::Step::kWaiting);
  EXPECT_EQ(states_[0].reason, "the DNS-SD daemon is not running");
  EXPECT_EQ(states_[0].receiver_id, "tv");

  Advance(30'000);
  EXPECT_TRUE(TakeLines().empty()) << "said once, not again while the daemon stays away";
  daemon_problem_.reset();
  Advance(5'000);
  EXPECT_EQ(TakeLines(),
            (std::vector<std::string>{"the DNS-SD daemon is running now; looking for receiver \"tv\""}));
  EXPECT_EQ(states_.back().reason, "");
  Advance(60'000);
  EXPECT_EQ(TakeLines(),
            (std::vector<std::string>{"receiver \"tv\" not seen yet on the local network; still waiting"}));
  EXPECT_EQ(states_.back().reason, "the receiver has not been seen on the local network yet");
  EXPECT_EQ(states_.size(), 3u);
}

// The daemon that goes away while the scan waits is said when it happens,
// and the receiver is not blamed for what the daemon's absence causes.
TEST_F(ConnectionStateTest, ADaemonThatGoesAwayDuringTheWaitIsSaid) {
  BroadcastSettings settings;
  settings.deviceID = "tv";
  auto connection = Make(settings);
  connection->start();
  TakeLines();
  Advance(6'000);
  daemon_problem_ = "Daemon not running";
  Advance(5'000);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                             "still waiting for receiver \"tv\": the DNS-SD daemon stopped "
                             "(Daemon not running); receivers are found once it runs again"}));
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kWaiting);
  EXPECT_EQ(states_.back().reason, "the DNS-SD daemon is not running");
  Advance(60'000);
  EXPECT_TRUE(TakeLines().empty()) << "neither again nor the receiver blamed";
  EXPECT_EQ(states_.back().reason, "the DNS-SD daemon is not running");
}

// Until a picture reaches the session, nothing streams: the screen's
// source may still be asking the desktop. A picture for a session that is
// no longer the current one says nothing.
TEST_F(ConnectionStateTest, StreamingIsSaidOnlyOnceAPictureReachedTheSession) {
  auto connection = Make({});
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  connection->beginStreaming(session);
  EXPECT_TRUE(states_.empty());
  const std::vector<std::string> said = TakeLines();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("the receiver accepted the session")) << said[0];
  connection->pictureSubmitted(std::make_shared<FakeRemoteDisplaySession>());
  EXPECT_TRUE(states_.empty());
  EXPECT_TRUE(TakeLines().empty());
  connection->pictureSubmitted(session);
  ASSERT_EQ(states_.size(), 1u);
  EXPECT_EQ(states_[0].step, platform::BroadcastStatus::Step::kStreaming);
  const std::vector<std::string> began = TakeLines();
  ASSERT_EQ(began.size(), 1u);
  EXPECT_TRUE(began[0].starts_with("streaming began: ")) << began[0];
  connection->finish();
}

// A rejection is told as what it was.
TEST(ReceiverConnectionReasonTest, ARejectionIsToldAsWhatItWas) {
  struct Case {
    int64_t code;
    bool streaming;
    const char* reason;
  } cases[] = {
      {kLYRErrorCodeInvalidRequest, false, "the receiver refused the session"},
      {kLYRErrorCodeInvalidState, false, "the receiver refused the session"},
      {kLYRErrorCodeTimeout, false, "the receiver did not answer the offer"},
      {kLYRErrorCodeUnknown, false, "the session could not start"},
      {kLYRErrorCodeUnknown, true, "the stream failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(ReceiverConnection::RejectionReason(LYRError::create(c.code), c.streaming), c.reason);
  }
}

// A choice that cannot be read connects to nothing, whatever comes online.
TEST_F(ConnectionStateTest, AnUnreadableChoiceConnectsNoReceiver) {
  BroadcastSettings settings;
  settings.problem = "the shared settings cannot be read: /x/group.beamtide.json is not a JSON object";
  auto connection = Make(settings);
  connection->start();
  connection->deviceDidComeOnline(LYRDevice::create("127.0.0.1", 9));
  EXPECT_EQ(connection->deviceManager(), nullptr);
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"not connecting to any receiver: " + settings.problem}));
  ASSERT_EQ(states_.size(), 1u);
  EXPECT_EQ(states_[0].reason, settings.problem);
}

// Frames that go unacknowledged for the silence are a lost receiver at
// once; the next acknowledgement brings the stream back, interrupted.
TEST_F(ConnectionStateTest, TheMediaFeedbackShowsALossAndTheRecovery) {
  BroadcastSettings settings;
  settings.audio = true;
  auto connection = Make(settings);
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  session->configuration()->audioStreamDescriptor()->setAccepted(true);
  connection->soundSourceChanged(true, "");
  connection->beginStreaming(session);
  connection->pictureSubmitted(session);
  ASSERT_FALSE(states_.empty());
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_TRUE(states_.back().sound);
  TakeLines();

  for (int i = 0; i < 20; ++i) {  // two seconds of acknowledged frames
    connection->frameSent();
    Advance(100);
    connection->frameAcknowledged();
  }
  EXPECT_TRUE(TakeLines().empty());
  connection->frameSent();
  Advance(2'900);
  EXPECT_TRUE(TakeLines().empty()) << "inside the silence allowed";
  Advance(600);
  EXPECT_EQ(TakeLines(),
            (std::vector<std::string>{"receiver lost: no feedback from the receiver for 3.0 s"}));
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kWaiting);
  EXPECT_EQ(states_.back().reason, "the receiver was lost");
  EXPECT_TRUE(connection->streaming()) << "the session is kept while the channel holds";
  Advance(10'000);
  EXPECT_TRUE(TakeLines().empty()) << "said once per outage";

  // From the last acknowledgement (2.0 s) to this one (15.5 s).
  connection->frameAcknowledged();
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{
                             "streaming again: the stream was interrupted for 13.5 s"}));
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_TRUE(states_.back().interrupted);
  EXPECT_TRUE(states_.back().sound);

  // The mark stays through what follows on the same stream: the sound
  // changing, a session that replaces the first one (no second "streaming
  // began"), time passing.
  connection->soundSourceChanged(false, "the sound server stopped");
  auto replacement = std::make_shared<FakeRemoteDisplaySession>();
  connection->beginStreaming(replacement);
  connection->pictureSubmitted(replacement);
  Advance(5'000);
  connection->frameAcknowledged();
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_TRUE(states_.back().interrupted);
  EXPECT_FALSE(states_.back().sound);
  for (const std::string& line : TakeLines()) {
    EXPECT_FALSE(line.starts_with("streaming began")) << line;
  }
  // The next change a person sees ends it.
  connection->frameSent();
  Advance(3'500);
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kWaiting);
  EXPECT_FALSE(states_.back().interrupted);
}

// Sound is said only while it flows: the setting on, the receiver's
// acceptance and a sound source that runs, all three.
TEST_F(ConnectionStateTest, SoundIsSaidOnlyWhileItFlows) {
  struct Case {
    const char* name;
    bool setting, accepted, source, sound;
  } cases[] = {
      {"all three", true, true, true, true},
      {"the source could not start", true, true, false, false},
      {"the receiver took no sound", true, false, true, false},
      {"the setting is off", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    states_.clear();
    lines_.clear();
    BroadcastSettings settings;
    settings.audio = c.setting;
    auto connection = Make(settings);
    if (c.source) connection->soundSourceChanged(true, "");
    auto session = std::make_shared<FakeRemoteDisplaySession>();
    session->configuration()->audioStreamDescriptor()->setAccepted(c.accepted);
    connection->beginStreaming(session);
    connection->pictureSubmitted(session);
    ASSERT_EQ(states_.size(), 1u);
    EXPECT_EQ(states_[0].step, platform::BroadcastStatus::Step::kStreaming);
    EXPECT_EQ(states_[0].sound, c.sound);
    const std::string ending = c.sound ? ", with sound" : ", without sound";
    ASSERT_EQ(lines_.size(), 2u) << ::testing::PrintToString(lines_);
    EXPECT_TRUE(lines_[1].ends_with(ending)) << lines_[1];
    connection->finish();
  }
}

// A source that ends while streaming takes the sound out of the state at
// once, and a source that starts late puts it in.
TEST_F(ConnectionStateTest, TheSoundSourcesCourseChangesTheState) {
  BroadcastSettings settings;
  settings.audio = true;
  auto connection = Make(settings);
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  session->configuration()->audioStreamDescriptor()->setAccepted(true);
  connection->beginStreaming(session);
  connection->pictureSubmitted(session);
  ASSERT_EQ(states_.size(), 1u);
  EXPECT_FALSE(states_.back().sound) << "no source has started yet";
  TakeLines();

  connection->soundSourceChanged(true, "");
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"the stream carries sound now"}));
  ASSERT_EQ(states_.size(), 2u);
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_TRUE(states_.back().sound);

  connection->soundSourceChanged(false, "the sound server stopped: Connection terminated");
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"the stream goes on without sound: the sound "
                                                   "server stopped: Connection terminated"}));
  ASSERT_EQ(states_.size(), 3u);
  EXPECT_EQ(states_.back().step, platform::BroadcastStatus::Step::kStreaming);
  EXPECT_FALSE(states_.back().sound);

  connection->soundSourceChanged(false, "again");
  EXPECT_TRUE(TakeLines().empty()) << "said once";
  EXPECT_EQ(states_.size(), 3u);
  connection->finish();
}

}  // namespace
