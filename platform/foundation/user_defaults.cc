/*
 * Loads a suite's JSON file into `values_`, answers typed reads from that copy and sends each
 * change back to the file. Open finds the path and calls Load; the getters go through objectForKey
 * and then convert by kind, with the Text helpers for strings and the JSON helpers for the rest.
 * The setters meet in WriteThrough, which changes `values_` first, then merges the change into the
 * file under a lock and takes the merged object as the new `values_`. Load and WriteThrough both
 * report through `last_error_`.
 */
#include "platform/foundation/user_defaults.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/base_directories.h"

namespace platform {
namespace {

// Whether `text` is one JSON number, string, true, false or null alone:
// valid JSON that a store cannot be made of.
bool IsJSONScalar(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Objects and arrays are ruled out before the parser is asked, so a yes from it can only mean a
  // scalar.
  if (first == std::string_view::npos || text[first] == '{' || text[first] == '[') return false;
  try {
    return JSONValue::accept(text.begin(), text.end());
  } catch (const JSONValue::exception&) {
    return false;
  }
}

// Reads errno at the moment of the call, so it has to run before a close or unlink that may
// overwrite it, as in the lock and rename failures of WriteThrough.
std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The name becomes part of a path: a slash, as in "../escape", could lead out of the store's
// folder, and a NUL would cut the path short at c_str().
bool ValidSuiteName(std::string_view suite) {
  if (suite.empty() || suite == "." || suite == "..") return false;
  return suite.find('/') == std::string_view::npos && suite.find('\0') == std::string_view::npos;
}

// Tells three outcomes apart: text, which is empty for an empty file; nullopt with `missing` set
// when the file or its folder does not exist; and nullopt with `missing` false for any other
// failure.
std::optional<std::string> ReadWholeFile(const std::string& path, bool* missing) {
  *missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// write may take only part of the bytes, so the loop drops what was taken and offers the rest. A
// result of zero counts as failure, or the loop could spin without end.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Leading spaces and tabs, as the platform's text-to-number readers skip.
std::string_view SkipSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' ||
                        s.front() == '\r' || s.front() == '\f' || s.front() == '\v')) {
    s.remove_prefix(1);
  }
  return s;
}

// After the sign and zeros the first character decides: "-007" is left with 7 and is true, "000"
// is left empty and is false. "0.5" stops at the point and is false, although the number 0.5 reads
// as true.
bool TextBool(std::string_view s) {
  s = SkipSpace(s);
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  while (!s.empty() && s.front() == '0') s.remove_prefix(1);
  if (s.empty()) return false;
  char c = s.front();
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t TextInteger(std::string_view s) {
  s = SkipSpace(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  bool saturated = false;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // The limit is 1844674407370955160; up to it, ten times the magnitude plus a digit of 9 still
    // fits in 64 bits. Beyond it the digits no longer matter, as the result is clamped anyway.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - 9) / 10) {
      saturated = true;
      break;
    }
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The magnitude 9223372036854775808 is also caught here and its right answer is min(), so the
    // negation below cannot overflow.
    if (saturated || magnitude > kMax) return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(magnitude);
  }
  if (saturated || magnitude > kMax) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(magnitude);
}

double TextDouble(std::string_view s) {
  s = SkipSpace(s);
  // from_chars skips no white space and accepts no leading plus, so both are removed first. It
  // stops at the first character that does not fit: "+720px" gives 720.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    return (!s.empty() && s.front() == '-') ? -std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::infinity();
  }
  return ec == std::errc() ? value : 0.0;
}

}  // namespace

std::optional<std::string> UserDefaults::PathForSuite(std::string_view suite) {
  if (!ValidSuiteName(suite)) return std::nullopt;
  std::optional<std::string> home = ConfigHome();
  if (!home) return std::nullopt;
  return *home + "/beamtide/" + std::string(suite) + ".json";
}

