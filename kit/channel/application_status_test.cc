/*
 * Checks how status objects of different shapes map to the fields, and what equality and the
 * description take in. The parse test runs one table of JSON inputs through createWithJSONObject
 * and the getters.
 */
#include "kit/channel/application_status.h"

#include <gtest/gtest.h>

namespace {

TEST(ApplicationStatusTest, FromTheFirstApplicationsEntry) {
  // has_metadata and metadata are separate columns because they can differ: for [] the array is
  // there, but no entry exists to build metadata from.
  struct Case {
    const char* name;
    const char* json;
    bool has_metadata, metadata;
    std::optional<std::string> session, transport, status_text;
  } cases[] = {
      {"running application",
       R"({"applications":[{"appId":"A","sessionId":"s","transportId":"t","statusText":"x",
           "namespaces":[{"name":"urn:x-cast:a"}]},{"appId":"B"}]})",
       true, true, "s", "t", "x"},
      {"no transport id reads as empty", R"({"applications":[{"appId":"A"}]})", true, true,
       std::nullopt, "", std::nullopt},
      {"empty array", R"({"applications":[]})", true, false, std::nullopt, std::nullopt,
       std::nullopt},
      {"no array", R"({})", false, false, std::nullopt, std::nullopt, std::nullopt},
      {"array of the wrong kind", R"({"applications":{"appId":"A"}})", false, false,
       std::nullopt, std::nullopt, std::nullopt},
      {"entry of the wrong kind", R"({"applications":["A"]})", true, false, std::nullopt,
       std::nullopt, std::nullopt},
      {"fields of the wrong kind", R"({"applications":[{"sessionId":5,"transportId":[]}]})",
       true, true, std::nullopt, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = LYRApplicationStatus::createWithJSONObject(LYRJSONValue::parse(c.json));
    EXPECT_EQ(s.hasMetadata(), c.has_metadata);
    EXPECT_EQ(s.metadata().has_value(), c.metadata);
    EXPECT_EQ(s.sessionID(), c.session);
    // An absent optional and an empty string compare unequal, so this tells "no entry" apart from
    // "entry without a transport id".
    EXPECT_EQ(s.transportID(), c.transport);
    EXPECT_EQ(s.statusText(), c.status_text);
  }
}

TEST(ApplicationStatusTest, EqualityComparesTheFourValues) {
  LYRApplicationStatus a(std::nullopt, "s", "t", "x");
  LYRApplicationStatus b = a;
  // The flag is now true in b and false in a, so the equality below holds only if the flag is left
  // out.
  b.setHasMetadata(true);
  EXPECT_EQ(a, b);
  // Differs from a in the status text alone, absent against "x".
  EXPECT_NE(a, LYRApplicationStatus(std::nullopt, "s", "t", std::nullopt));
  EXPECT_NE(a.description().find("sessionID:s, transportID:t, status:x"), std::string::npos);
}

}  // namespace
