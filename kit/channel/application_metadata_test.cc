/*
 * Parses application and sender-app JSON and checks which parts survive, which are dropped and
 * what gets logged. The first test mixes good and malformed entries in the same arrays and then
 * tries sparse documents; the second runs a table of platform values with the shared logger
 * captured.
 */
#include "kit/channel/application_metadata.h"

#include <gtest/gtest.h>

#include "kit/base/testing/log_capture.h"

namespace {

TEST(ApplicationMetadataTest, FromJSON) {
  auto m = LYRApplicationMetadata::createWithJSONObject(LYRJSONValue::parse(R"({
      "appId": "ABCD", "displayName": "Mirror",
      "appImages": [{"url": "http://x/a.png", "width": 1, "height": 2}, {"width": 3}, 7],
      "namespaces": [{"name": "urn:x-cast:a"}, {"other": 1}, "urn:x-cast:b", {"name": 5}],
      "senderApps": [{"platform": 1, "package": "p1"}, {"platform": 9}, "x",
                     {"platform": 2, "package": "p2", "url": "app://launch"},
                     {"platform": 2, "package": "p3"}]})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->applicationID(), "ABCD");
  EXPECT_EQ(m->applicationName(), "Mirror");
  // Only the first image survives: {"width": 3} has no url and 7 is not an object.
  EXPECT_EQ(m->images(), std::vector<LYRImage>{LYRImage("http://x/a.png", 1, 2)});
  EXPECT_EQ(m->namespaces(), std::vector<std::string>{"urn:x-cast:a"});
  // Two entries have platform 2, so "p2" also proves that the earlier one is chosen over "p3".
  EXPECT_EQ(m->senderAppIdentifier(), "p2");
  EXPECT_EQ(m->senderAppLaunchURL(), "app://launch");
  EXPECT_EQ(*m, *m);

  auto bare = LYRApplicationMetadata::createWithJSONObject(LYRJSONValue::parse(R"({"appId":"A"})"));
  ASSERT_TRUE(bare);
  // A missing array must stay distinct from an empty one, which the `empty_lists` case below
  // checks.
  EXPECT_FALSE(bare->images());
  EXPECT_FALSE(bare->namespaces());
  EXPECT_FALSE(bare->senderAppIdentifier());
  EXPECT_NE(*bare, *m);
  EXPECT_FALSE(LYRApplicationMetadata::createWithJSONObject(LYRJSONValue::array()));
  auto empty_lists = LYRApplicationMetadata::createWithJSONObject(
      LYRJSONValue::parse(R"({"namespaces":[],"appImages":[]})"));
  ASSERT_TRUE(empty_lists);
  EXPECT_EQ(empty_lists->namespaces(), std::vector<std::string>{});
}

TEST(SenderApplicationInfoTest, PlatformMustBeZeroToThree) {
  // Must exist before the first parse, or its messages would not be captured.
  LogCapture log;
  struct Case {
    const char* json;
    bool ok;
    const char* log_line;
  } cases[] = {
      {R"({"platform":0})", true, nullptr},
      {R"({"platform":3,"package":"p","url":"bad url"})", true, nullptr},
      {R"({})", true, nullptr},
      {R"({"platform":4})", false, "Invalid platform: 4"},
      {R"({"platform":-1})", false, "Invalid platform: -1"},
      {R"([])", false, "Invalid JSON object: []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // Drops the lines of earlier rows, so a message from one case cannot satisfy the next.
    log.clear();
    auto info = LYRSenderApplicationInfo::createWithJSONObject(LYRJSONValue::parse(c.json));
    EXPECT_EQ(info.has_value(), c.ok);
    if (info) {
      // Holds for each accepted row: two carry no url, and "bad url" is dropped without rejecting
      // the whole entry.
      EXPECT_EQ(info->launchURL(), std::nullopt);
    }
    // A null `log_line` means the log is not checked for that row, not that it must be empty.
    if (c.log_line) {
      EXPECT_TRUE(log.contains(c.log_line)) << log.joined();
    }
  }
}

}  // namespace
