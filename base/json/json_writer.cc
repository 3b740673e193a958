/*
 * Turns a value tree into JSON text by walking it depth first and appending to one string owned by
 * the caller. The static entry points build a short-lived writer around that string and start the
 * recursion at depth 0; containers then call BuildJSONString for their children. A false result
 * from a child is remembered, not acted on, so its siblings and the closing brackets are still
 * written.
 */
#include "base/json/json_writer.h"

#include <cmath>
#include <cstdint>

#include "base/json/string_escape.h"
#include "base/strings/string_number_conversions.h"
#include "base/values.h"

namespace base {
namespace {

const char kPrettyPrintLineEnding[] = "\n";

// 2^63: integral doubles below it (and at or above -2^63) convert to int64
// exactly; the bound is exclusive because 2^63 itself does not fit.
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

bool JSONWriter::Write(const Value& node, std::string* json) {
  return WriteWithOptions(node, 0, json);
}

bool JSONWriter::WriteWithOptions(const Value& node, int options,
                                  std::string* json) {
  json->clear();
  json->reserve(1024);
  JSONWriter writer(options, json);
  const bool result = writer.BuildJSONString(node, 0);
  // Added here, not in the recursion, so that only the outermost value is followed by a line feed.
  // A false result does not suppress it.
  if (writer.pretty_print_) json->append(kPrettyPrintLineEnding);
  return result;
}

JSONWriter::JSONWriter(int options, std::string* json)
    : omit_binary_values_(options & OPTIONS_OMIT_BINARY_VALUES),
      omit_double_type_preservation_(options &
                                     OPTIONS_OMIT_DOUBLE_TYPE_PRESERVATION),
      pretty_print_(options & OPTIONS_PRETTY_PRINT),
      json_string_(json) {}

bool JSONWriter::BuildJSONString(const Value& node, size_t depth) {
  switch (node.GetType()) {
    case Value::TYPE_NULL:
      json_string_->append("null");
      return true;

    case Value::TYPE_BOOLEAN: {
      bool value = false;
      node.GetAsBoolean(&value);
      json_string_->append(value ? "true" : "false");
      return true;
    }

    case Value::TYPE_INTEGER: {
      int value = 0;
      node.GetAsInteger(&value);
      json_string_->append(IntToString(value));
      return true;
    }

    case Value::TYPE_DOUBLE: {
      double value = 0;
      node.GetAsDouble(&value);
      // The range test must precede the cast, because converting a double outside the int64 range
      // is undefined. NaN fails the comparisons and 3.5 fails the floor test, so both go on to the
      // double form; 3.0 is written as 3 and -0.0 as 0.
      if (omit_double_type_preservation_ && value >= -kTwoTo63 &&
          value < kTwoTo63 && std::floor(value) == value) {
        json_string_->append(Int64ToString(static_cast<int64_t>(value)));
        return true;
      }
      std::string real = DoubleToString(value);
      // The shortest text leaves out what JSON requires: a ".0" on integral
      // values and the "0" before a leading point.
      if (real.find_first_of(".eE") == std::string::npos) real.append(".0");
      if (real[0] == '.') {
        json_string_->push_back('0');
      } else if (real.size() > 1 && real[0] == '-' && real[1] == '.') {
        // Given "-.25", this writes "-0" and drops the sign from real, so the ".25" appended below
        // completes "-0.25".
        json_string_->append("-0");
        real.erase(0, 1);
      }
      json_string_->append(real);
      return true;
    }

    case Value::TYPE_STRING: {
      std::string value;
      node.GetAsString(&value);
      // The result is dropped on purpose of the contract: bad UTF-8 is written as replacement
      // characters and does not make the write fail.
      EscapeJSONString(value, true, json_string_);
      return true;
    }

    case Value::TYPE_LIST: {
      json_string_->push_back('[');
      if (pretty_print_) json_string_->push_back(' ');

      const ListValue* list = nullptr;
      node.GetAsList(&list);
      bool first_value_has_been_output = false;
      bool result = true;
      for (const auto& element : *list) {
        // Skipping comes before the comma, and the flag, not the position, decides whether a comma
        // is due. A list of a binary value and 2 thus becomes [2], with no leading comma.
        if (omit_binary_values_ && element->IsType(Value::TYPE_BINARY))
          continue;
        if (first_value_has_been_output) {
          json_string_->push_back(',');
          if (pretty_print_) json_string_->push_back(' ');
        }
        // A list adds no indentation level because it stays on one line, so depth is passed on
        // unchanged.
        if (!BuildJSONString(*element, depth)) result = false;
        first_value_has_been_output = true;
      }

      if (pretty_print_) json_string_->push_back(' ');
      json_string_->push_back(']');
      return result;
    }

    case Value::TYPE_DICTIONARY: {
      json_string_->push_back('{');
      if (pretty_print_) json_string_->append(kPrettyPrintLineEnding);

      const DictionaryValue* dict = nullptr;
      node.GetAsDictionary(&dict);
      bool first_value_has_been_output = false;
      bool result = true;
      for (DictionaryValue::Iterator it(*dict); !it.IsAtEnd(); it.Advance()) {
        if (omit_binary_values_ && it.value().IsType(Value::TYPE_BINARY))
          continue;
        if (first_value_has_been_output) {
          json_string_->push_back(',');
          if (pretty_print_) json_string_->append(kPrettyPrintLineEnding);
        }
        // Keys sit one level deeper than their braces: at depth 0 they get three spaces and the
        // closing brace gets none.
        if (pretty_print_) IndentLine(depth + 1);
        EscapeJSONString(it.key(), true, json_string_);
        json_string_->push_back(':');
        if (pretty_print_) json_string_->push_back(' ');
        if (!BuildJSONString(it.value(), depth + 1)) result = false;
        first_value_has_been_output = true;
      }

      if (pretty_print_) {
        json_string_->append(kPrettyPrintLineEnding);
        IndentLine(depth);
      }
      json_string_->push_back('}');
      return result;
    }

    case Value::TYPE_BINARY:
      // Bytes have no JSON form. Writing nothing here would leave a key
      // without a value or a dangling comma; null keeps the text valid.
      json_string_->append("null");
      // Containers skip binary children when the option is set, so a true result here arises only
      // for a binary value at the root.
      return omit_binary_values_;
  }
  return false;
}

void JSONWriter::IndentLine(size_t depth) {
  json_string_->append(depth * 3, ' ');
}

}  // namespace base
