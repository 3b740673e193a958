/*
 * Reads and writes typed values in JSON objects, converts bytes to and from text, matches
 * patterns, picks locale names and turns socket addresses into service addresses. The readers
 * share one lookup that gives a pointer or nullptr, then check whether the stored kind fits; the
 * writers share one gate that makes the target an object or fails. SHA-1 text goes through the hex
 * encoder, the language code falls back on the locale identifier, and the IPv4 lookup filters the
 * full address conversion.
 */
#include "kit/channel/additions.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <regex.h>

#include <cctype>

#include "kit/base/assertion.h"
#include "platform/foundation/locale.h"
#include "platform/security/sha1.h"

namespace {

// The pointer refers to the element inside `dict`, so it lasts no longer than that element. A key
// holding JSON null is still found; it is the caller's kind check that turns it into the default.
const LYRJSONValue* Find(const LYRJSONValue& dict, const std::string& key) {
  if (!dict.is_object()) return nullptr;
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &*it;
}

// Turns a null `dict` into an empty object in place, so a default-constructed value can be filled
// directly. An array or scalar fails here, before anything is stored in it.
LYRJSONValue& Writable(LYRJSONValue& dict) {
  if (dict.is_null()) dict = LYRJSONValue::object();
  if (!dict.is_object()) LYRAssertionFailure("a JSON object is required");
  return dict;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64Alphabet: 'T' gives 19, 'a' gives 26, '0' gives 52. "=" gives -1 like any
// foreign character, so the decoder has to handle padding before calling this.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> lyr_stringForKey(const LYRJSONValue& dict, const std::string& key,
                                            std::optional<std::string> defaultValue) {
  const LYRJSONValue* v = Find(dict, key);
  if (v) {
    if (auto s = platform::JSONString(*v)) return s;
  }
  return defaultValue;
}

int64_t lyr_integerForKey(const LYRJSONValue& dict, const std::string& key,
                          int64_t defaultValue) {
  const LYRJSONValue* v = Find(dict, key);
  // A missing key and a failed conversion both end at the same default, so callers cannot tell
  // them apart.
  return v ? platform::JSONInteger(*v).value_or(defaultValue) : defaultValue;
}

uint64_t lyr_uintegerForKey(const LYRJSONValue& dict, const std::string& key,
                            uint64_t defaultValue) {
  const LYRJSONValue* v = Find(dict, key);
  return v ? platform::JSONUnsigned(*v).value_or(defaultValue) : defaultValue;
}

double lyr_doubleForKey(const LYRJSONValue& dict, const std::string& key, double defaultValue) {
  const LYRJSONValue* v = Find(dict, key);
  return v ? platform::JSONDouble(*v).value_or(defaultValue) : defaultValue;
}

bool lyr_boolForKey(const LYRJSONValue& dict, const std::string& key, bool defaultValue) {
  const LYRJSONValue* v = Find(dict, key);
  return v ? platform::JSONBool(*v).value_or(defaultValue) : defaultValue;
}

const LYRJSONValue* lyr_dictionaryForKey(const LYRJSONValue& dict, const std::string& key) {
  const LYRJSONValue* v = Find(dict, key);
  return v && v->is_object() ? v : nullptr;
}

const LYRJSONValue* lyr_arrayForKey(const LYRJSONValue& dict, const std::string& key) {
  const LYRJSONValue* v = Find(dict, key);
  return v && v->is_array() ? v : nullptr;
}

void lyr_setStringValue(LYRJSONValue& dict, const std::optional<std::string>& value,
                        const std::string& key) {
  // Runs before the value is looked at, so removing a key from a null `dict` still leaves an empty
  // object behind.
  LYRJSONValue& d = Writable(dict);
  if (value) {
    d[key] = *value;
  } else {
    d.erase(key);
  }
}

void lyr_setIntegerValue(LYRJSONValue& dict, int64_t value, const std::string& key) {
  Writable(dict)[key] = value;
}

void lyr_setUIntegerValue(LYRJSONValue& dict, uint64_t value, const std::string& key) {
  Writable(dict)[key] = value;
}

void lyr_setDoubleValue(LYRJSONValue& dict, double value, const std::string& key) {
  Writable(dict)[key] = value;
}

void lyr_setBoolValue(LYRJSONValue& dict, bool value, const std::string& key) {
  Writable(dict)[key] = value;
}

std::string lyr_hexString(const std::vector<uint8_t>& data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

std::string lyr_SHA1Hash(const std::vector<uint8_t>& data) {
  auto digest = platform::SHA1(data.data(), data.size());
  // The failure throws, so the dereference below is reached only with a digest.
  if (!digest) LYRAssertionFailure("SHA-1 failed");
  return lyr_hexString(std::vector<uint8_t>(digest->begin(), digest->end()));
}

std::string lyr_base64EncodedString(const std::vector<uint8_t>& data) {
  std::string out;
  // Rounds up to whole groups of three bytes, four characters each: 4 bytes give 6 / 3 * 4 = 8
  // characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Packs three bytes into 24 bits, first byte highest, and cuts them into four 6-bit indexes:
    // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and so "TWFu".
    uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kBase64Alphabet[(group >> 18) & 63]);
    out.push_back(kBase64Alphabet[(group >> 12) & 63]);
    out.push_back(kBase64Alphabet[(group >> 6) & 63]);
    out.push_back(kBase64Alphabet[group & 63]);
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // One or two bytes are left. The missing low bits stay zero and "=" replaces the characters
    // that would carry no data: "Ma" gives 19, 22, 4 and "TWE=", while "M" gives 19, 16 and
    // "TQ==".
    uint32_t group = uint32_t{data[i]} << 16;
    if (rest == 2) group |= uint32_t{data[i + 1]} << 8;
    out.push_back(kBase64Alphabet[(group >> 18) & 63]);
    out.push_back(kBase64Alphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::vector<uint8_t>> lyr_base64DecodedData(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int in_group = 0;  // significant characters of the current group
  int padding = 0;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The range check keeps white space to ASCII, whatever the current C locale says about higher
    // bytes.
    if (c < 0x80 && std::isspace(c)) continue;
    if (c == '=') {
      if (++padding > 2) return std::nullopt;
      // Padding takes a place in the group and shifts in six zero bits, so the real bits still
      // land in the top bytes: "TQ==" becomes 0x4D0000.
      group <<= 6;
      ++in_group;
    } else {
      int v = c < 0x80 ? Base64Value(c) : -1;
      // Once a "=" has been seen only more padding or white space may follow, which is why
      // "TQ==TWFu" is refused at its second "T".
      if (v < 0 || padding > 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(v);
      ++in_group;
    }
    if (in_group == 4) {
      // Three bytes are written even for a padded group; the surplus zero bytes are cut off after
      // the loop. The casts keep the low eight bits of each shift.
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      in_group = 0;
    }
  }
  // An unfinished group such as "TWF" is an error and is not padded implicitly.
  if (in_group != 0) return std::nullopt;
  // Cannot underflow: `padding` is at most 2, and if it is not zero, the finished group that holds
  // it has added three bytes.
  out.resize(out.size() - static_cast<size_t>(padding));
  return out;
}

bool lyr_matchesPattern(const std::string& text, const std::string& pattern) {
  regex_t re;
  // The parentheses keep alternatives inside the anchors: "a|b" becomes "^(a|b)$", whereas "^a|b$"
  // would also accept "ax". On failure there is no compiled pattern to free, so returning before
  // regfree is right.
  if (regcomp(&re, ("^(" + pattern + ")$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
  bool matched = regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  regfree(&re);
  return matched;
}

std::string lyr_preferredLanguageCode() {
  auto languages = platform::Locale::PreferredLanguages();
  // Returns the whole tag, region included, unlike the function below, which cuts it at the
  // hyphen.
  if (!languages.empty()) return languages.front();
  return lyr_applicationLocaleIdentifier();
}

std::string lyr_applicationLocaleIdentifier() {
  std::string language = "en";
  auto languages = platform::Locale::PreferredLanguages();
  if (!languages.empty()) {
    // "pt-BR" gives "pt"; without a hyphen find returns npos and substr keeps the whole tag.
    language = languages.front().substr(0, languages.front().find('-'));
  } else if (auto current = platform::Locale::CurrentLanguage()) {
    language = *current;
  }
  // The country comes from the current locale and not from the language tag, so "pt-BR" under a
  // Canadian locale gives "pt_CA".
  return language + "_" + platform::Locale::CurrentCountry().value_or("US");
}

std::set<std::string> lyr_countryCodes() { return platform::Locale::AvailableCountries(); }

std::vector<LYRNSNetServiceAddress> lyr_addresses(const std::vector<sockaddr_storage>& addresses) {
  std::vector<LYRNSNetServiceAddress> out;
  for (const sockaddr_storage& storage : addresses) {
    // Sized for the longest IPv6 text with its terminator, so IPv4 text fits as well.
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
      uint16_t port = ntohs(in->sin_port);
      // The port is stored in network byte order, hence ntohs above. A skipped entry leaves no
      // gap, and the others keep their input order.
      if (port == 0 || !inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
      out.emplace_back(LYRNSNetServiceAddress::kTypeIPv4, text, port);
    } else if (storage.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
      uint16_t port = ntohs(in6->sin6_port);
      if (port == 0 || !inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) continue;
      out.emplace_back(LYRNSNetServiceAddress::kTypeIPv6, text, port);
    }
  }
  return out;
}

std::optional<LYRNSNetServiceAddress> lyr_IPv4Address(
    const std::vector<sockaddr_storage>& addresses) {
  // Takes the first usable IPv4 entry in input order; one with port 0 has already been dropped by
  // lyr_addresses.
  for (auto& address : lyr_addresses(addresses)) {
    if (address.type() == LYRNSNetServiceAddress::kTypeIPv4) return address;
  }
  return std::nullopt;
}
