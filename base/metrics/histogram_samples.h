#ifndef BASE_METRICS_HISTOGRAM_SAMPLES_H_
#define BASE_METRICS_HISTOGRAM_SAMPLES_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/metrics/histogram_base.h"

namespace base {

class Pickle;
class PickleIterator;

// Walks the non-empty buckets of a set of samples in ascending order.
class SampleCountIterator {
 public:
  virtual ~SampleCountIterator();
  virtual bool Done() const = 0;
  virtual void Next() = 0;
  // [min, max) and the count of the current bucket.
  virtual void Get(HistogramBase::Sample* min, HistogramBase::Sample* max, HistogramBase::Count* count) const = 0;
  // The bucket's index, where the samples have bucket indices.
  virtual bool GetBucketIndex(size_t* index) const;
};

// The samples of one histogram: per-bucket counts (in the subclass), their
// sum and a redundant count kept as a cross-check of the bucket counts.
// Accumulating is lock-free (relaxed atomics), so adds from several threads
// lose no count; readers take a snapshot.
class HistogramSamples {
 public:
  enum Operator { ADD, SUBTRACT };

  HistogramSamples();
  HistogramSamples(const HistogramSamples&) = delete;
  HistogramSamples& operator=(const HistogramSamples&) = delete;
  virtual ~HistogramSamples();

  virtual void Accumulate(HistogramBase::Sample value, HistogramBase::Count count) = 0;
  virtual HistogramBase::Count GetCount(HistogramBase::Sample value) const = 0;
  virtual HistogramBase::Count TotalCount() const = 0;
  virtual std::unique_ptr<SampleCountIterator> Iterator() const = 0;

  void Add(const HistogramSamples& other);
  // Reads the sum, the redundant count and the (min, max, count) triples;
  // false, with nothing merged, when any part is missing or a triple does
  // not fit these samples' buckets.
  bool AddFromPickle(PickleIterator* iter);
  void Subtract(const HistogramSamples& other);
  // int64 sum, int32 redundant count, an int32 triple per non-empty bucket.
  bool Serialize(Pickle* pickle) const;

  int64_t sum() const { return sum_.load(std::memory_order_relaxed); }
  HistogramBase::Count redundant_count() const { return redundant_count_.load(std::memory_order_relaxed); }

 protected:
  // Counts wrap instead of overflowing (undefined for int32): a wrapped
  // count is then reported by FindCorruption rather than miscompiled.
  static HistogramBase::Count WrappingAdd(HistogramBase::Count a, HistogramBase::Count b) {
    return static_cast<HistogramBase::Count>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  }
  static HistogramBase::Count WrappingNegate(HistogramBase::Count a) {
    return static_cast<HistogramBase::Count>(0u - static_cast<uint32_t>(a));
  }

  // Merges the buckets of `iter`; false (having changed nothing) when one
  // does not fit. The sum and redundant count are the caller's.
  virtual bool AddSubtractImpl(SampleCountIterator* iter, Operator op) = 0;
  void IncreaseSum(int64_t diff) { sum_.fetch_add(diff, std::memory_order_relaxed); }
  void IncreaseRedundantCount(HistogramBase::Count diff);

 private:
  std::atomic<int64_t> sum_{0};
  std::atomic<HistogramBase::Count> redundant_count_{0};
};

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_SAMPLES_H_
