/*
 * Runs the app's start-up and answers questions about the country and the machine. At launch the
 * first-run defaults go into the shared settings store, and the analytics switch is then read back
 * from that same store, so the defaults have to come first. Locale and hardware are asked through
 * the Environment's functions, which the constructor fills in wherever the caller left one empty.
 * The static helpers take the answers as plain arguments, so they give the same result on whatever
 * machine they run.
 */
#include "app/app_delegate.h"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>

#include "app/shared_settings.h"
#include "platform/analytics/analytics.h"
#include "platform/foundation/device_info.h"
#include "platform/foundation/locale.h"
#include "platform/foundation/user_defaults.h"

namespace app {
namespace {

// Countries whose users see the privacy slide of the onboarding.
constexpr std::array<std::string_view, 32> kEEACountries = {
    "AT", "BE", "BG", "CY", "CZ", "DE", "DK", "EE", "ES", "FI", "FR", "GB", "GR", "HR", "HU", "IE",
    "IS", "IT", "LI", "LT", "LU", "LV", "MT", "NL", "NO", "PL", "PT", "RO", "SE", "SI", "SK", "CH"};

// Hardware identifiers of phones, pads and players with their names. Exact
// matches only; several identifiers share a name.
constexpr std::pair<std::string_view, std::string_view> kDeviceNames[] = {
    {"iPhone1,1", "iPhone"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},
    {"iPhone3,2", "iPhone 4"},
    {"iPhone3,3", "iPhone 4"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5"},
    {"iPhone5,2", "iPhone 5"},
    {"iPhone5,3", "iPhone 5c"},
    {"iPhone5,4", "iPhone 5c"},
    {"iPhone6,1", "iPhone 5s"},
    {"iPhone6,2", "iPhone 5s"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "iPhone 7"},
    {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"},
    {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone10,1", "iPhone 8"},
    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"},
    {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"},
    {"iPhone10,6", "iPhone X"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,4", "iPhone XS Max"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,8", "iPhone SE 2G"},
    {"iPhone13,1", "iPhone 12 Mini"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPhone14,2", "iPhone 13 Pro"},
    {"iPhone14,3", "iPhone 13 Pro Max"},
    {"iPhone14,4", "iPhone 13 Mini"},
    {"iPhone14,5", "iPhone 13"},
    {"iPhone14,6", "iPhone SE 3G"},
    {"iPhone14,7", "iPhone 14"},
    {"iPhone14,8", "iPhone 14 Plus"},
    {"iPhone15,2", "iPhone 14 Pro"},
    {"iPhone15,3", "iPhone 14 Pro Max"},
    {"iPhone15,4", "iPhone 15"},
    {"iPhone15,5", "iPhone 15 Plus"},
    {"iPhone16,1", "iPhone 15 Pro"},
    {"iPhone16,2", "iPhone 15 Pro Max"},
    {"iPad1,1", "iPad"},
    {"iPad1,2", "iPad 3G"},
    {"iPad2,1", "iPad 2"},
    {"iPad2,2", "iPad 2"},
    {"iPad2,3", "iPad 2"},
    {"iPad2,4", "iPad 2"},
    {"iPad2,5", "iPad Mini"},
    {"iPad2,6", "iPad Mini"},
    {"iPad2,7", "iPad Mini"},
    {"iPad3,1", "iPad 3"},
    {"iPad3,2", "iPad 3"},
    {"iPad3,3", "iPad 3"},
    {"iPad3,4", "iPad 4"},
    {"iPad3,5", "iPad 4"},
    {"iPad3,6", "iPad 4"},
    {"iPad4,1", "iPad Air"},
    {"iPad4,2", "iPad Air"},
    {"iPad4,3", "iPad Air"},
    {"iPad4,4", "iPad Mini 2G"},
    {"iPad4,5", "iPad Mini 2G"},
    {"iPad4,6", "iPad Mini 2G"},
    {"iPad4,7", "iPad Mini 3G"},
    {"iPad4,8", "iPad Mini 3G"},
    {"iPad4,9", "iPad Mini 3G"},
    {"iPad5,1", "iPad Mini 4G"},
    {"iPad5,2", "iPad Mini 4G"},
    {"iPad5,3", "iPad Air 2G"},
    {"iPad5,4", "iPad Air 2G"},
    {"iPad6,3", "iPad Pro 9.7"},
    {"iPad6,4", "iPad Pro 9.7"},
    {"iPad6,7", "iPad Pro 12.9"},
    {"iPad6,8", "iPad Pro 12.9"},
    {"iPad6,11", "iPad 5G"},
    {"iPad6,12", "iPad 5G"},
    {"iPad7,1", "iPad Pro 12.9 2G"},
    {"iPad7,2", "iPad Pro 12.9 2G"},
    {"iPad7,3", "iPad Pro 10.5"},
    {"iPad7,4", "iPad Pro 10.5"},
    {"iPad7,5", "iPad 6G"},
    {"iPad7,6", "iPad 6G"},
    {"iPad7,11", "iPad 7G"},
    {"iPad7,12", "iPad 7G"},
    {"iPad8,1", "iPad Pro 11"},
    {"iPad8,2", "iPad Pro 11"},
    {"iPad8,3", "iPad Pro 11"},
    {"iPad8,4", "iPad Pro 11"},
    {"iPad8,5", "iPad Pro 12.9 3G"},
    {"iPad8,6", "iPad Pro 12.9 3G"},
    {"iPad8,7", "iPad Pro 12.9 3G"},
    {"iPad8,8", "iPad Pro 12.9 3G"},
    {"iPad8,9", "iPad Pro 11 2G"},
    {"iPad8,10", "iPad Pro 11 2G"},
    {"iPad8,11", "iPad Pro 12.9 4G"},
    {"iPad8,12", "iPad Pro 12.9 4G"},
    {"iPad11,1", "iPad Mini 5G"},
    {"iPad11,2", "iPad Mini 5G"},
    {"iPad11,3", "iPad Air 3G"},
    {"iPad11,4", "iPad Air 3G"},
    {"iPad11,6", "iPad 8G"},
    {"iPad11,7", "iPad 8G"},
    {"iPad12,1", "iPad 9G"},
    {"iPad12,2", "iPad 9G"},
    {"iPad13,1", "iPad Air 4G"},
    {"iPad13,2", "iPad Air 4G"},
    {"iPad13,4", "iPad Pro 11 3G"},
    {"iPad13,5", "iPad Pro 11 3G"},
    {"iPad13,6", "iPad Pro 11 3G"},
    {"iPad13,7", "iPad Pro 11 3G"},
    {"iPad13,8", "iPad Pro 12.9 5G"},
    {"iPad13,9", "iPad Pro 12.9 5G"},
    {"iPad13,10", "iPad Pro 12.9 5G"},
    {"iPad13,11", "iPad Pro 12.9 5G"},
    {"iPad13,16", "iPad Air 5G"},
    {"iPad13,17", "iPad Air 5G"},
    {"iPad13,18", "iPad 10G"},
    {"iPad13,19", "iPad 10G"},
    {"iPad14,1", "iPad Mini 6G"},
    {"iPad14,2", "iPad Mini 6G"},
    {"iPod1,1", "iPod Touch"},
    {"iPod2,1", "iPod Touch 2G"},
    {"iPod3,1", "iPod Touch 3G"},
    {"iPod4,1", "iPod Touch 4G"},
    {"iPod5,1", "iPod Touch 5G"},
    {"iPod7,1", "iPod Touch 6G"},
    {"iPod9,1", "iPod Touch 7G"},
};

// An empty string stands for a failed uname(). SystemDescription turns it into "unknown
// architecture", and DeviceNameFor falls through to the generic name because no table identifier
// is empty.
std::string UnameMachine() {
  utsname name{};
  if (uname(&name) != 0) return "";
  return name.machine;
}

// Falls back from the model to the system's name to the word "Linux", so the result is never
// empty. A field that is present but empty counts as absent.
std::string GenericModel() {
  platform::DeviceInfo info = platform::DeviceInfo::Current();
  if (info.model && !info.model->empty()) return *info.model;
  if (info.systemName && !info.systemName->empty()) return *info.systemName;
  return "Linux";
}

}  // namespace

// Each function left empty gets its default here, so the other methods can call all four without a
// check; calling an empty std::function throws. An Environment of {} therefore means the real
// locale and machine. The functions run anew at each question and their answers are not kept.
// `analytics` is held by reference and must outlive this object.
AppDelegate::AppDelegate(platform::analytics::Analytics& analytics, Environment environment)
    : analytics_(analytics), environment_(std::move(environment)) {
  if (!environment_.countryCode) environment_.countryCode = [] { return platform::Locale::CurrentCountry(); };
  if (!environment_.machine) environment_.machine = UnameMachine;
  if (!environment_.genericModel) environment_.genericModel = GenericModel;
  if (!environment_.deviceInfo) environment_.deviceInfo = [] { return platform::DeviceInfo::Current(); };
}

// The order matters: on a first launch the analytics switch exists only once setUserDefaults has
// written it. The other way round, initAnalytics would read an unset key and switch collection off
// for that run. The result is true even when the settings could not be stored.
bool AppDelegate::didFinishLaunching() {
  setUserDefaults();
  initAnalytics();
  return true;
}

// Each block has its own marker and so runs once per store. A store that holds the first marker
// but not the second gets the analytics default alone, and its stream settings stay as they are.
void AppDelegate::setUserDefaults() {
  auto store = platform::UserDefaults::Open(settings::kSharedSuite);
  // A missing store does not stop the launch. initAnalytics opens the store for itself and leaves
  // collection off if it gets none either.
  if (!store) {
    std::fprintf(stderr, "vantaro: no configuration folder; settings are not kept\n");
    return;
  }
  // An unset marker reads as false, which sends a fresh store into this block. The values are
  // written without a look at what is already there, so the marker alone protects a later choice,
  // such as a framerate of 60.
  if (!store->boolForKey(settings::kFirstRunDone13)) {
    store->setBool(settings::kAudio, true);
    store->setInteger(settings::kResolution, 720);
    store->setInteger(settings::kFramerate, 15);
    store->setString(settings::kFilter, "linear");
    store->setInteger(settings::kDelay, 25);
    // Without this the next launch would put 720 and 15 back over whatever was chosen in between.
    store->setBool(settings::kFirstRunDone13, true);
  }
  // A marker of its own, because stores that already carry the first one would otherwise never
  // receive this switch.
  if (!store->boolForKey(settings::kFirstRunDone18)) {
    store->setBool(settings::kAnalyticsEnabled, true);
    store->setBool(settings::kFirstRunDone18, true);
  }
  // A failed write is only reported; the launch goes on.
  if (!store->synchronize()) {
    std::fprintf(stderr, "vantaro: %s\n", store->lastError().c_str());
  }
}

// Reads the switch from the store at each launch, so a person's earlier "off" is passed on just as
// the first-run "on" is.
void AppDelegate::initAnalytics() {
  auto store = platform::UserDefaults::Open(settings::kSharedSuite);
  // The null test comes first, so a store that cannot be opened counts as switched off and is not
  // dereferenced.
  bool enabled = store && store->boolForKey(settings::kAnalyticsEnabled);
  analytics_.start();
  // Set before the event below is logged, so the stored choice already applies to it.
  analytics_.setCollectionEnabled(enabled);
  // The one event the app reports: it was opened (kept only when switched on).
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The second argument is the wall-clock time in milliseconds since the Unix epoch.
  analytics_.logEvent("app_open", now.count());
}

// The comparison is exact and case-sensitive: "DE" is found, "de" is not, and an absent country
// gives false. The list also holds GB and CH, so true means "listed above" and not strictly
// membership of the area.
bool AppDelegate::IsEEACountry(const std::optional<std::string>& country) {
  if (!country) return false;
  return std::find(kEEACountries.begin(), kEEACountries.end(), *country) != kEEACountries.end();
}

bool AppDelegate::isEEA() const { return IsEEACountry(environment_.countryCode()); }

// Only a whole identifier matches: "iPhone3,1" gives "iPhone 4", while "iPhone3" matches no row
// and gives genericModel.
std::string AppDelegate::DeviceNameFor(const std::string& machine, const std::string& genericModel) {
  if (machine == "i386") return "32-bit Simulator";
  if (machine == "x86_64") return "64-bit Simulator";
  // Identifiers do not repeat in the table, so the first match is the only one and the order of
  // the rows has no effect on the result.
  for (const auto& [identifier, name] : kDeviceNames) {
    if (machine == identifier) return std::string(name);
  }
  // Reached by "aarch64" or "riscv64", for example, and by an empty machine string.
  return genericModel;
}

// The span points at constant data with static storage, so it stays valid for the whole run.
std::span<const std::pair<std::string_view, std::string_view>> AppDelegate::DeviceNameTable() {
  return kDeviceNames;
}

// Builds "system version, machine on model" and leaves out what is absent or empty. "Debian
// GNU/Linux", "12" and "x86_64" without a model give "Debian GNU/Linux 12, x86_64"; with nothing
// known the text is "Linux, unknown architecture".
std::string AppDelegate::SystemDescription(const platform::DeviceInfo& info,
                                           const std::string& machine) {
  std::string system = info.systemName.value_or("");
  if (info.systemVersion && !info.systemVersion->empty()) {
    // The space is added only after a name, so a version on its own does not start with one.
    system += (system.empty() ? "" : " ") + *info.systemVersion;
  }
  // Tested after the version was added: a version "12" without a name stays "12", and "Linux" is
  // used only when both are missing.
  if (system.empty()) system = "Linux";
  std::string out = system + ", " + (machine.empty() ? "unknown architecture" : machine);
  // An empty model is skipped, or the text would end in " on ".
  if (info.model && !info.model->empty()) out += " on " + *info.model;
  return out;
}

std::string AppDelegate::systemDescription() const {
  return SystemDescription(environment_.deviceInfo(), environment_.machine());
}

// Both checks answer false in this class, so the name comes from the machine identifier.
// genericModel() is called even when the table has a match, since arguments are evaluated before
// the call.
std::string AppDelegate::deviceName() const {
  if (isiOSAppOnMac()) return "iOS App on Mac";
  if (isMacCatalystApp()) return "Mac Catalyst App";
  return DeviceNameFor(environment_.machine(), environment_.genericModel());
}

}  // namespace app
