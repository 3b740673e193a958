/*
 * Checks the JSON accessors, byte encoders, pattern matching, address conversion and locale
 * fallbacks against fixed expected results. Reader and base64 decoding cases sit in tables, with a
 * trace naming the failing row. The base64 encoder is checked by decoding its own output, and
 * small builders supply socket addresses in network byte order. The locale test changes the
 * process environment and puts it back at the end.
 */
#include "kit/channel/additions.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "kit/base/assertion.h"

namespace {

// Each row lists what every reader should answer for one key. The defaults passed below, -5 and
// true, differ from the zero defaults, so a fallback shows up as -5, and only the stored 0 in "z"
// reads as false.
TEST(AdditionsTest, TypedReadersFallBackToTheDefaultForOtherKinds) {
  auto dict = *LYRJSONUtils::parseJSON(
      R"({"s":"12","i":7,"f":2.5,"t":true,"z":0,"o":{"k":1},"a":[1],"n":null})");
  struct Case {
    const char* key;
    std::optional<std::string> string;
    int64_t integer;
    double dbl;
    bool boolean;
    bool is_dict, is_array;
  } cases[] = {
      // A string of digits is not a number.
      {"s", "12", -5, -5.0, true, false, false},
      {"i", std::nullopt, 7, 7.0, true, false, false},
      {"f", std::nullopt, 2, 2.5, true, false, false},
      {"t", std::nullopt, 1, 1.0, true, false, false},
      {"z", std::nullopt, 0, 0.0, false, false, false},
      {"o", std::nullopt, -5, -5.0, true, true, false},
      {"a", std::nullopt, -5, -5.0, true, false, true},
      {"n", std::nullopt, -5, -5.0, true, false, false},
      {"missing", std::nullopt, -5, -5.0, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(lyr_stringForKey(dict, c.key), c.string);
    // Repeats the read with an explicit default, so an absent result must turn into "dflt" while
    // "12" stays unchanged.
    EXPECT_EQ(lyr_stringForKey(dict, c.key, "dflt"), c.string.value_or("dflt"));
    EXPECT_EQ(lyr_integerForKey(dict, c.key, -5), c.integer);
    EXPECT_EQ(lyr_doubleForKey(dict, c.key, -5.0), c.dbl);
    EXPECT_EQ(lyr_boolForKey(dict, c.key, true), c.boolean);
    EXPECT_EQ(lyr_dictionaryForKey(dict, c.key) != nullptr, c.is_dict);
    EXPECT_EQ(lyr_arrayForKey(dict, c.key) != nullptr, c.is_array);
  }
  EXPECT_EQ(lyr_integerForKey(dict, "missing"), 0);
  EXPECT_EQ(lyr_uintegerForKey(dict, "i"), 7u);
  EXPECT_FALSE(lyr_boolForKey(dict, "missing"));
  // A reader given something other than an object answers the default.
  EXPECT_EQ(lyr_integerForKey(LYRJSONValue::array({1}), "0", 9), 9);
}

TEST(AdditionsTest, SettersWriteNumbersAndNilStringRemoves) {
  // Starts as null, so the first setter also covers the change from null to an object.
  LYRJSONValue dict;
  lyr_setStringValue(dict, "x", "s");
  lyr_setIntegerValue(dict, -3, "i");
  lyr_setUIntegerValue(dict, 3, "u");
  lyr_setDoubleValue(dict, 0.5, "d");
  lyr_setBoolValue(dict, true, "b");
  // The text lists the keys in sorted order, not in the order they were set above.
  EXPECT_EQ(*LYRJSONUtils::writeJSON(dict), R"({"b":true,"d":0.5,"i":-3,"s":"x","u":3})");
  lyr_setStringValue(dict, std::nullopt, "s");
  EXPECT_FALSE(dict.contains("s"));
  LYRJSONValue array = LYRJSONValue::array();
  EXPECT_THROW(lyr_setIntegerValue(array, 1, "k"), LYRAssertionError);
}

TEST(AdditionsTest, HexAndSha1AreUpperCase) {
  EXPECT_EQ(lyr_hexString({0x00, 0xAB}), "00AB");
  EXPECT_EQ(lyr_hexString({}), "");
  EXPECT_EQ(lyr_SHA1Hash({'a', 'b', 'c'}), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// A row with nullopt must be refused; the others give the exact bytes. The refused rows cover
// unfinished groups, misplaced or excess padding, the URL-style "-" and "_", and bytes outside
// ASCII.
TEST(AdditionsTest, Base64DecodingIsStrict) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {" T W\nF u\t", "Man"},
      {"TQ= =", "M"},
      {"TWFuTQ==", "ManM"},
      {"TWF", std::nullopt},
      {"TWFuT", std::nullopt},
      {"TQ=", std::nullopt},
      {"TQ==TWFu", std::nullopt},
      {"TQ=a", std::nullopt},
      {"T===", std::nullopt},
      {"TWFu====", std::nullopt},
      {"TW-u", std::nullopt},
      {"TW_u", std::nullopt},
      {"TW\xC3\xA9u", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = lyr_base64DecodedData(c.text);
    // Must stop on a mismatch, since the comparison below dereferences both optionals.
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
    }
  }
}

TEST(AdditionsTest, Base64RoundTripsEveryLength) {
  std::vector<uint8_t> data;
  // Checks before appending, so lengths 0 to 9 are covered: each remainder modulo 3, with zero to
  // three full groups. The bytes from 0xF0 up have their top bit set, which would expose sign
  // extension.
  for (int n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    auto text = lyr_base64EncodedString(data);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(lyr_base64DecodedData(text), data);
    data.push_back(static_cast<uint8_t>(0xF0 + n));
  }
  // A round trip alone would miss an encoder and decoder that share the same mistake, so one
  // result is fixed here.
  EXPECT_EQ(lyr_base64EncodedString({'M', 'a'}), "TWE=");
}

TEST(AdditionsTest, MatchesPatternMatchesTheWholeText) {
  EXPECT_TRUE(lyr_matchesPattern("abc123", "[a-z]+[0-9]+"));
  EXPECT_FALSE(lyr_matchesPattern("abc123x", "[a-z]+[0-9]+"));
  // The unbalanced parenthesis makes regcomp fail, and that has to read as "no match".
  EXPECT_FALSE(lyr_matchesPattern("abc", "("));
}

// The storage starts zeroed and is filled through its IPv4 view; htons matches the ntohs in the
// code under test.
sockaddr_storage V4(const char* ip, uint16_t port) {
  sockaddr_storage s{};
  auto* in = reinterpret_cast<sockaddr_in*>(&s);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  inet_pton(AF_INET, ip, &in->sin_addr);
  return s;
}

sockaddr_storage V6(const char* ip, uint16_t port) {
  sockaddr_storage s{};
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  inet_pton(AF_INET6, ip, &in6->sin6_addr);
  return s;
}

TEST(AdditionsTest, AddressesSkipOtherFamiliesAndPortZero) {
  sockaddr_storage unix_address{};
  unix_address.ss_family = AF_UNIX;
  // Puts IPv6 first and one entry of each skipped kind between the two usable ones, so the checks
  // cover both filtering and order.
  std::vector<sockaddr_storage> resolved = {V6("fe80::1", 8009), unix_address,
                                            V4("10.0.0.2", 0), V4("10.0.0.3", 8009)};
  auto addresses = lyr_addresses(resolved);
  ASSERT_EQ(addresses.size(), 2u);
  EXPECT_EQ(addresses[0], LYRNSNetServiceAddress(LYRNSNetServiceAddress::kTypeIPv6, "fe80::1", 8009));
  EXPECT_EQ(addresses[1], LYRNSNetServiceAddress(LYRNSNetServiceAddress::kTypeIPv4, "10.0.0.3", 8009));
  // The earlier IPv6 entry and the IPv4 entry with port 0 must both be passed over.
  EXPECT_EQ(lyr_IPv4Address(resolved)->IPAddress(), "10.0.0.3");
  EXPECT_FALSE(lyr_IPv4Address({V6("::1", 1)}));
}

// The environment is shared by the whole process, so earlier values are saved in the order of
// `names`, with nullopt for a variable that was not set. The checks are all EXPECT, which do not
// return on failure, so the restore loop still runs.
TEST(AdditionsTest, LocaleIdentifiersFallBackToEnglishAndUS) {
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    unsetenv(n);
  }
  EXPECT_EQ(lyr_applicationLocaleIdentifier(), "en_US");
  EXPECT_EQ(lyr_preferredLanguageCode(), "en_US");
  // The two variables disagree on purpose: the language must come from LANGUAGE and the country
  // from LANG, giving "pt_CA".
  setenv("LANGUAGE", "pt_BR", 1);
  setenv("LANG", "fr_CA.UTF-8", 1);
  EXPECT_EQ(lyr_preferredLanguageCode(), "pt-BR");
  EXPECT_EQ(lyr_applicationLocaleIdentifier(), "pt_CA");
  for (size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) {
      // An unset variable must be removed again, because setting it to some text would not be the
      // same state.
      setenv(names[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
