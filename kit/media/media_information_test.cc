/*
 * Exercises LYRMediaInformation through its JSON form, through durations that JSON cannot hold,
 * and as a value that is copied, compared and hashed. The JSON cases run from a table: an input
 * text is parsed, a record is built from it, and what the record writes back is compared with an
 * expected document. Defaults and dropped values therefore show up as differences between the two
 * texts of a row.
 */
#include "kit/media/media_information.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kit/base/assertion.h"

namespace {

// The result is dereferenced without a check, so a text passed in here must be valid JSON.
LYRJSONValue Parse(const char* text) { return *LYRJSONUtils::parseJSON(text); }

TEST(MediaInformationTest, JSONBothWays) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;  // nullptr: no record
  } cases[] = {
      {"content id only", R"({"contentId":"a"})",
       R"({"contentId":"a","streamType":"NONE","duration":null})"},
      {"everything",
       R"({"contentId":"a","streamType":"LIVE","contentType":"video/mp4","duration":12.5,
           "metadata":{"metadataType":1,"title":"T"},"customData":[1],
           "tracks":[{"trackId":1,"type":"AUDIO"},{"type":"VIDEO"},7],
           "textTrackStyle":{"fontScale":2}})",
       R"({"contentId":"a","streamType":"LIVE","contentType":"video/mp4","duration":12.5,
           "metadata":{"metadataType":1,"title":"T"},"customData":[1],
           "tracks":[{"trackId":1,"type":"AUDIO"}],
           "textTrackStyle":{"fontScale":2,"fontStyle":"NORMAL"}})"},
      {"buffered, wrong kinds as missing",
       R"({"contentId":"a","streamType":"BUFFERED","contentType":1,"duration":"9",
           "tracks":{"trackId":1},"textTrackStyle":[]})",
       R"({"contentId":"a","streamType":"BUFFERED","duration":null})"},
      {"unknown stream type", R"({"contentId":"a","streamType":"VOD","duration":0})",
       R"({"contentId":"a","streamType":"NONE","duration":0})"},
      {"unusable metadata", R"({"contentId":"a","metadata":"x","tracks":[]})",
       R"({"contentId":"a","streamType":"NONE","duration":null})"},
      {"empty content id", R"({"contentId":""})", nullptr},
      {"content id not text", R"({"contentId":5})", nullptr},
      {"array", R"([{"contentId":"a"}])", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto media = LYRMediaInformation::createWithJSONObject(Parse(c.in));
    // ASSERT leaves the whole test function, so the rows after a mismatch do not run. Rows that
    // rightly have no record are skipped by the `continue` below.
    ASSERT_EQ(media.has_value(), c.out != nullptr);
    if (!media) continue;
    EXPECT_EQ(media->JSONObject(), Parse(c.out)) << media->JSONObject().dump();
  }
  auto bare = LYRMediaInformation::createWithJSONObject(Parse(R"({"contentId":"a"})"));
  EXPECT_EQ(bare->streamType(), kLYRMediaStreamTypeUnknown);
  // A missing duration reads as infinity in memory and goes back out as null, as the first row of
  // the table shows.
  EXPECT_TRUE(std::isinf(bare->streamDuration()));
  // Written back, the unknown stream type is "NONE".
  EXPECT_EQ(LYRMediaInformation::createWithJSONObject(bare->JSONObject())->streamType(),
            kLYRMediaStreamTypeNone);
}

TEST(MediaInformationTest, NonFiniteDurationsAreWrittenAsNull) {
  for (double duration : {INFINITY, -INFINITY, NAN}) {
    LYRMediaInformation media("a", kLYRMediaStreamTypeBuffered, {}, {}, duration, {});
    EXPECT_TRUE(media.JSONObject()["duration"].is_null());
    EXPECT_TRUE(LYRJSONUtils::writeJSON(media.JSONObject()));
  }
}

TEST(MediaInformationTest, ContentIDAndEquality) {
  EXPECT_THROW(LYRMediaInformation("", kLYRMediaStreamTypeNone, {}, {}, 0, {}),
               LYRAssertionError);
  LYRMediaMetadata metadata;
  metadata.setString("T", kLYRMetadataKeyTitle);
  LYRMediaInformation media("a", kLYRMediaStreamTypeBuffered, "video/mp4", metadata, 10,
                            LYRJSONValue{{"x", 1}});
  EXPECT_THROW(media.setContentID(""), LYRAssertionError);
  // The refused call must leave the old identifier in place, so the check has to come before the
  // store.
  EXPECT_EQ(media.contentID(), "a");
  LYRMediaInformation copy = media;
  EXPECT_EQ(copy, media);
  EXPECT_EQ(copy.hash(), media.hash());
  // Only the copy gets a style, so the inequality shows that the style takes part in the
  // comparison and is not shared with `media`.
  copy.setTextTrackStyle(LYRMediaTextTrackStyle());
  EXPECT_FALSE(copy == media);
  LYRMediaInformation other("a", kLYRMediaStreamTypeBuffered, "video/mp4", metadata, 10,
                            LYRJSONValue{{"x", 1.0}});
  EXPECT_EQ(other, media);  // 1 and 1.0 are the same custom data
}

}  // namespace
