/*
 * Records a place in the source and gives such places an order and a text form. The strings are
 * kept as bare pointers, so comparisons look at addresses, not characters.
 */
#include "base/location.h"

#include <cstring>

namespace tracked_objects {

Location::Location(const char* function_name, const char* file_name, int line_number,
                   const void* program_counter)
    : function_name_(function_name),
      file_name_(file_name),
      line_number_(line_number),
      program_counter_(program_counter) {}

Location::Location() : Location("Unknown", "Unknown", -1, nullptr) {}

bool Location::operator<(const Location& other) const {
  // Literal addresses are unique enough for ordering within one process.
  if (line_number_ != other.line_number_) return line_number_ < other.line_number_;
  // std::less orders any two pointers, which the built-in < does not promise for unrelated ones.
  if (file_name_ != other.file_name_) return std::less<const char*>()(file_name_, other.file_name_);
  return std::less<const char*>()(function_name_, other.function_name_);
}

std::string Location::ToString() const {
  return std::string(function_name_) + "@" + file_name_ + ":" + std::to_string(line_number_);
}

// Inlining would make the return address that of an outer frame, not a place in the caller.
__attribute__((noinline)) const void* GetProgramCounter() { return __builtin_return_address(0); }

}  // namespace tracked_objects
