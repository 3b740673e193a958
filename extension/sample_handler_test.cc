/*
 * Drives a SampleHandler through its public calls while the test controls its clock, free memory,
 * settings file and audio ticks. Make() ties those functions to the fixture's memory_ and now_, so
 * a test moves time or shuts the memory gate by changing a field. Samples go in through
 * processSampleBuffer, drainQueuesForTesting lets the queued work finish, and results are read
 * from a fake session or the handler's own counters. Store() has to run before Make() for settings
 * taken at creation; the analytics switch is read again when the broadcast starts.
 */
#include "extension/sample_handler.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "extension/testing/held_session.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/dispatch/memory_pressure_source.h"
#include "platform/dispatch/semaphore.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/sound_sources.h"
#include "tests/support/xdg_folders.h"

namespace {

namespace fs = std::filesystem;
using platform::replaykit::BroadcastSample;
using platform::replaykit::SampleBufferType;

// Members are built in the order they are declared: root_ copies its path from folders_, so it has
// to stay below it. Handlers made here call back into the fixture through a captured pointer and
// must be finished with before it goes.
class SampleHandlerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty root_, Store() and the
  // remove_all below would work on /beamtide at the top of the file system.
  void SetUp() override { ASSERT_FALSE(root_.empty()); }

  // Replaces the whole file, so keys from an earlier call do not linger. The temporary stream is
  // closed at the end of its statement, which puts the text on disk before a handler reads it.
  void Store(const std::string& json) {
    fs::create_directories(root_ + "/beamtide");
    std::ofstream(root_ + "/beamtide/group.beamtide.json") << json;
  }

  std::shared_ptr<SampleHandler> Make() { return Make(SampleHandler::Options()); }
  std::shared_ptr<SampleHandler> Make(SampleHandler::Options options) {
    // Functions a test supplied itself are kept. The defaults read the fields at each call instead
    // of copying them, so a later change to memory_ or now_ reaches a handler that already exists.
    if (!options.availableMemory) options.availableMemory = [this] { return memory_; };
    if (!options.hostClock) options.hostClock = [this] { return now_; };
    // Set whatever the caller asked for: with the real timer running, the exact frame counts
    // expected below would depend on the machine's speed.
    options.manualAudioTicks = true;
    return SampleHandler::create(std::move(options));
  }

  static std::shared_ptr<BroadcastSample> Frame(int orientation = 1, int samples = 1) {
    auto s = std::make_shared<BroadcastSample>();
    s->numSamples = samples;
    s->imageBuffer = platform::PixelBuffer::create(640, 360, platform::PixelFormat::k420f);
    s->orientation = orientation;
    s->presentationTime = 12.5;
    return s;
  }
  // Interleaved 16-bit stereo takes 4 bytes a frame, so 4800 frames carry 19200 bytes and last 100
  // ms at 48 kHz. The data length matches the frame count; a test that wants a mismatch resizes it
  // afterwards.
  static std::shared_ptr<BroadcastSample> Sound(uint32_t frames, uint64_t host_time,
                                                double rate = 48000) {
    auto s = std::make_shared<BroadcastSample>();
    s->audioFormat = platform::replaykit::Interleaved16Stereo(rate);
    s->audioFrames = frames;
    s->hostTime = host_time;
    s->audioData.assign(frames * 4, 1);
    return s;
  }

  // The machine's own memory pressure never closes a handler's gate in
  // the middle of a test; only the test raises pressure.
  platform::dispatch::ScopedMemoryPressureForTesting kernel_;
  test_support::XdgFolders folders_{"sample-handler", {{"XDG_CONFIG_HOME", ""}}};
  const std::string root_ = folders_.root();
  uint64_t memory_ = 1'000'000'000;
  uint64_t now_ = 1'000'000'000'000;
};

