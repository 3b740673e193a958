/*
 * Drives the channel with a fake host, a recording delegate and virtual time, and checks the OFFER
 * it sends, which ANSWERs it takes and who hears of the outcome. A test usually offers config_,
 * takes the seqNum from the last message the host recorded, feeds text in through receive, then
 * looks at the delegate's lists and at config_. The base fixture's channel uses a blocking
 * factory, so the outcome is there when receive returns; PreparingChannelTest uses a preparer
 * whose completion the test calls by hand. Table tests build a fresh channel for each row, so rows
 * don't affect one another.
 */
#include "kit/remote_display/remote_display_channel.h"

#include <any>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/channel/additions.h"
#include "kit/channel/device.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/base/testing/log_capture.h"
#include "kit/channel/testing/virtual_time.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"

namespace {


// A channel whose device is set by the test instead of a device manager.
class TestChannel : public LYRRemoteDisplayChannel {
 public:
  // Uses new because the constructors are private, which std::make_shared can't reach.
  static std::shared_ptr<TestChannel> create(LYRRemoteDisplaySessionFactory f) {
    return std::shared_ptr<TestChannel>(new TestChannel(std::move(f)));
  }
  static std::shared_ptr<TestChannel> createPreparing(LYRRemoteDisplaySessionPreparer p) {
    return std::shared_ptr<TestChannel>(new TestChannel(std::move(p)));
  }
  std::shared_ptr<LYRDevice> device;
  // Calls the protected handler directly, so the text is handled before this returns and no host
  // takes part.
  void receive(const std::string& text) { didReceiveTextMessage(text); }

 protected:
  // Replaces the lookup through the device manager; setting `device` to nullptr plays a channel
  // without a receiver.
  std::shared_ptr<LYRDevice> associatedDevice() const override { return device; }

 private:
  explicit TestChannel(LYRRemoteDisplaySessionFactory f) : LYRRemoteDisplayChannel(std::move(f)) {}
  explicit TestChannel(LYRRemoteDisplaySessionPreparer p) : LYRRemoteDisplayChannel(std::move(p)) {}
};

// What the test sees of the sessions a channel begins as its OFFERs go out:
// each one's configuration, whether it was started, its completion (kept
// after the session is dropped, to complete late) and whether it is alive.
struct Preparations {
  // Shared by `made` and the Pending object, so a test can still read the flags and call `done`
  // after the channel has destroyed the session.
  struct One {
    std::shared_ptr<LYRRemoteDisplayConfiguration> configuration;
    bool started = false;
    bool alive = true;
    LYRRemoteDisplayPendingSession::Completion done;
  };
  std::vector<std::shared_ptr<One>> made;

  class Pending : public LYRRemoteDisplayPendingSession {
   public:
    explicit Pending(std::shared_ptr<One> one) : one_(std::move(one)) {}
    // This is how a test sees that the channel let go of the session: the flag lives in the shared
    // record, not in the dying object.
    ~Pending() override { one_->alive = false; }
    // Only records the completion. Calling it here would break the rule that a start completes in
    // a later call, and the test needs to choose that moment.
    void start(Completion done) override {
      one_->started = true;
      one_->done = std::move(done);
    }

   private:
    std::shared_ptr<One> one_;
  };

