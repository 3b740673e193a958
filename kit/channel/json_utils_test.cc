/*
 * Covers equivalence through a table of text pairs, then the reader's error text and the writer's
 * compact form.
 */
#include "kit/channel/json_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(JSONUtilsTest, Equivalence) {
  auto obj = LYRJSONUtils::parseJSON(R"({"a":[1,true]})");
  struct Case {
    const char* name;
    // An absent text and an unparsable one differ: two absent texts are equivalent, two unparsable
    // ones are not.
    std::optional<std::string> a, b;
    bool equivalent;
  } cases[] = {
      {"both nil", std::nullopt, std::nullopt, true},
      {"one nil", "{}", std::nullopt, false},
      {"same object, other order and number kinds", R"({"a":[1,true],"b":2})",
       R"({"b":2.0,"a":[1.0,1]})", true},
      {"different values", R"({"a":1})", R"({"a":2})", false},
      {"arrays", "[1,2]", "[1,2]", true},
      {"object and array", "{}", "[]", false},
      {"unparsable", "{", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LYRJSONUtils::isJSONStringEquivalentTo(c.a, c.b), c.equivalent);
    // The same pair swapped, as the result must not depend on the order.
    EXPECT_EQ(LYRJSONUtils::isJSONStringEquivalentTo(c.b, c.a), c.equivalent);
  }
  // Called on values directly, because parseJSON() refuses a text whose top level is a bare
  // number.
  EXPECT_FALSE(LYRJSONUtils::isJSONObjectEquivalentTo(LYRJSONValue(1), LYRJSONValue(1)))
      << "only containers are compared";
}

TEST(JSONUtilsTest, ParseReportsTheReadersError) {
  std::string error;
  // A bare word is neither an object nor an array, so parsing fails and fills in the reason.
  EXPECT_FALSE(LYRJSONUtils::parseJSON("PING", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(LYRJSONUtils::writeJSON(*LYRJSONUtils::parseJSON(R"( { "type" : "PONG" } )")),
            R"({"type":"PONG"})");
}

}  // namespace
