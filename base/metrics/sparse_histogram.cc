/*
 * Implements a histogram whose samples live in a map under a per-histogram lock, so it needs no
 * bucket layout up front. The factory looks a name up in the registry and builds and registers a
 * histogram when there is none. Recording and merging change the map under the lock; text output
 * first takes a snapshot and formats that, so recording threads are not held up by rendering.
 */
#include "base/metrics/sparse_histogram.h"

#include "base/metrics/statistics_recorder.h"
#include "base/pickle.h"
#include "base/strings/stringprintf.h"

namespace base {

// static
HistogramBase* SparseHistogram::FactoryGet(const std::string& name, int32_t flags) {
  HistogramBase* histogram = StatisticsRecorder::FindHistogram(name);
  if (!histogram) {
    // Another thread may register the same name after the lookup above. Registration then deletes
    // this object and returns the other, so only the returned pointer may be used. The flags apply
    // only to a new histogram and are set before other threads can find it.
    auto fresh = std::make_unique<SparseHistogram>(name);
    fresh->SetFlags(flags);
    histogram = StatisticsRecorder::RegisterOrDeleteDuplicate(fresh.release());
  }
  return histogram;
}

void UmaHistogramSparse(const std::string& name, HistogramBase::Sample sample) {
  HistogramBase* histogram = SparseHistogram::FactoryGet(name, HistogramBase::kUmaTargetedHistogramFlag);
  histogram->Add(sample);
  // With no registry the lookup gives null, which differs from the histogram, so this call still
  // owns it and deletes it. A registered one is found again and kept.
  if (StatisticsRecorder::FindHistogram(name) != histogram) delete histogram;
}

SparseHistogram::SparseHistogram(const std::string& name) : HistogramBase(name) {}

SparseHistogram::~SparseHistogram() = default;

HistogramType SparseHistogram::GetHistogramType() const { return SPARSE_HISTOGRAM; }

bool SparseHistogram::HasConstructionArguments(Sample /*expected_minimum*/, Sample /*expected_maximum*/,
                                               size_t /*expected_bucket_count*/) const {
  // There is no range or bucket count to compare, so no set of arguments ever matches.
  return false;
}

void SparseHistogram::Add(Sample value) {
  AutoLock locked(lock_);
  samples_.Accumulate(value, 1);
}

void SparseHistogram::AddSamples(const HistogramSamples& samples) {
  AutoLock locked(lock_);
  samples_.Add(samples);
}

bool SparseHistogram::AddSamplesFromPickle(PickleIterator* iter) {
  AutoLock locked(lock_);
  return samples_.AddFromPickle(iter);
}

std::unique_ptr<HistogramSamples> SparseHistogram::SnapshotSamples() const {
  // Allocated before the lock is taken, which keeps the locked section down to the merge.
  auto snapshot = std::make_unique<SampleMap>();
  AutoLock locked(lock_);
  snapshot->Add(samples_);
  return snapshot;
}

void SparseHistogram::WriteHTMLGraph(std::string* output) const {
  output->append("<PRE>");
  WriteAsciiImpl(true, "<br>", output);
  output->append("</PRE>");
}

void SparseHistogram::WriteAscii(std::string* output) const { WriteAsciiImpl(true, "\n", output); }

void SparseHistogram::GetParameters(DictionaryValue* /*params*/) const {}

void SparseHistogram::GetCountAndBucketData(Count* /*count*/, int64_t* /*sum*/, ListValue* /*buckets*/) const {}

bool SparseHistogram::SerializeInfoImpl(Pickle* pickle) const {
  return pickle->WriteString(histogram_name()) && pickle->WriteInt(flags());
}

void SparseHistogram::WriteAsciiImpl(bool graph_it, const std::string& newline, std::string* output) const {
  // Both passes below read this one snapshot, so the largest count and the total agree with the
  // rows printed even if samples arrive meanwhile.
  auto snapshot = SnapshotSamples();
  const Count total_count = snapshot->TotalCount();
  StringAppendF(output, "Histogram: %s recorded %d samples", histogram_name().c_str(), total_count);
  WriteAsciiFlags(output);
  output->append(newline);

  const bool hex = (flags() & kHexRangePrintingFlag) != 0;
  // In hex mode a negative value prints as its unsigned 32-bit pattern: -1 becomes 0xffffffff and
  // 255 becomes 0xff.
  auto label = [hex](Sample value) {
    return hex ? StringPrintf("%#x", static_cast<unsigned>(value)) : StringPrintf("%d", value);
  };
  Count largest_count = 0;
  Sample largest_sample = 0;
  Sample min = 0;
  Sample max = 0;
  Count count = 0;
  for (auto it = snapshot->Iterator(); !it->Done(); it->Next()) {
    it->Get(&min, &max, &count);
    if (count > largest_count) largest_count = count;
    // Iteration is in ascending order, so the last assignment leaves the largest value.
    largest_sample = min;
  }
  // The widest label is normally the largest value's; a negative value can
  // be wider, which then only shifts its own line.
  const size_t print_width = label(largest_sample).size() + 1;
  // The number of samples that make one percent: 250 samples give 2.5.
  const double scaled_total = total_count / 100.0;
  for (auto it = snapshot->Iterator(); !it->Done(); it->Next()) {
    it->Get(&min, &max, &count);
    const std::string range = label(min);
    output->append(range);
    // Pads labels to print_width + 1 columns. If the largest value is 100, print_width is 4 and
    // the label 7 gets four spaces. The size test also keeps the unsigned subtraction from
    // wrapping for a wider label.
    if (range.size() < print_width + 1) output->append(print_width + 1 - range.size(), ' ');
    if (graph_it) WriteAsciiBucketGraph(count, largest_count, output);
    WriteAsciiBucketValue(count, scaled_total, output);
    output->append(newline);
  }
}

}  // namespace base