  LYRRemoteDisplaySessionPreparer preparer() {
    // Captures this, so the Preparations object must outlive the last offer made through the
    // preparer and must not move.
    return [this](const std::shared_ptr<LYRRemoteDisplayConfiguration>& c)
               -> std::unique_ptr<LYRRemoteDisplayPendingSession> {
      made.push_back(std::make_shared<One>());
      made.back()->configuration = c;
      return std::make_unique<Pending>(made.back());
    };
  }
};

struct Delegate : LYRRemoteDisplayChannelDelegate {
  void remoteDisplayChannelDidConnect(const std::shared_ptr<LYRRemoteDisplayChannel>&) override {
    ++connects;
  }
  void remoteDisplayChannelDidBeginSession(
      const std::shared_ptr<LYRRemoteDisplayChannel>&,
      const std::shared_ptr<LYRRemoteDisplaySession>& s) override {
    sessions.push_back(s);
    // Runs after the event is recorded, so the entry is there even when the callback drops the
    // channel.
    if (on_event) on_event();
  }
  void remoteDisplayChannelDeviceRejectedConfiguration(
      const std::shared_ptr<LYRRemoteDisplayChannel>&,
      const std::shared_ptr<LYRRemoteDisplayConfiguration>& c,
      const std::shared_ptr<LYRError>& e) override {
    rejections.push_back({c, e});
    if (on_event) on_event();
  }
  int connects = 0;
  std::vector<std::shared_ptr<LYRRemoteDisplaySession>> sessions;
  std::vector<std::pair<std::shared_ptr<LYRRemoteDisplayConfiguration>, std::shared_ptr<LYRError>>>
      rejections;
  std::function<void()> on_event;
};

// Each test starts with a connected channel that has a device, a delegate and a fresh
// configuration. Tests change these parts to provoke a failure.
class RemoteDisplayChannelTest : public VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    Reset();
  }
  // A fresh channel, host and delegate (for each row of a table).
  void Reset() {
    host_ = std::make_shared<FakeChannelHost>();
    // The channel holds its delegate weakly, so this member is what keeps the delegate alive.
    delegate_ = std::make_shared<Delegate>();
    factory_calls_ = 0;
    session_starts_ = true;
    channel_ = TestChannel::create([this](const std::shared_ptr<LYRRemoteDisplayConfiguration>& c)
                                       -> std::shared_ptr<LYRRemoteDisplaySession> {
      // Counted before the failure switch, so the count tells whether the channel asked for a
      // session at all, not whether it got one.
      ++factory_calls_;
      if (!session_starts_) return nullptr;
      return std::make_shared<FakeRemoteDisplaySession>(c);
    });
    channel_->device = LYRDevice::create("192.168.7.9", 8009);
    channel_->setDelegate(delegate_);
    channel_->setDeviceManager(host_);
    // Comes after the delegate is set, since connecting is what makes the channel report
    // didConnect; the golden test counts on that one call.
    channel_->connect();
    // A new configuration has its own keys and sender SSRCs and a port of 0, which the tests use
    // to see that a refused ANSWER wrote nothing.
    config_ = LYRRemoteDisplayConfiguration::create();
  }

  // Offers config_ and returns the OFFER's seqNum.
  int64_t Offer() {
    // Expects success, so tests of a failing offer call beginSessionWithConfiguration themselves.
    std::shared_ptr<LYRError> error;
    EXPECT_TRUE(channel_->beginSessionWithConfiguration(config_, &error));
    EXPECT_FALSE(error);
    return lyr_integerForKey(host_->sent.back().json(), "seqNum");
  }
  // `rest` brings its own leading comma, and the closing brace is added here: Answer(41,
  // R"(,"result":"error")") gives {"type":"ANSWER","seqNum":41,"result":"error"}.
  std::string Answer(int64_t seq, const std::string& rest) {
    return R"({"type":"ANSWER","seqNum":)" + std::to_string(seq) + rest + "}";
  }

  std::shared_ptr<FakeChannelHost> host_ = std::make_shared<FakeChannelHost>();
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
  std::shared_ptr<TestChannel> channel_;
  std::shared_ptr<LYRRemoteDisplayConfiguration> config_;
  bool session_starts_ = true;
  int factory_calls_ = 0;
  LogCapture log_;
};

