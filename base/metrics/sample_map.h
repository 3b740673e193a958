#ifndef BASE_METRICS_SAMPLE_MAP_H_
#define BASE_METRICS_SAMPLE_MAP_H_

#include <map>
#include <memory>

#include "base/metrics/histogram_samples.h"

namespace base {

// Every sample value is its own bucket [value, value + 1). Not thread-safe
// on its own: the sparse histogram that owns one guards it with its lock.
class SampleMap : public HistogramSamples {
 public:
  using SampleToCountMap = std::map<HistogramBase::Sample, HistogramBase::Count>;

  SampleMap();
  ~SampleMap() override;

  void Accumulate(HistogramBase::Sample value, HistogramBase::Count count) override;
  HistogramBase::Count GetCount(HistogramBase::Sample value) const override;
  HistogramBase::Count TotalCount() const override;
  std::unique_ptr<SampleCountIterator> Iterator() const override;

 protected:
  bool AddSubtractImpl(SampleCountIterator* iter, Operator op) override;

 private:
  SampleToCountMap sample_counts_;
};

// The non-empty values of a sample map in ascending order, as [v, v + 1).
class SampleMapIterator : public SampleCountIterator {
 public:
  explicit SampleMapIterator(SampleMap::SampleToCountMap sample_counts);
  ~SampleMapIterator() override;

  bool Done() const override;
  void Next() override;
  void Get(HistogramBase::Sample* min, HistogramBase::Sample* max, HistogramBase::Count* count) const override;

 private:
  void SkipEmptyBuckets();

  const SampleMap::SampleToCountMap sample_counts_;
  SampleMap::SampleToCountMap::const_iterator iter_;
};

}  // namespace base

#endif  // BASE_METRICS_SAMPLE_MAP_H_
