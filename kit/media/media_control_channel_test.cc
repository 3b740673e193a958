/*
 * Drives a media control channel against a fake host and checks what it sends, what it reports and
 * what status it keeps. Commands go out through the fake host, which records them; replies are fed
 * in as text messages, and a recorder turns the delegate calls they cause into short lines such as
 * "done 2" that are compared in order. The fixture connects a new channel before each test, so
 * request 1 is already outstanding when a test body starts. Most tests answer it first, because
 * session commands need a media status. Taking the recorder's lines also empties it, so a check
 * sees just what happened since the last take.
 */
#include "kit/media/media_control_channel.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/channel/testing/fake_channel_host.h"
#include "kit/channel/testing/virtual_time.h"
#include "kit/base/testing/log_capture.h"
#include "kit/media/testing/media_recorder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result is dereferenced without a check, so the text has to be valid JSON. Malformed input
// belongs in receive(), which hands the raw text to the channel.
LYRJSONValue Parse(const char* text) { return *LYRJSONUtils::parseJSON(text); }

// A playing status of session 1 at 10 s, rate 1, with media (duration 100)
// and metadata, volume 0.5, a queue of items 1 and 2.
const char* kPlaying = R"({"mediaSessionId":1,"playerState":"PLAYING","playbackRate":1,
    "currentTime":10,"volume":{"level":0.5,"muted":false},
    "media":{"contentId":"a","duration":100,"metadata":{"metadataType":0,"title":"T"}},
    "currentItemId":1,"items":[{"itemId":1},{"itemId":2}]})";

// The values reappear literally in the expected LOAD, QUEUE_LOAD and QUEUE_INSERT messages
// ("BUFFERED", "duration":100), so a change here has to be made there too.
LYRMediaInformation Media() {
  return LYRMediaInformation("http://media/a.mp4", kLYRMediaStreamTypeBuffered, "video/mp4", {},
                             100, {});
}

// On virtual time, so that request timers (the channel has none) could fire.
class MediaControlChannelTest : public VirtualTimeTest {
 public:
  // The base class sets up virtual time before the channel exists, so that a timer started while
  // connecting would already run on it.
  void SetUp() override {
    VirtualTimeTest::SetUp();
    MakeChannel();
  }
  // Replaces host, recorder and channel together, which restarts the request ids: the tables rely
  // on the first command after it getting id 2. The host has to be set before connect(), since
  // connecting sends at once.
  void MakeChannel() {
    host_ = std::make_shared<FakeChannelHost>();
    recorder_ = std::make_shared<MediaRecorder>();
    // The clock reads now_ at each call, so a test moves the position extrapolation just by
    // changing that field, separately from the timers that advance() drives.
    channel_ = LYRMediaControlChannel::create([this] { return now_; });
    channel_->setDeviceManager(host_);
    channel_->setDelegate(recorder_);
    channel_->connect();  // the channel's own GET_STATUS goes out as request 1
  }

  // Answers the channel's own status request with `status` (none: an empty
  // array), then forgets the reports and what was sent.
  void answerInitialStatus(const char* status) {
    // Id 1 fits only the request a new channel sends on connecting, so this belongs right after
    // MakeChannel(), before other replies. It also uses up the first status, which is reported
    // with all four calls; later ones report just what they touch.
    receive(std::string(R"({"type":"MEDIA_STATUS","requestId":1,"status":[)") +
            (status ? status : "") + "]}");
    recorder_->take();
    host_->sent.clear();
  }

  // Goes in through the public receiveMessage, as the channel's text handler is protected. The
  // payload type has to be set to String for the record to count as text.
  void receive(const std::string& text) {
    LYRPBCastMessage record;
    record.set_payload_type(LYRPBCastMessage::String);
    record.set_payload_utf8(text);
    channel_->receiveMessage(record);
  }

  // The last message sent, without its request id.
  LYRJSONValue lastSent() {
    // A null value makes a comparison with an expected message fail plainly, where back() on an
    // empty list would be undefined behaviour.
    if (host_->sent.empty()) return nullptr;
    LYRJSONValue json = host_->sent.back().json();
    json.erase("requestId");
    return json;
  }

  // Starts away from 0 because the channel keeps an update time of 0 to mean that the position was
  // not timed since the last connect.
  double now_ = 1000;
  std::shared_ptr<FakeChannelHost> host_;
  // The channel holds its delegate weakly, so this reference is what keeps the recorder alive and
  // the reports coming.
  std::shared_ptr<MediaRecorder> recorder_;
  std::shared_ptr<LYRMediaControlChannel> channel_;
};

// The request carries no mediaSessionId, because no status has told the channel of a session yet.
// With a status present the same command adds it, as the "status with a session" case further down
// shows.
TEST_F(MediaControlChannelTest, ConnectAsksForTheStatus) {
  ASSERT_EQ(host_->sent.size(), 1u);
  EXPECT_EQ(host_->sent[0].protocol_namespace, "urn:x-cast:com.skylet.cast.media");
  EXPECT_EQ(host_->sent[0].json(), Parse(R"({"requestId":1,"type":"GET_STATUS"})"));
}

