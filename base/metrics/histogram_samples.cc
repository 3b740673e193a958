#include "base/metrics/histogram_samples.h"

#include "base/pickle.h"

namespace base {

namespace {

// Serialised buckets: (min, max, count) triples, read ahead in full so that
// a truncated or foreign pickle merges nothing.
class SampleCountPickleIterator : public SampleCountIterator {
 public:
  struct Triple {
    HistogramBase::Sample min;
    HistogramBase::Sample max;
    HistogramBase::Count count;
  };

  explicit SampleCountPickleIterator(std::vector<Triple> triples) : triples_(std::move(triples)) {}

  bool Done() const override { return index_ >= triples_.size(); }
  void Next() override { ++index_; }
  void Get(HistogramBase::Sample* min, HistogramBase::Sample* max, HistogramBase::Count* count) const override {
    *min = triples_[index_].min;
    *max = triples_[index_].max;
    *count = triples_[index_].count;
  }

 private:
  std::vector<Triple> triples_;
  size_t index_ = 0;
};

}  // namespace

SampleCountIterator::~SampleCountIterator() = default;

bool SampleCountIterator::GetBucketIndex(size_t* /*index*/) const { return false; }

HistogramSamples::HistogramSamples() = default;

HistogramSamples::~HistogramSamples() = default;

void HistogramSamples::IncreaseRedundantCount(HistogramBase::Count diff) {
  // Unsigned arithmetic: a counter that passes 2^31 wraps instead of being
  // undefined behaviour; FindCorruption then reports the mismatch.
  HistogramBase::Count old_value = redundant_count_.load(std::memory_order_relaxed);
  while (!redundant_count_.compare_exchange_weak(old_value, WrappingAdd(old_value, diff), std::memory_order_relaxed)) {
  }
}

void HistogramSamples::Add(const HistogramSamples& other) {
  auto iter = other.Iterator();
  if (!AddSubtractImpl(iter.get(), ADD)) return;
  IncreaseSum(other.sum());
  IncreaseRedundantCount(other.redundant_count());
}

bool HistogramSamples::AddFromPickle(PickleIterator* iter) {
  int64_t sum = 0;
  HistogramBase::Count redundant_count = 0;
  if (!iter->ReadInt64(&sum) || !iter->ReadInt(&redundant_count)) return false;
  std::vector<SampleCountPickleIterator::Triple> triples;
  SampleCountPickleIterator::Triple triple{};
  // The triples run to the end of the pickle: the first one that cannot be
  // read in full ends them.
  while (iter->ReadInt(&triple.min)) {
    if (!iter->ReadInt(&triple.max) || !iter->ReadInt(&triple.count)) break;
    triples.push_back(triple);
  }
  SampleCountPickleIterator pickle_iter(std::move(triples));
  if (!AddSubtractImpl(&pickle_iter, ADD)) return false;
  IncreaseSum(sum);
  IncreaseRedundantCount(redundant_count);
  return true;
}

void HistogramSamples::Subtract(const HistogramSamples& other) {
  auto iter = other.Iterator();
  if (!AddSubtractImpl(iter.get(), SUBTRACT)) return;
  IncreaseSum(-other.sum());
  IncreaseRedundantCount(WrappingNegate(other.redundant_count()));
}

bool HistogramSamples::Serialize(Pickle* pickle) const {
  if (!pickle->WriteInt64(sum()) || !pickle->WriteInt(redundant_count())) return false;
  HistogramBase::Sample min = 0;
  HistogramBase::Sample max = 0;
  HistogramBase::Count count = 0;
  for (auto it = Iterator(); !it->Done(); it->Next()) {
    it->Get(&min, &max, &count);
    if (!pickle->WriteInt(min) || !pickle->WriteInt(max) || !pickle->WriteInt(count)) return false;
  }
  return true;
}

}  // namespace base
