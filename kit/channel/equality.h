#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>

// Nil-safe equality helpers used by every record's equality.

// Both absent: equal. One absent: not equal. Otherwise the objects' own ==.
template <typename T>
bool LYRObjectsEqual(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}
template <typename T>
bool LYRObjectsEqual(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

inline bool LYRStringsEqual(const std::optional<std::string>& a,
                            const std::optional<std::string>& b) {
  return LYRObjectsEqual(a, b);
}

// Equal within 1e-7, the precision the records' floating fields carry.
inline bool LYRDoublesEqual(double a, double b) { return std::fabs(a - b) <= 1e-7; }
