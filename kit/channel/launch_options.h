#pragma once

#include <optional>
#include <string>

// How to launch a receiver application. Copyable value.
class LYRLaunchOptions {
 public:
  // The preferred language code, no relaunch.
  LYRLaunchOptions();
  // The preferred language code.
  explicit LYRLaunchOptions(bool relaunchIfRunning);
  // As given; a nil language code means LAUNCH carries no language.
  LYRLaunchOptions(std::optional<std::string> languageCode, bool relaunchIfRunning);

  const std::optional<std::string>& languageCode() const { return language_code_; }
  void setLanguageCode(std::optional<std::string> code) { language_code_ = std::move(code); }
  bool relaunchIfRunning() const { return relaunch_if_running_; }
  void setRelaunchIfRunning(bool relaunch) { relaunch_if_running_ = relaunch; }

  bool operator==(const LYRLaunchOptions&) const = default;

 private:
  std::optional<std::string> language_code_;
  bool relaunch_if_running_ = false;
};
