/*
 * Builds immutable errors and reads them back. The one-argument create and createWithCustomData
 * both end in the two-argument create, which takes the description from a fixed code table, while
 * createWithDomain bypasses that table and stores what it is given. The readers look only in the
 * stored dictionary, so they report what construction put there.
 */
#include "kit/base/error.h"

#include <utility>

std::shared_ptr<LYRError> LYRError::create(int64_t code) {
  return create(code, std::nullopt);
}

std::shared_ptr<LYRError> LYRError::create(int64_t code,
                                           const std::optional<LYRUserInfo>& additionalUserInfo) {
  LYRUserInfo info = additionalUserInfo.value_or(LYRUserInfo{});
  // Set after the copy so that it overwrites a caller's description, and stored as a std::string,
  // the exact type localizedDescription looks for.
  info[kLYRLocalizedDescriptionKey] = enumDescriptionForCode(code);
  // The constructor is private, so std::make_shared could not reach it; hence the plain new.
  return std::shared_ptr<LYRError>(new LYRError(kLYRErrorDomain, code, std::move(info)));
}

std::shared_ptr<LYRError> LYRError::createWithCustomData(int64_t code, std::any customData) {
  LYRUserInfo info;
  info[kLYRErrorCustomDataKey] = std::move(customData);
  // The finished error holds two entries, since create adds the description beside the custom
  // data.
  return create(code, info);
}

std::shared_ptr<LYRError> LYRError::createWithDomain(std::string domain, int64_t code,
                                                     LYRUserInfo userInfo) {
  return std::shared_ptr<LYRError>(new LYRError(std::move(domain), code, std::move(userInfo)));
}

LYRError::LYRError(std::string domain, int64_t code, LYRUserInfo userInfo)
    : domain_(std::move(domain)), code_(code), user_info_(std::move(userInfo)) {}

std::string LYRError::enumDescriptionForCode(int64_t code) {
  switch (code) {
    case kLYRErrorCodeSuccess: return "Success";
    case kLYRErrorCodeNetworkError: return "Network connection error";
    case kLYRErrorCodeTimeout: return "Network connection timed out";
    case kLYRErrorCodeDeviceAuthenticationFailure: return "Device authentication failure";
    case kLYRErrorCodeInvalidRequest: return "Invalid request";
    case kLYRErrorCodeCancelled: return "Request was cancelled";
    case kLYRErrorCodeReplaced: return "Request was replaced";
    case kLYRErrorCodeNotAllowed: return "Request is not allowed";
    case kLYRErrorCodeDuplicateRequest: return "Duplicate request";
    case kLYRErrorCodeInvalidState: return "Request is not allowed in this state";
    case kLYRErrorCodeApplicationNotFound: return "Application was not found";
    case kLYRErrorCodeApplicationNotRunning: return "Application is not running";
    case kLYRErrorCodeInvalidApplicationSessionID: return "Invalid application session ID";
    case kLYRErrorCodeMediaLoadFailed: return "Media failed to load";
    case kLYRErrorCodeInvalidMediaPlayerState: return "Invalid media player state";
    case kLYRErrorCodeAppDidEnterBackground: return "App went to background";
    case kLYRErrorCodeDisconnected: return "Unexpected disconnect";
    case kLYRErrorCodeUnknown: return "Unknown error";
    default: break;  // The code is a plain integer from the caller: any value may arrive.
  }
  return "Invalid error code " + std::to_string(code);
}

std::string LYRError::localizedDescription() const {
  auto it = user_info_.find(kLYRLocalizedDescriptionKey);
  if (it == user_info_.end()) return {};
  // The pointer form of any_cast yields nullptr on a type mismatch instead of throwing, so a
  // description stored as a const char*, for example, reads as empty.
  if (const auto* text = std::any_cast<std::string>(&it->second)) return *text;
  return {};
}

const std::any* LYRError::customData() const {
  auto it = user_info_.find(kLYRErrorCustomDataKey);
  // Points into this error's own dictionary, so it is valid only while the error lives.
  return it == user_info_.end() ? nullptr : &it->second;
}
