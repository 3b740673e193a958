#include "base/metrics/histogram_base.h"

#include "base/pickle.h"
#include "base/strings/stringprintf.h"

namespace base {

std::string HistogramTypeToString(HistogramType type) {
  switch (type) {
    case HISTOGRAM:
      return "HISTOGRAM";
    case LINEAR_HISTOGRAM:
      return "LINEAR_HISTOGRAM";
    case BOOLEAN_HISTOGRAM:
      return "BOOLEAN_HISTOGRAM";
    case CUSTOM_HISTOGRAM:
      return "CUSTOM_HISTOGRAM";
    case SPARSE_HISTOGRAM:
      return "SPARSE_HISTOGRAM";
  }
  return "UNKNOWN";
}

HistogramBase::HistogramBase(const std::string& name) : histogram_name_(name) {}

HistogramBase::~HistogramBase() = default;

int HistogramBase::FindCorruption(const HistogramSamples& /*samples*/) const { return NO_INCONSISTENCIES; }

bool HistogramBase::SerializeInfo(Pickle* pickle) const { return SerializeInfoImpl(pickle); }

// static
void HistogramBase::WriteAsciiBucketValue(Count current, double scaled_sum, std::string* output) {
  // An empty histogram has no share to show; 0/0 would print "nan".
  const double share = scaled_sum > 0 ? current / scaled_sum : 0.0;
  StringAppendF(output, " (%d = %3.1f%%)", current, share);
}

// static
void HistogramBase::WriteAsciiBucketGraph(double current_size, double max_size, std::string* output) {
  constexpr int kLineLength = 72;
  // All buckets empty gives a peak of 0, and merged samples may carry
  // negative counts: the bar is clamped to the line before it becomes an
  // int, never converted from a NaN or an out-of-range double.
  double scaled = max_size > 0 ? kLineLength * (current_size / max_size) + 0.5 : 0.0;
  if (!(scaled > 0)) scaled = 0;
  if (scaled > kLineLength) scaled = kLineLength;
  const int x_count = static_cast<int>(scaled);
  output->append(static_cast<size_t>(x_count), '-');
  output->push_back('O');
  output->append(static_cast<size_t>(kLineLength - x_count), ' ');
}

void HistogramBase::WriteAsciiFlags(std::string* output) const {
  const int32_t shown = flags() & ~kHexRangePrintingFlag;
  if (shown) StringAppendF(output, " (flags = 0x%x)", static_cast<unsigned>(shown));
}

}  // namespace base
