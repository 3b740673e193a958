/*
 * Checks how LYRMediaStatus is read from JSON, merged with later updates and copied. The tests
 * start from one baseline text, parsed into a new status whenever Playing() is called. The merge
 * test runs a table: it applies a partial update to the baseline, compares the returned mask of
 * changes and, where a row asks for it, looks at the merged status. The other two tests cover
 * plain reading with its lookups, and the independence of a copy from its source.
 */
#include "kit/media/media_status.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kit/base/assertion.h"

namespace {

// The parse result is dereferenced without a check, so pass only well-formed JSON literals. A
// top-level array is fine, and some tests use one on purpose.
LYRJSONValue Parse(const char* text) { return *LYRJSONUtils::parseJSON(text); }

// Short names for the bits of the change mask, so that a row can state its expected result as a
// sum such as kStream | kMetadata. A mask of 0 means that the merge reported no change.
constexpr int64_t kSession = kLYRMediaStatusMaskMediaSessionChanged;
constexpr int64_t kStream = kLYRMediaStatusMaskStreamStatusChanged;
constexpr int64_t kMetadata = kLYRMediaStatusMaskMetadataChanged;
constexpr int64_t kQueue = kLYRMediaStatusMaskQueueStatusChanged;
constexpr int64_t kPreload = kLYRMediaStatusMaskPreloadStatusChanged;

// A playing status of session 1 with media, metadata, a muted volume and a
// queue of items 1 and 2 (1 current).
const char* kPlaying = R"({"mediaSessionId":1,"playerState":"PLAYING","playbackRate":1,
    "currentTime":5,"supportedMediaCommands":15,"volume":{"level":0.5,"muted":true},
    "media":{"contentId":"a","metadata":{"metadataType":0,"title":"T"}},
    "currentItemId":1,"loadingItemId":0,"preloadedItemId":0,
    "items":[{"itemId":1,"autoplay":true},{"itemId":2}],"repeatMode":"REPEAT_OFF"})";

// Parses anew on each call, so a merge into one returned status does not reach the next caller.
LYRMediaStatus Playing() { return LYRMediaStatus::createWithJSONObject(Parse(kPlaying)); }