// processMediaStatus and the error replies: (prior status, outstanding
// requests, message) -> (delegate calls in order, resulting status).
TEST_F(MediaControlChannelTest, ProcessesReplies) {
  // One row of the table. A null send or check skips that step, and an empty calls list demands
  // that the message causes no report at all.
  struct Case {
    const char* name;
    const char* prior;  // nullptr: the first status has not come yet
    std::function<void(LYRMediaControlChannel&)> send;  // requests get ids 2, 3, ...
    std::string message;
    std::vector<std::string> calls;
    std::function<void(LYRMediaControlChannel&)> check;
  };
  auto pause = [](LYRMediaControlChannel& c) { c.pause(); };
  auto load = [](LYRMediaControlChannel& c) { c.loadMedia(Media()); };
  // Compares the stored position, not the extrapolated one, so time plays no part. The inner
  // lambda returns void, which ASSERT_TRUE requires; a failure there leaves the lambda, and the
  // table goes on.
  auto position = [](double expected) {
    return [expected](LYRMediaControlChannel& c) {
      ASSERT_TRUE(c.mediaStatus());
      EXPECT_EQ(c.mediaStatus()->streamPosition(), expected);
    };
  };
  auto no_status = [](LYRMediaControlChannel& c) { EXPECT_FALSE(c.mediaStatus()); };
  const std::string playing = kPlaying;
  // In the expected calls the end of a request comes before the changes its status brings: an
  // answered pause gives "done 2", then "status". After a load the line holds the media session id
  // instead, so "load done 7" means session 7, and an answer without a status gives 0. Error lines
  // hold the request id (not for loads), the code and any custom data, as in "failed 2 31"
  // followed by the data. Losing an existing status reports no "queue", unlike a first status or a
  // load answer.
  const Case cases[] = {
      {"first status reports all four, not the internal request", nullptr, nullptr,
       R"({"type":"MEDIA_STATUS","requestId":1,"status":[)" + playing + "]}",
       {"status", "metadata", "queue", "preload"}, position(10)},
      {"first status even when there is none", nullptr, nullptr,
       R"({"type":"MEDIA_STATUS","requestId":1,"status":[]})",
       {"status", "metadata", "queue", "preload"}, no_status},
      // Media in a status always counts as new media.
      {"the same status again", kPlaying, nullptr,
       R"({"type":"MEDIA_STATUS","requestId":0,"status":[)" + playing + "]}",
       {"status", "metadata"}, position(10)},
      {"pause answered", kPlaying, pause,
       R"({"type":"MEDIA_STATUS","requestId":2,"status":[{"mediaSessionId":1,
           "playerState":"PAUSED","currentItemId":1}]})",
       {"done 2", "status"}, nullptr},
      {"load answered replaces the status", kPlaying, load,
       R"({"type":"MEDIA_STATUS","requestId":2,"status":[{"mediaSessionId":7,
           "playerState":"BUFFERING"}]})",
       {"load done 7", "status", "metadata", "queue", "preload"},
       [](LYRMediaControlChannel& c) {
         // A load answer replaces the status instead of being merged into it. The two queue items
         // and the media of kPlaying must be gone, although the answer for session 7 mentions
         // neither.
         EXPECT_EQ(c.mediaStatus()->queueItemCount(), 0u);
         EXPECT_FALSE(c.mediaStatus()->mediaInformation());
       }},
      {"load answered without a status", kPlaying, load,
       R"({"type":"MEDIA_STATUS","requestId":2,"status":[]})",
       {"load done 0", "status", "metadata", "queue", "preload"}, no_status},
      {"an empty status array drops the status", kPlaying, nullptr,
       R"({"type":"MEDIA_STATUS","status":[]})", {"status", "metadata", "preload"}, no_status},
      {"a status element that is not an object is none", kPlaying, nullptr,
       R"({"type":"MEDIA_STATUS","status":[5,{"mediaSessionId":1}]})",
       {"status", "metadata", "preload"}, no_status},
      {"status not an array", kPlaying, nullptr,
       R"({"type":"MEDIA_STATUS","status":{"mediaSessionId":1}})",
       {"status", "metadata", "preload"}, no_status},
      {"seek outstanding: position not applied", kPlaying,
       [](LYRMediaControlChannel& c) { c.seekToTimeInterval(50); },
       R"({"type":"MEDIA_STATUS","requestId":0,"status":[{"mediaSessionId":1,
           "currentTime":99,"currentItemId":1}]})",
       {}, position(10)},
      {"seek answered: position applied", kPlaying,
       [](LYRMediaControlChannel& c) { c.seekToTimeInterval(50); },
       R"({"type":"MEDIA_STATUS","requestId":2,"status":[{"mediaSessionId":1,
           "currentTime":50,"currentItemId":1}]})",
       // The answer ends the seek before the status is merged.
       {"done 2", "status"}, position(50)},
      {"volume level outstanding: volume and mute not applied", kPlaying,
       [](LYRMediaControlChannel& c) { c.setStreamVolume(0.9f); },
       R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":1,"currentItemId":1,
           "volume":{"level":0.1,"muted":true}}]})",
       {},
       [](LYRMediaControlChannel& c) {
         // Level and mute arrive in one "volume" object, so an outstanding change of either holds
         // back both. The 0.5 and unmuted state of kPlaying stay, and the 0.1 from a status that
         // may predate the command is not taken over.
         EXPECT_EQ(c.mediaStatus()->volume(), 0.5f);
         EXPECT_FALSE(c.mediaStatus()->isMuted());
       }},
      {"mute outstanding: volume and mute not applied", kPlaying,
       [](LYRMediaControlChannel& c) { c.setStreamMuted(true); },
       R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":1,"currentItemId":1,
           "volume":{"level":0.1,"muted":true}}]})",
       {},
       [](LYRMediaControlChannel& c) {
         // The mirror case: only a mute is outstanding, yet the level 0.1 is ignored as well.
         EXPECT_EQ(c.mediaStatus()->volume(), 0.5f);
         EXPECT_FALSE(c.mediaStatus()->isMuted());
       }},
      {"a status for another media session", kPlaying, nullptr,
       R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":9,"currentItemId":1}]})",
       {"status"}, nullptr},
      {"a reply to a request nobody made still updates", kPlaying, nullptr,
       R"({"type":"MEDIA_STATUS","requestId":77,"status":[{"mediaSessionId":1,
           "playerState":"PAUSED","currentItemId":1}]})",
       {"status"}, nullptr},
      {"queue update for unknown ids", kPlaying, nullptr,
       R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":1,"currentItemId":1,
           "items":[{"itemId":1},{"itemId":40},{"itemId":41}]}]})",
       {"queue"},
       [](LYRMediaControlChannel& c) { EXPECT_EQ(c.mediaStatus()->queueItemCount(), 3u); }},
      {"preloaded item", kPlaying, nullptr,
       R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":1,"currentItemId":1,
           "preloadedItemId":2}]})",
       {"preload"}, nullptr},
      {"invalid player state fails the request", kPlaying, pause,
       R"({"type":"INVALID_PLAYER_STATE","requestId":2,"customData":{"why":"x"}})",
       {"failed 2 31 {\"why\":\"x\"}"}, nullptr},
      {"invalid request fails a load", kPlaying, load,
       R"({"type":"INVALID_REQUEST","requestId":2,"reason":"INVALID_PARAMS"})",
       {"load failed 4"}, nullptr},
      {"load failed", kPlaying, load, R"({"type":"LOAD_FAILED","requestId":2,"customData":7})",
       {"load failed 30 7"}, nullptr},
      {"load cancelled", kPlaying, load, R"({"type":"LOAD_CANCELLED","requestId":2})",
       {"load failed 5"}, nullptr},
      {"load failed for another request is ignored", kPlaying, pause,
       R"({"type":"LOAD_FAILED","requestId":2})", {}, nullptr},
      {"an error for nobody's request", kPlaying, pause,
       R"({"type":"INVALID_REQUEST","requestId":3})", {}, nullptr},
      {"an unknown type", kPlaying, pause, R"({"type":"MEDIA_STATUS_V2","requestId":2})", {},
       nullptr},
      {"a JSON array", kPlaying, nullptr, R"([{"type":"MEDIA_STATUS","status":[]}])", {},
       position(10)},
      {"not JSON", kPlaying, nullptr, "MEDIA_STATUS", {}, position(10)},
      {"request id of the wrong kind", kPlaying, pause,
       R"({"type":"INVALID_REQUEST","requestId":"2"})", {}, nullptr},
  };
  // The rows share nothing: a new channel per row keeps the ids in the messages right, whatever
  // the rows before it sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeChannel();
    // Without a prior status, request 1 stays outstanding and the row's own message becomes the
    // first status of the connection.
    if (c.prior) answerInitialStatus(c.prior);
    if (c.send) c.send(*channel_);
    // Drops whatever sending the command reported, so that the comparison below covers the
    // reaction to the message alone.
    recorder_->take();
    receive(c.message);
    EXPECT_EQ(recorder_->take(), c.calls);
    if (c.check) c.check(*channel_);
  }
}

