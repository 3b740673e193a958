#include "kit/usage_log/program_paths.h"

#include <errno.h>

#include <cstdlib>

std::string LYRProgramName() {
  const char* name = program_invocation_short_name;
  return name && *name ? name : "beamtide";
}

std::string LYRProgramCacheDirectory() {
  std::string base;
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && cache[0] == '/') {
    base = cache;
  } else if (home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    base = "/tmp";
  }
  return base + "/beamtide/" + LYRProgramName();
}
