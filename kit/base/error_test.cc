/*
 * Pins down what callers can observe of an error: the text and number of each code, which
 * user-info entries every factory leaves behind, and that a code is mandatory. The expectations go
 * through the public accessors, so the stored dictionary and the readers are checked together.
 */
#include "kit/base/error.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(LYRErrorTest, DescriptionTableAndOutOfTableCodes) {
  struct Row {
    int64_t code;
    const char* text;
  };
  // Codes are written as plain numbers rather than enumerators, so renumbering an enumerator fails
  // here as surely as rewording a text does.
  const Row rows[] = {
      {0, "Success"},
      {1, "Network connection error"},
      {2, "Network connection timed out"},
      {3, "Device authentication failure"},
      {4, "Invalid request"},
      {5, "Request was cancelled"},
      {6, "Request was replaced"},
      {7, "Request is not allowed"},
      {8, "Duplicate request"},
      {9, "Request is not allowed in this state"},
      {20, "Application was not found"},
      {21, "Application is not running"},
      {22, "Invalid application session ID"},
      {30, "Media failed to load"},
      {31, "Invalid media player state"},
      {91, "App went to background"},
      {92, "Unexpected disconnect"},
      {99, "Unknown error"},
      // Gaps and negatives are not codes.
      {10, "Invalid error code 10"},
      {23, "Invalid error code 23"},
      {90, "Invalid error code 90"},
      {93, "Invalid error code 93"},
      {-1, "Invalid error code -1"},
      {INT64_MIN, "Invalid error code -9223372036854775808"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(LYRError::enumDescriptionForCode(row.code), row.text);
    auto error = LYRError::create(row.code);
    EXPECT_EQ(error->domain(), "lyra.LYRError");
    EXPECT_EQ(error->code(), row.code);
    EXPECT_EQ(error->localizedDescription(), row.text);
    // The description must be the sole entry, for unknown codes too: 10 still yields one entry,
    // "Invalid error code 10".
    EXPECT_EQ(error->userInfo().size(), 1u);
  }
}

TEST(LYRErrorTest, AdditionalUserInfoKeepsOtherKeysAndReplacesDescription) {
  LYRUserInfo given;
  given[kLYRLocalizedDescriptionKey] = std::string("caller's text");
  given["other"] = 42;
  auto error = LYRError::create(kLYRErrorCodeInvalidState, given);
  EXPECT_EQ(error->localizedDescription(), "Request is not allowed in this state");
  // Two entries, not three: the caller's description was overwritten under the same key. An
  // ASSERT, so that a wrong dictionary stops the test before the lookup below.
  ASSERT_EQ(error->userInfo().size(), 2u);
  EXPECT_EQ(std::any_cast<int>(error->userInfo().at("other")), 42);
  // The caller's dictionary is copied, not adopted.
  EXPECT_EQ(std::any_cast<std::string>(given[kLYRLocalizedDescriptionKey]), "caller's text");

  auto bare = LYRError::create(kLYRErrorCodeTimeout, std::nullopt);
  EXPECT_EQ(bare->userInfo().size(), 1u);
  EXPECT_EQ(bare->customData(), nullptr);
}

TEST(LYRErrorTest, CustomDataTravelsUnderItsKey) {
  // The explicit std::string matters, because a bare literal would be held as const char* and the
  // any_cast below would throw.
  auto error = LYRError::createWithCustomData(kLYRErrorCodeInvalidRequest, std::string("{\"code\":3}"));
  ASSERT_NE(error->customData(), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*error->customData()), "{\"code\":3}");
  EXPECT_EQ(error->localizedDescription(), "Invalid request");
  EXPECT_EQ(error->userInfo().count(kLYRErrorCustomDataKey), 1u);
}

TEST(LYRErrorTest, PlainFormTakesUserInfoAsGiven) {
  // With the user info left out nothing is filled in, unlike create, which would store "Invalid
  // request" for this code.
  auto error = LYRError::createWithDomain(kLYRErrorDomain, kLYRErrorCodeInvalidRequest);
  EXPECT_EQ(error->domain(), "lyra.LYRError");
  EXPECT_TRUE(error->userInfo().empty());
  EXPECT_EQ(error->localizedDescription(), "");
}

TEST(LYRErrorTest, CannotBeMadeWithoutCode) {
  EXPECT_FALSE(std::is_default_constructible_v<LYRError>);
}

}  // namespace