// One channel serves the whole table and no command is answered. The status therefore stays
// kPlaying, which is why session 1 appears in the messages, and requests stay outstanding until a
// later one of the same kind replaces them. Ids keep growing here, so they are compared with the
// returned value instead of being written into the rows.
TEST_F(MediaControlChannelTest, CommandsWriteTheirKeys) {
  answerInitialStatus(kPlaying);
  struct Case {
    const char* name;
    std::function<int64_t(LYRMediaControlChannel&)> command;
    const char* json;  // nullptr: nothing sent
  };
  // The item has no id of its own yet, and the expected messages accordingly hold no "itemId" for
  // it.
  LYRMediaQueueItem item(Media(), true, 0, 0, {}, {});
  // Unusable arguments end in one of two ways. Some refuse the command, shown by a null message: a
  // position that is not finite, a NaN volume, an empty queue load, missing item ids, jump target
  // 0, repeat mode 0. Others just leave their key out and the command still goes: resume state 7,
  // repeat mode 9, or 0 as the item to insert before, which means the end of the queue.
  const Case cases[] = {
      {"load", [](LYRMediaControlChannel& c) { return c.loadMedia(Media(), false, 3); },
       R"({"type":"LOAD","autoplay":false,"currentTime":3,"media":{"contentId":
           "http://media/a.mp4","streamType":"BUFFERED","contentType":"video/mp4",
           "duration":100}})"},
      {"load with tracks and custom data",
       [](LYRMediaControlChannel& c) {
         // The id array is mixed on purpose: [1,"x",2] goes out as [1,2], the text being dropped
         // without refusing the load.
         return c.loadMedia(Media(), true, 0, Parse(R"([1,"x",2])"), Parse(R"({"k":1})"));
       },
       R"({"type":"LOAD","autoplay":true,"currentTime":0,"activeTrackIds":[1,2],
           "customData":{"k":1},"media":{"contentId":"http://media/a.mp4",
           "streamType":"BUFFERED","contentType":"video/mp4","duration":100}})"},
      {"load at a NaN position", [](LYRMediaControlChannel& c) {
         // JSON has no way to write NaN, so the load has to be refused before a message is built.
         return c.loadMedia(Media(), true, NAN); }, nullptr},
      {"active tracks, none given",
       [](LYRMediaControlChannel& c) { return c.setActiveTrackIDs(std::nullopt); },
       R"({"type":"EDIT_TRACKS_INFO","mediaSessionId":1,"activeTrackIds":[]})"},
      {"text track style",
       [](LYRMediaControlChannel& c) { return c.setTextTrackStyle(LYRMediaTextTrackStyle()); },
       R"({"type":"EDIT_TRACKS_INFO","mediaSessionId":1,
           "textTrackStyle":{"fontScale":1,"fontStyle":"NORMAL"}})"},
      {"play with custom data",
       [](LYRMediaControlChannel& c) { return c.play(LYRJSONValue("go")); },
       R"({"type":"PLAY","mediaSessionId":1,"customData":"go"})"},
      {"stop", [](LYRMediaControlChannel& c) { return c.stop(); },
       R"({"type":"STOP","mediaSessionId":1})"},
      {"seek, resume playing", [](LYRMediaControlChannel& c) { return c.seekToTimeInterval(7.5, 1); },
       R"({"type":"SEEK","mediaSessionId":1,"currentTime":7.5,"resumeState":"PLAYBACK_START"})"},
      {"seek, unknown resume state", [](LYRMediaControlChannel& c) {
         // Only 1 and 2 have a name on the wire. With 7 the seek is still sent, without
         // "resumeState".
         return c.seekToTimeInterval(7.5, 7); },
       R"({"type":"SEEK","mediaSessionId":1,"currentTime":7.5})"},
      {"seek to infinity", [](LYRMediaControlChannel& c) {
         return c.seekToTimeInterval(INFINITY); }, nullptr},
      {"queue load",
       [item](LYRMediaControlChannel& c) { return c.queueLoadItems({item, item}, 1, 3); },
       R"({"type":"QUEUE_LOAD","startIndex":1,"repeatMode":"REPEAT_ALL","items":[
           {"media":{"contentId":"http://media/a.mp4","streamType":"BUFFERED",
            "contentType":"video/mp4","duration":100},"autoplay":true,"startTime":0,
            "preloadTime":0},
           {"media":{"contentId":"http://media/a.mp4","streamType":"BUFFERED",
            "contentType":"video/mp4","duration":100},"autoplay":true,"startTime":0,
            "preloadTime":0}]})"},
      {"queue load of nothing", [](LYRMediaControlChannel& c) {
         // An empty load is refused, whereas queueUpdateItems({}) below still sends a message,
         // without an "items" key.
         return c.queueLoadItems({}, 0, 1); }, nullptr},
      {"queue insert before 2",
       [item](LYRMediaControlChannel& c) { return c.queueInsertItem(item, 2); },
       R"({"type":"QUEUE_INSERT","mediaSessionId":1,"insertBefore":2,"items":[
           {"media":{"contentId":"http://media/a.mp4","streamType":"BUFFERED",
            "contentType":"video/mp4","duration":100},"autoplay":true,"startTime":0,
            "preloadTime":0}]})"},
      {"queue update without items",
       [](LYRMediaControlChannel& c) { return c.queueUpdateItems({}); },
       R"({"type":"QUEUE_UPDATE","mediaSessionId":1})"},
      {"queue remove, empty array",
       [](LYRMediaControlChannel& c) { return c.queueRemoveItemsWithIDs(LYRJSONValue::array()); },
       R"({"type":"QUEUE_REMOVE","mediaSessionId":1,"itemIds":[]})"},
      {"queue remove, texts only",
       [](LYRMediaControlChannel& c) { return c.queueRemoveItemsWithIDs(Parse(R"(["a","b"])")); },
       R"({"type":"QUEUE_REMOVE","mediaSessionId":1,"itemIds":[]})"},
      {"queue remove, none given",
       [](LYRMediaControlChannel& c) { return c.queueRemoveItemsWithIDs(std::nullopt); },
       nullptr},
      {"queue move", [](LYRMediaControlChannel& c) { return c.queueMoveItemWithID(2, 1); },
       R"({"type":"QUEUE_REORDER","mediaSessionId":1,"itemIds":[2],"insertBefore":1})"},
      {"queue reorder to the end",
       [](LYRMediaControlChannel& c) { return c.queueReorderItemsWithIDs(Parse("[1]"), 0); },
       R"({"type":"QUEUE_REORDER","mediaSessionId":1,"itemIds":[1]})"},
      {"queue jump to item", [](LYRMediaControlChannel& c) { return c.queueJumpToItemWithID(2); },
       R"({"type":"QUEUE_UPDATE","mediaSessionId":1,"currentItemId":2})"},
      {"queue jump to item 0", [](LYRMediaControlChannel& c) {
         // Item id 0 stands for no item, so there is nothing to jump to.
         return c.queueJumpToItemWithID(0); }, nullptr},
      {"queue previous", [](LYRMediaControlChannel& c) { return c.queuePreviousItem(); },
       R"({"type":"QUEUE_UPDATE","mediaSessionId":1,"jump":-1})"},
      {"repeat mode 0", [](LYRMediaControlChannel& c) { return c.queueSetRepeatMode(0); },
       nullptr},
      {"repeat mode 9", [](LYRMediaControlChannel& c) { return c.queueSetRepeatMode(9); },
       R"({"type":"QUEUE_UPDATE","mediaSessionId":1})"},
      {"repeat single", [](LYRMediaControlChannel& c) { return c.queueSetRepeatMode(2); },
       R"({"type":"QUEUE_UPDATE","mediaSessionId":1,"repeatMode":"REPEAT_SINGLE"})"},
      {"volume above 1", [](LYRMediaControlChannel& c) { return c.setStreamVolume(1.5f); },
       R"({"type":"SET_VOLUME","mediaSessionId":1,"volume":{"level":1}})"},
      {"volume below 0", [](LYRMediaControlChannel& c) { return c.setStreamVolume(-0.2f); },
       R"({"type":"SET_VOLUME","mediaSessionId":1,"volume":{"level":0}})"},
      {"volume 0.3", [](LYRMediaControlChannel& c) { return c.setStreamVolume(0.3f); },
       R"({"type":"SET_VOLUME","mediaSessionId":1,"volume":{"level":0.3}})"},
      {"volume NaN", [](LYRMediaControlChannel& c) { return c.setStreamVolume(NAN); }, nullptr},
      {"mute", [](LYRMediaControlChannel& c) { return c.setStreamMuted(true); },
       R"({"type":"SET_VOLUME","mediaSessionId":1,"volume":{"muted":true}})"},
      {"status with a session", [](LYRMediaControlChannel& c) { return c.requestStatus(); },
       R"({"type":"GET_STATUS","mediaSessionId":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per row so that the count of one below belongs to this command.
    host_->sent.clear();
    int64_t id = c.command(*channel_);
    // A refusal has to show on both sides: the caller gets the invalid id and the host sees no
    // message.
    if (!c.json) {
      EXPECT_EQ(id, kLYRInvalidRequestID);
      EXPECT_THAT(host_->sent, IsEmpty());
      continue;
    }
    // An ASSERT, because the next line reads sent[0]. Its failure ends the whole test, including
    // the rows left.
    ASSERT_EQ(host_->sent.size(), 1u);
    EXPECT_EQ(host_->sent[0].json()["requestId"], id);
    // Values are compared after parsing, so the order of keys in the text does not matter. Numbers
    // do: 0.3f widened to double is about 0.300000012, while the volume row expects the parsed
    // 0.3.
    EXPECT_EQ(lastSent(), Parse(c.json)) << lastSent().dump();
  }
}

