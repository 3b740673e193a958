/*
 * Counts samples in a fixed array of atomic counters, one per bucket of a shared table of
 * boundaries. Recording and lookup by value both find the bucket by binary search, while a merge
 * matches incoming buckets to the table by their exact boundaries. Iteration works on a plain copy
 * of the counters, so a walk sees stable numbers while other threads go on recording.
 */
#include "base/metrics/sample_vector.h"

#include <algorithm>

#include "base/logging.h"
#include "base/metrics/bucket_ranges.h"

namespace base {

SampleVector::SampleVector(const BucketRanges* bucket_ranges)
    : counts_(bucket_ranges->bucket_count()), bucket_ranges_(bucket_ranges) {
  CHECK(bucket_ranges->bucket_count() >= 1);
}

SampleVector::~SampleVector() = default;

// The bucket count, the sum and the redundant count are updated one after another, not as a unit,
// so a concurrent reader may see the first without the others.
void SampleVector::Accumulate(HistogramBase::Sample value, HistogramBase::Count count) {
  counts_[GetBucketIndex(value)].fetch_add(count, std::memory_order_relaxed);
  // The product in 64 bits: a large sample times a large count must not
  // overflow into the sum.
  IncreaseSum(static_cast<int64_t>(value) * count);
  IncreaseRedundantCount(count);
}

// Returns the count of the whole bucket that holds the value, not of that value alone.
HistogramBase::Count SampleVector::GetCount(HistogramBase::Sample value) const {
  return counts_[GetBucketIndex(value)].load(std::memory_order_relaxed);
}

HistogramBase::Count SampleVector::TotalCount() const {
  HistogramBase::Count total = 0;
  for (const auto& count : counts_) total = WrappingAdd(total, count.load(std::memory_order_relaxed));
  return total;
}

HistogramBase::Count SampleVector::GetCountAtIndex(size_t bucket_index) const {
  CHECK(bucket_index < counts_.size());
  return counts_[bucket_index].load(std::memory_order_relaxed);
}

std::unique_ptr<SampleCountIterator> SampleVector::Iterator() const {
  // Each counter is loaded once into the copy, so a bucket that was non-zero when the iterator
  // stopped on it cannot read as zero in Get.
  std::vector<HistogramBase::Count> counts(counts_.size());
  for (size_t i = 0; i < counts_.size(); ++i) counts[i] = counts_[i].load(std::memory_order_relaxed);
  return std::make_unique<SampleVectorIterator>(std::move(counts), bucket_ranges_);
}

bool SampleVector::AddSubtractImpl(SampleCountIterator* iter, Operator op) {
  // Buckets and incoming triples are both ascending: walk them together. A
  // triple must match one bucket's boundaries exactly. Everything is
  // checked before anything is added, so a foreign set of samples merges
  // nothing rather than half.
  std::vector<std::pair<size_t, HistogramBase::Count>> additions;
  HistogramBase::Sample min = 0;
  HistogramBase::Sample max = 0;
  HistogramBase::Count count = 0;
  size_t index = 0;
  // The index only moves forward, which is why the triples must be ascending. With boundaries 0,
  // 1, 5, 10, the triple [1, 5) moves the index to 1 and matches; [1, 10) starts there too but
  // ends elsewhere, so the merge is refused.
  for (; !iter->Done(); iter->Next()) {
    iter->Get(&min, &max, &count);
    while (index < counts_.size() && bucket_ranges_->range(index) < min) ++index;
    // There is one more boundary than there are buckets, so index + 1 is valid whenever index is;
    // the size test has to come first.
    if (index >= counts_.size() || bucket_ranges_->range(index) != min || bucket_ranges_->range(index + 1) != max) {
      return false;
    }
    additions.emplace_back(index, op == ADD ? count : WrappingNegate(count));
  }
  for (const auto& [bucket, diff] : additions) counts_[bucket].fetch_add(diff, std::memory_order_relaxed);
  return true;
}

// Binary search over the boundaries. With 0, 1, 5, 10 and value 5, the pair (under, over) goes
// from (0, 3) to (1, 3) to (2, 3), and bucket 2, [5, 10), is returned. The two checks establish
// the loop's invariant, and the upper boundary itself is outside.
size_t SampleVector::GetBucketIndex(HistogramBase::Sample value) const {
  const size_t bucket_count = bucket_ranges_->bucket_count();
  CHECK(value >= bucket_ranges_->range(0));
  CHECK(value < bucket_ranges_->range(bucket_count));
  size_t under = 0;
  size_t over = bucket_count;
  // Invariant: range(under) <= value < range(over).
  while (over - under > 1) {
    const size_t mid = under + (over - under) / 2;
    // Equality moves the lower end up, so a value on a boundary belongs to the bucket that starts
    // there.
    if (bucket_ranges_->range(mid) <= value) {
      under = mid;
    } else {
      over = mid;
    }
  }
  return under;
}

SampleVectorIterator::SampleVectorIterator(std::vector<HistogramBase::Count> counts, const BucketRanges* bucket_ranges)
    : counts_(std::move(counts)), bucket_ranges_(bucket_ranges) {
  SkipEmptyBuckets();
}

SampleVectorIterator::~SampleVectorIterator() = default;

bool SampleVectorIterator::Done() const { return index_ >= counts_.size(); }

void SampleVectorIterator::Next() {
  CHECK(!Done());
  ++index_;
  SkipEmptyBuckets();
}

void SampleVectorIterator::Get(HistogramBase::Sample* min, HistogramBase::Sample* max,
                               HistogramBase::Count* count) const {
  CHECK(!Done());
  if (min) *min = bucket_ranges_->range(index_);
  if (max) *max = bucket_ranges_->range(index_ + 1);
  if (count) *count = counts_[index_];
}

bool SampleVectorIterator::GetBucketIndex(size_t* index) const {
  CHECK(!Done());
  if (index) *index = index_;
  return true;
}

void SampleVectorIterator::SkipEmptyBuckets() {
  while (index_ < counts_.size() && counts_[index_] == 0) ++index_;
}

}  // namespace base
