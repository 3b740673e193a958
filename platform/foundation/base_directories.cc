/*
 * Finds the user's settings and cache folders and creates chains of folders. Both lookups go
 * through BaseFolder, which takes an absolute variable as it stands and otherwise appends a fixed
 * suffix to the home folder. Looking up a path creates nothing; that takes a separate call to
 * MakePrivateFolders.
 */
#include "platform/foundation/base_directories.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::optional<std::string> HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home);
  // getpwuid_r: another thread may be reading the database too.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the buffer was too small, so it doubles until it reaches 1 MiB. A user without an
  // entry leaves found null.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> BaseFolder(const char* variable, const char* under_home) {
  const char* value = std::getenv(variable);
  if (value != nullptr && value[0] == '/') return std::string(value);
  std::optional<std::string> home = HomeFolder();
  if (!home) return std::nullopt;
  return *home + under_home;
}

}  // namespace

std::optional<std::string> ConfigHome() { return BaseFolder("XDG_CONFIG_HOME", "/.config"); }

std::optional<std::string> CacheHome() { return BaseFolder("XDG_CACHE_HOME", "/.cache"); }

bool MakePrivateFolders(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') {
    errno = EINVAL;
    return false;
  }
  // For "/a/b/" the prefixes tried are "/a" and "/a/b", parents first; pos == dir.size() handles a
  // last component without a slash after it.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    if (dir[pos - 1] == '/') continue;  // "//" or a trailing '/'
    std::string prefix = dir.substr(0, pos);
    if (mkdir(prefix.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return false;
    // The existing name may be a plain file. stat follows links, so a link to a folder passes.
    struct stat info {};
    if (stat(prefix.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

}  // namespace platform
