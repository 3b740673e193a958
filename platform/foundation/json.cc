/*
 * Wraps the JSON library with stricter parsing and writing and with looser number reading. Text
 * passes a nesting check before the parser sees it, and the resulting tree is then checked for its
 * top-level kind and for non-finite numbers. Readers and comparisons share helpers that turn
 * booleans and numbers into either an exact integer or a double, so both follow the same rule.
 */
#include "platform/foundation/json.h"

#include <cmath>
#include <limits>

namespace platform {
namespace {

// Deepest bracket nesting in `text`, counting only brackets outside strings.
// Stops early once the limit is passed.
int NestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        // The character after a backslash is skipped whatever it is, so an escaped quote does not
        // end the string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        if (deepest > kMaxJSONDepth) return deepest;
      }
    } else if (c == ']' || c == '}') {
      // Unmatched closers can take the depth below zero; the parser rejects such text, so the low
      // count lets nothing through.
      --depth;
    }
  }
  return deepest;
}

bool AllFinite(const JSONValue& value) {
  switch (value.type()) {
    case JSONValue::value_t::number_float:
      return std::isfinite(value.get<double>());
    case JSONValue::value_t::object:
      for (const auto& [key, item] : value.items()) {
        if (!AllFinite(item)) return false;
      }
      return true;
    case JSONValue::value_t::array:
      for (const auto& item : value) {
        if (!AllFinite(item)) return false;
      }
      return true;
    default:
      return true;
  }
}

bool IsIntegral(const JSONValue& v) {
  return v.is_number_integer() || v.is_boolean();
}

// Integral values (including booleans) as a sign and a magnitude, so that the
// full signed and unsigned 64-bit ranges compare exactly.
struct Integral {
  bool negative;
  uint64_t magnitude;
};

Integral AsIntegral(const JSONValue& v) {
  if (v.is_boolean()) return {false, v.get<bool>() ? 1u : 0u};
  if (v.is_number_unsigned()) return {false, v.get<uint64_t>()};
  int64_t i = v.get<int64_t>();
  // Subtracting in unsigned arithmetic avoids the overflow that negating the lowest int64_t would
  // cause: -1 gives 1, and -2^63 gives 2^63.
  if (i < 0) return {true, static_cast<uint64_t>(0) - static_cast<uint64_t>(i)};
  return {false, static_cast<uint64_t>(i)};
}

double AsDouble(const JSONValue& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
  return v.get<double>();
}

}  // namespace

std::optional<JSONValue> ParseJSON(std::string_view text, std::string* error) {
  auto fail = [error](std::string reason) -> std::optional<JSONValue> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  // Works on the raw text, so the limit holds before any tree exists for the recursive helpers to
  // walk.
  if (NestingDepth(text) > kMaxJSONDepth) return fail("JSON nesting is too deep");
  JSONValue value;
  try {
    value = JSONValue::parse(text.begin(), text.end());
  } catch (const JSONValue::exception& e) {
    return fail(e.what());
  }
  if (!value.is_object() && !value.is_array()) {
    return fail("JSON text did not start with an array or object");
  }
  if (!AllFinite(value)) return fail("JSON number out of range");
  return value;
}

std::optional<std::string> WriteJSON(const JSONValue& value) {
  // The library would write a non-finite number as null without an error, so it has to be caught
  // beforehand.
  if (!AllFinite(value)) return std::nullopt;
  try {
    // The strict handler throws on invalid UTF-8, which the catch below turns into nullopt.
    return value.dump(-1, ' ', false, JSONValue::error_handler_t::strict);
  } catch (const JSONValue::exception&) {
    return std::nullopt;
  }
}

bool JSONEquals(const JSONValue& a, const JSONValue& b) {
  if (JSONIsNumber(a) || JSONIsNumber(b)) {
    if (!JSONIsNumber(a) || !JSONIsNumber(b)) return false;
    // Compares without going through double, which cannot tell 2^53 from 2^53 + 1. The sign keeps
    // -1 (negative, magnitude 1) apart from the largest unsigned value.
    if (IsIntegral(a) && IsIntegral(b)) {
      Integral x = AsIntegral(a);
      Integral y = AsIntegral(b);
      if (x.magnitude == 0 && y.magnitude == 0) return true;
      return x.negative == y.negative && x.magnitude == y.magnitude;
    }
    // Reached when at least one side is a float; an integer on the other side is rounded to the
    // nearest double first.
    return AsDouble(a) == AsDouble(b);
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case JSONValue::value_t::object: {
      // Keys are unique, so equal sizes plus finding each key of a in b prove that the key sets
      // match.
      if (a.size() != b.size()) return false;
      for (const auto& [key, item] : a.items()) {
        auto other = b.find(key);
        if (other == b.end() || !JSONEquals(item, *other)) return false;
      }
      return true;
    }
    case JSONValue::value_t::array: {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!JSONEquals(a[i], b[i])) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

bool JSONIsNumber(const JSONValue& value) {
  return value.is_number() || value.is_boolean();
}

std::optional<std::string> JSONString(const JSONValue& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<int64_t> JSONInteger(const JSONValue& value) {
  if (!JSONIsNumber(value)) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    // Checked before the cast, since a larger value would turn negative in int64_t.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  double d = value.get<double>();
  // NaN fails both range checks below and would reach the cast, where the conversion is undefined.
  if (std::isnan(d)) return 0;
  // 2^63 is exactly representable; anything at or past it saturates.
  if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

std::optional<uint64_t> JSONUnsigned(const JSONValue& value) {
  if (!JSONIsNumber(value)) return std::nullopt;
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isnan(d)) return 0;
    if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    // Converting a negative double straight to unsigned is undefined, so it goes through int64_t:
    // -1.5 becomes -1 and then 2^64 - 1. The dereference holds because the value is already known
    // to be a number.
    if (d < 0) return static_cast<uint64_t>(*JSONInteger(value));
    return static_cast<uint64_t>(d);
  }
  return static_cast<uint64_t>(*JSONInteger(value));
}

std::optional<double> JSONDouble(const JSONValue& value) {
  if (!JSONIsNumber(value)) return std::nullopt;
  return AsDouble(value);
}

std::optional<bool> JSONBool(const JSONValue& value) {
  if (!JSONIsNumber(value)) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>();
  // Tests the untruncated value, so 0.25 is true although JSONInteger reads it as 0.
  return AsDouble(value) != 0.0 || (IsIntegral(value) && AsIntegral(value).magnitude != 0);
}

}  // namespace platform
