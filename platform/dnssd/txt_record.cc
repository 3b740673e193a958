/*
 * Turns the length-prefixed strings of a TXT record into a dictionary and back. Parsing walks the
 * bytes once, and the dictionary's ordering, which folds ASCII case, decides which keys are
 * duplicates. Serializing walks that sorted dictionary, so entries can come out in another order
 * than they were read.
 */
#include "platform/dnssd/txt_record.h"

#include <algorithm>

namespace platform {

namespace {

// Going through unsigned char gives bytes from 0x80 up the same order whether char is signed or
// not.
unsigned char foldAscii(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

}  // namespace

bool TxtKeyLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return foldAscii(x) < foldAscii(y); });
}

TxtRecord::Dictionary TxtRecord::parse(std::span<const uint8_t> wire) {
  Dictionary entries;
  size_t at = 0;
  while (at < wire.size()) {
    const size_t length = wire[at];
    ++at;
    // Compares with the bytes left after the length byte, so begin and end below stay inside the
    // wire.
    if (length > wire.size() - at) break;
    const auto begin = wire.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = begin + static_cast<std::ptrdiff_t>(length);
    at += length;
    const auto equals = std::find(begin, end, static_cast<uint8_t>('='));
    if (equals == begin) continue;  // empty key
    // A key already present (in any case) keeps its first value.
    auto [entry, inserted] = entries.try_emplace(std::string(begin, equals));
    // For "rs=" equals + 1 is end, which assigns an empty value.
    if (inserted && equals != end) entry->second.assign(equals + 1, end);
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
