#include "platform/dnssd/txt_record.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

bool hasKeyIgnoringCase(const TxtRecord::Dictionary& entries, const std::string& key) {
  const std::string folded = lowerAscii(key);
  return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
    return lowerAscii(entry.first) == folded;
  });
}

}  // namespace

TxtRecord::Dictionary TxtRecord::parse(std::span<const uint8_t> wire) {
  Dictionary entries;
  size_t at = 0;
  while (at < wire.size()) {
    const size_t length = wire[at];
    ++at;
    if (length > wire.size() - at) break;
    const auto begin = wire.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(length);
    at += length;
    const auto equals = std::find(begin, end, static_cast<uint8_t>('='));
    std::string key(begin, equals);
    if (key.empty()) continue;
    if (hasKeyIgnoringCase(entries, key)) continue;
    std::vector<uint8_t> value;
    if (equals != end) value.assign(equals + 1, end);
    entries.emplace(std::move(key), std::move(value));
  }
  return entries;
}

std::vector<uint8_t> TxtRecord::serialize(const Dictionary& entries) {
  std::vector<uint8_t> wire;
  for (const auto& [key, value] : entries) {
    const size_t length = key.size() + 1 + value.size();
    if (key.empty() || length > 255) continue;
    wire.push_back(static_cast<uint8_t>(length));
    wire.insert(wire.end(), key.begin(), key.end());
    wire.push_back('=');
    wire.insert(wire.end(), value.begin(), value.end());
  }
  if (wire.empty()) wire.push_back(0);
  return wire;
}

}  // namespace platform
