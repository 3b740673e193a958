#ifndef BASE_METRICS_HISTOGRAM_BASE_H_
#define BASE_METRICS_HISTOGRAM_BASE_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace base {

class DictionaryValue;
class HistogramSamples;
class ListValue;
class Pickle;
class PickleIterator;

enum HistogramType {
  HISTOGRAM = 0,
  LINEAR_HISTOGRAM = 1,
  BOOLEAN_HISTOGRAM = 2,
  CUSTOM_HISTOGRAM = 3,
  SPARSE_HISTOGRAM = 4,
};

// "HISTOGRAM", "LINEAR_HISTOGRAM", ...; "UNKNOWN" for any other value.
std::string HistogramTypeToString(HistogramType type);

// A named counter of integer samples. Any thread may add samples; the
// registry (StatisticsRecorder) owns registered histograms, and nothing
// owns unregistered ones built by a factory: they live as long as the
// process.
class HistogramBase {
 public:
  using Sample = int32_t;
  using Count = int32_t;

  static constexpr Sample kSampleType_MAX = std::numeric_limits<Sample>::max();

  enum Flags : int32_t {
    kNoFlags = 0,
    kUmaTargetedHistogramFlag = 0x1,
    kHexRangePrintingFlag = 0x8000,
  };

  // Bits of FindCorruption's result.
  enum Inconsistency : int {
    NO_INCONSISTENCIES = 0x0,
    RANGE_CHECKSUM_ERROR = 0x1,
    BUCKET_ORDER_ERROR = 0x2,
    COUNT_HIGH_ERROR = 0x4,
    COUNT_LOW_ERROR = 0x8,
  };

  explicit HistogramBase(const std::string& name);
  HistogramBase(const HistogramBase&) = delete;
  HistogramBase& operator=(const HistogramBase&) = delete;
  virtual ~HistogramBase();

  const std::string& histogram_name() const { return histogram_name_; }
  int32_t flags() const { return flags_; }
  void SetFlags(int32_t flags) { flags_ |= flags; }
  void ClearFlags(int32_t flags) { flags_ &= ~flags; }

  virtual HistogramType GetHistogramType() const = 0;
  virtual bool HasConstructionArguments(Sample expected_minimum, Sample expected_maximum,
                                        size_t expected_bucket_count) const = 0;
  virtual void Add(Sample value) = 0;
  virtual void AddSamples(const HistogramSamples& samples) = 0;
  // Merges serialised samples; false (and nothing merged) when the pickle
  // does not hold samples this histogram can take.
  virtual bool AddSamplesFromPickle(PickleIterator* iter) = 0;
  virtual int FindCorruption(const HistogramSamples& samples) const;
  virtual std::unique_ptr<HistogramSamples> SnapshotSamples() const = 0;
  virtual void WriteHTMLGraph(std::string* output) const = 0;
  virtual void WriteAscii(std::string* output) const = 0;

  // Name and flags, then what the histogram type adds.
  bool SerializeInfo(Pickle* pickle) const;
  // "type", "min", "max", "bucket_count" (the sparse histogram sets none).
  virtual void GetParameters(DictionaryValue* params) const = 0;
  // The total count, the sum and one {"low", "high", "count"} per non-empty
  // bucket ("high" left out for the last bucket).
  virtual void GetCountAndBucketData(Count* count, int64_t* sum, ListValue* buckets) const = 0;

 protected:
  virtual bool SerializeInfoImpl(Pickle* pickle) const = 0;

  // " (%d = %3.1f%%)": a bucket's count and its share of the total.
  static void WriteAsciiBucketValue(Count current, double scaled_sum, std::string* output);
  // 72 columns: a bar of "-" scaled to max_size, an "O", then spaces.
  static void WriteAsciiBucketGraph(double current_size, double max_size, std::string* output);
  // The header's flags part, " (flags = 0x%x)", without the hex flag.
  void WriteAsciiFlags(std::string* output) const;

 private:
  const std::string histogram_name_;
  int32_t flags_ = kNoFlags;
};

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_BASE_H_
