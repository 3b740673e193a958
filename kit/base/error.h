#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The kit's error domain: every failure the kit reports to a caller carries it.
inline constexpr const char kLYRErrorDomain[] = "lyra.LYRError";
// User-info key under which receiver-supplied custom data travels.
inline constexpr const char kLYRErrorCustomDataKey[] = "LYRErrorCustomDataKey";
// User-info key of the human-readable description; always the code table's
// text for errors made through LYRError::create.
inline constexpr const char kLYRLocalizedDescriptionKey[] = "NSLocalizedDescription";

// The codes the kit reports. Gaps in the numbering are not codes.
enum LYRErrorCode : int64_t {
  kLYRErrorCodeSuccess = 0,
  kLYRErrorCodeNetworkError = 1,
  kLYRErrorCodeTimeout = 2,
  kLYRErrorCodeDeviceAuthenticationFailure = 3,
  kLYRErrorCodeInvalidRequest = 4,
  kLYRErrorCodeCancelled = 5,
  kLYRErrorCodeReplaced = 6,
  kLYRErrorCodeNotAllowed = 7,
  kLYRErrorCodeDuplicateRequest = 8,
  kLYRErrorCodeInvalidState = 9,
  kLYRErrorCodeApplicationNotFound = 20,
  kLYRErrorCodeApplicationNotRunning = 21,
  kLYRErrorCodeInvalidApplicationSessionID = 22,
  kLYRErrorCodeMediaLoadFailed = 30,
  kLYRErrorCodeInvalidMediaPlayerState = 31,
  kLYRErrorCodeAppDidEnterBackground = 91,
  kLYRErrorCodeDisconnected = 92,
  kLYRErrorCodeUnknown = 99,
};

// A user-info dictionary: keys are texts, values any copyable object (texts
// as std::string; custom data as whatever JSON value type the caller uses).
using LYRUserInfo = std::map<std::string, std::any>;

// An immutable error in a domain (normally kLYRErrorDomain) with a code and a
// user-info dictionary. Safe to share between threads once made. There is
// deliberately no way to make one without a code.
class LYRError {
 public:
  // An error in kLYRErrorDomain whose user info holds only the description.
  static std::shared_ptr<LYRError> create(int64_t code);
  // Copies `additionalUserInfo` (may be absent) and sets the description key
  // to the code table's text, replacing whatever the caller put there.
  static std::shared_ptr<LYRError> create(
      int64_t code, const std::optional<LYRUserInfo>& additionalUserInfo);
  // As above with the single entry {kLYRErrorCustomDataKey: customData}.
  static std::shared_ptr<LYRError> createWithCustomData(int64_t code, std::any customData);
  // The plain form: domain, code and user info taken as given, so the
  // description is whatever the caller put in the user info (none when absent).
  static std::shared_ptr<LYRError> createWithDomain(std::string domain, int64_t code,
                                                    LYRUserInfo userInfo = {});

  // The code table's text, or "Invalid error code <n>" for a value outside it.
  static std::string enumDescriptionForCode(int64_t code);

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const LYRUserInfo& userInfo() const { return user_info_; }
  // The description stored in the user info, or an empty text when none is.
  std::string localizedDescription() const;
  // The value under kLYRErrorCustomDataKey, or nullptr when there is none.
  const std::any* customData() const;

 private:
  LYRError(std::string domain, int64_t code, LYRUserInfo userInfo);

  const std::string domain_;
  const int64_t code_;
  const LYRUserInfo user_info_;
};
