#pragma once

#include <string>

// The running program's short name ("vantaro", "tidelink", a test's own
// name): it names the program's standard settings suite and its cache
// folder, so that two programs never share either.
std::string LYRProgramName();

// $XDG_CACHE_HOME/beamtide/<program> ($XDG_CACHE_HOME when it is an
// absolute path, else ~/.cache; /tmp when neither is known). Not created.
std::string LYRProgramCacheDirectory();
