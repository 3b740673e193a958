#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/json_utils.h"

// Which receivers a device scanner reports: those on which an application is
// available, or those running an application that supports given namespaces.
// An immutable value object, shared by pointer; the scanner copies it.
// At most one of the two is set: criteria with both are refused.
class LYRFilterCriteria {
 public:
  // Criteria with the id and no namespaces. A nil id is a caller error
  // ("applicationID cannot be nil", LYRAssertionError).
  static std::shared_ptr<LYRFilterCriteria> criteriaForAvailableApplicationWithID(
      const std::optional<std::string>& applicationID);
  // Criteria with the namespaces and no id. Nil namespaces are a caller error
  // ("supportedNamespaces cannot be nil").
  static std::shared_ptr<LYRFilterCriteria> criteriaForRunningApplicationWithSupportedNamespaces(
      const std::optional<std::vector<std::string>>& supportedNamespaces);
  // The same as the namespaces-only criteria: the id is not used.
  static std::shared_ptr<LYRFilterCriteria> criteriaForRunningApplicationWithID(
      const std::optional<std::string>& applicationID,
      const std::optional<std::vector<std::string>>& supportedNamespaces);

  // Both present: "Filtering by namespace not supported for available
  // applications" (LYRAssertionError).
  static std::shared_ptr<LYRFilterCriteria> create(
      std::optional<std::string> applicationID,
      std::optional<std::vector<std::string>> namespaces);
  // From a keyed archive with "applicationID" and "namespaces", through
  // create(). A namespace that is not a text is a caller error ("Namespaces
  // must be strings, got <value>"); a missing or mistyped id or array reads
  // as nil. nullptr when `coder` is not an object.
  static std::shared_ptr<LYRFilterCriteria> createWithCoder(const LYRJSONValue& coder);

  LYRFilterCriteria(const LYRFilterCriteria&) = delete;
  LYRFilterCriteria& operator=(const LYRFilterCriteria&) = delete;

  const std::optional<std::string>& applicationID() const { return application_id_; }
  const std::optional<std::vector<std::string>>& namespaces() const { return namespaces_; }

  std::shared_ptr<LYRFilterCriteria> copy() const;
  void encodeWithCoder(LYRJSONValue& coder) const;

  bool isEqual(const LYRFilterCriteria& other) const;
  bool operator==(const LYRFilterCriteria& other) const { return isEqual(other); }
  // 17; 527 + hash(id) with an id; then, with namespaces, * 31 + hash(array).
  size_t hash() const;
  // "<address:LYRFilterCriteria> applicationID: <id>, namespaces: <a,b>".
  std::string description() const;

 private:
  LYRFilterCriteria(std::optional<std::string> applicationID,
                    std::optional<std::vector<std::string>> namespaces)
      : application_id_(std::move(applicationID)), namespaces_(std::move(namespaces)) {}

  const std::optional<std::string> application_id_;
  const std::optional<std::vector<std::string>> namespaces_;
};
