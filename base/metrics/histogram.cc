/*
 * Finds or builds histograms by name, counts samples into their buckets, and reports them as text,
 * HTML, dictionaries or a pickle. The factory normalises the arguments, fills a set of boundaries,
 * registers boundaries and histogram with StatisticsRecorder, and hands back whichever instance
 * the recorder returned. Exponential and linear histograms share this path and differ in how
 * boundaries are spaced and how rows are labelled, scaled and hidden. Reports work on a snapshot
 * of the live samples, so the several passes over the buckets see the same counts.
 */
#include "base/metrics/histogram.h"

#include <cmath>

#include "base/logging.h"
#include "base/metrics/statistics_recorder.h"
#include "base/pickle.h"
#include "base/strings/stringprintf.h"
#include "base/values.h"

namespace base {

namespace {
// Emits the four bytes as they lie in memory, so a reader has to take them back the same way.
bool WriteChecksum(Pickle* pickle, uint32_t checksum) { return pickle->WriteBytes(&checksum, sizeof(checksum)); }
}  // namespace

// Looks up or builds a bucketed histogram of either kind.
class HistogramFactory {
 public:
  static HistogramBase* Get(const std::string& name, HistogramBase::Sample minimum, HistogramBase::Sample maximum,
                            size_t bucket_count, int32_t flags, bool linear,
                            const LinearHistogram::DescriptionPair* descriptions) {
    // The arguments are clamped in place before the lookup, so the comparison further down uses
    // the values a histogram was really built with. Asking twice for minimum 0 matches, because
    // both requests become 1.
    if (!Histogram::InspectConstructionArguments(name, &minimum, &maximum, &bucket_count)) return nullptr;
    HistogramBase* histogram = StatisticsRecorder::FindHistogram(name);
    if (!histogram) {
      // One boundary more than there are buckets, because each bucket needs an upper end as well.
      auto ranges = std::make_unique<BucketRanges>(bucket_count + 1);
      if (linear) {
        LinearHistogram::InitializeBucketRanges(minimum, maximum, ranges.get());
      } else {
        Histogram::InitializeBucketRanges(minimum, maximum, ranges.get());
      }
      // Ownership leaves here, and the set just built may be dropped in favour of an equal one.
      // Use only the returned pointer from here on.
      const BucketRanges* registered_ranges = StatisticsRecorder::RegisterOrDeleteDuplicateRanges(ranges.release());
      std::unique_ptr<Histogram> fresh;
      if (linear) {
        auto linear_histogram = std::make_unique<LinearHistogram>(name, minimum, maximum, registered_ranges);
        // The array ends at the first entry whose description is null; a null array adds nothing.
        // Descriptions and flags are set before registration, so the histogram is complete when it
        // enters the registry. If the name already exists, this whole block is skipped and the
        // caller's flags and descriptions have no effect.
        for (int i = 0; descriptions && descriptions[i].description; ++i) {
          linear_histogram->bucket_description_[descriptions[i].sample] = descriptions[i].description;
        }
        fresh = std::move(linear_histogram);
      } else {
        fresh = std::make_unique<Histogram>(name, minimum, maximum, registered_ranges);
      }
      fresh->SetFlags(flags);
      // The returned histogram may be one registered under the same name since the lookup, so the
      // check below has to cover this path too.
      histogram = StatisticsRecorder::RegisterOrDeleteDuplicate(fresh.release());
    }
    // A name is bound to one kind and one set of arguments. A conflicting request gets null, which
    // callers must be ready for.
    const HistogramType expected = linear ? LINEAR_HISTOGRAM : HISTOGRAM;
    if (histogram->GetHistogramType() != expected ||
        !histogram->HasConstructionArguments(minimum, maximum, bucket_count)) {
      LOG(ERROR) << "Histogram " << name << " has bad construction arguments";
      return nullptr;
    }
    return histogram;
  }
};

// static
HistogramBase* Histogram::FactoryGet(const std::string& name, Sample minimum, Sample maximum, size_t bucket_count,
                                     int32_t flags) {
  return HistogramFactory::Get(name, minimum, maximum, bucket_count, flags, false, nullptr);
}

// static
HistogramBase* Histogram::FactoryGet(const char* name, Sample minimum, Sample maximum, size_t bucket_count,
                                     int32_t flags) {
  return FactoryGet(std::string(name), minimum, maximum, bucket_count, flags);
}

// static
bool Histogram::InspectConstructionArguments(const std::string& /*name*/, Sample* minimum, Sample* maximum,
                                             size_t* bucket_count) {
  // Bucket 0 is kept for samples below the minimum, hence a minimum of at least 1. These clamps
  // are written back even when the function goes on to return false.
  if (*minimum < 1) *minimum = 1;
  if (*maximum >= kSampleType_MAX) *maximum = kSampleType_MAX - 1;
  if (*bucket_count >= kBucketCount_MAX) *bucket_count = kBucketCount_MAX - 1;
  if (*minimum >= *maximum) return false;
  // Three is the least that works: underflow, one regular bucket and overflow. The linear spacing
  // also divides by the bucket count minus 2.
  if (*bucket_count < 3) return false;
  // Boundaries are distinct integers, which limits the count. With 1 to 10 at most 11 buckets fit:
  // [0,1), nine of width one, and the overflow bucket from 10.
  return *bucket_count <= static_cast<size_t>(*maximum - *minimum) + 2;
}

// static
void Histogram::InitializeBucketRanges(Sample minimum, Sample maximum, BucketRanges* ranges) {
  // Boundaries grow by a constant ratio where integers allow it. Minimum 1, maximum 64 and 8
  // buckets give 0, 1, 2, 4, 8, 16, 32, 64 and kSampleType_MAX. Boundary 0 is not written here and
  // keeps the zero from the BucketRanges constructor.
  const size_t bucket_count = ranges->bucket_count();
  const double log_max = std::log(static_cast<double>(maximum));
  Sample current = minimum;
  ranges->set_range(1, current);
  for (size_t i = 2; i < bucket_count; ++i) {
    const double log_current = std::log(static_cast<double>(current));
    // The remaining log distance is divided anew at each step, so rounding or forced steps so far
    // are absorbed by the boundaries still to come. At the last step the divisor is 1, which aims
    // at the maximum itself.
    const double log_next = log_current + (log_max - log_current) / static_cast<double>(bucket_count - i);
    const auto next = static_cast<Sample>(std::floor(std::exp(log_next) + 0.5));
    // Near small values the ratio can round back to the same integer; stepping by one keeps the
    // boundaries strictly increasing and no bucket empty of values.
    current = next > current ? next : current + 1;
    ranges->set_range(i, current);
  }
  ranges->set_range(bucket_count, kSampleType_MAX);
  // Must follow the last set_range, or FindCorruption would report a checksum error.
  ranges->ResetChecksum();
}

// The ranges are borrowed, not owned, and have to outlive the histogram.
Histogram::Histogram(const std::string& name, Sample minimum, Sample maximum, const BucketRanges* ranges)
    : HistogramBase(name),
      bucket_ranges_(ranges),
      declared_min_(minimum),
      declared_max_(maximum),
      samples_(std::make_unique<SampleVector>(ranges)) {}

Histogram::~Histogram() = default;

HistogramType Histogram::GetHistogramType() const { return HISTOGRAM; }

bool Histogram::HasConstructionArguments(Sample expected_minimum, Sample expected_maximum,
                                         size_t expected_bucket_count) const {
  return expected_minimum == declared_min_ && expected_maximum == declared_max_ &&
         expected_bucket_count == bucket_count();
}

void Histogram::Add(Sample value) {
  // Buckets are half-open and the last one ends at kSampleType_MAX, so that value itself would
  // belong to none. Negative samples are counted in bucket 0.
  if (value > kSampleType_MAX - 1) value = kSampleType_MAX - 1;
  if (value < 0) value = 0;
  samples_->Accumulate(value, 1);
}

void Histogram::AddSamples(const HistogramSamples& samples) { samples_->Add(samples); }

bool Histogram::AddSamplesFromPickle(PickleIterator* iter) { return samples_->AddFromPickle(iter); }

int Histogram::FindCorruption(const HistogramSamples& samples) const {
  int inconsistencies = NO_INCONSISTENCIES;
  // Starting at -1 lets the first boundary be 0. The loop looks at lower ends only; the final
  // upper boundary is covered by the checksum test.
  Sample previous_range = -1;
  for (size_t index = 0; index < bucket_count(); ++index) {
    const Sample new_range = ranges(index);
    if (previous_range >= new_range) inconsistencies |= BUCKET_ORDER_ERROR;
    previous_range = new_range;
  }
  if (!bucket_ranges_->HasValidChecksum()) inconsistencies |= RANGE_CHECKSUM_ERROR;

  // Two counts of the same samples are compared in 64 bits, so the subtraction cannot overflow.
  // Clamping to plus or minus kSampleType_MAX then keeps the negation below in range.
  const int64_t delta64 = static_cast<int64_t>(samples.redundant_count()) - samples.TotalCount();
  if (delta64 != 0) {
    const int delta = static_cast<int>(delta64 > kSampleType_MAX ? kSampleType_MAX
                                       : delta64 < -kSampleType_MAX ? -kSampleType_MAX
                                                                     : delta64);
    // Up to 5 is the allowance for adds that ran while the snapshot was
    // taken. The mismatch is recorded only where a registry can show it:
    // without one the histogram would be unreachable, and a fresh one per
    // check would be kept for the life of the process.
    const char* name = delta > 0 ? "Histogram.InconsistentCountHigh" : "Histogram.InconsistentCountLow";
    if (StatisticsRecorder::IsActive()) {
      if (HistogramBase* record = Histogram::FactoryGet(name, 1, 1000000, 50, kUmaTargetedHistogramFlag)) {
        record->Add(delta > 0 ? delta : -delta);
      }
    }
    // A difference of 3 is recorded above but sets no bit here; 6 sets COUNT_HIGH_ERROR.
    if (delta > 5) inconsistencies |= COUNT_HIGH_ERROR;
    if (delta < -5) inconsistencies |= COUNT_LOW_ERROR;
  }
  return inconsistencies;
}

std::unique_ptr<SampleVector> Histogram::SnapshotSampleVector() const {
  auto samples = std::make_unique<SampleVector>(bucket_ranges_);
  samples->Add(*samples_);
  return samples;
}

std::unique_ptr<HistogramSamples> Histogram::SnapshotSamples() const { return SnapshotSampleVector(); }

void Histogram::WriteHTMLGraph(std::string* output) const {
  output->append("<PRE>");
  WriteAsciiImpl(true, "<br>", output);
  output->append("</PRE>");
}

void Histogram::WriteAscii(std::string* output) const { WriteAsciiImpl(true, "\n", output); }

void Histogram::GetParameters(DictionaryValue* params) const {
  params->SetString("type", HistogramTypeToString(GetHistogramType()));
  params->SetInteger("min", declared_min_);
  params->SetInteger("max", declared_max_);
  params->SetInteger("bucket_count", static_cast<int>(bucket_count()));
}

// Overwrites the count and sum but appends to the list, skipping empty buckets. The overflow
// bucket gets no "high" entry, as its upper end is just the type's limit.
void Histogram::GetCountAndBucketData(Count* count, int64_t* sum, ListValue* buckets) const {
  auto snapshot = SnapshotSampleVector();
  *count = snapshot->TotalCount();
  *sum = snapshot->sum();
  for (size_t index = 0; index < bucket_count(); ++index) {
    const Count count_at_index = snapshot->GetCountAtIndex(index);
    if (count_at_index <= 0) continue;
    auto bucket = std::make_unique<DictionaryValue>();
    bucket->SetInteger("low", ranges(index));
    if (index != bucket_count() - 1) bucket->SetInteger("high", ranges(index + 1));
    bucket->SetInteger("count", count_at_index);
    buckets->Append(std::move(bucket));
  }
}

HistogramBase::Sample Histogram::ranges(size_t i) const { return bucket_ranges_->range(i); }

size_t Histogram::bucket_count() const { return bucket_ranges_->bucket_count(); }

// Writes the construction arguments and checksum, not the samples. The order is the format, so a
// reader must follow it; the first failed write ends the chain.
bool Histogram::SerializeInfoImpl(Pickle* pickle) const {
  return pickle->WriteString(histogram_name()) && pickle->WriteInt(flags()) && pickle->WriteInt(declared_min()) &&
         pickle->WriteInt(declared_max()) && pickle->WriteUInt64(bucket_count()) &&
         WriteChecksum(pickle, bucket_ranges_->checksum());
}

bool Histogram::PrintEmptyBucket(size_t /*index*/) const { return true; }

// Turns a count into a bar height per unit of width, so a wide bucket does not look fuller merely
// for being wide. Capping the width keeps very wide buckets from shrinking to nothing.
double Histogram::GetBucketSize(Count current, size_t index) const {
  double denominator = ranges(index + 1) - ranges(index);
  if (denominator > kTransitionWidth) denominator = kTransitionWidth;
  return current / denominator;
}

std::string Histogram::GetAsciiBucketRange(size_t index) const {
  if (flags() & kHexRangePrintingFlag) return StringPrintf("%#x", static_cast<unsigned>(ranges(index)));
  return StringPrintf("%d", ranges(index));
}

void Histogram::WriteAsciiImpl(bool graph_it, const std::string& newline, std::string* output) const {
  auto snapshot = SnapshotSampleVector();
  const Count sample_count = snapshot->TotalCount();
  StringAppendF(output, "Histogram: %s recorded %d samples", histogram_name().c_str(), sample_count);
  if (sample_count != 0) {
    StringAppendF(output, ", average = %.1f", static_cast<double>(snapshot->sum()) / sample_count);
  }
  WriteAsciiFlags(output);
  output->append(newline);

  const size_t buckets = bucket_count();
  // The first pass finds the tallest bar and the longest label among non-empty buckets, which the
  // printing pass needs before its first row.
  double max_size = 0;
  size_t print_width = 1;
  for (size_t i = 0; i < buckets; ++i) {
    const Count current = snapshot->GetCountAtIndex(i);
    if (!current) continue;
    max_size = std::max(max_size, GetBucketSize(current, i));
    print_width = std::max(print_width, GetAsciiBucketRange(i).size() + 1);
  }

  int64_t remaining = sample_count;
  int64_t past = 0;
  for (size_t i = 0; i < buckets; ++i) {
    const Count current = snapshot->GetCountAtIndex(i);
    if (!current && !PrintEmptyBucket(i)) continue;
    remaining -= current;
    const std::string range = GetAsciiBucketRange(i);
    output->append(range);
    // Labels of empty buckets were not measured and may be longer than this width; without the
    // test the unsigned subtraction would wrap.
    if (range.size() < print_width + 1) output->append(print_width + 1 - range.size(), ' ');
    // Two or more empty buckets in a row collapse into one "... " line, labelled with the first.
    // The counters need no update, since the skipped counts are zero.
    if (current == 0 && i + 1 < buckets && snapshot->GetCountAtIndex(i + 1) == 0) {
      while (i + 1 < buckets && snapshot->GetCountAtIndex(i + 1) == 0) ++i;
      output->append("... ");
      output->append(newline);
      continue;
    }
    if (graph_it) WriteAsciiBucketGraph(GetBucketSize(current, i), max_size, output);
    // The three parts always add up to the total, so this is one percent of it. With 200 samples,
    // 50 of them in earlier buckets, it is 2.0 and the row shows {25.0%}, the share below this
    // bucket.
    const double scaled_sum = static_cast<double>(past + current + remaining) / 100.0;
    WriteAsciiBucketValue(current, scaled_sum, output);
    if (i > 0) StringAppendF(output, " {%3.1f%%}", scaled_sum > 0 ? static_cast<double>(past) / scaled_sum : 0.0);
    output->append(newline);
    past += current;
  }
}

// static
HistogramBase* LinearHistogram::FactoryGet(const std::string& name, Sample minimum, Sample maximum,
                                           size_t bucket_count, int32_t flags) {
  return FactoryGetWithRangeDescription(name, minimum, maximum, bucket_count, flags, nullptr);
}

// static
HistogramBase* LinearHistogram::FactoryGetWithRangeDescription(const std::string& name, Sample minimum,
                                                               Sample maximum, size_t bucket_count, int32_t flags,
                                                               const DescriptionPair descriptions[]) {
  return HistogramFactory::Get(name, minimum, maximum, bucket_count, flags, true, descriptions);
}

// static
void LinearHistogram::InitializeBucketRanges(Sample minimum, Sample maximum, BucketRanges* ranges) {
  // Interpolates each boundary directly between minimum and maximum, so rounding does not
  // accumulate. Minimum 1, maximum 10 and 5 buckets give 0, 1, 4, 7, 10 and kSampleType_MAX. At
  // least 3 buckets are required, or the divisor is not positive.
  const size_t bucket_count = ranges->bucket_count();
  for (size_t i = 1; i < bucket_count; ++i) {
    const double linear_range = (static_cast<double>(minimum) * static_cast<double>(bucket_count - 1 - i) +
                                 static_cast<double>(maximum) * static_cast<double>(i - 1)) /
                                static_cast<double>(bucket_count - 2);
    ranges->set_range(i, static_cast<Sample>(linear_range + 0.5));
  }
  ranges->set_range(bucket_count, kSampleType_MAX);
  ranges->ResetChecksum();
}

LinearHistogram::LinearHistogram(const std::string& name, Sample minimum, Sample maximum, const BucketRanges* ranges)
    : Histogram(name, minimum, maximum, ranges) {}

LinearHistogram::~LinearHistogram() = default;

HistogramType LinearHistogram::GetHistogramType() const { return LINEAR_HISTOGRAM; }

// An empty bucket with a description is left out of the text output; one without is still printed.
bool LinearHistogram::PrintEmptyBucket(size_t index) const {
  return bucket_description_.find(ranges(index)) == bucket_description_.end();
}

double LinearHistogram::GetBucketSize(Count current, size_t index) const {
  // Widths are equal except the overflow bucket's; no cap is needed.
  return current / static_cast<double>(ranges(index + 1) - ranges(index));
}

std::string LinearHistogram::GetAsciiBucketRange(size_t index) const {
  // Descriptions are keyed by sample value and found only when that value equals the bucket's
  // lower boundary; otherwise the number is printed.
  auto it = bucket_description_.find(ranges(index));
  if (it == bucket_description_.end()) return Histogram::GetAsciiBucketRange(index);
  return it->second;
}

}  // namespace base