// A receiver may take as long as it likes: no request of the media channel
// ever times out, and its reply still completes it.
TEST_F(MediaControlChannelTest, RequestsNeverTimeOut) {
  answerInitialStatus(kPlaying);
  LYRMediaQueueItem item(Media(), true, 0, 0, {}, {});
  // Has a row for each of the 15 trackers, plus the queue load, which is answered like a media
  // load. A new kind of command with its own tracker needs a row here.
  struct Case {
    const char* name;
    std::function<int64_t(LYRMediaControlChannel&)> command;
    bool load;  // answered as a load
  } cases[] = {
      {"load", [](LYRMediaControlChannel& c) { return c.loadMedia(Media()); }, true},
      {"queue load", [item](LYRMediaControlChannel& c) { return c.queueLoadItems({item}, 0, 1); },
       true},
      {"pause", [](LYRMediaControlChannel& c) { return c.pause(); }, false},
      {"play", [](LYRMediaControlChannel& c) { return c.play(); }, false},
      {"stop", [](LYRMediaControlChannel& c) { return c.stop(); }, false},
      {"seek", [](LYRMediaControlChannel& c) { return c.seekToTimeInterval(5); }, false},
      {"status", [](LYRMediaControlChannel& c) { return c.requestStatus(); }, false},
      {"volume", [](LYRMediaControlChannel& c) { return c.setStreamVolume(0.2f); }, false},
      {"mute", [](LYRMediaControlChannel& c) { return c.setStreamMuted(true); }, false},
      {"active tracks", [](LYRMediaControlChannel& c) { return c.setActiveTrackIDs(std::nullopt); },
       false},
      {"text track style",
       [](LYRMediaControlChannel& c) { return c.setTextTrackStyle(LYRMediaTextTrackStyle()); },
       false},
      {"queue insert", [item](LYRMediaControlChannel& c) { return c.queueInsertItem(item, 2); },
       false},
      {"queue update", [](LYRMediaControlChannel& c) { return c.queueUpdateItems({}); }, false},
      {"queue remove",
       [](LYRMediaControlChannel& c) { return c.queueRemoveItemsWithIDs(Parse("[2]")); }, false},
      {"queue reorder",
       [](LYRMediaControlChannel& c) { return c.queueReorderItemsWithIDs(Parse("[1]"), 0); },
       false},
      {"queue jump", [](LYRMediaControlChannel& c) { return c.queueJumpToItemWithID(2); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t id = c.command(*channel_);
    ASSERT_NE(id, kLYRInvalidRequestID);
    recorder_->take();
    // A whole day of virtual time per request, enough to set off any timer of a plausible length.
    advance(24 * 3600);
    EXPECT_THAT(recorder_->take(), IsEmpty()) << "nothing failed or timed out";
    // Session 1 is named in each answer so that a status remains for the rows that follow. This
    // matters after the two loads, whose answers replace the status.
    receive(R"({"type":"MEDIA_STATUS","requestId":)" + std::to_string(id) +
            R"(,"status":[{"mediaSessionId":1,"currentItemId":1}]})");
    std::vector<std::string> calls = recorder_->take();
    ASSERT_FALSE(calls.empty());
    // Only the first line is checked, since the status may add others after it. For the loads, the
    // 1 in "load done 1" is the session id from the answer, not the request id.
    EXPECT_EQ(calls[0], (c.load ? "load done 1" : "done " + std::to_string(id)));
  }
}

TEST_F(MediaControlChannelTest, CommandsThatNeedAStatusWaitForOne) {
  LogCapture log;
  // Forgets the recorded message, not the request: id 1 is still outstanding in the channel and
  // turns up as replaced at the end.
  host_->sent.clear();
  EXPECT_EQ(channel_->pause(), kLYRInvalidRequestID);
  // Covers queueJumpBy, which the next and previous commands share.
  EXPECT_EQ(channel_->queueNextItem(), kLYRInvalidRequestID);
  EXPECT_EQ(channel_->setStreamVolume(0.5f), kLYRInvalidRequestID);
  EXPECT_THAT(host_->sent, IsEmpty());
  EXPECT_TRUE(log.contains("Calling a method that requires a media status with no media status"));
  // These need none.
  EXPECT_NE(channel_->requestStatus(), kLYRInvalidRequestID);
  // Still no session id, as the status has not arrived.
  EXPECT_EQ(lastSent(), Parse(R"({"type":"GET_STATUS"})"));
  EXPECT_NE(channel_->loadMedia(Media()), kLYRInvalidRequestID);
  // The invalid id is 0 and so reads as false. Missing media is refused without a report, unlike a
  // failed send: the recorder below holds nothing about a load.
  EXPECT_FALSE(channel_->loadMedia(std::nullopt));
  // The first status request is replaced by the second.
  EXPECT_THAT(recorder_->take(), ElementsAre("replaced 1"));
}

TEST_F(MediaControlChannelTest, ReplacingCancellingAndFailedSends) {
  answerInitialStatus(kPlaying);
  int64_t first = channel_->pause();
  // Both commands use the one pause tracker, which holds a single id, so the second pushes out the
  // first.
  int64_t second = channel_->pause();
  EXPECT_THAT(recorder_->take(), ElementsAre("replaced " + std::to_string(first)));
  // A send that fails replaces nothing: the outstanding PAUSE stays.
  host_->accept_sends = false;
  EXPECT_EQ(channel_->pause(), kLYRInvalidRequestID);
  EXPECT_EQ(channel_->loadMedia(Media()), kLYRInvalidRequestID);
  // Sent after the plain load to show that a failed QUEUE_LOAD returns the invalid id and reports
  // nothing.
  EXPECT_EQ(channel_->queueLoadItems({LYRMediaQueueItem(Media(), true, 0, 0, {}, {})}, 0, 1),
            kLYRInvalidRequestID);
  EXPECT_THAT(recorder_->take(), ElementsAre("load failed 1"));  // LOAD alone reports it
  host_->accept_sends = true;
  // The second pause can be completed here only because the failed third one did not take its
  // place in the tracker; an id is tracked after its send succeeds.
  receive(R"({"type":"MEDIA_STATUS","requestId":)" + std::to_string(second) +
          R"(,"status":[{"mediaSessionId":1,"currentItemId":1,"playerState":"PAUSED"}]})");
  EXPECT_THAT(recorder_->take(), ElementsAre("done " + std::to_string(second), "status"));

  int64_t seek = channel_->seekToTimeInterval(3);
  // An id that no tracker holds is refused and causes no delegate call.
  EXPECT_FALSE(channel_->cancelRequestWithID(seek + 100));
  EXPECT_TRUE(channel_->cancelRequestWithID(seek));
  // Cancelling frees the tracker, so the same id is unknown the second time, and the delegate
  // hears of it once.
  EXPECT_FALSE(channel_->cancelRequestWithID(seek));
  EXPECT_THAT(recorder_->take(), ElementsAre("cancelled " + std::to_string(seek)));
}

TEST_F(MediaControlChannelTest, DisconnectFailsAnOutstandingLoad) {
  answerInitialStatus(kPlaying);
  channel_->loadMedia(Media());
  // Outstanding as well, but the disconnect ends it without a report; the load is the one request
  // whose failure shows up below.
  channel_->pause();
  channel_->disconnect();
  EXPECT_THAT(recorder_->take(), ElementsAre("load failed 92"));
  EXPECT_FALSE(channel_->mediaStatus());
  EXPECT_EQ(channel_->approximateStreamPosition(), 0);
  // Not connected: nothing is sent, a load reports it.
  EXPECT_EQ(channel_->loadMedia(Media()), kLYRInvalidRequestID);
  EXPECT_THAT(recorder_->take(), ElementsAre("load failed 1"));
  // After a reconnection the first status is reported whole again.
  channel_->connect();
  receive(std::string(R"({"type":"MEDIA_STATUS","requestId":3,"status":[)") + kPlaying + "]}");
  // All four lines come again because disconnecting dropped the old status along with the note
  // that a first one had arrived.
  EXPECT_THAT(recorder_->take(), ElementsAre("status", "metadata", "queue", "preload"));
}

TEST_F(MediaControlChannelTest, ApproximatesThePosition) {
  EXPECT_EQ(channel_->approximateStreamPosition(), 0);
  answerInitialStatus(R"({"mediaSessionId":1,"playerState":"PLAYING","playbackRate":2,
      "currentTime":10,"media":{"contentId":"a","duration":12}})");
  EXPECT_EQ(channel_->approximateStreamPosition(), 10);  // no time has passed
  // Half a second at rate 2 adds 1 to the reported 10.
  now_ += 0.5;
  EXPECT_EQ(channel_->approximateStreamPosition(), 11);
  // Now 3 seconds since the status: 10 + 3 * 2 would be 16, beyond the duration of 12.
  now_ += 2.5;
  EXPECT_EQ(channel_->approximateStreamPosition(), 12);  // capped by the duration
  now_ -= 10;  // a clock behind the status counts as no time
  EXPECT_EQ(channel_->approximateStreamPosition(), 10);
  now_ += 10;
  // Rate 2 is kept in this status on purpose: the paused state alone must stop the extrapolation.
  receive(R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":1,"playerState":"PAUSED",
      "playbackRate":2,"currentTime":10,"media":{"contentId":"a","duration":100}}]})");
  now_ += 3;
  EXPECT_EQ(channel_->approximateStreamPosition(), 10);
  receive(R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":1,"playerState":"PLAYING",
      "playbackRate":-4,"currentTime":10,"media":{"contentId":"a","duration":100}}]})");
  now_ += 3;
  // 10 + 3 * -4 is -2, which is raised to 0.
  EXPECT_EQ(channel_->approximateStreamPosition(), 0);  // rewinding past the start

  // A load answer does not time the position: 0 until a later status does.
  int64_t load = channel_->loadMedia(Media());
  // Reconnecting sets the position's update time back to 0. Without this the time left by the
  // statuses above would hide that a load answer does not set one.
  channel_->disconnect();
  channel_->connect();
  load = channel_->loadMedia(Media());
  receive(R"({"type":"MEDIA_STATUS","requestId":)" + std::to_string(load) +
          R"(,"status":[{"mediaSessionId":2,"playerState":"PLAYING","playbackRate":1,
          "currentTime":4,"media":{"contentId":"a","duration":100}}]})");
  now_ += 3;
  // The stored position is 4 and playback runs, but with no update time there is nothing to
  // extrapolate from, and the result is 0 rather than 4.
  EXPECT_EQ(channel_->approximateStreamPosition(), 0);
  receive(R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":2,"playerState":"PLAYING",
      "playbackRate":1,"currentTime":5,"media":{"contentId":"a","duration":100}}]})");
  now_ += 3;
  // The later status did set the time: 5 + 3 * 1.
  EXPECT_EQ(channel_->approximateStreamPosition(), 8);
}

