#pragma once

#include <optional>
#include <string>

namespace platform {

// The user's base folders for settings and caches, resolved one way for every
// program: the XDG variable when it holds an absolute path (a relative value
// is invalid and ignored), else the home folder from $HOME when absolute,
// else the password database's home folder for the real user id. nullopt
// when none of these is known: there is no shared fallback such as /tmp,
// where another user could plant folders or links of their own.
std::optional<std::string> ConfigHome();  // $XDG_CONFIG_HOME, ~/.config
std::optional<std::string> CacheHome();   // $XDG_CACHE_HOME, ~/.cache

// Creates each missing folder of the absolute path `dir` with mode 0700
// (a folder that already exists keeps its mode). False, with errno set, when
// one cannot be made or a component exists and is not a folder.
bool MakePrivateFolders(const std::string& dir);

}  // namespace platform
