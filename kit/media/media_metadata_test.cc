/*
 * Checks the metadata class through its JSON form, its typed accessors, its copies and its date
 * texts. A table of input and expected records shows which fields survive under each metadata
 * type, and each result is read once more to show that a second pass changes nothing. The date
 * tests share a fixture that moves the process to another time zone and later restores the old
 * one, so a conversion that used local time would give a shifted result.
 */
#include "kit/media/media_metadata.h"

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "kit/base/assertion.h"
#include "kit/base/testing/log_capture.h"

namespace {

// Fails to check the parse, so rows must hold well-formed JSON; the cases are about wrong
// contents, not broken syntax.
LYRJSONValue Parse(const char* text) { return *LYRJSONUtils::parseJSON(text); }

TEST(MediaMetadataTest, JSONKeysPerTypeAndReservedPrefix) {
  // `out` is what the record writes after reading `in`. It always names a metadata type, even
  // where the input has none, because the writer puts it in unconditionally.
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"generic keeps title, drops studio, keeps custom array",
       R"({"metadataType":0,"title":"T","studio":"S","extra":[1,"a"]})",
       R"({"metadataType":0,"title":"T","extra":[1,"a"]})"},
      {"movie keeps studio",
       R"({"metadataType":1,"title":"T","studio":"S","seriesTitle":"X"})",
       R"({"metadataType":1,"title":"T","studio":"S"})"},
      {"tv show", R"({"metadataType":2,"seriesTitle":"X","season":2,"episode":5,
                     "originalAirdate":"20200102","releaseDate":"20200101"})",
       R"({"metadataType":2,"seriesTitle":"X","season":2,"episode":5,
           "originalAirdate":"20200102"})"},
      {"music track number given as text stores 0",
       R"({"metadataType":3,"trackNumber":"7","discNumber":2.9,"artist":"A","composer":3})",
       R"({"metadataType":3,"trackNumber":0,"discNumber":2,"artist":"A"})"},
      {"photo", R"({"metadataType":4,"latitude":1.5,"longitude":"x","width":true,
                   "creationDateTime":"20200101T101010Z"})",
       R"({"metadataType":4,"latitude":1.5,"longitude":0,"width":1,
           "creationDateTime":"20200101T101010Z"})"},
      {"reserved prefix never read", R"({"lyra.cast.metadata.TITLE":"x","lyrafoo":1,"lyr":2})",
       R"({"metadataType":0,"lyr":2})"},
      {"type 9 keeps only custom fields", R"({"metadataType":9,"title":"T","k":{"a":null}})",
       R"({"metadataType":9,"k":{"a":null}})"},
      {"missing type is generic", R"({"title":"T"})", R"({"metadataType":0,"title":"T"})"},
      {"images: unusable ones skipped, order kept",
       R"({"images":[{"url":"http://a/1.png","width":2,"height":3},{"width":1},
                     "x",{"url":"http://a/2.png"}]})",
       R"({"metadataType":0,"images":[{"url":"http://a/1.png","width":2,"height":3},
                                       {"url":"http://a/2.png","width":0,"height":0}]})"},
      {"images not an array", R"({"images":{"url":"http://a/1.png"}})", R"({"metadataType":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto metadata = LYRMediaMetadata::createWithJSONObject(Parse(c.in));
    // The next lines dereference `metadata`, so a row without a result has to end the test here.
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->JSONObject(), Parse(c.out)) << metadata->JSONObject().dump();
    // What was written must read back as equal metadata, so one pass has already dropped or
    // defaulted all that it is going to. Both sides are optionals, so a failed second read shows
    // up as a mismatch.
    EXPECT_EQ(LYRMediaMetadata::createWithJSONObject(metadata->JSONObject()), metadata);
  }
  LogCapture log;
  // "[]" is valid JSON of the wrong kind: it gets through Parse and is refused by the object
  // check.
  EXPECT_FALSE(LYRMediaMetadata::createWithJSONObject(Parse("[]")));
  EXPECT_TRUE(log.contains("JSONObject is not a dictionary: []"));
}

