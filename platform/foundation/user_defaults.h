#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/json.h"

namespace platform {

// A key-value store of one suite, kept as one JSON object file
// `<config>/beamtide/<suite>.json`, where <config> is $XDG_CONFIG_HOME when it
// is an absolute path and ~/.config otherwise. Several programs share a suite
// (the app writes "group.beamtide", the broadcast host reads it), and a person
// may edit the file by hand, so:
//  - the file is read once when the store is opened; a store object is a
//    snapshot, and readers open a new one each time they want fresh values;
//  - every setter writes through at once: under an exclusive flock on
//    `<suite>.json.lock` it re-reads the file, applies the one change, writes
//    a temporary file, fsyncs it and renames it over the old one (then fsyncs
//    the folder), so concurrent writers of different keys lose nothing and a
//    reader never sees half a file;
//  - a missing file reads as empty; a file that is not a JSON object reads as
//    empty too, and the first write moves it aside to `<suite>.json.malformed`
//    rather than destroying what the person wrote.
// The typed getters coerce like the phone platform's store: numbers and
// booleans read as each other, texts are parsed, an absent key reads as
// NO / 0 / nullopt. Not thread-safe itself (one object per thread); separate
// objects, threads and processes may use one suite at the same time.
class UserDefaults {
 public:
  // The file and lock paths of `suite`, or nullopt when the suite name is not
  // a plain file name (empty, "." or "..", a '/' or a NUL) or no
  // configuration folder can be found.
  static std::optional<std::string> PathForSuite(std::string_view suite);

  // Opens and reads the suite. nullptr only for an unusable suite name or
  // when neither $XDG_CONFIG_HOME nor a home folder is known.
  static std::unique_ptr<UserDefaults> Open(std::string_view suite);

  const std::string& path() const { return path_; }
  // Why the last read or write did not go as expected (empty when it did).
  const std::string& lastError() const { return last_error_; }

  // The stored value, whatever its kind.
  std::optional<JSONValue> objectForKey(std::string_view key) const;
  // A text as stored; a number or boolean as its decimal text.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // A boolean; a number is YES when non-zero; a text is YES when, after
  // leading spaces, a sign and zeros, it starts with Y, y, T, t or 1-9.
  bool boolForKey(std::string_view key) const;
  // A number truncated toward zero and saturated; a boolean as 0 or 1; a
  // text's leading decimal integer (0 when it has none).
  int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;

  // Each returns false (and sets lastError) when the file could not be
  // written; the snapshot then keeps the new value for this object only.
  bool setObject(std::string_view key, const JSONValue& value);
  bool setBool(std::string_view key, bool value) { return setObject(key, JSONValue(value)); }
  bool setInteger(std::string_view key, int64_t value) { return setObject(key, JSONValue(value)); }
  bool setDouble(std::string_view key, double value) { return setObject(key, JSONValue(value)); }
  bool setString(std::string_view key, std::string_view value) {
    return setObject(key, JSONValue(std::string(value)));
  }
  bool removeObject(std::string_view key);

  // Every setter already wrote through; true when the last write succeeded.
  bool synchronize() const { return last_write_ok_; }

 private:
  explicit UserDefaults(std::string path);

  // Reads the file into `values_`; an unreadable or malformed file gives an
  // empty object and a reason in last_error_.
  void Load();
  // The locked read-modify-write shared by the setters: `change` is applied
  // to the file's current object (nullopt removes the key).
  bool WriteThrough(std::string_view key, const std::optional<JSONValue>& change);

  std::string path_;
  JSONValue values_ = JSONValue::object();
  std::string last_error_;
  bool last_write_ok_ = true;
};

}  // namespace platform
