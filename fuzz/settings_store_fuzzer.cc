// Feeds arbitrary bytes as the shared settings store's file and reads it the
// ways both programs do: the store's typed getters on every key, the
// broadcast host's reading of its settings (each value inside its allowed
// set), the app's settings screen (each segment inside its control), and the
// JSON layer's own round trip. A person may edit the file by hand, so no
// content may crash a reader or yield a value outside what it promises.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/settings_presenter.h"
#include "app/shared_settings.h"
#include "extension/broadcast_settings.h"
#include "fuzz/fuzz_support.h"
#include "platform/analytics/analytics.h"
#include "platform/foundation/json.h"
#include "platform/foundation/user_defaults.h"

namespace {

struct View final : app::SettingsView {
  void setAudio(bool) override {}
  void setResolutionSegment(int s) override { resolution = s; }
  void setFramerateSegment(int s) override { framerate = s; }
  void setFilterSegment(int s) override { filter = s; }
  void setDelaySegment(int s) override { delay = s; }
  void setAnalytics(bool) override {}
  int resolution = -1, framerate = -1, filter = -1, delay = -1;
};
struct NoScheduler final : app::Scheduler {
  void after(double, std::function<void()>) override {}
};
struct NoAlerts final : app::Alerts {
  std::shared_ptr<app::OpenAlert> show(const app::Alert&, std::function<void(int)>) override {
    return nullptr;
  }
};
struct NoBroadcast final : app::BroadcastLauncher {
  bool start(std::string*) override { return false; }
  bool stop(std::string*) override { return false; }
  std::optional<pid_t> runningPid() const override { return std::nullopt; }
  std::optional<pid_t> startedPid() const override { return std::nullopt; }
  HostEnd hostEnd(pid_t) override { return {}; }
};

// A private configuration folder for the whole run, removed at its end.
struct ConfigFolder {
  ConfigFolder() {
    char pattern[] = "/tmp/settings-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    root = pattern;
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    mkdir((root + "/beamtide").c_str(), 0700);
    store = root + "/beamtide/group.beamtide.json";
  }
  ~ConfigFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string root;
  std::string store;
};

const std::string& StorePath() {
  static const ConfigFolder folder;
  return folder.store;
}

template <typename Array, typename T>
bool Contains(const Array& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

void ReadEveryWay(const platform::UserDefaults& store, std::string_view key) {
  (void)store.objectForKey(key);
  (void)store.stringForKey(key);
  (void)store.boolForKey(key);
  (void)store.integerForKey(key);
  (void)store.doubleForKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(StorePath(), std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::unique_ptr<platform::UserDefaults> store = platform::UserDefaults::Open("group.beamtide");
  fuzz::Require(store != nullptr);
  using namespace app::settings;
  for (std::string_view key : {kDeviceID, kFriendlyName, kAudio, kResolution, kFramerate, kFilter,
                               kDelay, kAnalyticsEnabled, kFirstRunDone13, kFirstRunDone18,
                               std::string_view("")}) {
    ReadEveryWay(*store, key);
  }
  // Every key the file has, whatever its name.
  if (std::optional<platform::JSONValue> parsed = platform::ParseJSON(text)) {
    if (parsed->is_object()) {
      for (const auto& [key, value] : parsed->items()) ReadEveryWay(*store, key);
    }
    // What was read writes back and reads again as the same value.
    std::optional<std::string> written = platform::WriteJSON(*parsed);
    fuzz::Require(written.has_value());
    std::optional<platform::JSONValue> again = platform::ParseJSON(*written);
    fuzz::Require(again.has_value() && platform::JSONEquals(*parsed, *again));
  }

  // The broadcast host.
  BroadcastSettings settings = BroadcastSettings::Read(store.get());
  fuzz::Require(Contains(kResolutions, settings.resolution));
  fuzz::Require(Contains(kFramerates, settings.framerate));
  fuzz::Require(Contains(kDelays, settings.delay));
  fuzz::Require(Contains(kFilters, std::string_view(settings.filterName)));

  // The app's settings screen reads the same file again.
  static View view;
  static NoScheduler scheduler;
  static NoAlerts alerts;
  static NoBroadcast launcher;
  static platform::analytics::Analytics analytics("vantaro");
  static app::SettingsPresenter presenter(view, scheduler, alerts, launcher, analytics);
  view = View();
  presenter.viewWillAppear();
  fuzz::Require(view.resolution >= 0 && view.resolution < static_cast<int>(kResolutions.size()));
  fuzz::Require(view.framerate >= 0 && view.framerate < static_cast<int>(kFramerates.size()));
  fuzz::Require(view.filter >= 0 && view.filter < static_cast<int>(kFilters.size()));
  fuzz::Require(view.delay >= 0 && view.delay < static_cast<int>(kDelays.size()));
  return 0;
}
