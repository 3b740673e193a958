/*
 * Reads a value by probing which alternative the variant holds; integers and doubles convert into
 * each other, while a boolean is never taken for a number.
 */
#include "platform/media/media_value.h"

namespace platform {

bool MediaValue::getBool(bool* out) const {
  const bool* b = std::get_if<bool>(&v_);
  if (!b) return false;
  *out = *b;
  return true;
}

bool MediaValue::getInt(int64_t* out) const {
  if (const int64_t* i = std::get_if<int64_t>(&v_)) {
    *out = *i;
    return true;
  }
  // The fraction is dropped toward zero: 2.9 reads as 2 and -2.9 as -2.
  if (const double* d = std::get_if<double>(&v_)) {
    *out = static_cast<int64_t>(*d);
    return true;
  }
  return false;
}

bool MediaValue::getDouble(double* out) const {
  if (const double* d = std::get_if<double>(&v_)) {
    *out = *d;
    return true;
  }
  if (const int64_t* i = std::get_if<int64_t>(&v_)) {
    *out = static_cast<double>(*i);
    return true;
  }
  return false;
}

const MediaValue* MediaValue::find(const std::string& key) const {
  const Dictionary* d = dictionary();
  if (!d) return nullptr;
  auto it = d->find(key);
  // Points into the map itself, so it is valid only while that entry exists.
  return it == d->end() ? nullptr : &it->second;
}

}  // namespace platform