TEST_F(SampleHandlerTest, SettingsFallBackToTheAllowedValues) {
  // The wanted settings are given by position, so a field added to or moved within Settings shifts
  // every row. The last one, the problem text, is a fragment to look for and not the full message.
  struct Case {
    const char* name;
    const char* json;  // nullptr: no file
    SampleHandler::Settings want;
  } cases[] = {
      {"no store", nullptr, {std::nullopt, std::nullopt, false, 720, 15, 25, "linear", false, ""}},
      {"malformed", "{nope",
       {std::nullopt, std::nullopt, false, 720, 15, 25, "linear", false, "group.beamtide.json"}},
      {"all set",
       R"({"deviceID":"abc","friendlyName":"TV","audio":true,"resolution":1080,"framerate":60,
           "filter":"lanczos5","delay":400,"analyticsEnabled":true})",
       {"abc", "TV", true, 1080, 60, 400, "lanczos5", true, ""}},
      {"outside the sets",
       R"({"resolution":1000,"framerate":0,"delay":75,"filter":"","audio":"no"})",
       {std::nullopt, std::nullopt, false, 720, 15, 25, "linear", false, ""}},
      {"a filter the app does not offer",
       R"({"filter":"lanczos9\u001b[2J"})",
       {std::nullopt, std::nullopt, false, 720, 15, 25, "linear", false, ""}},
      {"texts and numbers coerced",
       R"({"resolution":"480","framerate":24.0,"delay":"50","audio":1,"deviceID":7})",
       {std::nullopt, std::nullopt, true, 480, 24, 50, "linear", false, "\"deviceID\" is 7"}},
      {"wrong kinds", R"({"filter":["lanczos3"],"resolution":{},"audio":[true]})",
       {std::nullopt, std::nullopt, false, 720, 15, 25, "linear", false, ""}},
      {"no receiver chosen", R"({"deviceID":null,"friendlyName":3})",
       {std::nullopt, std::nullopt, false, 720, 15, 25, "linear", false, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without a folder; otherwise the row with no file would read whatever an
    // earlier run of the loop had left.
    fs::remove_all(root_ + "/beamtide");
    if (c.json) Store(c.json);
    auto s = SampleHandler::ReadSettings(platform::UserDefaults::Open("group.beamtide").get());
    EXPECT_EQ(s.deviceID, c.want.deviceID);
    EXPECT_EQ(s.friendlyName, c.want.friendlyName);
    EXPECT_EQ(s.audio, c.want.audio);
    EXPECT_EQ(s.resolution, c.want.resolution);
    EXPECT_EQ(s.framerate, c.want.framerate);
    EXPECT_EQ(s.delay, c.want.delay);
    EXPECT_EQ(s.filterName, c.want.filterName);
    EXPECT_EQ(s.analyticsEnabled, c.want.analyticsEnabled);
    // An unreadable choice says where and what: the expected text is a
    // part of it.
    EXPECT_EQ(s.problem.empty(), c.want.problem.empty()) << s.problem;
    // An empty fragment is found in any text, so for rows without a problem the check above is the
    // one that counts.
    EXPECT_NE(s.problem.find(c.want.problem), std::string::npos) << s.problem;
  }
}

// The analytics facility starts with the broadcast, its collection
// switched by the store's value at that moment (absent: off); nothing is
// collected before.
TEST_F(SampleHandlerTest, TheBroadcastStartsTheAnalyticsWithTheStoresSwitch) {
  // The two middle rows change the switch between creation and start, so a value remembered from
  // creation would fail them. The third also shows the number 1 read as true.
  struct Case {
    const char* at_creation;
    const char* at_start;
    bool collecting;
  } cases[] = {
      {R"({"analyticsEnabled": true})", R"({"analyticsEnabled": true})", true},
      {R"({"analyticsEnabled": true})", R"({"analyticsEnabled": false})", false},
      {R"({"analyticsEnabled": false})", R"({"analyticsEnabled": 1})", true},
      {"{}", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.at_creation) + " then " + c.at_start);
    Store(c.at_creation);
    SampleHandler::Options options;
    // The broadcast is really started here, so the connection gets no scanner and is told of no
    // DNS-SD problem; the result then does not depend on the machine's network.
    options.connection.makeScanner = [] { return nullptr; };
    options.connection.dnsSdProblem = [] { return std::nullopt; };
    auto handler = Make(std::move(options));
    EXPECT_FALSE(handler->analytics().started());
    Store(c.at_start);
    handler->broadcastStarted();
    EXPECT_TRUE(handler->analytics().started());
    EXPECT_EQ(handler->analytics().collectionEnabled(), c.collecting);
    handler->broadcastFinished();
  }
}

