#include "platform/foundation/pid_lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

std::string RuntimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/beamtide";
  return "/tmp/beamtide-" + std::to_string(getuid());
}

bool ValidProgramName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string ErrnoText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// A lock on the whole file, owned by the open file description (not the
// process), so a second descriptor in the same process sees it too.
struct flock WholeFile(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

}  // namespace

std::optional<std::string> PidLockFile::PathFor(std::string_view program) {
  if (!ValidProgramName(program)) return std::nullopt;
  return RuntimeFolder() + "/" + std::string(program) + ".lock";
}

std::unique_ptr<PidLockFile> PidLockFile::Acquire(std::string_view program, std::string* error) {
  std::optional<std::string> path = PathFor(program);
  if (!path) {
    if (error) *error = "not a program name: " + std::string(program);
    return nullptr;
  }
  std::string folder = path->substr(0, path->rfind('/'));
  // Private: the pid inside tells which process to signal.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = ErrnoText("cannot make", folder);
    return nullptr;
  }
  int fd = open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot open", *path);
    return nullptr;
  }
  struct flock lock = WholeFile(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (error) {
      *error = (errno == EAGAIN || errno == EACCES)
                   ? *path + " is held: " + std::string(program) + " runs already"
                   : ErrnoText("cannot lock", *path);
    }
    close(fd);
    return nullptr;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    if (error) *error = ErrnoText("cannot write", *path);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<PidLockFile>(new PidLockFile(std::move(*path), fd));
}

PidLockFile::~PidLockFile() {
  // Emptied before the lock goes, so a reader never takes this pid for a
  // live holder; the file itself stays (removing it would race with the
  // next holder's open).
  if (ftruncate(fd_, 0) != 0) {
    // Nothing to do: the released lock alone already says "not running".
  }
  close(fd_);
}

std::optional<pid_t> PidLockFile::RunningPid(std::string_view program) {
  std::optional<std::string> path = PathFor(program);
  if (!path) return std::nullopt;
  return RunningPidAt(*path);
}

std::optional<pid_t> PidLockFile::RunningPidAt(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Asks whether a lock is held without taking one: a look must never make
  // a starting holder fail.
  struct flock probe = WholeFile(F_RDLCK);
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
    // Nobody holds it: whatever pid the file names has ended.
    close(fd);
    return std::nullopt;
  }
  char buffer[32] = {};
  ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
  close(fd);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  long pid = std::strtol(buffer, &end, 10);
  if (end == buffer || pid <= 1 || (*end != '\n' && *end != '\0')) return std::nullopt;
  return static_cast<pid_t>(pid);
}

}  // namespace platform
