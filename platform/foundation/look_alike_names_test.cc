/*
 * Checks that names which look the same get equal keys, and that a choice is told apart by a mark
 * its look-alikes lack. The first test compares keys with each other rather than with literal
 * values, so it does not depend on the exact skeleton ICU produces. It does need ICU's checker:
 * without one the skeleton is the text itself, and the Latin and Cyrillic row would fail.
 */
#include "platform/foundation/look_alike_names.h"

#include <gtest/gtest.h>

#include "platform/foundation/printable_text.h"

namespace platform {
namespace {

// Names as a person sees them (through the printable gate): those that
// look the same share a key, those that do not never do.
TEST(LookAlikeNamesTest, NamesThatLookTheSameShareAKey) {
  struct Case {
    const char* name;
    std::string a, b;
    bool alike;
  } cases[] = {
      {"the same name", "Family Room", "Family Room", true},
      {"Latin and Cyrillic", "Family Room", "F\xd0\xb0mily R\xd0\xbe\xd0\xbem", true},
      {"Latin and Greek", "Bedroom", "Bedr\xce\xbf\xce\xbfm", true},
      {"a no-break space for a space", "Living Room", "Living\xc2\xa0Room", true},
      {"rn for m", "Bedroom", "Bedroorn", true},
      {"a space at the end", "Den", "Den ", true},
      {"a space at the start", "Den", " Den", true},
      {"two spaces for one", "Living Room", "Living  Room", true},
      {"an em space for a space", "Living Room", "Living\xe2\x80\x83Room", true},
      {"an emoji with and without its selector", "\xe2\x9d\xa4\xef\xb8\x8f Lounge", "\xe2\x9d\xa4 Lounge",
       true},
      {"another name", "Family Room", "Kitchen", false},
      {"a name and the same with more", "Family Room", "Family Room 2", false},
      {"a space between words or none", "Living Room", "LivingRoom", false},
      {"a zero-width space, shown escaped", "Living\xe2\x80\x8b Room", "Living Room", false},
      {"upper and lower case", "Den", "den", false},
      {"Cyrillic and Latin words that differ", "\xd0\x9a\xd1\x83\xd1\x85\xd0\xbd\xd1\x8f", "Kitchen",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookAlikeKey(PrintableText(c.a)) == LookAlikeKey(PrintableText(c.b)), c.alike);
  }
}

// What tells a receiver apart is said only where another one looks like
// it, and is the first mark the look-alikes do not share.
TEST(LookAlikeNamesTest, WhatTellsAChoiceApartIsItsFirstMarkNoLookAlikeShares) {
  const NamedChoice den{"Den", {"10.0.0.9", "10.0.0.9:8009", "id-den"}};
  const NamedChoice cyrillic{"D\xd0\xb5n", {"10.0.0.7", "10.0.0.7:8009", "id-cyr"}};
  // Same address as den but another port, so the first mark is shared and the second is not.
  const NamedChoice sameHost{"Den", {"10.0.0.9", "10.0.0.9:8010", "id-other"}};
  // Shares den's first two marks but not its look, so it must not rule out either of them.
  const NamedChoice kitchen{"Kitchen", {"10.0.0.9", "10.0.0.9:8009", "id-kitchen"}};
  struct Case {
    const char* name;
    std::vector<NamedChoice> others;
    std::string want;
  } cases[] = {
      {"alone", {}, ""},
      {"beside an unlike name", {kitchen}, ""},
      {"beside a look-alike elsewhere", {kitchen, cyrillic}, "10.0.0.9"},
      {"beside a look-alike on the same host", {sameHost}, "10.0.0.9:8009"},
      {"beside both", {cyrillic, sameHost}, "10.0.0.9:8009"},
      {"beside its own twin", {den}, "id-den"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TellApart(den, c.others), c.want);
  }
}

}  // namespace
}  // namespace platform
