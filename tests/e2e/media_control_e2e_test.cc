// The media channel against the stand-in receiver over loopback: a device
// manager launches an application that lists the media namespace, and the
// channel drives the receiver's player through a whole media session (load,
// playback, volume, tracks, the queue, stop), every scripted error, held
// requests and hostile statuses, on one connection.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/channel/device_manager.h"
#include "kit/channel/testing/device_manager_test_fixture.h"
#include "kit/media/media_control_channel.h"
#include "kit/media/testing/media_recorder.h"
#include "platform/runloop/testing/run_until.h"
#include "tests/receiver/receiver_harness.h"

namespace {

using beamtide::testing::ReceivedRecord;
using beamtide::testing::ReceiverHarness;
using ::testing::ElementsAre;

constexpr const char* kAppID = "0F5096E8";
constexpr const char* kCustom = R"({"why":"scripted"})";

std::string Id(int64_t id) { return std::to_string(id); }

LYRMediaInformation Media(const std::string& id) {
  return LYRMediaInformation("http://media/" + id + ".mp4", kLYRMediaStreamTypeBuffered,
                             "video/mp4", std::nullopt, 60, std::nullopt);
}

class MediaControlE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    receiver_ = ReceiverHarness::start({}, &error);
    ASSERT_TRUE(receiver_) << error;
    auto device = LYRDevice::create(receiver_->host(), receiver_->port());
    device->setDeviceID("stand-in-receiver");
    manager_ = LYRDeviceManager::create(device, "com.beamtide.tests", true);
    manager_->setDelegate(manager_recorder_);
    manager_recorder_->statuses = false;
    channel_ = LYRMediaControlChannel::create();
    channel_->setDelegate(recorder_);
    ASSERT_TRUE(manager_->addChannel(channel_));
  }

  void TearDown() override {
    manager_.reset();
    if (receiver_) receiver_->stop();
  }

  bool managerReported(const std::string& prefix) {
    return platform::runLoopUntil(
        [&] {
          for (const auto& line : manager_recorder_->log) {
            if (line.rfind(prefix, 0) == 0) return true;
          }
          return false;
        },
        10);
  }

  // Runs the loop until the media delegate has heard as many calls as
  // `want` has, then checks them. The calls of one reply are made in one
  // dispatch, so a reply's calls are all in once its last one is.
  void expectCalls(const std::vector<std::string>& want) {
    ASSERT_TRUE(platform::runLoopUntil([&] { return recorder_->log.size() >= want.size(); }, 10))
        << ::testing::PrintToString(recorder_->log);
    EXPECT_EQ(recorder_->take(), want);
  }

  // Sends a command (its id must not be 0) and checks the delegate's calls.
  void step(const char* name, const std::function<int64_t()>& command,
            const std::function<std::vector<std::string>(int64_t id)>& calls) {
    SCOPED_TRACE(name);
    int64_t id = command();
    ASSERT_NE(id, kLYRInvalidRequestID);
    expectCalls(calls(id));
  }

  // The keys of the last text the receiver got of media type `type`.
  std::set<std::string> receivedKeys(const std::string& type) {
    std::set<std::string> keys;
    for (const ReceivedRecord& r : receiver_->records()) {
      if (r.protocolNamespace != LYRMediaControlChannel::kNamespace || r.type() != type) continue;
      keys.clear();
      const nlohmann::json json = r.json();
      for (const auto& item : json.items()) keys.insert(item.key());
    }
    return keys;
  }

  std::unique_ptr<ReceiverHarness> receiver_;
  std::shared_ptr<LYRDeviceManager> manager_;
  std::shared_ptr<device_manager_testing::Recorder> manager_recorder_ =
      std::make_shared<device_manager_testing::Recorder>();
  std::shared_ptr<LYRMediaControlChannel> channel_;
  std::shared_ptr<MediaRecorder> recorder_ = std::make_shared<MediaRecorder>();
};

