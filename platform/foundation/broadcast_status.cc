/*
 * Keeps the state of a broadcast in a small JSON file that another process can read. The JSON form
 * is separate from the file access: writing encodes the status into a temporary file and renames
 * it over the target, while reading loads a bounded number of bytes and hands them to the decoder.
 * Because the rename replaces the file in one step, a reader that opens the path gets the old
 * status or the new one, not a mixture. On reading, a missing file differs from a bad one by
 * leaving the error text empty.
 */
#include "platform/foundation/broadcast_status.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/foundation/pid_lock_file.h"

namespace platform {
namespace {

// The steps the decoder accepts, matched through BroadcastStepName. A step added to the enum must
// be listed here too, or files that hold it are rejected as unknown.
constexpr BroadcastStatus::Step kSteps[] = {
    BroadcastStatus::Step::kWaiting, BroadcastStatus::Step::kConnecting,
    BroadcastStatus::Step::kStreaming, BroadcastStatus::Step::kIdle,
    BroadcastStatus::Step::kStopped};

// A status file is a few hundred bytes; anything far larger is not one.
constexpr size_t kMaxStatusBytes = 64 * 1024;

// Uses the current errno, so it has to run before cleanup calls such as unlink or close, which may
// change it.
std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// write may take fewer bytes than offered, so the loop goes on from done. An interrupted call is
// repeated, and a result of 0 counts as a failure, so the loop cannot spin without progress.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string_view BroadcastStepName(BroadcastStatus::Step step) {
  switch (step) {
    case BroadcastStatus::Step::kWaiting:
      return "waiting";
    case BroadcastStatus::Step::kConnecting:
      return "connecting";
    case BroadcastStatus::Step::kStreaming:
      return "streaming";
    case BroadcastStatus::Step::kIdle:
      return "idle";
    case BroadcastStatus::Step::kStopped:
      return "stopped";
  }
  // Reached only when step holds a value outside the cases above.
  return "stopped";
}

std::optional<std::string> BroadcastStatusPath(std::string_view program) {
  std::optional<std::string> lock = PidLockFile::PathFor(program);
  if (!lock) return std::nullopt;
  // The status file sits beside the lock file: a lock in "/d/" and the program "app" give
  // "/d/app.status". Without a slash npos + 1 is 0 and the bare name remains.
  return lock->substr(0, lock->rfind('/') + 1) + std::string(program) + ".status";
}

std::string EncodeBroadcastStatus(const BroadcastStatus& status) {
  nlohmann::json json = {
      {"pid", static_cast<int64_t>(status.pid)},
      {"step", std::string(BroadcastStepName(status.step))},
      {"sound", status.sound},
      {"receiverId", status.receiver_id},
      {"receiverName", status.receiver_name},
      {"receiverAddress", status.receiver_address},
      {"reason", status.reason},
      {"interrupted", status.interrupted},
      {"time", status.time_ms},
  };
  // Receiver names are the receiver's own bytes: never let them make the
  // file unwritable.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The first field that is missing or of the wrong type ends the decoding, and its text names the
// key. Keys that are not asked for are ignored. On success the error string is left as it was.
std::optional<BroadcastStatus> DecodeBroadcastStatus(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<BroadcastStatus> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions turned off, a syntax error shows up as a discarded value.
  if (json.is_discarded()) return fail("not JSON");
  if (!json.is_object()) return fail("not a JSON object");

  BroadcastStatus status;
  auto integer = [&](const char* key, int64_t* out) {
    auto it = json.find(key);
    // Holds for signed and unsigned integers; 5.0 or "5" is refused, not converted.
    if (it == json.end() || !it->is_number_integer()) return false;
    *out = it->get<int64_t>();
    return true;
  };
  auto text_field = [&](const char* key, std::string* out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  auto flag = [&](const char* key, bool* out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return false;
    *out = it->get<bool>();
    return true;
  };

  int64_t pid = 0;
  // Checked while still 64 bits wide, so the cast below cannot cut the number: 4294967297 would
  // otherwise turn into 1.
  if (!integer("pid", &pid) || pid <= 0 || pid > INT32_MAX) return fail("no valid \"pid\"");
  status.pid = static_cast<pid_t>(pid);
  std::string step;
  if (!text_field("step", &step)) return fail("no \"step\"");
  bool known = false;
  for (BroadcastStatus::Step candidate : kSteps) {
    if (BroadcastStepName(candidate) == step) {
      status.step = candidate;
      known = true;
    }
  }
  if (!known) return fail("unknown \"step\": " + step);
  if (!flag("sound", &status.sound)) return fail("no boolean \"sound\"");
  if (!text_field("receiverId", &status.receiver_id)) return fail("no \"receiverId\"");
  if (!text_field("receiverName", &status.receiver_name)) return fail("no \"receiverName\"");
  // Written by every host that names its receiver's address; a file
  // without it names none.
  if (json.contains("receiverAddress") && !text_field("receiverAddress", &status.receiver_address)) {
    return fail("no text \"receiverAddress\"");
  }
  if (!text_field("reason", &status.reason)) return fail("no \"reason\"");
  if (!flag("interrupted", &status.interrupted)) return fail("no boolean \"interrupted\"");
  if (!integer("time", &status.time_ms)) return fail("no \"time\"");
  return status;
}

bool WriteBroadcastStatus(const std::string& path, const BroadcastStatus& status,
                          std::string* error) {
  std::string folder = path.substr(0, path.rfind('/'));
  // Makes only the last folder, so its parent must exist. A path directly under the root gives an
  // empty folder name and skips this step.
  if (!folder.empty() && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = ErrnoText("cannot make", folder);
    return false;
  }
  // Placed beside the target because rename cannot cross file systems. mkostemp fills in the six
  // X's in place, so afterwards this string holds the real name for the error texts, unlink and
  // rename.
  std::string temporary = path + ".XXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);  // 0600
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot create", temporary);
    return false;
  }
  bool written = WriteAll(fd, EncodeBroadcastStatus(status));
  // close can report a write error that write itself did not, so it is checked before the rename
  // can replace a good status.
  if (::close(fd) != 0) written = false;
  if (!written) {
    if (error) *error = ErrnoText("cannot write", temporary);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    if (error) *error = ErrnoText("cannot replace", path);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<BroadcastStatus> ReadBroadcastStatus(const std::string& path, std::string* error) {
  if (error) error->clear();
  // O_NOFOLLOW makes the open fail when the last component of the path is a link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT && error) *error = ErrnoText("cannot open", path);
    return std::nullopt;
  }
  std::string bytes;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = ErrnoText("cannot read", path);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
    // Checked after each chunk, so a file that is huge or still growing costs at most 65536 + 4096
    // bytes before it is refused.
    if (bytes.size() > kMaxStatusBytes) {
      if (error) *error = path + ": too large for a status";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  std::string why;
  std::optional<BroadcastStatus> status = DecodeBroadcastStatus(bytes, &why);
  if (!status && error) *error = path + ": " + why;
  return status;
}

}  // namespace platform
