#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kit/channel/json_utils.h"
#include "kit/channel/ns_net_service_address.h"

// Typed accessors and small helpers shared by the whole kit. Everything here
// is stateless and usable from any thread.

// --- JSON object readers. A value of another kind (or a `dict` that is not
// an object) reads as the default; booleans and numbers read interchangeably.
std::optional<std::string> lyr_stringForKey(const LYRJSONValue& dict, const std::string& key,
                                            std::optional<std::string> defaultValue = {});
int64_t lyr_integerForKey(const LYRJSONValue& dict, const std::string& key,
                          int64_t defaultValue = 0);
uint64_t lyr_uintegerForKey(const LYRJSONValue& dict, const std::string& key,
                            uint64_t defaultValue = 0);
double lyr_doubleForKey(const LYRJSONValue& dict, const std::string& key,
                        double defaultValue = 0);
bool lyr_boolForKey(const LYRJSONValue& dict, const std::string& key, bool defaultValue = false);
// The value when it is an object (an array), else nullptr. Points into `dict`.
const LYRJSONValue* lyr_dictionaryForKey(const LYRJSONValue& dict, const std::string& key);
const LYRJSONValue* lyr_arrayForKey(const LYRJSONValue& dict, const std::string& key);

// --- JSON object writers. `dict` must be an object or null (which becomes an
// object); anything else is a caller error (LYRAssertionError).
// A nil string removes the key.
void lyr_setStringValue(LYRJSONValue& dict, const std::optional<std::string>& value,
                        const std::string& key);
void lyr_setIntegerValue(LYRJSONValue& dict, int64_t value, const std::string& key);
void lyr_setUIntegerValue(LYRJSONValue& dict, uint64_t value, const std::string& key);
// A non-finite value is stored, but the object then cannot be written.
void lyr_setDoubleValue(LYRJSONValue& dict, double value, const std::string& key);
void lyr_setBoolValue(LYRJSONValue& dict, bool value, const std::string& key);

// --- Byte blocks.
// Two upper-case hexadecimal digits per byte.
std::string lyr_hexString(const std::vector<uint8_t>& data);
// SHA-1 as 40 upper-case hexadecimal digits.
std::string lyr_SHA1Hash(const std::vector<uint8_t>& data);
// Standard base64 with "=" padding and no line breaks.
std::string lyr_base64EncodedString(const std::vector<uint8_t>& data);
// Strict standard base64: white space anywhere is skipped; at most two "="
// and only at the very end; every other character must be in the alphabet,
// and the significant characters must fill whole groups of four.
std::optional<std::vector<uint8_t>> lyr_base64DecodedData(std::string_view text);

// Whether the whole text matches the POSIX extended regular expression; an
// invalid pattern matches nothing.
bool lyr_matchesPattern(const std::string& text, const std::string& pattern);

// --- Locale.
// The first preferred language ("pt-BR"); lyr_applicationLocaleIdentifier()
// when the user has none.
std::string lyr_preferredLanguageCode();
// "<language>_<country>": the first preferred language's language, else the
// current locale's, else "en"; the current locale's country, else "US".
std::string lyr_applicationLocaleIdentifier();
// The ISO country codes that some locale installed on this machine uses.
std::set<std::string> lyr_countryCodes();

// --- Resolved service addresses. IPv4 and IPv6 socket addresses only, as
// numeric text with the port in host order; entries whose conversion fails
// or whose port is 0 are skipped.
std::vector<LYRNSNetServiceAddress> lyr_addresses(const std::vector<sockaddr_storage>& addresses);
std::optional<LYRNSNetServiceAddress> lyr_IPv4Address(
    const std::vector<sockaddr_storage>& addresses);
