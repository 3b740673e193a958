/*
 * Checks the track value from both sides: JSON received from outside, which is read leniently, and
 * direct construction, which is strict about subtitles. A table of inputs drives the JSON half,
 * and each accepted track is written out and read again. The other half covers equality, hash and
 * description.
 */
#include "kit/media/media_track.h"

#include <gtest/gtest.h>

#include "kit/base/assertion.h"

namespace {

// Dereferences the parse result unchecked, so the texts in this file have to be well-formed JSON.
LYRJSONValue Parse(const char* text) { return *LYRJSONUtils::parseJSON(text); }

TEST(MediaTrackTest, JSONBothWays) {
  struct Case {
    const char* name;
    const char* in;
    bool valid;
    const char* out;  // what the track writes back
  } cases[] = {
      {"full", R"({"trackId":3,"trackContentId":"c","trackContentType":"text/vtt","name":"En",
                  "language":"en-US","type":"TEXT","subtype":"CAPTIONS","customData":{"a":[1]}})",
       true,
       R"({"trackId":3,"trackContentId":"c","trackContentType":"text/vtt","name":"En",
           "language":"en-US","type":"TEXT","subtype":"CAPTIONS","customData":{"a":[1]}})"},
      {"text without subtype", R"({"trackId":1,"type":"TEXT"})", true,
       R"({"trackId":1,"type":"TEXT"})"},
      {"unknown type and subtype", R"({"trackId":1,"type":"HOLOGRAM","subtype":"X"})", true,
       R"({"trackId":1})"},
      {"wrong kinds read as absent", R"({"trackId":2,"name":5,"language":true,"type":3})", true,
       R"({"trackId":2})"},
      // A receiver's subtitles without a language are kept, with an empty one.
      {"subtitles without language", R"({"trackId":4,"type":"TEXT","subtype":"SUBTITLES"})",
       true, R"({"trackId":4,"type":"TEXT","subtype":"SUBTITLES","language":""})"},
      {"no trackId", R"({"type":"AUDIO"})", false, nullptr},
      {"array", R"([{"trackId":1}])", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = LYRMediaTrack::createWithJSONObject(Parse(c.in));
    ASSERT_EQ(track.has_value(), c.valid);
    // Rejected inputs stop here, because their expected output is a null pointer that Parse must
    // not receive.
    if (!track) continue;
    EXPECT_EQ(track->JSONObject(), Parse(c.out)) << track->JSONObject().dump();
    // Reading back what was written must give an equal track, even where the first pass dropped or
    // added something. The subtitles case gains "language":"" on the first pass and keeps it on
    // the second.
    EXPECT_EQ(LYRMediaTrack::createWithJSONObject(track->JSONObject()), track);
  }
}

TEST(MediaTrackTest, SubtitlesNeedALanguageFromTheCaller) {
  // The same combination is accepted from JSON with an empty language, but a direct caller gets
  // the assertion error.
  EXPECT_THROW(LYRMediaTrack(1, {}, {}, kLYRMediaTrackTypeText,
                             kLYRMediaTextTrackSubtypeSubtitles, {}, std::nullopt, {}),
               LYRAssertionError);
  LYRMediaTrack track(1, "id", "text/vtt", kLYRMediaTrackTypeText,
                      kLYRMediaTextTrackSubtypeSubtitles, "English", "en", {});
  LYRMediaTrack other = track;
  EXPECT_EQ(track, other);
  EXPECT_EQ(track.hash(), other.hash());
  // The search starts at "id:" because the text before it holds the object's address, which
  // changes from run to run.
  EXPECT_NE(track.description().find("id: 1, content-id: id, content-type: text/vtt, type: 1, "
                                     "subtype: 1, name: English, lang: en"),
            std::string::npos)
      << track.description();
  // Only the name differs from the first track, so this fails if equality stops looking at the
  // name.
  LYRMediaTrack renamed(1, "id", "text/vtt", kLYRMediaTrackTypeText,
                        kLYRMediaTextTrackSubtypeSubtitles, "Anglais", "en", {});
  EXPECT_FALSE(track == renamed);
}

}  // namespace
