#ifndef BASE_METRICS_STATISTICS_RECORDER_H_
#define BASE_METRICS_STATISTICS_RECORDER_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

namespace base {

class BucketRanges;
class HistogramBase;
class Lock;

// The process-wide registry of histograms and their shared bucket ranges.
// It exists only while an instance lives (the process never creates one;
// tests do); without it every histogram a factory builds stays unregistered
// and is never found. All members are static and thread-safe.
class StatisticsRecorder {
 public:
  // Installs the registry; it owns every histogram and bucket-ranges object
  // registered while it lives and deletes them with itself. One at a time.
  StatisticsRecorder();
  StatisticsRecorder(const StatisticsRecorder&) = delete;
  StatisticsRecorder& operator=(const StatisticsRecorder&) = delete;
  ~StatisticsRecorder();

  static bool IsActive();
  // Registers `histogram`, or deletes it and returns the one already
  // registered under its name. Without a registry returns it unchanged.
  static HistogramBase* RegisterOrDeleteDuplicate(HistogramBase* histogram);
  // Returns an equal registered ranges object, deleting `ranges`, or
  // registers `ranges`. Without a registry returns it unchanged.
  static const BucketRanges* RegisterOrDeleteDuplicateRanges(const BucketRanges* ranges);
  static HistogramBase* FindHistogram(const std::string& name);
  // Every registered histogram rendered as text, in name order.
  static void WriteGraph(const std::string& query, std::string* output);

 private:
  using HistogramMap = std::map<std::string, HistogramBase*>;
  using RangesMap = std::map<uint32_t, std::list<const BucketRanges*>*>;
};

}  // namespace base

#endif  // BASE_METRICS_STATISTICS_RECORDER_H_
