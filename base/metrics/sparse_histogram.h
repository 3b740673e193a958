#ifndef BASE_METRICS_SPARSE_HISTOGRAM_H_
#define BASE_METRICS_SPARSE_HISTOGRAM_H_

#include <memory>
#include <string>

#include "base/metrics/histogram_base.h"
#include "base/metrics/sample_map.h"
#include "base/synchronization/lock.h"

namespace base {

// A histogram in which every sample value is its own bucket. Any thread may
// add; the samples are guarded by the histogram's own lock.
class SparseHistogram : public HistogramBase {
 public:
  // The registered histogram of that name, or a new one (registered when a
  // registry exists; otherwise the caller keeps it).
  static HistogramBase* FactoryGet(const std::string& name, int32_t flags);

  explicit SparseHistogram(const std::string& name);
  ~SparseHistogram() override;

  HistogramType GetHistogramType() const override;
  bool HasConstructionArguments(Sample expected_minimum, Sample expected_maximum,
                                size_t expected_bucket_count) const override;
  void Add(Sample value) override;
  void AddSamples(const HistogramSamples& samples) override;
  bool AddSamplesFromPickle(PickleIterator* iter) override;
  std::unique_ptr<HistogramSamples> SnapshotSamples() const override;
  void WriteHTMLGraph(std::string* output) const override;
  void WriteAscii(std::string* output) const override;
  void GetParameters(DictionaryValue* params) const override;
  void GetCountAndBucketData(Count* count, int64_t* sum, ListValue* buckets) const override;

 protected:
  bool SerializeInfoImpl(Pickle* pickle) const override;

 private:
  void WriteAsciiImpl(bool graph_it, const std::string& newline, std::string* output) const;

  mutable Lock lock_;
  SampleMap samples_;
};

// Adds `sample` to the sparse histogram `name`. Without a registry the
// histogram the factory builds is unreachable and is dropped at once rather
// than kept for the rest of the process (one per call).
void UmaHistogramSparse(const std::string& name, HistogramBase::Sample sample);

}  // namespace base

#endif  // BASE_METRICS_SPARSE_HISTOGRAM_H_
