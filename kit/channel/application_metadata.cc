/*
 * Turns one JSON application entry into a value object and answers questions about its sender app.
 * Parsing walks three optional arrays, drops entries it cannot use, and hands the results to the
 * constructor, which moves them into place. Absent arrays stay nullopt, while present but unusable
 * ones become empty lists.
 */
#include "kit/channel/application_metadata.h"

#include <cstdio>

#include "kit/channel/additions.h"

LYRApplicationMetadata::LYRApplicationMetadata(
    std::optional<std::string> applicationID, std::optional<std::string> applicationName,
    std::optional<std::vector<LYRImage>> images, std::optional<std::vector<std::string>> namespaces,
    std::optional<LYRSenderApplicationInfo> senderApplicationInfo)
    : application_id_(std::move(applicationID)),
      application_name_(std::move(applicationName)),
      images_(std::move(images)),
      namespaces_(std::move(namespaces)),
      sender_application_info_(std::move(senderApplicationInfo)) {}

std::optional<LYRApplicationMetadata> LYRApplicationMetadata::createWithJSONObject(
    const LYRJSONValue& json) {
  if (!json.is_object()) return std::nullopt;
  std::optional<std::vector<LYRImage>> images;
  if (const LYRJSONValue* array = lyr_arrayForKey(json, "appImages")) {
    // Engaged before the loop, so an array whose entries are all skipped gives an empty list
    // instead of nullopt.
    images.emplace();
    for (const LYRJSONValue& entry : *array) {
      if (auto image = LYRImage::createWithJSONObject(entry)) images->push_back(*image);
    }
  }
  std::optional<std::vector<std::string>> namespaces;
  if (const LYRJSONValue* array = lyr_arrayForKey(json, "namespaces")) {
    namespaces.emplace();
    for (const LYRJSONValue& entry : *array) {
      // An entry that is not an object needs no check of its own: the reader answers nullopt for
      // it, as it does for a name that is not a string.
      if (auto name = lyr_stringForKey(entry, "name")) namespaces->push_back(*name);
    }
  }
  std::optional<LYRSenderApplicationInfo> sender;
  if (const LYRJSONValue* array = lyr_arrayForKey(json, "senderApps")) {
    for (const LYRJSONValue& entry : *array) {
      auto info = LYRSenderApplicationInfo::createWithJSONObject(entry);
      // The first entry for this platform wins and ends the search; with platforms 1, 2, 2 the
      // second entry is kept and the third is not looked at.
      if (info && info->platform() == kSenderPlatform) {
        sender = info;
        break;
      }
    }
  }
  return LYRApplicationMetadata(lyr_stringForKey(json, "appId"),
                                lyr_stringForKey(json, "displayName"), std::move(images),
                                std::move(namespaces), std::move(sender));
}

std::optional<std::string> LYRApplicationMetadata::senderAppIdentifier() const {
  // Gives nullopt both when no sender app matched and when the matching one has no identifier.
  return sender_application_info_ ? sender_application_info_->appIdentifier() : std::nullopt;
}

std::optional<std::string> LYRApplicationMetadata::senderAppLaunchURL() const {
  return sender_application_info_ ? sender_application_info_->launchURL() : std::nullopt;
}

std::string LYRApplicationMetadata::description() const {
  char address[32];
  // The address belongs to this very object, so two equal copies print different descriptions.
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + std::string(address) + ":LYRApplicationMetadata> " +
         application_name_.value_or("(null)") + " (" + application_id_.value_or("(null)") + ")";
}
