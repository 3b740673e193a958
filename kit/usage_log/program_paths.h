#pragma once

#include <optional>
#include <string>

// The running program's short name ("vantaro", "tidelink", a test's own
// name): it names the program's standard settings suite and its cache
// folder, so that two programs never share either.
std::string LYRProgramName();

// <cache>/beamtide/<program>, where <cache> is the user's cache folder as
// the settings store finds its own ($XDG_CACHE_HOME when absolute, else the
// home folder's .cache); nullopt when no home folder is known. Never a
// shared folder such as /tmp. Not created.
std::optional<std::string> LYRProgramCacheDirectory();
