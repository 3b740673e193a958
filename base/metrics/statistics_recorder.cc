/*
 * Keeps a process-wide map of histograms by name and lists of bucket ranges grouped by checksum,
 * both reached through one lock. Constructing the recorder creates the two containers and
 * destroying it removes them; in between, registration takes ownership of an object or deletes it
 * in favour of an existing equal. When the containers are absent, lookups find nothing and
 * registration hands the argument back, still owned by the caller.
 */
#include "base/metrics/statistics_recorder.h"

#include "base/logging.h"
#include "base/metrics/bucket_ranges.h"
#include "base/metrics/histogram_base.h"
#include "base/synchronization/lock.h"

namespace base {

namespace {

// Null while no registry exists. Guarded by RegistryLock(), which lives for
// the whole process so that a check of IsActive never races its creation.
std::map<std::string, HistogramBase*>* g_histograms = nullptr;
std::map<uint32_t, std::list<const BucketRanges*>*>* g_ranges = nullptr;

Lock& RegistryLock() {
  static Lock* const lock = new Lock;
  return *lock;
}

}  // namespace

StatisticsRecorder::StatisticsRecorder() {
  AutoLock locked(RegistryLock());
  CHECK(!g_histograms);
  g_histograms = new HistogramMap;
  g_ranges = new RangesMap;
}

StatisticsRecorder::~StatisticsRecorder() {
  HistogramMap* histograms = nullptr;
  RangesMap* ranges = nullptr;
  {
    // The globals are detached under the lock and the objects deleted after it is released, so a
    // destructor that calls back into the registry finds none instead of waiting for a lock its
    // own thread holds.
    AutoLock locked(RegistryLock());
    histograms = g_histograms;
    ranges = g_ranges;
    g_histograms = nullptr;
    g_ranges = nullptr;
  }
  // Histograms go before the ranges, since their sample vectors hold unowned pointers to them.
  for (auto& [name, histogram] : *histograms) delete histogram;
  for (auto& [checksum, list] : *ranges) {
    for (const BucketRanges* entry : *list) delete entry;
    delete list;
  }
  delete histograms;
  delete ranges;
}

// static
bool StatisticsRecorder::IsActive() {
  AutoLock locked(RegistryLock());
  return g_histograms != nullptr;
}

// static
HistogramBase* StatisticsRecorder::RegisterOrDeleteDuplicate(HistogramBase* histogram) {
  HistogramBase* duplicate = nullptr;
  HistogramBase* result = histogram;
  {
    AutoLock locked(RegistryLock());
    if (!g_histograms) return histogram;
    // emplace leaves an existing entry alone, so the first histogram registered under a name
    // stays. Pass only one that is not registered yet: any match on the name counts as a duplicate
    // to delete.
    auto [it, inserted] = g_histograms->emplace(histogram->histogram_name(), histogram);
    if (!inserted) {
      duplicate = histogram;
      result = it->second;
    }
  }
  // Deleted outside the lock: a histogram's destructor may itself report.
  delete duplicate;
  return result;
}

// static
const BucketRanges* StatisticsRecorder::RegisterOrDeleteDuplicateRanges(const BucketRanges* ranges) {
  const BucketRanges* duplicate = nullptr;
  const BucketRanges* result = ranges;
  {
    AutoLock locked(RegistryLock());
    if (!g_ranges) return ranges;
    // The checksum only narrows the search. Different ranges can share one, so Equals decides, and
    // unequal ranges with the same checksum sit in the same list.
    auto& list = (*g_ranges)[ranges->checksum()];
    if (!list) list = new std::list<const BucketRanges*>;
    for (const BucketRanges* registered : *list) {
      if (registered->Equals(ranges)) {
        duplicate = ranges;
        result = registered;
        break;
      }
    }
    if (!duplicate) list->push_front(ranges);
  }
  delete duplicate;
  return result;
}

// static
HistogramBase* StatisticsRecorder::FindHistogram(const std::string& name) {
  AutoLock locked(RegistryLock());
  if (!g_histograms) return nullptr;
  auto it = g_histograms->find(name);
  return it == g_histograms->end() ? nullptr : it->second;
}

// static
void StatisticsRecorder::WriteGraph(const std::string& query, std::string* output) {
  std::map<std::string, HistogramBase*> snapshot;
  {
    AutoLock locked(RegistryLock());
    if (!g_histograms) return;
    for (const auto& [name, histogram] : *g_histograms) {
      // The query is a case-sensitive substring of the name, and an empty query selects every
      // histogram.
      if (name.find(query) != std::string::npos) snapshot.emplace(name, histogram);
    }
  }
  // Rendered outside the registry lock: a sparse histogram takes its own.
  for (const auto& [name, histogram] : snapshot) {
    histogram->WriteAscii(output);
    output->append("\n");
  }
}

}  // namespace base