TEST(MediaStatusTest, MergeReportsWhatChanged) {
  struct Case {
    const char* name;
    const char* update;
    // Handed to updateFromJSONObject as its second argument; 0 ignores nothing.
    int64_t ignore;
    int64_t mask;
    // May be null for rows where the mask alone is the expectation; the loop tests it before
    // calling.
    std::function<void(const LYRMediaStatus&)> check;
  };
  // The rows repeat mediaSessionId because an id that cannot be read becomes 0, which differs from
  // the baseline's 1 and would add kSession to the mask, as the row with wrong kinds shows.
  const Case cases[] = {
      // Media in a status always counts as new media.
      {"the same status again", kPlaying, 0, kStream | kMetadata, nullptr},
      {"session only", R"({"mediaSessionId":2,"currentItemId":1})", 0, kSession, nullptr},
      {"idle without reason drops media",
       R"({"mediaSessionId":1,"playerState":"IDLE","loadingItemId":3,"currentItemId":1})", 0,
       kStream | kMetadata,
       [](const LYRMediaStatus& s) {
         // The update has no media key, yet the baseline's media is gone. The queue bit is missing
         // from this mask because loading item 3 is named, in contrast to the next row.
         EXPECT_FALSE(s.mediaInformation());
         EXPECT_EQ(s.idleReason(), kLYRMediaPlayerIdleReasonNone);
       }},
      {"idle with reason and no loading item empties the queue",
       R"({"mediaSessionId":1,"playerState":"IDLE","idleReason":"CANCELLED"})", 0,
       kStream | kMetadata | kQueue,
       [](const LYRMediaStatus& s) {
         EXPECT_EQ(s.idleReason(), kLYRMediaPlayerIdleReasonCancelled);
         // Both baseline items go, and the current item id falls back to 0 with them, so a lookup
         // of the former item 1 finds nothing.
         EXPECT_EQ(s.queueItemCount(), 0u);
         EXPECT_EQ(s.currentItemID(), 0u);
         EXPECT_EQ(s.queueIndexForItemID(1), -1);
       }},
      {"level without muted unmutes",
       R"({"mediaSessionId":1,"currentItemId":1,"volume":{"level":0.5}})", 0, kStream,
       [](const LYRMediaStatus& s) { EXPECT_FALSE(s.isMuted()); }},
      {"volume ignored",
       R"({"mediaSessionId":1,"currentItemId":1,"volume":{"level":0.1}})",
       kLYRMediaStatusIgnoreMaskVolume, 0,
       [](const LYRMediaStatus& s) {
         // The ignore bit covers the whole volume object. Without it, the missing muted key would
         // have unmuted the status, as in the row above.
         EXPECT_EQ(s.volume(), 0.5f);
         EXPECT_TRUE(s.isMuted());
       }},
      {"position ignored", R"({"mediaSessionId":1,"currentItemId":1,"currentTime":99})",
       kLYRMediaStatusIgnoreMaskStreamPosition, 0,
       [](const LYRMediaStatus& s) { EXPECT_EQ(s.streamPosition(), 5); }},
      {"position within 1e-7 is unchanged",
       R"({"mediaSessionId":1,"currentItemId":1,"currentTime":5.00000001})", 0, 0, nullptr},
      {"same custom data still counts",
       R"({"mediaSessionId":1,"currentItemId":1,"customData":{"a":1}})", 0, kStream, nullptr},
      {"media without metadata",
       R"({"mediaSessionId":1,"currentItemId":1,"media":{"contentId":"b"}})", 0, kStream,
       nullptr},
      {"unreadable media changes nothing",
       R"({"mediaSessionId":1,"currentItemId":1,"media":{"contentId":7}})", 0, 0,
       [](const LYRMediaStatus& s) { EXPECT_EQ(s.mediaInformation()->contentID(), "a"); }},
      {"preloaded item", R"({"mediaSessionId":1,"currentItemId":1,"preloadedItemId":2})", 0,
       kPreload, nullptr},
      {"items reordered",
       R"({"mediaSessionId":1,"currentItemId":1,"items":[{"itemId":2},{"itemId":1,"autoplay":true}]})",
       0, kQueue,
       [](const LYRMediaStatus& s) {
         // Item 1 moves from index 0 to index 1, and its autoplay flag is still found through its
         // id.
         EXPECT_EQ(s.queueIndexForItemID(1), 1);
         EXPECT_TRUE(s.queueItemWithItemID(1)->autoplay());
       }},
      {"same items, same contents",
       R"({"mediaSessionId":1,"currentItemId":1,"items":[{"itemId":1,"autoplay":true},{"itemId":2}]})",
       0, 0, nullptr},
      {"item without id dropped",
       R"({"mediaSessionId":1,"currentItemId":1,"items":[{"itemId":1,"autoplay":true},{"autoplay":true},5,"x"]})",
       0, kQueue, [](const LYRMediaStatus& s) { EXPECT_EQ(s.queueItemCount(), 1u); }},
      {"new current item takes the status's media",
       R"({"mediaSessionId":1,"currentItemId":3,"items":[{"itemId":3}]})", 0, kStream | kQueue,
       [](const LYRMediaStatus& s) {
         // Item 3 brings no media of its own, and the update has none either. The "a" comes from
         // the media that the baseline status already held.
         EXPECT_EQ(s.queueItemWithItemID(3)->mediaInformation()->contentID(), "a");
       }},
      {"repeat mode", R"({"mediaSessionId":1,"currentItemId":1,"repeatMode":"REPEAT_ALL"})", 0,
       kQueue, nullptr},
      {"unknown repeat mode and state texts",
       R"({"mediaSessionId":1,"currentItemId":1,"repeatMode":"SOMETIMES","playerState":"DANCING"})",
       0, kStream,
       [](const LYRMediaStatus& s) {
         // An unknown repeat text reads as off, which is what the baseline has, so kQueue stays
         // clear. The unknown state replaces PLAYING, and that alone sets kStream.
         EXPECT_EQ(s.queueRepeatMode(), kLYRMediaRepeatModeOff);
         EXPECT_EQ(s.playerState(), kLYRMediaPlayerStateUnknown);
       }},
      {"wrong kinds read as missing",
       R"({"mediaSessionId":"1","playerState":2,"playbackRate":"2","currentTime":[],
           "volume":5,"supportedMediaCommands":"all","activeTrackIds":{},"items":{},
           "currentItemId":1})",
       0, kSession,
       [](const LYRMediaStatus& s) {
         // The text "1" is not converted to a number, so the session id becomes 0 and is the only
         // reported change. The other unreadable keys leave the old values: two items remain, and
         // command 1 is still in the mask 15.
         EXPECT_EQ(s.mediaSessionID(), 0);
         EXPECT_EQ(s.queueItemCount(), 2u);
         EXPECT_TRUE(s.isMediaCommandSupported(1));
       }},
      {"rate beyond the float range saturates",
       R"({"mediaSessionId":1,"currentItemId":1,"playbackRate":1e300})", 0, kStream,
       [](const LYRMediaStatus& s) { EXPECT_TRUE(std::isfinite(s.playbackRate())); }},
  };
  for (const Case& c : cases) {
    // Puts the row's name into failure messages, since the rows share the same expectation lines.
    SCOPED_TRACE(c.name);
    LYRMediaStatus status = Playing();
    // Compared for equality, so a surplus bit fails the row just as a missing one does.
    EXPECT_EQ(status.updateFromJSONObject(Parse(c.update), c.ignore), c.mask);
    if (c.check) c.check(status);
  }
}