TEST_F(RemoteDisplayChannelTest, OfferMatchesTheGolden) {
  EXPECT_EQ(delegate_->connects, 1);
  config_->setTargetDelay(25);
  config_->videoStreamDescriptor()->setResolution(720);
  config_->videoStreamDescriptor()->setFrameRate(30);
  // Fixes the request ID the channel draws, so the seqNum in the golden text can be a literal.
  host_->next_request_id = 41;
  int64_t seq = Offer();
  ASSERT_EQ(host_->sent.size(), 1u);
  EXPECT_EQ(host_->sent[0].protocol_namespace, "urn:x-cast:com.skylet.cast.webrtc");
  EXPECT_FALSE(host_->sent[0].destination) << "to the application's transport";
  EXPECT_EQ(seq, 41);

  const auto& a = *config_->audioStreamDescriptor();
  const auto& v = *config_->videoStreamDescriptor();
  // The SSRCs, keys and masks differ for each configuration, so the text leaves them blank and
  // they are filled in below from config_. The other members are compared literally.
  auto golden = LYRJSONUtils::parseJSON(R"({
    "type": "OFFER", "seqNum": 41,
    "offer": {"supportedStreams": [
      {"index": 0, "type": "audio_source", "codecName": "aac",
       "rtpExtensions": ["adaptive_playout_delay"], "rtpProfile": "cast",
       "rtpPayloadType": 127, "ssrc": 0, "targetDelay": 25,
       "aesKey": "", "aesIvMask": "",
       "sampleRate": 48000, "bitRate": 128000, "timeBase": "1/48000", "channels": 2,
       "receiverRtcpEventLog": true, "receiverRtcpDscp": 46},
      {"index": 1, "type": "video_source", "codecName": "h264",
       "rtpExtensions": ["adaptive_playout_delay"], "rtpProfile": "cast",
       "rtpPayloadType": 96, "ssrc": 0, "targetDelay": 25,
       "aesKey": "", "aesIvMask": "",
       "maxFrameRate": "30000/1000", "maxBitRate": 5000000, "timeBase": "1/90000",
       "profile": "main", "resolutions": [{"width": 1280, "height": 720}],
       "receiverRtcpEventLog": true, "receiverRtcpDscp": 46}]}})");
  ASSERT_TRUE(golden);
  auto& streams = (*golden)["offer"]["supportedStreams"];
  streams[0]["ssrc"] = a.ssrc();
  streams[0]["aesKey"] = LYRAes128KeyToHexString(a.aesKey());
  streams[0]["aesIvMask"] = LYRAes128KeyToHexString(a.aesIvMask());
  streams[1]["ssrc"] = v.ssrc();
  streams[1]["aesKey"] = LYRAes128KeyToHexString(v.aesKey());
  streams[1]["aesIvMask"] = LYRAes128KeyToHexString(v.aesIvMask());
  EXPECT_EQ(host_->sent[0].json(), *golden) << *host_->sent[0].text;
  // A 16-byte key is written as two hex digits a byte, so 32 characters.
  EXPECT_EQ(LYRAes128KeyToHexString(a.aesKey()).size(), 32u);

  // With adaptive bit rate off the sender stays at its start rate, and the
  // offer says so.
  config_ = LYRRemoteDisplayConfiguration::create();
  config_->videoStreamDescriptor()->setDisableAdaptiveBitrate(true);
  config_->videoStreamDescriptor()->setResolution(480);
  config_->audioStreamDescriptor()->setSampleRate(44100);
  // The function is static and reads only the configuration, so no offer has to be sent to see the
  // result.
  auto offer = LYRRemoteDisplayChannel::offerForConfiguration(*config_);
  EXPECT_EQ(offer["supportedStreams"][1]["maxBitRate"], 3000000);
  // 480 × 16 / 9 is about 853.3; the descriptor gives 848, which is 53 × 16.
  EXPECT_EQ(offer["supportedStreams"][1]["resolutions"][0]["width"], 848);
  EXPECT_EQ(offer["supportedStreams"][0]["timeBase"], "1/44100");
}

