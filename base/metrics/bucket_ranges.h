#ifndef BASE_METRICS_BUCKET_RANGES_H_
#define BASE_METRICS_BUCKET_RANGES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/metrics/histogram_base.h"

namespace base {

// The boundaries of a histogram's buckets: bucket i holds samples in
// [range(i), range(i + 1)). Built once by a factory and then only read, from
// any thread; shared by every histogram with equal ranges and never deleted
// while one of them lives.
class BucketRanges {
 public:
  using Ranges = std::vector<HistogramBase::Sample>;

  explicit BucketRanges(size_t num_ranges);
  BucketRanges(const BucketRanges&) = delete;
  BucketRanges& operator=(const BucketRanges&) = delete;

  size_t size() const { return ranges_.size(); }
  size_t bucket_count() const { return ranges_.size() - 1; }
  HistogramBase::Sample range(size_t i) const { return ranges_[i]; }
  // A negative boundary is a broken invariant and ends the process.
  void set_range(size_t i, HistogramBase::Sample value);

  uint32_t checksum() const { return checksum_; }
  void set_checksum(uint32_t checksum) { checksum_ = checksum; }

  // CRC-32 (reflected, 0xEDB88320, no final inversion) of every boundary's
  // bytes in memory order, seeded with the number of boundaries.
  uint32_t CalculateChecksum() const;
  bool HasValidChecksum() const { return CalculateChecksum() == checksum_; }
  void ResetChecksum() { checksum_ = CalculateChecksum(); }
  bool Equals(const BucketRanges* other) const;

 private:
  Ranges ranges_;
  uint32_t checksum_ = 0;
};

}  // namespace base

#endif  // BASE_METRICS_BUCKET_RANGES_H_