TEST(MediaStatusTest, ReadsTheReceiverStatus) {
  LYRMediaStatus status = Playing();
  EXPECT_EQ(status.mediaSessionID(), 1);
  EXPECT_EQ(status.playerState(), kLYRMediaPlayerStatePlaying);
  EXPECT_EQ(status.playbackRate(), 1);
  EXPECT_EQ(status.streamPosition(), 5);
  EXPECT_EQ(status.volume(), 0.5f);
  EXPECT_TRUE(status.isMuted());
  EXPECT_EQ(status.queueItemCount(), 2u);
  EXPECT_EQ(status.queueItemAtIndex(1).itemID(), 2u);
  // Index 2 is one past the last item and throws, while the lookups by an unknown id below answer
  // with null and -1.
  EXPECT_THROW(status.queueItemAtIndex(2), LYRAssertionError);
  EXPECT_EQ(status.queueItemWithItemID(9), nullptr);
  EXPECT_EQ(status.queueIndexForItemID(9), -1);
  // The baseline's 15 is 1 + 2 + 4 + 8, so 4 is included and 16 is not.
  EXPECT_TRUE(status.isMediaCommandSupported(4));
  EXPECT_FALSE(status.isMediaCommandSupported(16));
  // The current item made from the status carries its media.
  EXPECT_EQ(status.queueItemAtIndex(0).mediaInformation()->contentID(), "a");
  // Item 2 is not the current item, so it does not receive the status's media.
  EXPECT_FALSE(status.queueItemAtIndex(1).mediaInformation());
  // An array is refused with an exception when merging, but creating from an array gives a status
  // equal to one with session 0 and no media.
  EXPECT_THROW(status.updateFromJSONObject(Parse("[]"), 0), LYRAssertionError);
  EXPECT_EQ(LYRMediaStatus::createWithJSONObject(Parse("[1]")), LYRMediaStatus(0, {}));
}

TEST(MediaStatusTest, CopiesAreDeep) {
  LYRMediaStatus original = Playing();
  LYRMediaStatus copy = original.copy();
  EXPECT_EQ(copy, original);
  EXPECT_EQ(copy.hash(), original.hash());
  // The copy does not carry the supported commands.
  EXPECT_FALSE(copy.isMediaCommandSupported(~int64_t{0}));
  // Merging into the copy leaves the original's items alone.
  copy.updateFromJSONObject(
      Parse(R"({"mediaSessionId":1,"currentItemId":1,"items":[{"itemId":1,"startTime":9}]})"), 0);
  // The update changes item 1 and leaves out item 2 in the copy. The original must still show
  // start time 0 and two items, which would fail if the two shared their item objects.
  EXPECT_EQ(copy.queueItemWithItemID(1)->startTime(), 9);
  EXPECT_EQ(original.queueItemWithItemID(1)->startTime(), 0);
  EXPECT_EQ(original.queueItemCount(), 2u);
  EXPECT_FALSE(copy == original);

  // Builds a status without JSON, with no media and with 5 as the current item id. The id lookup
  // has to work for items passed in this way too.
  LYRMediaStatus built(4, std::nullopt,
                       {LYRMediaQueueItem::createWithJSONObject(Parse(R"({"itemId":5})"), {})}, 5);
  EXPECT_EQ(built.queueIndexForItemID(5), 0);
  EXPECT_EQ(built.currentItemID(), 5u);
}

}  // namespace
