#ifndef PLATFORM_DNSSD_TXT_RECORD_H_
#define PLATFORM_DNSSD_TXT_RECORD_H_

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Orders TXT keys ignoring ASCII case: DNS-SD keys are case-insensitive, so
// "ID" and "id" are one key, for duplicate detection and for lookups alike.
struct TxtKeyLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// The key/value view of a DNS-SD TXT record in its wire form (a run of
// length-prefixed "key=value" strings). The bytes come from the network and
// are untrusted: parsing never fails, it keeps what is well formed and skips
// the rest. Values are raw bytes; deciding whether they are text is the
// caller's business.
class TxtRecord {
 public:
  // Keys as first written; find("id") also finds "ID".
  using Dictionary = std::map<std::string, std::vector<uint8_t>, TxtKeyLess>;

  // Entries are read in order. An entry without "=" is a key with an empty
  // value; an entry with an empty key is skipped; a later entry whose key
  // equals an earlier one (ignoring ASCII case) is skipped, because only the
  // first occurrence of a key counts; a length byte that runs past the end
  // ends the parse with what was read so far. Each entry costs one lookup
  // in the dictionary, so a hostile record of tens of thousands of keys
  // parses in time proportional to its size (times the map's log factor).
  static Dictionary parse(std::span<const uint8_t> wire);

  // The wire form of the dictionary's entries, in key order. Entries longer
  // than 255 bytes are left out. An empty dictionary gives the one empty
  // string that stands for an empty TXT record.
  static std::vector<uint8_t> serialize(const Dictionary& entries);
};

}  // namespace platform

#endif  // PLATFORM_DNSSD_TXT_RECORD_H_