// Each row brings about one reason for beginSessionWithConfiguration to fail and checks the code,
// and that the failure neither starts nor ends a pending offer.
TEST_F(RemoteDisplayChannelTest, BeginFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int64_t code;
  } cases[] = {
      {"offer pending", [&] { Offer(); }, 8},
      {"not connected", [&] { channel_->disconnect(); }, 92},
      {"send refused", [&] { host_->accept_sends = false; }, 1},
      {"keys not random",
       [&] {
         // The failing generator is in place only while the configuration is made, because that is
         // when the keys are drawn. It is restored at once so that later rows get random keys
         // again.
         auto old = LYRSetRandomBytesFunctionForTesting([](uint8_t*, size_t) { return false; });
         config_ = LYRRemoteDisplayConfiguration::create();
         LYRSetRandomBytesFunctionForTesting(old);
       },
       99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Has to follow Reset, which would otherwise replace the host, channel or configuration the
    // row has just altered.
    c.arrange();
    size_t sent_before = host_->sent.size();
    // True only in the "offer pending" row, where the refused second offer must leave the first
    // one waiting.
    bool was_pending = channel_->isOfferPending();
    std::shared_ptr<LYRError> error;
    EXPECT_FALSE(channel_->beginSessionWithConfiguration(config_, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(error->domain(), kLYRErrorDomain);
    EXPECT_EQ(channel_->isOfferPending(), was_pending);
    // In the row with code 1 the channel does try to send, so the number of recorded messages
    // isn't checked there.
    if (c.code != 1) {
      EXPECT_EQ(host_->sent.size(), sent_before) << "nothing sent";
    }
    // Repeats the call with the default null `error`, which the failure path must not write
    // through. It fails again because the first failure changed nothing.
    EXPECT_FALSE(channel_->beginSessionWithConfiguration(config_)) << "no out-parameter";
  }
  // Reset doesn't clear log_, so the line from the first row is still there after the loop.
  EXPECT_TRUE(log_.contains("Cannot make Remote Display offer while an existing offer is pending."));
}

// Receiver SSRCs that would let one stream's feedback be lost or taken for
// the other's are refused like any malformed ANSWER.
TEST_F(RemoteDisplayChannelTest, AnswerWithClashingSsrcsIsRefused) {
  struct Case {
    const char* name;
    // Receiver SSRCs for audio and video; -1 and -2 stand for the
    // configuration's audio and video sender SSRCs.
    int64_t audio, video;
  } cases[] = {
      {"the same for audio and video", 7, 7},
      {"audio's is audio's sender SSRC", -1, 8},
      {"video's is audio's sender SSRC", 7, -1},
      {"video's is video's sender SSRC", 7, -2},
      {"audio's is 0", 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Resolved inside the loop because Reset gives each row a new configuration with new sender
    // SSRCs.
    auto resolve = [&](int64_t v) -> uint64_t {
      if (v == -1) return config_->audioStreamDescriptor()->ssrc();
      if (v == -2) return config_->videoStreamDescriptor()->ssrc();
      return static_cast<uint64_t>(v);
    };
    const int64_t seq = Offer();
    // The rest of the ANSWER is well formed and accepts both streams, so the SSRCs are the only
    // ground for refusing it.
    channel_->receive(Answer(seq, R"(,"result":"ok","answer":{"udpPort":50000,"sendIndexes":[0,1],"ssrcs":[)" +
                                      std::to_string(resolve(c.audio)) + "," + std::to_string(resolve(c.video)) +
                                      R"(],"rtpExtensions":[[],[]]})"));
    EXPECT_TRUE(delegate_->sessions.empty());
    ASSERT_EQ(delegate_->rejections.size(), 1u);
    // 4 is kLYRErrorCodeInvalidRequest, the same code a malformed body gets.
    EXPECT_EQ(delegate_->rejections[0].second->code(), 4);
    EXPECT_EQ(config_->port(), 0) << "a refused answer changes nothing";
  }
}

// Sends one ANSWER per row and checks the whole outcome. The rows probe the edges of each range:
// udpPort 1 is taken while 0 and 65536 are refused, and SSRC 4294967295 is taken while 4294967296
// is refused.
TEST_F(RemoteDisplayChannelTest, AnswerTable) {
  const std::string ok_video_audio =
      R"(,"result":"ok","answer":{"udpPort":50000,"sendIndexes":[0,1],"ssrcs":[11,12],)"
      R"("rtpExtensions":[["adaptive_playout_delay"],["adaptive_playout_delay"]]})";
  struct Case {
    const char* name;
    std::string rest;
    // -1: a session began; otherwise the rejection's code.
    int64_t code;
    // Set only where the receiver sent an "error" member; a refusal without one must carry no
    // custom data.
    bool custom_data = false;
    // 0 stands for a stream the receiver didn't take, whose receiver SSRC keeps its initial value.
    uint32_t audio_ssrc = 0, video_ssrc = 0;
    bool audio = false, video = false;
  } cases[] = {
      {"ok", ok_video_audio, -1, false, 11, 12, true, true},
      {"video only",
       R"(,"result":"ok","answer":{"udpPort":50000,"sendIndexes":[1],"ssrcs":[12345],"rtpExtensions":[[]]})",
       -1, false, 0, 12345, false, true},
      {"audio only",
       R"(,"result":"ok","answer":{"udpPort":1,"sendIndexes":[0],"ssrcs":[4294967295],"rtpExtensions":[[]]})",
       -1, false, 4294967295u, 0, true, false},
      {"refused with error", R"(,"result":"error","error":{"code":3})", 4, true},
      {"refused without error", R"(,"result":"error")", 4, false},
      {"no result", R"(,"answer":{})", 4, false},
      {"udpPort 0",
       R"(,"result":"ok","answer":{"udpPort":0,"sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})", 4},
      {"udpPort 65536",
       R"(,"result":"ok","answer":{"udpPort":65536,"sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})", 4},
      {"udpPort negative",
       R"(,"result":"ok","answer":{"udpPort":-5,"sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})", 4},
      {"udpPort as text",
       R"(,"result":"ok","answer":{"udpPort":"50000","sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})", 4},
      {"udpPort fraction",
       R"(,"result":"ok","answer":{"udpPort":5000.5,"sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})", 4},
      {"no answer member", R"(,"result":"ok")", 4},
      {"more indexes than ssrcs",
       R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[0,1],"ssrcs":[1],"rtpExtensions":[[],[]]})", 4},
      {"fewer extensions",
       R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[0,1],"ssrcs":[1,2],"rtpExtensions":[[]]})", 4},
      {"index beyond the offer",
       R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[2],"ssrcs":[1],"rtpExtensions":[[]]})", 4},
      {"negative index",
       R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[-1],"ssrcs":[1],"rtpExtensions":[[]]})", 4},
      {"one stream twice",
       R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[1,1],"ssrcs":[1,2],"rtpExtensions":[[],[]]})", 4},
      {"no streams",
       R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[],"ssrcs":[],"rtpExtensions":[]})", 4},
      {"ssrc beyond 32 bits",
       R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[0],"ssrcs":[4294967296],"rtpExtensions":[[]]})", 4},
      {"ssrc as text",
       R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[0],"ssrcs":["1"],"rtpExtensions":[[]]})", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    int64_t seq = Offer();
    channel_->receive(Answer(seq, c.rest));
    // Holds for accepting and refusing rows alike: an ANSWER ends the offer even when its body is
    // malformed.
    EXPECT_FALSE(channel_->isOfferPending());
    if (c.code < 0) {
      ASSERT_EQ(delegate_->sessions.size(), 1u);
      EXPECT_TRUE(delegate_->rejections.empty());
      // Compares pointers: the channel completes the caller's configuration in place and makes the
      // session for that object.
      EXPECT_EQ(delegate_->sessions[0]->configuration(), config_) << "the same object";
      EXPECT_EQ(config_->ipv4Address(), "192.168.7.9");
      EXPECT_EQ(config_->audioStreamDescriptor()->receiverSsrc(), c.audio_ssrc);
      EXPECT_EQ(config_->videoStreamDescriptor()->receiverSsrc(), c.video_ssrc);
      EXPECT_EQ(config_->audioStreamDescriptor()->accepted(), c.audio);
      EXPECT_EQ(config_->videoStreamDescriptor()->accepted(), c.video);
      continue;
    }
    EXPECT_TRUE(delegate_->sessions.empty());
    ASSERT_EQ(delegate_->rejections.size(), 1u);
    EXPECT_EQ(delegate_->rejections[0].first, config_);
    EXPECT_EQ(delegate_->rejections[0].second->code(), c.code);
    // The receiver's "error" member travels whole in the error's custom data, as an LYRJSONValue
    // inside a std::any. The cast below throws if the stored type ever changes.
    const std::any* custom = delegate_->rejections[0].second->customData();
    EXPECT_EQ(custom != nullptr, c.custom_data);
    if (custom != nullptr) {
      EXPECT_EQ(std::any_cast<LYRJSONValue>(*custom), (LYRJSONValue{{"code", 3}}));
    }
    // The checks come before the factory, so a refused ANSWER doesn't cost a session start.
    EXPECT_EQ(factory_calls_, 0);
    EXPECT_EQ(config_->port(), 0) << "a refused answer changes nothing";
    EXPECT_FALSE(config_->videoStreamDescriptor()->accepted());
  }
}

