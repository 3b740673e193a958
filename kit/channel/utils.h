#pragma once

#include <string>

class LYRUtils {
 public:
  // A new random UUID, 36 characters, upper-case hexadecimal digits.
  static std::string generateUUID();
};
