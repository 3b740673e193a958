#ifndef BASE_JSON_JSON_WRITER_H_
#define BASE_JSON_JSON_WRITER_H_

#include <cstddef>
#include <string>

namespace base {

class Value;

// Writes a value tree as JSON text.
class JSONWriter {
 public:
  enum Options {
    // Leave binary values out of dictionaries and lists instead of failing.
    OPTIONS_OMIT_BINARY_VALUES = 1 << 0,
    // Write integral doubles as integers (3.0 as 3).
    OPTIONS_OMIT_DOUBLE_TYPE_PRESERVATION = 1 << 1,
    // Line breaks and three-space indentation; ends with a line feed.
    OPTIONS_PRETTY_PRINT = 1 << 2,
  };

  // *json = the text of node. Returns false when part of the tree has no
  // JSON form (a binary value without OPTIONS_OMIT_BINARY_VALUES): that part
  // is written as null and the rest is still written, so the text is always
  // valid JSON.
  static bool Write(const Value& node, std::string* json);
  static bool WriteWithOptions(const Value& node, int options,
                               std::string* json);

 private:
  JSONWriter(int options, std::string* json);
  bool BuildJSONString(const Value& node, size_t depth);
  void IndentLine(size_t depth);

  const bool omit_binary_values_;
  const bool omit_double_type_preservation_;
  const bool pretty_print_;
  std::string* json_string_;
};

}  // namespace base

#endif  // BASE_JSON_JSON_WRITER_H_