TEST_F(RemoteDisplayChannelTest, OkAnswerSetsPortAndAdaptivePlayoutDelayPerStream) {
  int64_t seq = Offer();
  // The indexes are listed in reverse, so entry 0 is about video (index 1) and entry 1 about
  // audio. Code that took the arrays in offer order would swap the SSRCs 7 and 8.
  channel_->receive(Answer(
      seq, R"(,"result":"ok","answer":{"udpPort":50000,"sendIndexes":[1,0],"ssrcs":[7,8],)"
           R"("rtpExtensions":[["adaptive_playout_delay"],"not a list"]})"));
  ASSERT_EQ(delegate_->sessions.size(), 1u);
  EXPECT_EQ(config_->port(), 50000);
  EXPECT_EQ(config_->videoStreamDescriptor()->receiverSsrc(), 7u);
  EXPECT_EQ(config_->audioStreamDescriptor()->receiverSsrc(), 8u);
  EXPECT_TRUE(config_->videoStreamDescriptor()->adaptivePlayoutDelay());
  // Audio's extensions entry is a string, not an array; the stream is still accepted, only without
  // adaptive playout delay.
  EXPECT_FALSE(config_->audioStreamDescriptor()->adaptivePlayoutDelay());
}

// Text that isn't an ANSWER must neither end the offer nor reach the delegate; the log is its only
// trace.
TEST_F(RemoteDisplayChannelTest, MessagesThatAreNotTheAnswerChangeNothing) {
  struct Case {
    const char* name;
    std::string text;
    const char* log;
  } cases[] = {
      {"not JSON", "{nope", "Received malformed message: {nope"},
      {"JSON array", "[1]", "Received malformed message: [1]"},
      {"other type", R"({"type":"PRESENTATION"})", "Unknown message received:"},
      {"type not a string", R"({"type":7})", "Unknown message received:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Two rows expect the same "Unknown message received:" text, so a line left from the row
    // before would hide a missing one.
    log_.clear();
    Offer();
    channel_->receive(c.text);
    EXPECT_TRUE(channel_->isOfferPending());
    EXPECT_TRUE(delegate_->sessions.empty());
    EXPECT_TRUE(delegate_->rejections.empty());
    EXPECT_TRUE(log_.contains(c.log)) << log_.joined();
  }
}

// The pending offer takes the next ANSWER whatever its seqNum says: a
// receiver that numbers its answers its own way still gets its session.
TEST_F(RemoteDisplayChannelTest, AnAnswerIsTakenWhateverItsSeqNum) {
  // Has no leading comma, unlike the texts given to Answer, because each row's `seq` ends with its
  // own or is empty.
  const std::string body =
      R"("result":"ok","answer":{"udpPort":5,"sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})";
  struct Case {
    const char* name;
    std::string seq;  // the seqNum member with its comma, or nothing
  } cases[] = {
      {"another number", R"("seqNum":999,)"},
      {"no seqNum", ""},
      {"seqNum as text", R"("seqNum":"1",)"},
      {"seqNum null", R"("seqNum":null,)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Offer();
    channel_->receive(R"({"type":"ANSWER",)" + c.seq + body + "}");
    EXPECT_FALSE(channel_->isOfferPending());
    EXPECT_EQ(delegate_->sessions.size(), 1u);
    EXPECT_TRUE(delegate_->rejections.empty());
  }
}

