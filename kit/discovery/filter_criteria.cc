/*
 * Builds, compares, archives and prints filter criteria. The factories, copy() and the decoder all
 * go through create(), the one place that refuses an id combined with namespaces and calls the
 * private constructor. Absent and empty namespaces are kept apart throughout: one is nullopt, the
 * other an empty list, and they differ in equality, hash, archive and description.
 */
#include "kit/discovery/filter_criteria.h"

#include <cstdio>
#include <functional>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/channel/equality.h"

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += ",";
    out += parts[i];
  }
  return out;
}

}  // namespace

std::shared_ptr<LYRFilterCriteria> LYRFilterCriteria::criteriaForAvailableApplicationWithID(
    const std::optional<std::string>& applicationID) {
  if (!applicationID) LYRAssertionFailure("applicationID cannot be nil");
  return create(applicationID, std::nullopt);
}

std::shared_ptr<LYRFilterCriteria>
LYRFilterCriteria::criteriaForRunningApplicationWithSupportedNamespaces(
    const std::optional<std::vector<std::string>>& supportedNamespaces) {
  if (!supportedNamespaces) LYRAssertionFailure("supportedNamespaces cannot be nil");
  return create(std::nullopt, supportedNamespaces);
}

std::shared_ptr<LYRFilterCriteria> LYRFilterCriteria::criteriaForRunningApplicationWithID(
    const std::optional<std::string>& applicationID,
    const std::optional<std::vector<std::string>>& supportedNamespaces) {
  (void)applicationID;
  // The id must not be passed on: create() would refuse it together with the namespaces.
  return criteriaForRunningApplicationWithSupportedNamespaces(supportedNamespaces);
}

std::shared_ptr<LYRFilterCriteria> LYRFilterCriteria::create(
    std::optional<std::string> applicationID, std::optional<std::vector<std::string>> namespaces) {
  // Tests presence, not content, so an id with an empty namespace list is refused too.
  if (applicationID && namespaces) {
    LYRAssertionFailure("Filtering by namespace not supported for available applications");
  }
  // Plain new, because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<LYRFilterCriteria>(
      new LYRFilterCriteria(std::move(applicationID), std::move(namespaces)));
}

std::shared_ptr<LYRFilterCriteria> LYRFilterCriteria::createWithCoder(const LYRJSONValue& coder) {
  if (!coder.is_object()) return nullptr;
  std::optional<std::string> applicationID = lyr_stringForKey(coder, "applicationID");
  std::optional<std::vector<std::string>> namespaces;
  if (const LYRJSONValue* array = lyr_arrayForKey(coder, "namespaces")) {
    // Only criteria without an id check the kind of each namespace, as
    // create() does for the platform's untyped arrays; with an id the
    // combination itself is refused below.
    namespaces.emplace();
    for (const LYRJSONValue& item : *array) {
      if (!item.is_string()) {
        if (!applicationID) {
          LYRAssertionFailure("Namespaces must be strings, got " + item.dump());
        }
        // Dropping the item does not lose the refusal: `namespaces` was set before the loop, so it
        // counts as present even if no item is kept.
        continue;
      }
      namespaces->push_back(item.get<std::string>());
    }
  }
  return create(std::move(applicationID), std::move(namespaces));
}

std::shared_ptr<LYRFilterCriteria> LYRFilterCriteria::copy() const {
  return create(application_id_, namespaces_);
}

void LYRFilterCriteria::encodeWithCoder(LYRJSONValue& coder) const {
  coder = LYRJSONValue::object();
  lyr_setStringValue(coder, application_id_, "applicationID");
  // Absent namespaces write no key and an empty list writes [], which lets createWithCoder()
  // restore each as it was.
  if (namespaces_) {
    LYRJSONValue array = LYRJSONValue::array();
    for (const std::string& name : *namespaces_) array.push_back(name);
    coder["namespaces"] = array;
  }
}

bool LYRFilterCriteria::isEqual(const LYRFilterCriteria& other) const {
  return LYRStringsEqual(application_id_, other.application_id_) &&
         LYRObjectsEqual(namespaces_, other.namespaces_);
}

// 527 is 17 * 31, so the id enters by the same multiply-and-add step as the namespaces. An empty
// list gives 17 * 31 + 0 = 527, apart from the 17 of no list. Hash only fields that isEqual()
// compares, or equal criteria could get different hashes.
size_t LYRFilterCriteria::hash() const {
  size_t value = 17;
  if (application_id_) value = 527 + std::hash<std::string>{}(*application_id_);
  if (namespaces_) {
    // The array's own hash: its elements' hashes combined in order.
    size_t arrayHash = namespaces_->size();
    for (const std::string& name : *namespaces_) {
      // Multiplying before each addition makes the order count, in line with isEqual().
      arrayHash = arrayHash * 31 + std::hash<std::string>{}(name);
    }
    value = value * 31 + arrayHash;
  }
  return value;
}

std::string LYRFilterCriteria::description() const {
  // The address differs between equal objects, so the text cannot serve to compare criteria.
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return std::string("<") + address + ":LYRFilterCriteria> applicationID: " +
         application_id_.value_or("(null)") +
         ", namespaces: " + (namespaces_ ? joined(*namespaces_) : std::string("(null)"));
}
