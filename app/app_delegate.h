#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/device_info.h"

namespace platform::analytics {
class Analytics;
}

namespace app {

// The app's start-up: writes the first-run defaults into the shared store
// and starts the usage-analytics facility with the stored switch; answers
// the locale and machine questions of the other screens.
// Main thread; owned by main().
class AppDelegate {
 public:
  struct Environment {
    // The current locale's country code ("DE"), absent when the locale has
    // none; default: the POSIX locale environment.
    std::function<std::optional<std::string>()> countryCode;
    // uname's machine field, and a generic name for this kind of machine;
    // defaults: uname and the firmware's product name or the system's name.
    std::function<std::string()> machine;
    std::function<std::string()> genericModel;
    // The system's name and version and the machine's model; default:
    // platform::DeviceInfo::Current().
    std::function<platform::DeviceInfo()> deviceInfo;
  };

  AppDelegate(platform::analytics::Analytics& analytics, Environment environment);

  // setUserDefaults, then initAnalytics; true.
  bool didFinishLaunching();

  // On the shared store: the stream defaults once (marker "firstRunDone13"),
  // the analytics default once (marker "firstRunDone18"), independently.
  static void setUserDefaults();
  void initAnalytics();

  bool isEEA() const;
  std::optional<std::string> countryCode() const { return environment_.countryCode(); }
  static bool IsEEACountry(const std::optional<std::string>& country);
  // Never built as a phone app on another kind of machine.
  bool isiOSAppOnMac() const { return false; }
  bool isMacCatalystApp() const { return false; }
  std::string deviceName() const;
  // A machine identifier turned into a name a person knows.
  static std::string DeviceNameFor(const std::string& machine, const std::string& genericModel);
  // The identifier-to-name table behind it (for tests).
  static std::span<const std::pair<std::string_view, std::string_view>> DeviceNameTable();
  // This computer for the support mail: its distribution and version, its
  // architecture, and its model when the firmware names one
  // ("Debian GNU/Linux 12, x86_64 on ThinkPad X13s").
  std::string systemDescription() const;
  static std::string SystemDescription(const platform::DeviceInfo& info, const std::string& machine);

  platform::analytics::Analytics& analytics() { return analytics_; }

 private:
  platform::analytics::Analytics& analytics_;
  Environment environment_;
};

}  // namespace app