TEST_F(RemoteDisplayChannelTest, AnAnswerAfterTheSessionBeganIsIgnored) {
  int64_t seq = Offer();
  std::string ok =
      Answer(seq, R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})");
  // The factory's session is handed over inside this call, so nothing is pending when the same
  // ANSWER comes again.
  channel_->receive(ok);
  ASSERT_EQ(delegate_->sessions.size(), 1u);
  channel_->receive(ok);
  // A late refusal is the harder case: if it were handled, the delegate would get a rejection for
  // a session that is already running.
  channel_->receive(Answer(seq, R"(,"result":"error")"));
  EXPECT_EQ(delegate_->sessions.size(), 1u);
  EXPECT_TRUE(delegate_->rejections.empty()) << "the running session is not dropped";
}

TEST_F(RemoteDisplayChannelTest, SessionStartFailureNoDeviceAndNothingPending) {
  session_starts_ = false;
  const std::string ok =
      R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})";
  // Offer() is evaluated before receive is entered, so the offer is already pending when its
  // ANSWER arrives.
  channel_->receive(Answer(Offer(), ok));
  ASSERT_EQ(delegate_->rejections.size(), 1u);
  EXPECT_EQ(delegate_->rejections[0].second->code(), 99);

  channel_->device = nullptr;
  // A new offer can be made at once, as the rejection above left nothing pending. The code is 92
  // although the factory would fail as well, because the device is checked first.
  channel_->receive(Answer(Offer(), ok));
  ASSERT_EQ(delegate_->rejections.size(), 2u);
  EXPECT_EQ(delegate_->rejections[1].second->code(), 92);
  EXPECT_TRUE(log_.contains("Channel is not associated with any device."));

  // Called directly with nothing pending (as the fuzzer does).
  channel_->handleOfferAnswer(*LYRJSONUtils::parseJSON(R"({"type":"ANSWER","result":"ok"})"));
  ASSERT_EQ(delegate_->rejections.size(), 3u);
  // With no offer there is no configuration to name, so the rejection carries nullptr and code 9,
  // kLYRErrorCodeInvalidState.
  EXPECT_EQ(delegate_->rejections[2].first, nullptr);
  EXPECT_EQ(delegate_->rejections[2].second->code(), 9);
}

