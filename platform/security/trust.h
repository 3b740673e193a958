#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Outcome of a trust evaluation.
enum class TrustResult : int {
  kInvalid = 0,
  kProceed = 1,                  // every failure was lifted by exceptions
  kDeny = 3,
  kUnspecified = 4,              // the chain verifies to a trusted root
  kRecoverableTrustFailure = 5,  // only failures a user could accept
  kFatalTrustFailure = 6,        // anything else wrong with the chain
  kOtherError = 7,
};

// The failures one evaluation found, bound to the leaf certificate they were
// found on. Setting them on a trust lifts exactly these failures there, and
// nothing on another leaf.
struct TrustExceptions {
  std::vector<uint8_t> leafFingerprint;  // SHA-256 of the leaf's DER
  std::set<std::pair<int, int>> failures;  // (chain depth, verification error)
  bool operator==(const TrustExceptions&) const = default;
};

// Where the system's certificate authorities are read: /etc/ssl/certs unless
// replaced. A directory is used as a hashed certificate directory, a file as
// a PEM bundle. Tests point it at their own authority. Any thread.
void setSystemTrustStorePath(std::string path);
std::string systemTrustStorePath();

// A certificate chain to judge, leaf first, against the system's authorities
// at a verification date (now unless set). Not thread-safe; owned by whoever
// copied it out of a TLS session.
class Trust {
 public:
  // nullptr when `chain` is empty or an element is not exactly one DER
  // certificate (trailing bytes included).
  static std::shared_ptr<Trust> create(std::vector<std::vector<uint8_t>> chain);

  ~Trust();
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;

  size_t certificateCount() const { return chain_der_.size(); }
  // DER of the certificate at `index` (0 is the leaf).
  const std::vector<uint8_t>& certificateData(size_t index) const { return chain_der_.at(index); }

  // Verifies the chain. False (result untouched) when the evaluation itself
  // could not run; otherwise true with the result.
  bool evaluate(TrustResult* result);

  // The failures of the last evaluation on this leaf; empty before any.
  TrustExceptions copyExceptions() const;
  void setExceptions(TrustExceptions exceptions);

  // The moment the chain's validity is checked at. False when the date cannot
  // be represented.
  bool setVerifyDate(std::chrono::system_clock::time_point date);

  // Failures of the last evaluation, exceptions applied (for diagnostics).
  const std::set<std::pair<int, int>>& lastFailures() const { return last_failures_; }

 private:
  struct Certificates;
  Trust(std::vector<std::vector<uint8_t>> chain, std::unique_ptr<Certificates> certificates);

  std::vector<std::vector<uint8_t>> chain_der_;
  std::unique_ptr<Certificates> certificates_;
  std::vector<uint8_t> leaf_fingerprint_;
  std::optional<std::chrono::system_clock::time_point> verify_date_;
  TrustExceptions exceptions_;
  TrustExceptions last_found_;  // before exceptions: what copyExceptions returns
  std::set<std::pair<int, int>> last_failures_;
};

}  // namespace platform
