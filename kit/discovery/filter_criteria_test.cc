/*
 * Checks the factories, caller errors, equality, hash, archive round trip and description of
 * filter criteria. Expected errors go through assertionText(), which turns a thrown
 * LYRAssertionError into its message so that a table can compare it. The tests share no state.
 */
#include "kit/discovery/filter_criteria.h"

#include <gtest/gtest.h>

#include "kit/base/assertion.h"

namespace {

using Namespaces = std::vector<std::string>;

// Returns an empty string when nothing is thrown, so a call that wrongly succeeds fails the text
// comparison. Exceptions of other types pass through to the test framework.
std::string assertionText(const std::function<void()>& call) {
  try {
    call();
  } catch (const LYRAssertionError& error) {
    return error.what();
  }
  return "";
}

TEST(FilterCriteriaTest, FactoriesSetOneOfTheTwo) {
  auto app = LYRFilterCriteria::criteriaForAvailableApplicationWithID("APP1");
  EXPECT_EQ(app->applicationID(), "APP1");
  EXPECT_FALSE(app->namespaces());
  auto running =
      LYRFilterCriteria::criteriaForRunningApplicationWithSupportedNamespaces(Namespaces{"a", "b"});
  EXPECT_FALSE(running->applicationID());
  EXPECT_EQ(running->namespaces(), (Namespaces{"a", "b"}));
}

TEST(FilterCriteriaTest, RunningApplicationWithAnIdIgnoresTheId) {
  auto a =
      LYRFilterCriteria::criteriaForRunningApplicationWithSupportedNamespaces(Namespaces{"a", "b"});
  auto b = LYRFilterCriteria::criteriaForRunningApplicationWithID("ANY", Namespaces{"a", "b"});
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_FALSE(b->applicationID());
  // Equal criteria must hash alike, or a hash container would fail to find one by the other.
  EXPECT_EQ(a->hash(), b->hash());
}

TEST(FilterCriteriaTest, CallerErrors) {
  struct Case {
    const char* name;
    // Held as a function so that the assertion is raised inside assertionText() and not while the
    // table is being built.
    std::function<void()> call;
    const char* text;
  };
  // In the archive with {"a", 7} the first item passes and the second is quoted in the message.
  // The archive with both keys holds only valid strings, so its error comes from create() and not
  // from the type check.
  const Case cases[] = {
      {"nil id", [] { LYRFilterCriteria::criteriaForAvailableApplicationWithID(std::nullopt); },
       "applicationID cannot be nil"},
      {"nil namespaces",
       [] { LYRFilterCriteria::criteriaForRunningApplicationWithSupportedNamespaces(std::nullopt); },
       "supportedNamespaces cannot be nil"},
      {"both", [] { LYRFilterCriteria::create("APP1", Namespaces{"a"}); },
       "Filtering by namespace not supported for available applications"},
      {"namespace not a text",
       [] { LYRFilterCriteria::createWithCoder({{"namespaces", {"a", 7}}}); },
       "Namespaces must be strings, got 7"},
      {"archive with both",
       [] { LYRFilterCriteria::createWithCoder({{"applicationID", "X"}, {"namespaces", {"a"}}}); },
       "Filtering by namespace not supported for available applications"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(assertionText(c.call), c.text);
  }
}

TEST(FilterCriteriaTest, EmptyCriteriaAreEqualAndHashTo17) {
  auto a = LYRFilterCriteria::create(std::nullopt, std::nullopt);
  auto b = LYRFilterCriteria::create(std::nullopt, std::nullopt);
  EXPECT_TRUE(a->isEqual(*b));
  // With neither field set no mixing step runs, which leaves the seed.
  EXPECT_EQ(a->hash(), 17u);
}

TEST(FilterCriteriaTest, HashFollowsItsRecipe) {
  auto app = LYRFilterCriteria::criteriaForAvailableApplicationWithID("APP1");
  // The expected value is computed at run time because std::hash results differ between library
  // implementations.
  EXPECT_EQ(app->hash(), 527 + std::hash<std::string>{}("APP1"));
  auto none = LYRFilterCriteria::criteriaForRunningApplicationWithSupportedNamespaces(Namespaces{});
  // An empty list still takes the namespaces step: the seed 17 times 31, plus its element count 0,
  // gives 527.
  EXPECT_EQ(none->hash(), 17u * 31u + 0u);
}

TEST(FilterCriteriaTest, EqualityTable) {
  struct Case {
    const char* name;
    std::shared_ptr<LYRFilterCriteria> a, b;
    bool equal;
  };
  // Two rows fix rules that are easy to break: the same names in another order are unequal, and an
  // empty list is not the same as no list.
  const Case cases[] = {
      {"same id", LYRFilterCriteria::create("X", std::nullopt),
       LYRFilterCriteria::create("X", std::nullopt), true},
      {"other id", LYRFilterCriteria::create("X", std::nullopt),
       LYRFilterCriteria::create("Y", std::nullopt), false},
      {"id against none", LYRFilterCriteria::create("X", std::nullopt),
       LYRFilterCriteria::create(std::nullopt, std::nullopt), false},
      {"namespace order", LYRFilterCriteria::create(std::nullopt, Namespaces{"a", "b"}),
       LYRFilterCriteria::create(std::nullopt, Namespaces{"b", "a"}), false},
      {"empty against nil namespaces", LYRFilterCriteria::create(std::nullopt, Namespaces{}),
       LYRFilterCriteria::create(std::nullopt, std::nullopt), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a->isEqual(*c.b), c.equal);
    // Compared in both directions, since a test that looked only at one side's fields could pass
    // one way and fail the other, as with "id against none".
    EXPECT_EQ(c.b->isEqual(*c.a), c.equal);
  }
}

TEST(FilterCriteriaTest, CopyAndArchiveKeepTheValues) {
  // The sources cover the combinations create() accepts: an id alone, namespaces alone, and
  // neither.
  for (const auto& source : {LYRFilterCriteria::create("APP1", std::nullopt),
                             LYRFilterCriteria::create(std::nullopt, Namespaces{"a", "b"}),
                             LYRFilterCriteria::create(std::nullopt, std::nullopt)}) {
    SCOPED_TRACE(source->description());
    auto copy = source->copy();
    // Without this check a copy() that returned the same pointer would pass, as it would also
    // compare equal.
    EXPECT_NE(copy.get(), source.get());
    EXPECT_TRUE(copy->isEqual(*source));
    LYRJSONValue coder;
    source->encodeWithCoder(coder);
    auto decoded = LYRFilterCriteria::createWithCoder(coder);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*source));
  }
  // A top-level value of the wrong kind gives null without an assertion, unlike a wrong item
  // inside the namespaces.
  EXPECT_FALSE(LYRFilterCriteria::createWithCoder(LYRJSONValue::array()));
}

TEST(FilterCriteriaTest, Description) {
  auto criteria = LYRFilterCriteria::create(std::nullopt, Namespaces{"a", "b"});
  const std::string text = criteria->description();
  // The address after "<" changes between runs, so only the text around it is compared.
  EXPECT_EQ(text.front(), '<');
  EXPECT_NE(text.find(":LYRFilterCriteria> applicationID: (null), namespaces: a,b"),
            std::string::npos);
}

}  // namespace