TEST_F(RemoteDisplayChannelTest, AnUnansweredOfferTimesOutAsARejection) {
  Offer();
  // Stops just short of the 10 s limit; the 0.2 s that follow bring the wait to 10.1 s and past
  // it.
  advance(9.9);
  EXPECT_TRUE(channel_->isOfferPending());
  EXPECT_TRUE(delegate_->rejections.empty());
  advance(0.2);
  EXPECT_FALSE(channel_->isOfferPending());
  ASSERT_EQ(delegate_->rejections.size(), 1u);
  EXPECT_EQ(delegate_->rejections[0].first, config_);
  EXPECT_EQ(delegate_->rejections[0].second->code(), 2);
  // The next offer gets its own full wait, and an answered one never times out.
  int64_t seq = Offer();
  // The offer is refused 5 s into its wait, and 20 s more would bring out a timer that survived.
  // The count of 2 is the earlier timeout and this refusal, with no third entry.
  advance(5);
  channel_->receive(Answer(seq, R"(,"result":"error")"));
  advance(20);
  EXPECT_EQ(delegate_->rejections.size(), 2u);
}

TEST_F(RemoteDisplayChannelTest, DisconnectDropsThePendingOfferAndItsTimer) {
  Offer();
  channel_->disconnect();
  EXPECT_FALSE(channel_->isOfferPending());
  // Three times the answer limit, so a timer that outlived the disconnect would have fired.
  advance(30);
  EXPECT_TRUE(delegate_->rejections.empty()) << "the delegate is not told";
  channel_->connect();
  EXPECT_EQ(delegate_->connects, 2);
  Offer();
  EXPECT_TRUE(channel_->isOfferPending());
}

// Checks that the channel holds a reference to itself while it calls the delegate, on the refusal
// path and on the timeout path.
TEST_F(RemoteDisplayChannelTest, TheDelegateMayDropTheChannelInsideItsCallbacks) {
  for (bool timeout : {false, true}) {
    SCOPED_TRACE(timeout);
    Reset();
    int64_t seq = Offer();
    // Drops the fixture's reference while the channel is still inside its own method; without a
    // reference taken there, the rest of that method would run on a destroyed object.
    delegate_->on_event = [&] { channel_.reset(); };
    std::weak_ptr<TestChannel> weak = channel_;
    if (timeout) {
      advance(11);
    } else {
      channel_->receive(Answer(seq, R"(,"result":"error")"));
    }
    EXPECT_EQ(delegate_->rejections.size(), 1u);
    // Shows that the reference was only for the call: nothing left behind, such as the timer's
    // callback, keeps the channel alive.
    EXPECT_TRUE(weak.expired());
    // Runs past the time limit again, so a timer left over from the destroyed channel would show
    // itself.
    advance(20);
  }
}

// The streaming sender's sessions: begun as the OFFER goes out, started by
// the ANSWER and handed over only when their start completes, which the
// main thread never waits for.
class PreparingChannelTest : public RemoteDisplayChannelTest {
 protected:
  void SetUp() override {
    RemoteDisplayChannelTest::SetUp();
    // Replaces the factory channel made by the base fixture but keeps its host, delegate and
    // configuration. The delegate has therefore seen two connects by the time a test starts.
    channel_ = TestChannel::createPreparing(preparations_.preparer());
    channel_->device = LYRDevice::create("192.168.7.9", 8009);
    channel_->setDelegate(delegate_);
    channel_->setDeviceManager(host_);
    channel_->connect();
  }
  // The smallest accepting ANSWER: audio alone, on port 5.
  std::string Ok(int64_t seq) {
    return Answer(seq, R"(,"result":"ok","answer":{"udpPort":5,"sendIndexes":[0],"ssrcs":[1],"rtpExtensions":[[]]})");
  }
  Preparations preparations_;
};

