/*
 * Checks the text form and the uniqueness of 64 random UUIDs.
 */
#include "platform/foundation/uuid.h"

#include <cctype>
#include <set>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UUIDTest, RandomUUIDsHaveTheUpperCaseVersion4Form) {
  auto has_form = [](const std::string& t) {
    // Byte 6 starts at character 12 + 2 hyphens = 14 and byte 8 at 16 + 3 = 19, where the version
    // and variant digits stand.
    if (t.size() != 36 || t[14] != '4' || std::string("89AB").find(t[19]) == std::string::npos) {
      return false;
    }
    for (size_t i = 0; i < t.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? t[i] != '-' : std::string("0123456789ABCDEF").find(t[i]) == std::string::npos) {
        return false;
      }
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string text = UUID::Random().ToString();
    EXPECT_TRUE(has_form(text)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace platform