TEST_F(MediaControlE2ETest, AMediaSessionItsErrorsAndHostileStatuses) {
  manager_->connect();
  ASSERT_TRUE(managerReported("connected"));
  ASSERT_NE(manager_->launchApplication(kAppID, true), 0);
  ASSERT_TRUE(managerReported("app connected"));
  ASSERT_TRUE(channel_->isConnected());
  // The channel's own status request: no media session yet, all four
  // updates for the first status, and no completed request.
  expectCalls({"status", "metadata", "queue", "preload"});
  EXPECT_FALSE(channel_->mediaStatus());

  // The stand-in receiver numbers its media sessions from 1.
  const int64_t session = 1;
  step("load", [&] { return channel_->loadMedia(Media("a"), true, 5); }, [&](int64_t) {
    return std::vector<std::string>{"load done " + Id(session), "status", "metadata", "queue",
                                    "preload"};
  });
  EXPECT_EQ(receivedKeys("LOAD"),
            (std::set<std::string>{"requestId", "type", "media", "autoplay", "currentTime"}));
  EXPECT_EQ(channel_->mediaStatus()->playerState(), kLYRMediaPlayerStatePlaying);
  EXPECT_EQ(channel_->mediaStatus()->mediaInformation()->contentID(), "http://media/a.mp4");
  uint64_t first_item = channel_->mediaStatus()->currentItemID();
  EXPECT_EQ(channel_->mediaStatus()->queueItemWithItemID(first_item)->mediaInformation(),
            channel_->mediaStatus()->mediaInformation());

  // Every status carries the media, which counts as a change of the stream.
  auto done = [](int64_t id) { return std::vector<std::string>{"done " + Id(id), "status"}; };
  step("play", [&] { return channel_->play(); }, done);
  step("seek", [&] { return channel_->seekToTimeInterval(20); }, done);
  EXPECT_EQ(channel_->mediaStatus()->streamPosition(), 20);
  EXPECT_EQ(receivedKeys("SEEK"),
            (std::set<std::string>{"requestId", "type", "mediaSessionId", "currentTime"}));
  step("pause", [&] { return channel_->pause(); }, done);
  EXPECT_EQ(channel_->mediaStatus()->playerState(), kLYRMediaPlayerStatePaused);
  EXPECT_EQ(channel_->approximateStreamPosition(), 20);
  step("volume", [&] { return channel_->setStreamVolume(0.25f); }, done);
  EXPECT_EQ(channel_->mediaStatus()->volume(), 0.25f);

  auto queue = [](int64_t id) {
    return std::vector<std::string>{"done " + Id(id), "status", "queue"};
  };
  step("queue insert", [&] {
    return channel_->queueInsertItem(LYRMediaQueueItem(Media("b"), true, 0, 0, {}, {}), 0);
  }, queue);
  ASSERT_EQ(channel_->mediaStatus()->queueItemCount(), 2u);
  uint64_t second_item = channel_->mediaStatus()->queueItemAtIndex(1).itemID();
  EXPECT_EQ(channel_->mediaStatus()->queueItemAtIndex(1).mediaInformation()->contentID(),
            "http://media/b.mp4");
  EXPECT_EQ(receivedKeys("QUEUE_INSERT"),
            (std::set<std::string>{"requestId", "type", "mediaSessionId", "items"}));
  step("queue reorder", [&] { return channel_->queueMoveItemWithID(second_item, first_item); },
       queue);
  EXPECT_EQ(channel_->mediaStatus()->queueIndexForItemID(second_item), 0);

  step("active tracks", [&] { return channel_->setActiveTrackIDs(LYRJSONValue::array({1})); },
       done);
  EXPECT_EQ(channel_->mediaStatus()->activeTrackIDs(), LYRJSONValue::array({1}));
  step("text track style", [&] {
    return channel_->setTextTrackStyle(LYRMediaTextTrackStyle::createWithJSONObject(
        {{"fontScale", 1.5}, {"edgeType", "OUTLINE"}}));
  }, done);
  EXPECT_EQ(receivedKeys("EDIT_TRACKS_INFO"),
            (std::set<std::string>{"requestId", "type", "mediaSessionId", "textTrackStyle"}));
  step("mute", [&] { return channel_->setStreamMuted(true); }, done);
  EXPECT_TRUE(channel_->mediaStatus()->isMuted());
  step("previous item", [&] { return channel_->queuePreviousItem(); }, done);
  EXPECT_EQ(channel_->mediaStatus()->currentItemID(), second_item);
  EXPECT_EQ(channel_->mediaStatus()->mediaInformation()->contentID(), "http://media/b.mp4");
  step("repeat all", [&] { return channel_->queueSetRepeatMode(kLYRMediaRepeatModeAll); }, queue);
  EXPECT_EQ(channel_->mediaStatus()->queueRepeatMode(), kLYRMediaRepeatModeAll);
  step("queue remove", [&] { return channel_->queueRemoveItemWithID(first_item); }, queue);
  EXPECT_EQ(channel_->mediaStatus()->queueItemCount(), 1u);

  // An unsolicited status (request id 0) that changes nothing but carries
  // the media.
  ASSERT_EQ(receiver_->command({{"op", "media-push-status"}})["senders"], 1);
  expectCalls({"status"});

  step("stop", [&] { return channel_->stop(); }, [](int64_t id) {
    return std::vector<std::string>{"done " + Id(id), "status", "metadata", "queue"};
  });
  EXPECT_EQ(channel_->mediaStatus()->playerState(), kLYRMediaPlayerStateIdle);
  EXPECT_EQ(channel_->mediaStatus()->idleReason(), kLYRMediaPlayerIdleReasonCancelled);
  EXPECT_FALSE(channel_->mediaStatus()->mediaInformation());
  EXPECT_EQ(channel_->mediaStatus()->queueItemCount(), 0u);

  // The receiver's own refusal: nothing to play while idle.
  step("play while idle", [&] { return channel_->play(); },
       [](int64_t id) { return std::vector<std::string>{"failed " + Id(id) + " 31"}; });

  // Each scripted error answers one kind of request, with custom data.
  struct ErrorCase {
    const char* type;
    const char* on;
    std::function<int64_t()> command;
    std::function<std::string(int64_t id)> call;
  };
  auto load = [&] { return channel_->loadMedia(Media("c")); };
  auto pause = [&] { return channel_->pause(); };
  const ErrorCase errors[] = {
      {"INVALID_REQUEST", "PAUSE", pause,
       [](int64_t id) { return "failed " + Id(id) + " 4 " + kCustom; }},
      {"INVALID_PLAYER_STATE", "PAUSE", pause,
       [](int64_t id) { return "failed " + Id(id) + " 31 " + kCustom; }},
      {"INVALID_REQUEST", "LOAD", load, [](int64_t) { return "load failed 4 " + std::string(kCustom); }},
      {"INVALID_PLAYER_STATE", "LOAD", load,
       [](int64_t) { return "load failed 31 " + std::string(kCustom); }},
      {"LOAD_FAILED", "LOAD", load, [](int64_t) { return "load failed 30 " + std::string(kCustom); }},
      {"LOAD_CANCELLED", "LOAD", load,
       [](int64_t) { return "load failed 5 " + std::string(kCustom); }},
  };
  for (const ErrorCase& e : errors) {
    std::string name = std::string(e.type) + " for " + e.on;
    ASSERT_TRUE(receiver_->setFault("media-error",
                                    {{"type", e.type}, {"on", e.on}, {"custom", kCustom}}));
    step(name.c_str(), e.command, [&](int64_t id) { return std::vector<std::string>{e.call(id)}; });
    ASSERT_TRUE(receiver_->clearFault("media-error"));
  }

  // Held requests: a second PAUSE replaces the first; a cancelled one is
  // reported as such; the status goes on being answered.
  ASSERT_TRUE(receiver_->setFault("media-hold", {{"on", "PAUSE"}}));
  int64_t held = channel_->pause();
  ASSERT_NE(held, 0);
  int64_t replacing = channel_->pause();
  EXPECT_TRUE(channel_->cancelRequestWithID(replacing));
  EXPECT_THAT(recorder_->take(), ElementsAre("replaced " + Id(held), "cancelled " + Id(replacing)));
  step("status while held", [&] { return channel_->requestStatus(); },
       [](int64_t id) { return std::vector<std::string>{"done " + Id(id)}; });
  ASSERT_TRUE(receiver_->clearFault("media-hold"));

  // Hostile statuses: none stops the sender; the next status request puts
  // the receiver's real status back.
  for (const char* kind :
       {"status-not-object", "status-not-array", "wrong-types", "huge-items", "deep-custom-data",
        "too-deep", "unknown-enums", "unknown-item-ids", "other-session", "negative-times",
        "subtitles-without-language", "tracks-not-array", "huge-numbers", "not-json",
        "array-payload", "error-without-request"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(receiver_->command({{"op", "media-hostile"}, {"kind", kind}})["senders"], 1);
    int64_t id = channel_->requestStatus();
    ASSERT_NE(id, 0);
    ASSERT_TRUE(platform::runLoopUntil(
        [&] {
          for (const auto& line : recorder_->log) {
            if (line == "done " + Id(id)) return true;
          }
          return false;
        },
        10))
        << ::testing::PrintToString(recorder_->log);
    recorder_->take();
    ASSERT_TRUE(channel_->mediaStatus());
    EXPECT_EQ(channel_->mediaStatus()->mediaSessionID(), session);
    EXPECT_EQ(channel_->mediaStatus()->playerState(), kLYRMediaPlayerStateIdle);
    EXPECT_EQ(channel_->mediaStatus()->queueItemCount(), 0u);
  }
  EXPECT_TRUE(manager_->isConnectedToApp());
  // One connection all along: no hostile status cost the connection.
  for (const auto& line : manager_recorder_->log) {
    EXPECT_EQ(line.rfind("suspended", 0), std::string::npos) << line;
  }
}

}  // namespace