TEST(MediaMetadataTest, TypedAccessAndKitKeys) {
  LYRMediaMetadata movie(kLYRMediaMetadataTypeMovie);
  // A kit key outside the type's keys is kept, but does not travel.
  movie.setString("Series", kLYRMetadataKeySeriesTitle);
  // The accessors look at the field's value type and not at the metadata type, so a movie can hold
  // a series title. The filter acts only on writing.
  EXPECT_EQ(movie.stringForKey(kLYRMetadataKeySeriesTitle), "Series");
  EXPECT_FALSE(movie.JSONObject().contains("seriesTitle"));
  // Reserved custom keys are kept and never written either.
  movie.setString("x", "lyra.private");
  EXPECT_TRUE(movie.containsKey("lyra.private"));
  EXPECT_FALSE(movie.JSONObject().contains("lyra.private"));
  movie.setInteger(3, "myCount");  // custom keys take any accessor
  EXPECT_EQ(movie.integerForKey("myCount"), 3);
  EXPECT_EQ(movie.JSONObject()["myCount"], 3);
  movie.setString(std::nullopt, kLYRMetadataKeySeriesTitle);
  EXPECT_FALSE(movie.containsKey(kLYRMetadataKeySeriesTitle));
  // Nothing was stored under this key, so the caller's default comes back and not 0.
  EXPECT_EQ(movie.integerForKey(kLYRMetadataKeyWidth, 42), 42);

  // Caught by hand because the message is checked too. FAIL covers the case where the call returns
  // without throwing.
  try {
    movie.setInteger(1, kLYRMetadataKeyTitle);
    FAIL();
  } catch (const LYRAssertionError& e) {
    EXPECT_STREQ(e.what(), "Value for lyra.cast.metadata.TITLE must be of type Integer");
  }
  // The width was never set, so this also shows that the type check comes before the lookup;
  // otherwise the result would be nullopt.
  EXPECT_THROW(movie.stringForKey(kLYRMetadataKeyWidth), LYRAssertionError);
  EXPECT_THROW(movie.setDate(LYRDate(), kLYRMetadataKeyTitle), LYRAssertionError);

  // A non-finite number could never be written: it is refused.
  LYRMediaMetadata photo(kLYRMediaMetadataTypePhoto);
  photo.setDouble(std::numeric_limits<double>::quiet_NaN(), kLYRMetadataKeyLocationLatitude);
  // The refused NaN must not leave an entry behind, not even a zero.
  EXPECT_FALSE(photo.containsKey(kLYRMetadataKeyLocationLatitude));
  photo.setDouble(-33.5, kLYRMetadataKeyLocationLatitude);
  EXPECT_EQ(photo.doubleForKey(kLYRMetadataKeyLocationLatitude), -33.5);
  EXPECT_TRUE(LYRJSONUtils::writeJSON(photo.JSONObject()));

  EXPECT_EQ(LYRMediaMetadata::JSONKeyForField(kLYRMetadataKeyBroadcastDate), "originalAirdate");
  EXPECT_EQ(LYRMediaMetadata::fieldForJSONKey("albumName"), kLYRMetadataKeyAlbumTitle);
  EXPECT_EQ(LYRMediaMetadata::typeForField(kLYRMetadataKeyLocationLongitude),
            kLYRMediaMetadataFieldTypeDouble);
  EXPECT_EQ(LYRMediaMetadata::typeForField("custom"), kLYRMediaMetadataFieldTypeNone);
  EXPECT_EQ(LYRMediaMetadata::nameForFieldType(4), "Date");
  // One past the last declared field type, so it takes the default branch.
  EXPECT_EQ(LYRMediaMetadata::nameForFieldType(5), "Unknown");
}

TEST(MediaMetadataTest, CopiesAreIndependent) {
  LYRMediaMetadata original(kLYRMediaMetadataTypeMusicTrack);
  original.setString("A", kLYRMetadataKeyArtist);
  original.addImage(LYRImage("http://a/1.png", 1, 1));
  LYRMediaMetadata copy = original;
  EXPECT_EQ(copy, original);
  // Equal objects must hash alike. The hashes are not compared after the change below, since
  // different objects may still collide.
  EXPECT_EQ(copy.hash(), original.hash());
  // Changes both the field map and the image list of the copy, so that the checks on `original`
  // would notice either one being shared.
  copy.setString("B", kLYRMetadataKeyArtist);
  copy.removeAllMediaImages();
  EXPECT_EQ(original.stringForKey(kLYRMetadataKeyArtist), "A");
  EXPECT_EQ(original.images().size(), 1u);
  EXPECT_FALSE(copy == original);
}