// The bound itself counts as closed: 19,000,000 bytes free shuts the gate and one byte more opens
// it. The same handler serves all rows, so the last one also shows an open gate closing again.
TEST_F(SampleHandlerTest, MemoryGateAndPressure) {
  auto handler = Make();
  struct Case {
    uint64_t bytes;
    bool open;
  } cases[] = {{19'000'000, false}, {19'000'001, true}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    memory_ = c.bytes;
    EXPECT_EQ(handler->memoryAvailable(), c.open);
  }
  // Plenty of memory again, so that the pressure event alone can account for the closed gate.
  memory_ = 1'000'000'000;
  handler->memoryPressureForTesting();
  EXPECT_FALSE(handler->memoryAvailable()) << "closed for two seconds after an event";
}

TEST_F(SampleHandlerTest, VideoIsTakenOneFrameAtATimeAndOnlyWithASession) {
  auto handler = Make();
  auto session = std::make_shared<HeldSession>();
  handler->processSampleBuffer(Frame(), SampleBufferType::kVideo);
  handler->drainQueuesForTesting();
  EXPECT_TRUE(session->takeFrames().empty()) << "no session yet: dropped";
  EXPECT_EQ(session->pixel_buffers_made, 0);

  handler->beginSessionForTesting(session);
  handler->drainQueuesForTesting();
  EXPECT_EQ(session->takeFrames().size(), 1u)
      << "the newest frame offered without a session goes to it as it begins";
  // Three samples that must not become frames: one holding two samples, one without a picture, and
  // one with a picture but handed over as microphone sound. A session is running by now, so its
  // absence cannot explain the empty result.
  handler->processSampleBuffer(Frame(1, 2), SampleBufferType::kVideo);  // two samples
  auto no_image = Frame();
  no_image->imageBuffer.reset();
  handler->processSampleBuffer(no_image, SampleBufferType::kVideo);
  handler->processSampleBuffer(Frame(), SampleBufferType::kAudioMic);
  handler->drainQueuesForTesting();
  EXPECT_TRUE(session->takeFrames().empty());

  // While a frame is being processed, the next is dropped, not queued.
  session->hold();
  // The frame waits inside createPixelBuffer on the video queue, which keeps the single permit
  // taken while the next one is offered.
  handler->processSampleBuffer(Frame(), SampleBufferType::kVideo);
  auto next = Frame();
  next->presentationTime = 13;
  handler->processSampleBuffer(next, SampleBufferType::kVideo);
  // Works whichever side comes first: a frame already waiting is woken by the signal, and one that
  // arrives later finds the hold lifted and passes straight through.
  session->release();
  handler->drainQueuesForTesting();
  auto frames = session->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  // The time tells the two apart: 12.5 is the frame that was held, 13 the one offered meanwhile.
  EXPECT_EQ(frames[0].pts, 12.5);

  // Memory gate closed: dropped at once, the permit given back.
  memory_ = 19'000'000;
  handler->processSampleBuffer(Frame(), SampleBufferType::kVideo);
  handler->drainQueuesForTesting();
  EXPECT_TRUE(session->takeFrames().empty());
  memory_ = 1'000'000'000;
  // A permit lost on the closed gate would leave this frame, and all after it, dropped even with
  // memory free again.
  handler->processSampleBuffer(Frame(), SampleBufferType::kVideo);
  handler->drainQueuesForTesting();
  EXPECT_EQ(session->takeFrames().size(), 1u) << "the permit came back";
}

TEST_F(SampleHandlerTest, SoundOffMeansNoRing) {
  Store(R"({"audio": false})");
  auto handler = Make();
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  handler->beginSessionForTesting(session);
  handler->processSampleBuffer(Sound(4096, now_), SampleBufferType::kAudioApp);
  handler->drainQueuesForTesting();
  EXPECT_EQ(handler->bufferInhalt(), 0);
  // A tick with sound switched off has to cope with having nothing to read and must hand nothing
  // to the session.
  handler->consumeAudioForTesting();
  EXPECT_TRUE(session->takeAudio().empty());
}

