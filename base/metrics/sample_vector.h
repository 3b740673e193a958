#ifndef BASE_METRICS_SAMPLE_VECTOR_H_
#define BASE_METRICS_SAMPLE_VECTOR_H_

#include <atomic>
#include <memory>
#include <vector>

#include "base/metrics/histogram_samples.h"

namespace base {

class BucketRanges;

// One count per bucket of shared bucket ranges (not owned; they outlive
// every histogram that uses them). Counts are relaxed atomics: any thread
// may accumulate without a lock.
class SampleVector : public HistogramSamples {
 public:
  explicit SampleVector(const BucketRanges* bucket_ranges);
  ~SampleVector() override;

  void Accumulate(HistogramBase::Sample value, HistogramBase::Count count) override;
  HistogramBase::Count GetCount(HistogramBase::Sample value) const override;
  HistogramBase::Count TotalCount() const override;
  std::unique_ptr<SampleCountIterator> Iterator() const override;

  HistogramBase::Count GetCountAtIndex(size_t bucket_index) const;
  const BucketRanges* bucket_ranges() const { return bucket_ranges_; }

 protected:
  bool AddSubtractImpl(SampleCountIterator* iter, Operator op) override;
  // The bucket holding `value`; a value outside the ranges is a broken
  // invariant (the factories clamp every sample inside) and ends the process.
  size_t GetBucketIndex(HistogramBase::Sample value) const;

 private:
  std::vector<std::atomic<HistogramBase::Count>> counts_;
  const BucketRanges* const bucket_ranges_;
};

// The non-empty buckets of a sample vector, in order, with their index.
class SampleVectorIterator : public SampleCountIterator {
 public:
  SampleVectorIterator(std::vector<HistogramBase::Count> counts, const BucketRanges* bucket_ranges);
  ~SampleVectorIterator() override;

  bool Done() const override;
  void Next() override;
  void Get(HistogramBase::Sample* min, HistogramBase::Sample* max, HistogramBase::Count* count) const override;
  bool GetBucketIndex(size_t* index) const override;

 private:
  void SkipEmptyBuckets();

  const std::vector<HistogramBase::Count> counts_;
  const BucketRanges* const bucket_ranges_;
  size_t index_ = 0;
};

}  // namespace base

#endif  // BASE_METRICS_SAMPLE_VECTOR_H_
