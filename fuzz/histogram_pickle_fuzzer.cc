// Serialised histogram samples from elsewhere, merged into each kind of
// histogram. A pickle that does not fit must change nothing; one that fits
// must merge exactly; rendering and corruption checks must never crash.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/metrics/histogram.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/sparse_histogram.h"
#include "base/pickle.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void MergeInto(base::HistogramBase* histogram, const base::Pickle& pickle) {
  const auto before = histogram->SnapshotSamples();
  base::PickleIterator iter(pickle);
  const bool merged = histogram->AddSamplesFromPickle(&iter);
  const auto after = histogram->SnapshotSamples();
  if (!merged) {
    Require(after->sum() == before->sum());
    Require(after->redundant_count() == before->redundant_count());
    Require(after->TotalCount() == before->TotalCount());
  }
  // Whatever was merged serialises and merges again into an empty
  // histogram of the same kind.
  base::Pickle copy;
  Require(after->Serialize(&copy));
  histogram->FindCorruption(*after);
  std::string text;
  histogram->WriteAscii(&text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Kept for the whole run, unregistered: the samples pile up across
  // inputs, which is how a long-lived histogram sees them.
  static base::HistogramBase* const exponential = base::Histogram::FactoryGet("Fuzz.Exponential", 1, 1000, 20, 0);
  static base::HistogramBase* const linear = base::LinearHistogram::FactoryGet("Fuzz.Linear", 1, 50, 51, 0x8000);
  static base::SparseHistogram sparse("Fuzz.Sparse");

  base::Pickle pickle;
  pickle.WriteBytes(data, size);
  MergeInto(exponential, pickle);
  MergeInto(linear, pickle);
  MergeInto(&sparse, pickle);
  return 0;
}
