/*
 * Counts samples in an ordered map keyed by the exact value, so memory grows with the number of
 * distinct values, not their range. Recording updates a value's count along with the inherited sum
 * and redundant count; a merge reads another set through its iterator and changes only the counts.
 * Readers walk an iterator that holds its own copy of the map.
 */
#include "base/metrics/sample_map.h"

#include <vector>

#include "base/logging.h"

namespace base {

SampleMap::SampleMap() = default;

SampleMap::~SampleMap() = default;

void SampleMap::Accumulate(HistogramBase::Sample value, HistogramBase::Count count) {
  // A value not seen before starts from zero, because operator[] inserts a zero count.
  auto& slot = sample_counts_[value];
  slot = WrappingAdd(slot, count);
  IncreaseSum(static_cast<int64_t>(value) * count);
  IncreaseRedundantCount(count);
}

HistogramBase::Count SampleMap::GetCount(HistogramBase::Sample value) const {
  auto it = sample_counts_.find(value);
  return it == sample_counts_.end() ? 0 : it->second;
}

HistogramBase::Count SampleMap::TotalCount() const {
  HistogramBase::Count total = 0;
  for (const auto& [value, count] : sample_counts_) total = WrappingAdd(total, count);
  return total;
}

std::unique_ptr<SampleCountIterator> SampleMap::Iterator() const {
  return std::make_unique<SampleMapIterator>(sample_counts_);
}

bool SampleMap::AddSubtractImpl(SampleCountIterator* iter, Operator op) {
  // Only single-value buckets fit; a foreign bucket refuses the whole set.
  std::vector<std::pair<HistogramBase::Sample, HistogramBase::Count>> additions;
  HistogramBase::Sample min = 0;
  HistogramBase::Sample max = 0;
  HistogramBase::Count count = 0;
  for (; !iter->Done(); iter->Next()) {
    iter->Get(&min, &max, &count);
    // The bucket of the largest value ends past the int32 range: compared
    // as unsigned, its end wraps like SampleMapIterator writes it.
    if (static_cast<uint32_t>(max) != static_cast<uint32_t>(min) + 1u) return false;
    additions.emplace_back(min, op == ADD ? count : WrappingNegate(count));
  }
  // A slot that cancels out to zero stays in the map; GetCount reports it as 0 and the iterator
  // passes over it.
  for (const auto& [value, diff] : additions) {
    auto& slot = sample_counts_[value];
    slot = WrappingAdd(slot, diff);
  }
  return true;
}

// iter_ points into this object's own copy, so sample_counts_ must stay declared before iter_:
// members are initialized in declaration order.
SampleMapIterator::SampleMapIterator(SampleMap::SampleToCountMap sample_counts)
    : sample_counts_(std::move(sample_counts)), iter_(sample_counts_.begin()) {
  SkipEmptyBuckets();
}

SampleMapIterator::~SampleMapIterator() = default;

bool SampleMapIterator::Done() const { return iter_ == sample_counts_.end(); }

void SampleMapIterator::Next() {
  CHECK(!Done());
  ++iter_;
  SkipEmptyBuckets();
}

void SampleMapIterator::Get(HistogramBase::Sample* min, HistogramBase::Sample* max,
                            HistogramBase::Count* count) const {
  CHECK(!Done());
  if (min) *min = iter_->first;
  // Adding as unsigned avoids signed overflow: 2147483647 gets the end -2147483648, which
  // AddSubtractImpl still accepts as adjacent.
  if (max) *max = static_cast<HistogramBase::Sample>(static_cast<uint32_t>(iter_->first) + 1u);
  if (count) *count = iter_->second;
}

void SampleMapIterator::SkipEmptyBuckets() {
  while (!Done() && iter_->second == 0) ++iter_;
}

}  // namespace base
