#ifndef BASE_METRICS_HISTOGRAM_H_
#define BASE_METRICS_HISTOGRAM_H_

#include <map>
#include <memory>
#include <string>

#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/sample_vector.h"

namespace base {

// A histogram with exponentially growing buckets between a minimum and a
// maximum (plus an underflow and an overflow bucket). Any thread may add
// samples without a lock; see SampleVector.
class Histogram : public HistogramBase {
 public:
  // Bucket widths above this are not normalised further when rendering.
  static constexpr int kTransitionWidth = 5;
  static constexpr size_t kBucketCount_MAX = 16384u;

  // The registered histogram of that name, or a new one (registered when a
  // registry exists). Null when the arguments stay invalid after adjustment
  // or the registered histogram was built with other arguments.
  static HistogramBase* FactoryGet(const std::string& name, Sample minimum, Sample maximum, size_t bucket_count,
                                   int32_t flags);
  static HistogramBase* FactoryGet(const char* name, Sample minimum, Sample maximum, size_t bucket_count,
                                   int32_t flags);

  // Raises a minimum below 1 to 1, caps the maximum at kSampleType_MAX - 1
  // and the bucket count below kBucketCount_MAX; true when the result is
  // usable (min < max, 3 <= buckets <= max - min + 2).
  static bool InspectConstructionArguments(const std::string& name, Sample* minimum, Sample* maximum,
                                           size_t* bucket_count);
  static void InitializeBucketRanges(Sample minimum, Sample maximum, BucketRanges* ranges);

  Histogram(const std::string& name, Sample minimum, Sample maximum, const BucketRanges* ranges);
  ~Histogram() override;

  HistogramType GetHistogramType() const override;
  bool HasConstructionArguments(Sample expected_minimum, Sample expected_maximum,
                                size_t expected_bucket_count) const override;
  void Add(Sample value) override;
  void AddSamples(const HistogramSamples& samples) override;
  bool AddSamplesFromPickle(PickleIterator* iter) override;
  int FindCorruption(const HistogramSamples& samples) const override;
  std::unique_ptr<HistogramSamples> SnapshotSamples() const override;
  void WriteHTMLGraph(std::string* output) const override;
  void WriteAscii(std::string* output) const override;
  void GetParameters(DictionaryValue* params) const override;
  void GetCountAndBucketData(Count* count, int64_t* sum, ListValue* buckets) const override;

  const BucketRanges* bucket_ranges() const { return bucket_ranges_; }
  Sample declared_min() const { return declared_min_; }
  Sample declared_max() const { return declared_max_; }
  virtual Sample ranges(size_t i) const;
  virtual size_t bucket_count() const;

 protected:
  bool SerializeInfoImpl(Pickle* pickle) const override;
  virtual bool PrintEmptyBucket(size_t index) const;
  virtual double GetBucketSize(Count current, size_t index) const;
  virtual std::string GetAsciiBucketRange(size_t index) const;

 private:
  std::unique_ptr<SampleVector> SnapshotSampleVector() const;
  void WriteAsciiImpl(bool graph_it, const std::string& newline, std::string* output) const;

  const BucketRanges* const bucket_ranges_;
  const Sample declared_min_;
  const Sample declared_max_;
  std::unique_ptr<SampleVector> samples_;
};

// A histogram with equal-width buckets, whose buckets may carry a
// description printed in place of their range.
class LinearHistogram : public Histogram {
 public:
  struct DescriptionPair {
    Sample sample;
    // Null ends a list of pairs.
    const char* description;
  };

  static HistogramBase* FactoryGet(const std::string& name, Sample minimum, Sample maximum, size_t bucket_count,
                                   int32_t flags);
  // `descriptions` ends at a pair with a null description; may be null.
  static HistogramBase* FactoryGetWithRangeDescription(const std::string& name, Sample minimum, Sample maximum,
                                                       size_t bucket_count, int32_t flags,
                                                       const DescriptionPair descriptions[]);
  static void InitializeBucketRanges(Sample minimum, Sample maximum, BucketRanges* ranges);

  LinearHistogram(const std::string& name, Sample minimum, Sample maximum, const BucketRanges* ranges);
  ~LinearHistogram() override;

  HistogramType GetHistogramType() const override;

 protected:
  bool PrintEmptyBucket(size_t index) const override;
  double GetBucketSize(Count current, size_t index) const override;
  std::string GetAsciiBucketRange(size_t index) const override;

 private:
  friend class HistogramFactory;
  std::map<Sample, std::string> bucket_description_;
};

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_H_