// Dates in a zone nine hours east of UTC, where local midnight is the
// previous day in UTC.
class MediaMetadataDateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    // The text is copied before setenv runs, because the pointer from getenv may not survive a
    // change of the variable. nullopt records that TZ was not set at all.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    // POSIX zone strings count hours west of UTC as positive, so -9 lies nine hours east.
    setenv("TZ", "XST-9", 1);
    // Makes the C library take up the new TZ; TearDown needs the same call after restoring it.
    tzset();
  }
  // Runs even when an ASSERT ends the test early, so the changed zone does not leak into later
  // tests in this process.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Builds the expected instants with timegm, not with the parser under test, so an error in
  // parseDate cannot cancel itself out. Arguments should be real calendar values, because timegm
  // quietly rolls others over.
  static LYRDate UTC(int y, int mo, int d, int h, int mi, int s) {
    struct tm fields = {};
    fields.tm_year = y - 1900;
    // `tm_mon` counts from 0, so March is passed as 3 and stored as 2.
    fields.tm_mon = mo - 1;
    fields.tm_mday = d;
    fields.tm_hour = h;
    fields.tm_min = mi;
    fields.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&fields));
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(MediaMetadataDateTest, WrittenInUTCAndReadBackToTheSameInstant) {
  struct Case {
    const char* name;
    LYRDate date;
    const char* text;
  } cases[] = {
      {"midnight UTC is a date", UTC(2021, 3, 4, 0, 0, 0), "20210304"},
      {"time of day", UTC(2021, 3, 4, 5, 6, 7), "20210304T050607Z"},
      // 23:30 UTC is already the next day here: the text must stay UTC's day.
      {"late evening UTC", UTC(2021, 12, 31, 23, 30, 0), "20211231T233000Z"},
      {"before 1970", UTC(1969, 7, 20, 20, 17, 40), "19690720T201740Z"},
      {"leap day", UTC(2024, 2, 29, 0, 0, 0), "20240229"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LYRMediaMetadata metadata;
    metadata.setDate(c.date, kLYRMetadataKeyReleaseDate);
    EXPECT_EQ(metadata.dateAsStringForKey(kLYRMetadataKeyReleaseDate), c.text);
    // The round trip is exact because the dates in the table have whole seconds; the text keeps
    // nothing finer.
    EXPECT_EQ(metadata.dateForKey(kLYRMetadataKeyReleaseDate), c.date);
  }
}

TEST_F(MediaMetadataDateTest, ParsesReceiverTexts) {
  // nullopt in `date` marks a text that must be refused. The offset rows pin down the sign:
  // 03:04:05 at +02:00 is 01:04:05 UTC, so an eastern offset is taken away.
  struct Case {
    const char* name;
    const char* text;
    std::optional<LYRDate> date;
  } cases[] = {
      // A date alone is that day's midnight in UTC, whatever the local zone.
      {"date only", "20200102", UTC(2020, 1, 2, 0, 0, 0)},
      {"offset with colon", "20200102T030405+02:00", UTC(2020, 1, 2, 1, 4, 5)},
      {"offset without colon", "20200102T030405-0130", UTC(2020, 1, 2, 4, 34, 5)},
      {"Z", "20200102T030405Z", UTC(2020, 1, 2, 3, 4, 5)},
      {"no zone", "20200102T030405", std::nullopt},
      {"31 February", "20210231", std::nullopt},
      {"month 13", "20211301", std::nullopt},
      {"hour 24", "20210101T240000Z", std::nullopt},
      {"letters", "2021O101", std::nullopt},
      {"ISO dashes", "2021-01-01", std::nullopt},
      {"empty", "", std::nullopt},
      {"trailing garbage", "20200102T030405Zjunk", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LYRMediaMetadata::parseDate(c.text), c.date);
  }
  LogCapture log;
  auto metadata = LYRMediaMetadata::createWithJSONObject(
      Parse(R"({"metadataType":0,"releaseDate":"yesterday"})"));
  ASSERT_TRUE(metadata);
  // The unreadable text survives loading and stays available as it was received. Only the request
  // for a real date fails, and that is what logs the line checked below.
  EXPECT_EQ(metadata->dateAsStringForKey(kLYRMetadataKeyReleaseDate), "yesterday");
  EXPECT_FALSE(metadata->dateForKey(kLYRMetadataKeyReleaseDate));
  EXPECT_TRUE(log.contains("Unable to parse date string 'yesterday', ignoring value"));
}

}  // namespace
