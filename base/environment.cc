/*
 * Reads and changes the process environment through the C library, behind the Environment
 * interface. GetVar tries the exact name first and then one recased form. HasVar is the same
 * lookup without a place for the value, so it finds recased names too, while setting and unsetting
 * use the exact name only.
 */
#include "base/environment.h"

#include <cstdlib>

namespace base {

namespace {

class EnvironmentImpl : public Environment {
 public:
  bool GetVar(const char* variable_name, std::string* result) override {
    if (GetVarImpl(variable_name, result)) return true;
    // Try the name in the other case: "tmpdir" finds "TMPDIR" and back.
    std::string alternate_case_var(variable_name);
    if (alternate_case_var.empty()) return false;
    // The first character alone picks the direction: "tmpDir" is retried as "TMPDIR", "Path" as
    // "path", and "_x" not at all.
    char first = alternate_case_var[0];
    if (first >= 'a' && first <= 'z') {
      for (char& c : alternate_case_var) if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    } else if (first >= 'A' && first <= 'Z') {
      for (char& c : alternate_case_var) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
      return false;
    }
    return GetVarImpl(alternate_case_var.c_str(), result);
  }

  bool SetVar(const char* variable_name, const std::string& new_value) override {
    return setenv(variable_name, new_value.c_str(), 1) == 0;
  }

  bool UnSetVar(const char* variable_name) override { return unsetenv(variable_name) == 0; }

 private:
  static bool GetVarImpl(const char* variable_name, std::string* result) {
    const char* env_value = getenv(variable_name);
    if (!env_value) return false;
    // A null result asks only for existence. A variable set to an empty value still counts as
    // found.
    if (result) *result = env_value;
    return true;
  }
};

}  // namespace

bool Environment::HasVar(const char* variable_name) { return GetVar(variable_name, nullptr); }

std::unique_ptr<Environment> Environment::Create() { return std::make_unique<EnvironmentImpl>(); }

}  // namespace base