TEST_F(PreparingChannelTest, TheSessionIsHandedOverWhenItsStartCompletes) {
  // Both rounds use the same channel, so the second also shows that a completed start doesn't
  // block the next offer. That is why the delegate's lists are emptied by hand.
  for (bool starts : {true, false}) {
    SCOPED_TRACE(starts);
    delegate_->sessions.clear();
    delegate_->rejections.clear();
    const int64_t seq = Offer();
    auto one = preparations_.made.back();
    EXPECT_EQ(one->configuration, config_) << "begun for the offered configuration";
    EXPECT_FALSE(one->started) << "not before the answer";

    channel_->receive(Ok(seq));
    EXPECT_TRUE(one->started);
    EXPECT_EQ(config_->port(), 5) << "started with the completed configuration";
    EXPECT_TRUE(channel_->isSessionStarting());
    EXPECT_TRUE(delegate_->sessions.empty() && delegate_->rejections.empty())
        << "nothing is handed over before the start completes";
    std::shared_ptr<LYRError> error;
    // isOfferPending is already false here; the refusal comes from the channel's record that a
    // session is starting.
    EXPECT_FALSE(channel_->beginSessionWithConfiguration(LYRRemoteDisplayConfiguration::create(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kLYRErrorCodeDuplicateRequest) << "no new offer while one starts";

    auto session = std::make_shared<FakeRemoteDisplaySession>(config_);
    // Stands in for the posted completion. A null session means the start failed, which the
    // delegate hears of as a rejection.
    one->done(starts ? session : nullptr);
    EXPECT_FALSE(channel_->isSessionStarting());
    if (starts) {
      ASSERT_EQ(delegate_->sessions.size(), 1u);
      EXPECT_EQ(delegate_->sessions[0], session);
    } else {
      ASSERT_EQ(delegate_->rejections.size(), 1u);
      EXPECT_EQ(delegate_->rejections[0].second->code(), kLYRErrorCodeUnknown);
    }
    // The first completion ended the starting state, so this one is dropped, even in the second
    // round, where it brings a session after a failure.
    one->done(session);  // a second completion changes nothing
    EXPECT_EQ(delegate_->sessions.size() + delegate_->rejections.size(), 1u);
  }
}

// Whatever ends the offer or the channel while the session is on its way
// up releases it (its threads stop), and a completion that comes anyway is
// not handed over.
TEST_F(PreparingChannelTest, AnEndedOfferOrChannelReleasesTheSessionOnItsWayUp) {
  struct Case {
    const char* name;
    bool answered;  // the ANSWER came (the session was starting)
    std::function<void(int64_t seq)> end;
  } cases[] = {
      {"disconnected while the OFFER is out", false,
       [this](int64_t) { channel_->disconnect(); }},
      {"the OFFER timed out", false, [this](int64_t) { advance(11); }},
      {"the ANSWER refused it", false,
       [this](int64_t seq) { channel_->receive(Answer(seq, R"(,"result":"error")")); }},
      {"disconnected while starting", true,
       [this](int64_t) { channel_->disconnect(); }},
      {"the channel dropped while starting", true,
       [this](int64_t) { channel_.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Called again for each row to get a new channel, delegate and configuration, since some rows
    // leave the channel disconnected or destroyed.
    SetUp();
    const int64_t seq = Offer();
    auto one = preparations_.made.back();
    if (c.answered) channel_->receive(Ok(seq));
    // Taken before the row's ending, so that a rejection caused by the ending itself can be told
    // apart.
    const size_t rejections = delegate_->rejections.size();
    c.end(seq);
    EXPECT_FALSE(one->alive) << "released";
    // A session whose offer was never accepted must be released without having been started.
    EXPECT_EQ(one->started, c.answered);
    // Set only in the answered rows. The copy in `one` outlives the session, and its callback
    // holds the channel weakly, so it can be called even after the channel has gone.
    if (one->done) one->done(std::make_shared<FakeRemoteDisplaySession>(config_));
    EXPECT_TRUE(delegate_->sessions.empty()) << "a late completion is not handed over";
    // The other rows aren't compared: a timeout and a refusal do report a rejection, while a
    // disconnect doesn't.
    if (c.answered) {
      EXPECT_EQ(delegate_->rejections.size(), rejections) << "nor reported";
    }
  }
}

}  // namespace
