/*
 * Checks queue items from outside: what gets written, which constructor arguments are refused, how
 * receiver objects merge, and what the builder carries over. The merge test runs one item through
 * a chain of updates, so each expectation depends on the state left by the steps before it.
 */
#include "kit/media/media_queue_item.h"
#include "kit/media/media_queue_item_builder.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kit/base/assertion.h"

namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
LYRJSONValue Parse(const char* text) { return *LYRJSONUtils::parseJSON(text); }

LYRMediaInformation Media(const char* id = "a") {
  return LYRMediaInformation(id, kLYRMediaStreamTypeBuffered, {}, {}, 10, {});
}

// Runs durations through the seven-argument constructor, which accepts all of them, and looks for
// the key in the output. Only 30 is both finite and nonzero.
TEST(MediaQueueItemTest, WritesPlaybackDurationOnlyWhenBounded) {
  struct Case {
    const char* name;
    double duration;
    bool written;
  } cases[] = {
      {"to the end", INFINITY, false}, {"thirty", 30, true}, {"zero", 0, false},
      {"NaN", NAN, false},             {"minus infinity", -INFINITY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LYRMediaQueueItem item(Media(), true, 1, c.duration, 2, {}, {});
    LYRJSONValue json = item.JSONObject();
    EXPECT_EQ(json.contains("playbackDuration"), c.written);
    EXPECT_EQ(json["autoplay"], true);
    EXPECT_EQ(json["startTime"], 1);
    EXPECT_EQ(json["preloadTime"], 2);
    EXPECT_FALSE(json.contains("itemId"));
    // Writing must succeed for the NaN and infinite cases too, which shows that no such number
    // reached the JSON.
    EXPECT_TRUE(LYRJSONUtils::writeJSON(json));
  }
  // With six arguments the last number is the preload time, and the duration defaults to infinity.
  LYRMediaQueueItem six(Media(), false, 0, 0, {}, {});
  EXPECT_TRUE(std::isinf(six.playbackDuration()));
}

// Each case breaks one rule and leaves the other arguments valid, so the message identifies the
// check that fired.
TEST(MediaQueueItemTest, Preconditions) {
  struct Case {
    const char* name;
    std::optional<LYRMediaInformation> media;
    double start, preload;
    const char* message;
  } cases[] = {
      {"no media", std::nullopt, 0, 0, "mediaInformation cannot be nil"},
      {"negative start", Media(), -1, 0, "startTime cannot be negative"},
      {"negative preload", Media(), 0, -1, "preloadTime cannot be negative"},
      {"NaN start", Media(), NAN, 0, "startTime must be finite"},
      {"infinite preload", Media(), 0, INFINITY, "preloadTime must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LYRMediaQueueItem(c.media, false, c.start, c.preload, {}, {});
      // Reached only if the constructor did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const LYRAssertionError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(MediaQueueItemTest, MergesReceiverObjects) {
  // Autoplay, start and preload begin away from false and 0, so that a reset by the merge is
  // visible.
  LYRMediaQueueItem item(Media(), true, 5, 3, {}, {});
  // Without "autoplay" it turns off; the times not given become 0.
  EXPECT_TRUE(item.updateFromJSONObject(Parse(R"({"itemId":7})")));
  EXPECT_FALSE(item.autoplay());
  EXPECT_EQ(item.itemID(), 7u);
  EXPECT_EQ(item.startTime(), 0);
  // The duration was infinite before the merge; a missing key is read as 0.
  EXPECT_EQ(item.playbackDuration(), 0);
  EXPECT_FALSE(item.updateFromJSONObject(Parse(R"({"itemId":7})")));  // nothing new

  const char* full = R"({"itemId":7,"autoplay":true,"startTime":2,"playbackDuration":30,
                         "preloadTime":1,"activeTrackIds":[1,2],"media":{"contentId":"b"}})";
  EXPECT_TRUE(item.updateFromJSONObject(Parse(full)));
  // The same object a second time must compare equal in media, track ids and times alike.
  EXPECT_FALSE(item.updateFromJSONObject(Parse(full)));
  EXPECT_EQ(item.mediaInformation()->contentID(), "b");
  EXPECT_EQ(item.activeTrackIDs(), Parse("[1,2]"));
  // Custom data always counts as a change.
  EXPECT_TRUE(item.updateFromJSONObject(Parse(R"({"itemId":7,"autoplay":true,"startTime":2,
      "playbackDuration":30,"preloadTime":1,"customData":1})")));
  // An unreadable "media" object removes the media.
  EXPECT_TRUE(item.updateFromJSONObject(Parse(R"({"itemId":7,"media":{"contentId":""}})")));
  EXPECT_FALSE(item.mediaInformation());
  // A receiver's negative times are taken as 0 rather than refused.
  EXPECT_TRUE(item.updateFromJSONObject(
      Parse(R"({"itemId":7,"startTime":4,"playbackDuration":5,"preloadTime":6})")));
  // The times were just set to 4, 5 and 6, so dropping to 0 counts as a change.
  EXPECT_TRUE(item.updateFromJSONObject(
      Parse(R"({"itemId":7,"startTime":-4,"playbackDuration":-1,"preloadTime":-2.5})")));
  EXPECT_EQ(item.startTime(), 0);
  EXPECT_EQ(item.preloadTime(), 0);
  EXPECT_EQ(item.playbackDuration(), 0);
  // An array is not an object, so the merge returns before touching any field.
  EXPECT_FALSE(item.updateFromJSONObject(Parse("[1]")));

  // An item from the receiver without media can still be copied and written.
  LYRMediaQueueItem bare = LYRMediaQueueItem::createWithJSONObject(Parse(R"({"itemId":3})"), {});
  LYRMediaQueueItem copy = bare;
  EXPECT_EQ(copy, bare);
  // No "media" key, as there is none, and no "playbackDuration", as the merge made it 0.
  EXPECT_EQ(copy.JSONObject(), Parse(R"({"itemId":3,"autoplay":false,"startTime":0,
                                         "preloadTime":0})"));
}

TEST(MediaQueueItemTest, BuilderAndModifiedCopies) {
  LYRMediaQueueItemBuilder builder;
  builder.mediaInformation = Media();
  LYRMediaQueueItem built = builder.build();
  EXPECT_FALSE(built.autoplay());
  EXPECT_EQ(built.itemID(), 0u);
  // The default builder holds no media, and the item constructor throws from inside build().
  EXPECT_THROW(LYRMediaQueueItemBuilder().build(), LYRAssertionError);

  LYRMediaQueueItem item(Media(), true, 1, 30, 2, LYRJSONValue::array({4}), {});
  item.setItemID(9);
  LYRMediaQueueItem changed = item.mediaQueueItemModifiedWithBlock(
      [](LYRMediaQueueItemBuilder& b) { b.startTime = 8; });
  EXPECT_EQ(changed.itemID(), 9u);
  // The original's 30 is lost, because the builder has no field for it.
  EXPECT_TRUE(std::isinf(changed.playbackDuration()));
  EXPECT_EQ(changed.startTime(), 8);
  EXPECT_EQ(changed.activeTrackIDs(), LYRJSONValue::array({4}));
  // The block worked on the builder's copy, so the source item keeps its start time.
  EXPECT_EQ(item.startTime(), 1);
  changed.clearItemID();
  EXPECT_EQ(changed.itemID(), 0u);
}

}  // namespace
