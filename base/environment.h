#ifndef BASE_ENVIRONMENT_H_
#define BASE_ENVIRONMENT_H_

#include <memory>
#include <string>

namespace base {

// Access to environment variables. A lookup that misses retries the name in
// the other letter case (all upper case when it began lower case, all lower
// case when it began upper case).
class Environment {
 public:
  virtual ~Environment() = default;

  // The only implementation; owned by the caller.
  static std::unique_ptr<Environment> Create();

  virtual bool GetVar(const char* variable_name, std::string* result) = 0;
  virtual bool HasVar(const char* variable_name);
  virtual bool SetVar(const char* variable_name, const std::string& new_value) = 0;
  virtual bool UnSetVar(const char* variable_name) = 0;
};

}  // namespace base

#endif  // BASE_ENVIRONMENT_H_
