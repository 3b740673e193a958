/*
 * Builds launch options whose language code is either looked up at construction or kept exactly as
 * the caller gave it, including an absent one.
 */
#include "kit/channel/launch_options.h"

#include "kit/channel/additions.h"

LYRLaunchOptions::LYRLaunchOptions() : LYRLaunchOptions(false) {}

LYRLaunchOptions::LYRLaunchOptions(bool relaunchIfRunning)
    : language_code_(lyr_preferredLanguageCode()), relaunch_if_running_(relaunchIfRunning) {}

LYRLaunchOptions::LYRLaunchOptions(std::optional<std::string> languageCode,
                                   bool relaunchIfRunning)
    : language_code_(std::move(languageCode)), relaunch_if_running_(relaunchIfRunning) {}