// The delegate may let go of the channel inside any call; the channel
// finishes the dispatch it is in.
TEST_F(MediaControlChannelTest, SurvivesBeingReleasedInsideItsCallbacks) {
  // Each line stands for a different place to let go: while a status is processed, when a request
  // completes, during a disconnect, and in the middle of sending a command.
  for (const char* line : {"status", "metadata", "done 2", "load failed 92", "replaced 2"}) {
    SCOPED_TRACE(line);
    MakeChannel();
    answerInitialStatus(kPlaying);
    std::string wanted = line;
    // Captures the loop's local string by reference, so the callback has to be removed before the
    // iteration ends.
    recorder_->on_call = [&](LYRMediaControlChannel&, const std::string& got) {
      if (got == wanted) channel_.reset();
    };
    // Taken before any command, since channel_ may already be empty once one returns.
    std::weak_ptr<LYRMediaControlChannel> weak = channel_;
    if (wanted == "load failed 92") channel_->loadMedia(Media());
    if (wanted != "load failed 92") channel_->pause();
    // The first pause has id 2, so this one triggers "replaced 2" and the channel loses its last
    // outside reference inside its own pause().
    if (wanted == "replaced 2") channel_->pause();
    if (wanted == "load failed 92") {
      channel_->disconnect();
    } else if (wanted != "replaced 2") {
      // The answer brings media "b" with metadata so that "metadata" is reported too, and one
      // message serves three of the lines.
      receive(R"({"type":"MEDIA_STATUS","requestId":2,"status":[{"mediaSessionId":1,
          "playerState":"PAUSED","currentItemId":1,"media":{"contentId":"b",
          "metadata":{"metadataType":0}}}]})");
    }
    // Proves two things: the awaited line did come, as channel_ would otherwise still hold the
    // channel, and the channel's hold on itself ended with the dispatch.
    EXPECT_TRUE(weak.expired());
    recorder_->on_call = nullptr;
  }
}

