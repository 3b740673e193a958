/*
 * Stores histogram bucket boundaries and seals them with a CRC-32, so damage can be noticed and
 * equal sets found. Boundaries go in through set_range first; the checksum has to be refreshed
 * after the last of them.
 */
#include "base/metrics/bucket_ranges.h"

#include <array>
#include <cstring>

#include "base/logging.h"

namespace base {

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Index 128 shifts right seven times to 1, and the eighth step then yields 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc32(uint32_t sum, HistogramBase::Sample value) {
  unsigned char bytes[sizeof(value)];
  std::memcpy(bytes, &value, sizeof(value));
  for (unsigned char byte : bytes) sum = kCrcTable[(sum ^ byte) & 0xFF] ^ (sum >> 8);
  return sum;
}

}  // namespace

BucketRanges::BucketRanges(size_t num_ranges) : ranges_(num_ranges, 0) {}

void BucketRanges::set_range(size_t i, HistogramBase::Sample value) {
  CHECK(i < ranges_.size());
  CHECK(value >= 0);
  ranges_[i] = value;
}

uint32_t BucketRanges::CalculateChecksum() const {
  uint32_t checksum = static_cast<uint32_t>(ranges_.size());
  for (HistogramBase::Sample value : ranges_) checksum = Crc32(checksum, value);
  return checksum;
}

// The checksum rejects most mismatches cheaply; the full comparison still decides, since different
// boundaries can share a CRC.
bool BucketRanges::Equals(const BucketRanges* other) const {
  return checksum_ == other->checksum_ && ranges_ == other->ranges_;
}

}  // namespace base
