#ifndef BASE_LOCATION_H_
#define BASE_LOCATION_H_

#include <string>

namespace tracked_objects {

// Where a task was posted: function, file, line and the caller's program
// counter. The strings are literals that live for the whole process.
class Location {
 public:
  Location(const char* function_name, const char* file_name, int line_number,
           const void* program_counter);
  // Function "Unknown", file "Unknown", line -1.
  Location();
  Location(const Location& other) = default;
  Location& operator=(const Location& other) = default;

  bool operator<(const Location& other) const;
  bool operator==(const Location& other) const {
    return line_number_ == other.line_number_ && file_name_ == other.file_name_ &&
           function_name_ == other.function_name_;
  }

  const char* function_name() const { return function_name_; }
  const char* file_name() const { return file_name_; }
  int line_number() const { return line_number_; }
  const void* program_counter() const { return program_counter_; }
  // "function@file:line".
  std::string ToString() const;

 private:
  const char* function_name_;
  const char* file_name_;
  int line_number_;
  const void* program_counter_;
};

// The return address of its caller.
const void* GetProgramCounter();

}  // namespace tracked_objects

#define FROM_HERE FROM_HERE_WITH_EXPLICIT_FUNCTION(__func__)
#define FROM_HERE_WITH_EXPLICIT_FUNCTION(function_name) \
  ::tracked_objects::Location(function_name, __FILE__, __LINE__, ::tracked_objects::GetProgramCounter())

#endif  // BASE_LOCATION_H_