// A delegate that disconnects the channel while a reply is being
// dispatched: the reply's remaining calls still come, the status is gone,
// and after reconnecting the first status is reported whole again.
TEST_F(MediaControlChannelTest, DisconnectedWhileAReplyIsDispatched) {
  answerInitialStatus(kPlaying);
  int64_t pause = channel_->pause();
  // Gives the disconnect something to report, which makes its place in the order of calls visible.
  channel_->loadMedia(Media());
  recorder_->on_call = [&](LYRMediaControlChannel& c, const std::string& line) {
    if (line == "done " + std::to_string(pause)) c.disconnect();
  };
  receive(R"({"type":"MEDIA_STATUS","requestId":)" + std::to_string(pause) +
          R"(,"status":[{"mediaSessionId":1,"playerState":"PAUSED","currentItemId":1}]})");
  recorder_->on_call = nullptr;
  // The load failure sits between the other two because the disconnect runs inside the "done"
  // call. The "status" after it belongs to the reply still being dispatched.
  EXPECT_THAT(recorder_->take(),
              ElementsAre("done " + std::to_string(pause), "load failed 92", "status"));
  // The paused status from the reply must not be stored again after the disconnect cleared it.
  EXPECT_FALSE(channel_->mediaStatus());
  EXPECT_EQ(channel_->approximateStreamPosition(), 0);
  channel_->connect();
  // Read back from the message, as the id depends on how many requests went before.
  int64_t status = host_->sent.back().json()["requestId"].get<int64_t>();
  receive(R"({"type":"MEDIA_STATUS","requestId":)" + std::to_string(status) + R"(,"status":[]})");
  // Had the interrupted dispatch marked the first status as received, this one would be taken for
  // a later update. The channel's count of connects and disconnects prevents that.
  EXPECT_THAT(recorder_->take(), ElementsAre("status", "metadata", "queue", "preload"));
}

}  // namespace
