#pragma once

// The maker's pages, addresses and identifiers. They live under the
// reserved ".invalid" domain until a maker names real ones, so nothing the
// app opens reaches a service by accident.
namespace app::maker {

inline constexpr const char* kTutorialVideoPage = "https://beamtide.invalid/tutorial";
inline constexpr const char* kFaqPage = "https://beamtide.invalid/faq";
inline constexpr const char* kChatPage = "https://beamtide.invalid/chat";
inline constexpr const char* kSupportAddress = "support@beamtide.invalid";
inline constexpr const char* kPrivacyPolicyPage = "https://beamtide.invalid/privacy";
inline constexpr const char* kStorePage = "https://beamtide.invalid/app";
inline constexpr const char* kReviewPage = "https://beamtide.invalid/app/review";
inline constexpr const char* kSetupAppStorePage = "https://beamtide.invalid/setup-app/900000001";
inline constexpr const char* kCompareVideoPage = "https://beamtide.invalid/compare";
inline constexpr const char* kFacebookShare = "https://beamtide.invalid/share/facebook";
inline constexpr const char* kFacebookPage = "https://beamtide.invalid/facebook";
inline constexpr const char* kFacebookHandle = "@beamtide";
inline constexpr const char* kTwitterShare = "https://beamtide.invalid/share/twitter";
inline constexpr const char* kTwitterPage = "https://beamtide.invalid/twitter";
inline constexpr const char* kTwitterHandle = "@beamtide";
inline constexpr const char* kYoutubePage = "https://beamtide.invalid/youtube";
inline constexpr const char* kInstagramPage = "https://beamtide.invalid/instagram";
// The receiver maker's set-up app, and the two schemes of the maker's
// mirroring apps whose presence the support pages are told about.
inline constexpr const char* kSetupAppUrl = "skylet://";
inline constexpr const char* kMirrorAppScheme1 = "beamtide-mirror://";
inline constexpr const char* kMirrorAppScheme2 = "beamtide-mirror-pro://";

}  // namespace app::maker
