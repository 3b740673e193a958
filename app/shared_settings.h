#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The keys of the store that the app shares with the broadcast host, with
// the values each stream setting may take. The host reads the store once,
// when a broadcast starts, and falls back to the first-run default for any
// value outside these sets.
namespace app::settings {

inline constexpr std::string_view kSharedSuite = "group.beamtide";
// The app's own store (the onboarding marker), beside the shared one.
inline constexpr std::string_view kAppSuite = "vantaro";

inline constexpr std::string_view kDeviceID = "deviceID";
inline constexpr std::string_view kFriendlyName = "friendlyName";
inline constexpr std::string_view kAudio = "audio";
inline constexpr std::string_view kResolution = "resolution";
inline constexpr std::string_view kFramerate = "framerate";
inline constexpr std::string_view kFilter = "filter";
inline constexpr std::string_view kDelay = "delay";
inline constexpr std::string_view kAnalyticsEnabled = "analyticsEnabled";
inline constexpr std::string_view kFirstRunDone13 = "firstRunDone13";
inline constexpr std::string_view kFirstRunDone18 = "firstRunDone18";
inline constexpr std::string_view kShowIntroDone = "showIntroDone";

// Segment i of each control stands for element i. The first-run default is
// the element at the default segment.
inline constexpr std::array<int64_t, 3> kResolutions = {480, 720, 1080};
inline constexpr std::array<int64_t, 5> kFramerates = {15, 24, 25, 30, 60};
inline constexpr std::array<std::string_view, 3> kFilters = {"linear", "lanczos3", "lanczos5"};
inline constexpr std::array<int64_t, 4> kDelays = {25, 50, 100, 400};

inline constexpr int kDefaultResolutionSegment = 1;  // 720
inline constexpr int kDefaultFramerateSegment = 0;   // 15
inline constexpr int kDefaultFilterSegment = 0;      // "linear"
inline constexpr int kDefaultDelaySegment = 0;       // 25

}  // namespace app::settings