TEST_F(SampleHandlerTest, SoundIsDrainedByElapsedTimeWithCaptureTimes) {
  Store(R"({"audio": true})");
  auto handler = Make();
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  handler->beginSessionForTesting(session);
  // Captured 5 ms before the present, so a time stamp taken from the clock at sending would differ
  // from the one expected below.
  const uint64_t captured = now_ - 5'000'000;
  handler->processSampleBuffer(Sound(4800, captured), SampleBufferType::kAudioApp);
  handler->drainQueuesForTesting();
  EXPECT_EQ(handler->bufferInhalt(), 4800);

  handler->consumeAudioForTesting();  // the first tick owes one block
  EXPECT_EQ(handler->bufferInhalt(), 4800 - 1024);
  auto audio = session->takeAudio();
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio[0].pts.hostTime, captured) << "the block's own capture time, not 0";
  EXPECT_TRUE(audio[0].pts.flags & LYRAudioTimeStamp::kHostTimeValid);

  // 60 ms later at 48 kHz: 2880 more frames are due, so two more blocks
  // (the third would run ahead of time).
  now_ += 60'000'000;
  // Together with the first tick, three blocks are now gone: 4800 - 3072 leaves 1728 frames. A
  // third block in this tick would make 3072 frames against the 2880 due.
  handler->consumeAudioForTesting();
  EXPECT_EQ(handler->bufferInhalt(), 4800 - 3 * 1024);

  // A stalled consumer: more than 0.25 s waiting is cut to 0.25 s, the
  // oldest going first.
  for (int i = 0; i < 10; ++i) {
    // Ten buffers bring 48000 frames, a full second of sound, with no tick between them. At 48 kHz
    // the 0.25 s limit is 12000 frames, the bound checked after the next tick.
    handler->processSampleBuffer(Sound(4800, now_ + i), SampleBufferType::kAudioApp);
  }
  handler->drainQueuesForTesting();
  now_ += 1'000'000;
  handler->consumeAudioForTesting();
  EXPECT_LE(handler->bufferInhalt(), 12000);
}

TEST_F(SampleHandlerTest, AFormatChangeStartsAFreshRing) {
  Store(R"({"audio": true})");
  auto handler = Make();
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  handler->beginSessionForTesting(session);
  handler->processSampleBuffer(Sound(2048, now_), SampleBufferType::kAudioApp);
  handler->drainQueuesForTesting();
  // A smaller buffer in another format must not be read as the old one.
  handler->processSampleBuffer(Sound(100, now_, 44100), SampleBufferType::kAudioApp);
  handler->drainQueuesForTesting();
  // The count still belongs to the old ring: new sound in another format does not replace it until
  // the consumer's next tick, after which the count is 0.
  EXPECT_EQ(handler->bufferInhalt(), 2048);
  handler->consumeAudioForTesting();
  EXPECT_EQ(handler->bufferInhalt(), 0) << "the consumer switched rings";
  handler->processSampleBuffer(Sound(2048, now_, 44100), SampleBufferType::kAudioApp);
  handler->drainQueuesForTesting();
  EXPECT_EQ(handler->bufferInhalt(), 2048);
  // Bad buffers are dropped.
  auto shortData = Sound(2048, now_, 44100);
  // The buffer still claims 2048 frames, which need 8192 bytes, but holds 100. Taking it at its
  // word would read past the end of its data, so the count has to stay as it was.
  shortData->audioData.resize(100);
  handler->processSampleBuffer(shortData, SampleBufferType::kAudioApp);
  handler->drainQueuesForTesting();
  EXPECT_EQ(handler->bufferInhalt(), 2048);
}

// Each state adds to the one before: 0 is a handler just made, 1 has a session, 2 also has
// pictures and sound queued, 3 has finished its broadcast too. Nothing is compared; the test
// passes when every teardown completes without a crash or a hang.
TEST_F(SampleHandlerTest, TeardownInEveryState) {
  Store(R"({"audio": true})");
  for (int state = 0; state < 4; ++state) {
    SCOPED_TRACE(state);
    auto handler = Make();
    auto session = std::make_shared<FakeRemoteDisplaySession>();
    if (state >= 1) handler->beginSessionForTesting(session);
    if (state >= 2) {
      for (int i = 0; i < 5; ++i) {
        // Orientations 1 and 6 alternate, so work for differently turned pictures may be under way
        // when the handler goes.
        handler->processSampleBuffer(Frame(i % 2 ? 6 : 1), SampleBufferType::kVideo);
        handler->processSampleBuffer(Sound(1000, now_), SampleBufferType::kAudioApp);
      }
    }
    if (state == 3) handler->broadcastFinished();
    // Queued work holds the handler until it is done; what the options
    // reach (this fixture) must last until then.
    handler->drainQueuesForTesting();
    handler.reset();
    session.reset();
  }
}

}  // namespace
