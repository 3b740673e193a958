/*
 * Joins the user's cache folder with the short name glibc keeps for the process; a null or empty
 * name gives <cache>/beamtide/beamtide.
 */
#include "kit/usage_log/program_paths.h"

#include <errno.h>

#include "platform/foundation/base_directories.h"

std::string LYRProgramName() {
  const char* name = program_invocation_short_name;
  return name && *name ? name : "beamtide";
}

std::optional<std::string> LYRProgramCacheDirectory() {
  std::optional<std::string> base = platform::CacheHome();
  if (!base) return std::nullopt;
  return *base + "/beamtide/" + LYRProgramName();
}
