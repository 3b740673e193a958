/*
 * Checks how a receiver status is read from JSON, compared and described. A table runs JSON texts
 * through the parser and checks the five getters, then hand-built values that differ in one field
 * at a time probe equality.
 */
#include "kit/channel/receiver_status.h"

#include <gtest/gtest.h>

namespace {

TEST(ReceiverStatusTest, FromJSON) {
  struct Case {
    // Raw JSON text, parsed anew for each case; the text "null" yields a null value rather than an
    // object without keys.
    const char* json;
    float volume;
    bool muted, has_volume;
    int64_t active_input, standby;
  } cases[] = {
      {R"({"volume":{"level":0.5,"muted":true},"isActiveInput":true,"isStandBy":false})", 0.5f,
       true, true, 1, 0},
      {R"({})", 0, false, false, -1, -1},
      {"null", 0, false, false, -1, -1},
      {R"({"volume":{}})", 0, false, true, -1, -1},
      {R"({"volume":0.7,"isActiveInput":"yes","isStandBy":1})", 0, false, false, -1, 1},
      {R"({"volume":{"level":"loud","muted":1}})", 0, true, true, -1, -1},
      // Finite as a double, infinite as the float the status keeps.
      {R"({"volume":{"level":1e109}})", 0, false, true, -1, -1},
      {R"({"volume":{"level":-1e300}})", 0, false, true, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto json = LYRJSONValue::parse(c.json);
    LYRReceiverStatus s = LYRReceiverStatus::createWithJSONObject(json);
    EXPECT_FLOAT_EQ(s.volume(), c.volume);
    EXPECT_EQ(s.muted(), c.muted);
    EXPECT_EQ(s.hasVolume(), c.has_volume);
    EXPECT_EQ(s.activeInputStatus(), c.active_input);
    EXPECT_EQ(s.standbyStatus(), c.standby);
  }
}

TEST(ReceiverStatusTest, EqualityIgnoresHasVolume) {
  LYRReceiverStatus a(0.5f, false, true, 1, 0);
  LYRReceiverStatus b(0.5f, false, false, 1, 0);
  EXPECT_EQ(a, b);
  // Each of these three changes one argument of `a`: mute, level, then input.
  EXPECT_NE(a, LYRReceiverStatus(0.5f, true, true, 1, 0));
  EXPECT_NE(a, LYRReceiverStatus(0.6f, false, true, 1, 0));
  EXPECT_NE(a, LYRReceiverStatus(0.5f, false, true, -1, 0));
  EXPECT_EQ(LYRReceiverStatus(), LYRReceiverStatus(0, false, false, -1, -1));
  // The description opens with the object's address, which varies between runs, so only the text
  // after it is searched for.
  EXPECT_NE(a.description().find("vol:0.500000, muted:0, activeInputStatus:1, standbyStatus:0"),
            std::string::npos);
}

}  // namespace