std::unique_ptr<UserDefaults> UserDefaults::Open(std::string_view suite) {
  std::optional<std::string> path = PathForSuite(suite);
  if (!path) return nullptr;
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<UserDefaults> defaults(new UserDefaults(std::move(*path)));
  defaults->Load();
  return defaults;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

void UserDefaults::Load() {
  // Starts from an empty object, so every early return below leaves a store the getters can
  // search.
  values_ = JSONValue::object();
  last_error_.clear();
  bool missing = false;
  std::optional<std::string> text = ReadWholeFile(path_, &missing);
  if (!text) {
    if (!missing) last_error_ = ErrnoText("cannot read", path_);
    return;
  }
  std::string error;
  std::optional<JSONValue> parsed = ParseJSON(*text, &error);
  // What is wrong in plain words first; the parser's own text (which may
  // quote the file's bytes) only after it.
  if (!parsed) {
    // A single number, string, true, false or null is valid JSON (the
    // store's reader takes only an object or an array): it is not an
    // object, and that is what is wrong.
    if (IsJSONScalar(*text)) {
      last_error_ = path_ + " is not a JSON object";
    } else {
      last_error_ = path_ + " is not valid JSON (the parser says: " + error + ")";
    }
    return;
  }
  // An array parses without error and is turned away here, with the same message a lone scalar
  // gets above.
  if (!parsed->is_object()) {
    last_error_ = path_ + " is not a JSON object";
    return;
  }
  values_ = std::move(*parsed);
}

std::optional<JSONValue> UserDefaults::objectForKey(std::string_view key) const {
  auto it = values_.find(key);
  // A null written by hand counts as absent, which matches WriteThrough, where setting null erases
  // the key.
  if (it == values_.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  std::optional<JSONValue> value = objectForKey(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
  if (value->is_number_integer()) {
    // Unsigned values need their own branch: 18446744073709551615 does not fit in int64_t.
    return value->is_number_unsigned() ? std::to_string(value->get<uint64_t>())
                                       : std::to_string(value->get<int64_t>());
  }
  if (value->is_number_float()) {
    char buffer[64];
    // to_chars without a format gives the shortest text that reads back as the same double: 0.5
    // becomes "0.5" and 1e30 becomes "1e+30".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value->get<double>());
    if (ec == std::errc()) return std::string(buffer, end);
  }
  return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  std::optional<JSONValue> value = objectForKey(key);
  if (!value) return false;
  if (value->is_string()) return TextBool(value->get<std::string>());
  return JSONBool(*value).value_or(false);
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
  std::optional<JSONValue> value = objectForKey(key);
  if (!value) return 0;
  if (value->is_string()) return TextInteger(value->get<std::string>());
  return JSONInteger(*value).value_or(0);
}

double UserDefaults::doubleForKey(std::string_view key) const {
  std::optional<JSONValue> value = objectForKey(key);
  if (!value) return 0;
  if (value->is_string()) return TextDouble(value->get<std::string>());
  return JSONDouble(*value).value_or(0);
}

bool UserDefaults::setObject(std::string_view key, const JSONValue& value) {
  return WriteThrough(key, value);
}

bool UserDefaults::removeObject(std::string_view key) { return WriteThrough(key, std::nullopt); }

// Runs in a fixed order: test that the change can be stored, apply it to the snapshot, take the
// lock, re-read the file, merge, replace the file. A refused value changes nothing, while a later
// failure leaves the change in `values_` only.
bool UserDefaults::WriteThrough(std::string_view key, const std::optional<JSONValue>& change) {
  auto apply = [&](JSONValue& object) {
    if (change && !change->is_null()) {
      object[std::string(key)] = *change;
    } else {
      object.erase(std::string(key));
    }
  };
  // Returns false so that both the method and the locked step below can end with `return
  // fail(...)`.
  auto fail = [&](std::string why) {
    last_error_ = std::move(why);
    last_write_ok_ = false;
    return false;
  };
  // A key or value JSON cannot hold (a non-finite number, text that is not
  // UTF-8) is refused before the file is touched.
  JSONValue probe = JSONValue::object();
  // A removal is probed with null, so its key is still checked for text JSON cannot hold.
  probe[std::string(key)] = change ? *change : JSONValue();
  if (!WriteJSON(probe)) {
    return fail("value of \"" + std::string(key) + "\" cannot be stored");
  }
  // The snapshot takes the change whatever happens to the file, so this
  // object reads back what it was told.
  apply(values_);

  std::string dir = path_.substr(0, path_.rfind('/'));
  if (!MakePrivateFolders(dir)) return fail(ErrnoText("cannot create", dir));
  // The lock has a file of its own because the rename below replaces the store's file: a lock on
  // the old one would not hold back a writer who opens the new one.
  std::string lock_path = path_ + ".lock";
  // An flock belongs to the open file description, and each call opens its own, so two threads of
  // one process keep each other out as two processes do.
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return fail(ErrnoText("cannot open", lock_path));
  while (flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      std::string why = ErrnoText("cannot lock", lock_path);
      close(lock_fd);
      return fail(why);
    }
  }

  // From here the lock is held; every exit closes lock_fd, which releases it.
  bool ok = [&]() -> bool {
    bool missing = false;
    JSONValue current = JSONValue::object();
    // Read again under the lock, since `values_` may lack keys that others have written since it
    // was loaded.
    std::optional<std::string> existing = ReadWholeFile(path_, &missing);
    if (existing) {
      std::optional<JSONValue> parsed = ParseJSON(*existing);
      if (parsed && parsed->is_object()) {
        current = std::move(*parsed);
      } else {
        // Keep what a person wrote by hand; the store starts afresh.
        std::string aside = path_ + ".malformed";
        // If the move fails the write stops, because going on would replace the very text that is
        // to be kept.
        if (rename(path_.c_str(), aside.c_str()) != 0) {
          return fail(ErrnoText("cannot move aside malformed", path_));
        }
      }
    } else if (!missing) {
      // A file that exists but cannot be read must not be taken for an empty one, or the rename
      // would wipe out its other keys.
      return fail(ErrnoText("cannot read", path_));
    }
    apply(current);
    std::optional<std::string> text = WriteJSON(current);
    if (!text) return fail("store cannot be written as JSON");
    text->push_back('\n');

    // The temporary file lies in the same folder, so the rename stays within one file system and
    // swaps the file in a single step. O_TRUNC clears a leftover of the same name.
    std::string temp = path_ + ".tmp." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(ErrnoText("cannot create", temp));
    // The data is synced before the rename; otherwise a crash could leave the final name on a file
    // whose contents never reached the disk.
    bool written = WriteAll(fd, *text) && fsync(fd) == 0;
    std::string why = written ? "" : ErrnoText("cannot write", temp);
    // A failed close is reported only if the write went well, so the first reason is not
    // overwritten.
    if (close(fd) != 0 && written) {
      written = false;
      why = ErrnoText("cannot close", temp);
    }
    if (!written || rename(temp.c_str(), path_.c_str()) != 0) {
      if (written) why = ErrnoText("cannot rename onto", path_);
      unlink(temp.c_str());
      return fail(why);
    }
    // The rename itself must survive a crash too.
    if (int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
      fsync(dir_fd);
      close(dir_fd);
    }
    // The snapshot now also holds the keys other writers had stored by this moment.
    values_ = std::move(current);
    return true;
  }();
  close(lock_fd);
  if (ok) {
    last_error_.clear();
    last_write_ok_ = true;
  }
  return ok;
}

}  // namespace platform
