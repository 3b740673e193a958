#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The JSON facade every kit class reads and writes through. Values are
// nlohmann-json values; what this layer adds are the number and boolean rules
// the kit's records were written against:
//  - the typed readers treat booleans and numbers as one kind: a boolean
//    reads as 0 or 1, a number reads as a truth value (non-zero is true);
//  - a value of any other kind reads as absent (std::nullopt), never as a
//    converted value (a text of digits is not a number);
//  - a value holding a non-finite number cannot be written at all;
//  - parsing accepts only an object or an array at the top level.
// Usable from any thread; no state.
namespace platform {

using JSONValue = nlohmann::json;

// Deepest nesting that ParseJSON accepts. Replies come from the network, and
// the writer, the comparisons and the value's own copy walk the tree
// recursively: the bound keeps a hostile reply from exhausting the stack.
inline constexpr int kMaxJSONDepth = 256;

// Parses UTF-8 text. Returns the value, or nullopt with `error` (when given)
// set to the reader's reason: malformed text, invalid UTF-8, a top level that
// is neither an object nor an array, or nesting deeper than kMaxJSONDepth.
std::optional<JSONValue> ParseJSON(std::string_view text, std::string* error = nullptr);

// Compact text without whitespace. nullopt when the value holds a non-finite
// number or a text that is not valid UTF-8.
std::optional<std::string> WriteJSON(const JSONValue& value);

// Deep equality with the number rule above: numbers and booleans compare by
// value whatever their stored kind (1, 1.0 and true are equal).
bool JSONEquals(const JSONValue& a, const JSONValue& b);

// Typed readers: nullopt for a value of another kind.
bool JSONIsNumber(const JSONValue& value);  // a number or a boolean
std::optional<std::string> JSONString(const JSONValue& value);
// Fractions are truncated toward zero; values beyond the range saturate.
std::optional<int64_t> JSONInteger(const JSONValue& value);
// Negative values wrap as a two's-complement conversion would.
std::optional<uint64_t> JSONUnsigned(const JSONValue& value);
std::optional<double> JSONDouble(const JSONValue& value);
std::optional<bool> JSONBool(const JSONValue& value);

}  // namespace platform
