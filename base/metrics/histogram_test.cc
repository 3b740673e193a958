/*
 * Exercises bucketed, linear and sparse histograms end to end: bucket boundaries, argument
 * adjustment, sharing by name, text rendering, pickling, corruption checks and concurrent adds.
 * Most tests get a histogram from a factory, feed it through Add, then inspect a snapshot or the
 * rendered text, so the internals are reached only through what they produce. Tests written with
 * TEST_F run against a registry held by the fixture, while those written with TEST run without
 * one. Expected texts and sums are written out in full, so changes to bucket layout, clamping or
 * print format show up here first.
 */
#include "base/metrics/histogram.h"

#include <climits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/metrics/sparse_histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "base/pickle.h"
#include "base/values.h"

namespace base {
namespace {

// Copies the boundaries into a vector so that one EXPECT_EQ can compare them and print both lists
// on failure. The closing INT_MAX is included, so the result has one entry more than there are
// buckets.
std::vector<HistogramBase::Sample> RangesOf(const BucketRanges& ranges) {
  std::vector<HistogramBase::Sample> out;
  for (size_t i = 0; i < ranges.size(); ++i) out.push_back(ranges.range(i));
  return out;
}

// The factories' histograms and bucket ranges are owned by the registry; the
// process never creates one, so the tests do.
class HistogramTest : public ::testing::Test {
 private:
  // gtest builds a new fixture object for each test, so each one gets its own recorder. Histograms
  // from the factories must not be used after the test body, and the test that needs no registry
  // relies on this member's destruction to switch the registry off.
  StatisticsRecorder recorder_;
};

TEST(BucketRangesTest, BoundariesAndChecksums) {
  struct Case {
    const char* name;
    bool linear;
    HistogramBase::Sample min;
    HistogramBase::Sample max;
    size_t bucket_count;
    std::vector<HistogramBase::Sample> expected;  // empty: not compared
    uint32_t checksum;                            // from zlib's CRC-32, see below
  };
  std::vector<HistogramBase::Sample> linear_1099;
  // With 1100 buckets over 1..1099 the inner width is (1099 - 1) / (1100 - 2) = 1, so the
  // boundaries are simply 0..1099 plus INT_MAX: 1101 entries.
  for (int i = 0; i < 1100; ++i) linear_1099.push_back(i);
  linear_1099.push_back(INT_MAX);
  // Checksums computed independently with Python's zlib: the table CRC
  // without final inversion equals ~zlib.crc32(bytes, ~entry_count).
  const Case cases[] = {
      {"exponential 1..100 in 10", false, 1, 100, 10, {0, 1, 2, 3, 5, 9, 16, 29, 54, 100, INT_MAX}, 0xa4d4a110},
      {"linear message loop", true, 1, 1099, 1100, linear_1099, 0x69415cda},
      {"linear 1..5 in 6", true, 1, 5, 6, {0, 1, 2, 3, 4, 5, INT_MAX}, 0},
      {"exponential dense start", false, 1, 10, 12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, INT_MAX}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bucket i covers [range(i), range(i + 1)), so n buckets need n + 1 boundaries. The first row
    // has 10 buckets and 11 boundaries, its last bucket being [100, INT_MAX).
    BucketRanges ranges(c.bucket_count + 1);
    if (c.linear) {
      LinearHistogram::InitializeBucketRanges(c.min, c.max, &ranges);
    } else {
      Histogram::InitializeBucketRanges(c.min, c.max, &ranges);
    }
    EXPECT_EQ(RangesOf(ranges), c.expected);
    EXPECT_TRUE(ranges.HasValidChecksum());
    // A checksum of 0 marks a row without an independently computed value. Such a row still has to
    // pass HasValidChecksum above.
    if (c.checksum) {
      EXPECT_EQ(ranges.checksum(), c.checksum);
    }
  }

  // Two objects with the same two buckets, [0, 1) and [1, INT_MAX), are built separately so that
  // Equals has to compare contents and not addresses.
  BucketRanges a(3);
  a.set_range(1, 1);
  a.set_range(2, INT_MAX);
  a.ResetChecksum();
  EXPECT_EQ(a.checksum(), 0x883771adu);
  BucketRanges b(3);
  b.set_range(1, 1);
  b.set_range(2, INT_MAX);
  b.ResetChecksum();
  EXPECT_TRUE(a.Equals(&b));
  // set_range does not update the stored checksum, so ResetChecksum has to follow the last
  // boundary change. Here the stale value must be noticed, and then a's checksum is forced onto b
  // to show that Equals does not rely on the checksum alone.
  b.set_range(1, 2);
  EXPECT_FALSE(b.HasValidChecksum());
  b.set_checksum(a.checksum());
  EXPECT_FALSE(a.Equals(&b));  // same checksum, other boundaries
}

TEST_F(HistogramTest, ArgumentAdjustment) {
  struct Case {
    const char* name;
    HistogramBase::Sample min, max;
    size_t buckets;
    bool valid;
    HistogramBase::Sample adjusted_min, adjusted_max;
    size_t adjusted_buckets;
  };
  // The adjusted columns are checked for rejected rows too, since the arguments are rewritten
  // through pointers whatever the verdict. The bucket limit is max - min + 2: for 1..4 that is 4 -
  // 1 + 2 = 5, so 5 buckets pass and 6 fail. A count of 20000 drops to 16383, one below
  // kBucketCount_MAX.
  const Case cases[] = {
      {"minimum 0 raised to 1", 0, 100, 10, true, 1, 100, 10},
      {"bucket count capped", 1, INT_MAX, 20000, true, 1, INT_MAX - 1, 16383},
      {"min not below max", 5, 5, 3, false, 5, 5, 3},
      {"too few buckets", 1, 100, 2, false, 1, 100, 2},
      {"more buckets than values", 1, 4, 6, false, 1, 4, 6},
      {"exactly as many as values", 1, 4, 5, true, 1, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistogramBase::Sample min = c.min, max = c.max;
    size_t buckets = c.buckets;
    EXPECT_EQ(Histogram::InspectConstructionArguments("x", &min, &max, &buckets), c.valid);
    EXPECT_EQ(min, c.adjusted_min);
    EXPECT_EQ(max, c.adjusted_max);
    EXPECT_EQ(buckets, c.adjusted_buckets);
  }
  // A minimum above the maximum is not swapped into order, so the factory has nothing usable and
  // returns null.
  EXPECT_EQ(Histogram::FactoryGet("Test.Invalid", 10, 5, 10, 0), nullptr);
}

// With 1..100 in 10 buckets, index 0 is the underflow bucket [0, 1) and index 9 the overflow
// bucket [100, INT_MAX). As that end is exclusive, INT_MAX itself must be lowered to INT_MAX - 1
// to fit. The expected sum also shows that -5 is added as 0, because it takes nothing away from
// the two large samples.
TEST_F(HistogramTest, AddClampsIntoFirstAndLastBucket) {
  HistogramBase* histogram = Histogram::FactoryGet("Test.Clamp", 1, 100, 10, 0);
  ASSERT_TRUE(histogram);
  histogram->Add(-5);
  histogram->Add(INT_MAX);
  histogram->Add(INT_MAX);
  auto samples = histogram->SnapshotSamples();
  // GetCountAtIndex is not part of HistogramSamples. The unchecked cast depends on a bucketed
  // histogram's snapshot being a SampleVector.
  auto* vector = static_cast<SampleVector*>(samples.get());
  EXPECT_EQ(vector->GetCountAtIndex(0), 1);
  EXPECT_EQ(vector->GetCountAtIndex(9), 2);
  // Two samples of 2^31 - 2 overflow 32 bits: the sum is kept in 64.
  EXPECT_EQ(samples->sum(), 2 * static_cast<int64_t>(INT_MAX - 1));
  EXPECT_EQ(histogram->FindCorruption(*samples), HistogramBase::NO_INCONSISTENCIES);
}

TEST(HistogramWithoutRegistryTest, NothingIsShared) {
  // This has to stop the test and not merely report: with a registry, a and b would be one object
  // owned elsewhere, and the two deletes at the end would free it twice.
  ASSERT_FALSE(StatisticsRecorder::IsActive());
  HistogramBase* a = SparseHistogram::FactoryGet("Test.Sparse", 0);
  HistogramBase* b = SparseHistogram::FactoryGet("Test.Sparse", 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(StatisticsRecorder::FindHistogram("Test.Sparse"), nullptr);
  UmaHistogramSparse("Test.Sparse", 4);  // built, counted and dropped: no leak
  // Nothing owns them without a registry; the test does.
  delete a;
  delete b;
}

TEST_F(HistogramTest, RegistrySharesHistogramsAndRanges) {
  HistogramBase* a = Histogram::FactoryGet("Test.Shared", 1, 100, 10, 0);
  HistogramBase* b = Histogram::FactoryGet("Test.Shared", 1, 100, 10, 0);
  HistogramBase* other = Histogram::FactoryGet("Test.Other", 1, 100, 10, 0);
  // b needs no null check of its own because it is compared with a next, but a and other are
  // dereferenced below.
  ASSERT_TRUE(a && other);
  EXPECT_EQ(a, b);
  EXPECT_EQ(StatisticsRecorder::FindHistogram("Test.Shared"), a);
  // Equal boundaries are pooled by the registry, so two histograms with different names but the
  // same layout must hold the very same pointer.
  EXPECT_EQ(static_cast<Histogram*>(a)->bucket_ranges(), static_cast<Histogram*>(other)->bucket_ranges());
  // Same name, other arguments or another kind: refused.
  EXPECT_EQ(Histogram::FactoryGet("Test.Shared", 1, 200, 10, 0), nullptr);
  EXPECT_EQ(LinearHistogram::FactoryGet("Test.Shared", 1, 100, 10, 0), nullptr);
  HistogramBase* sparse = SparseHistogram::FactoryGet("Test.RegisteredSparse", 0);
  EXPECT_EQ(SparseHistogram::FactoryGet("Test.RegisteredSparse", 0), sparse);
  // Looks the histogram up by name, so the sample must be visible through the pointer obtained
  // earlier.
  UmaHistogramSparse("Test.RegisteredSparse", 98);
  EXPECT_EQ(sparse->SnapshotSamples()->GetCount(98), 1);

  a->Add(3);
  std::string graph;
  StatisticsRecorder::WriteGraph("Test.Shared", &graph);
  // A position of 0 means the output starts with this header, so no other registered histogram is
  // written before it.
  EXPECT_EQ(graph.find("Histogram: Test.Shared recorded 1 samples"), 0u) << graph;
}

// The rendered graph of a small exponential histogram, checked by hand:
// bucket sizes are count / min(width, 5); the peak (bucket 1, size 2) draws
// 72 dashes; runs of empty buckets collapse to "... ".
TEST_F(HistogramTest, AsciiGraphGolden) {
  HistogramBase* histogram = Histogram::FactoryGet("Test.Graph", 1, 100, 10, HistogramBase::kUmaTargetedHistogramFlag);
  ASSERT_TRUE(histogram);
  // The sum is 1 + 1 + 2 + 5 * 60 = 304, and 304 / 8 gives the average of 38.0. Bucket [54, 100)
  // is 46 wide but is divided by 5 at most, so its size is 5 / 5 = 1, half the peak: 72 * 0.5 +
  // 0.5 cuts to 36 dashes. The figure in braces is the share of samples below the bucket, (2 + 1)
  // / 8 = 37.5% for that row.
  for (int value : {1, 1, 2, 60, 60, 60, 60, 60}) histogram->Add(value);
  std::string text;
  histogram->WriteAscii(&text);
  const std::string kGolden =
      "Histogram: Test.Graph recorded 8 samples, average = 38.0 (flags = 0x1)\n"
      "0   O                                                                         (0 = 0.0%)\n"
      "1   ------------------------------------------------------------------------O (2 = 25.0%) {0.0%}\n"
      "2   ------------------------------------O                                     (1 = 12.5%) {25.0%}\n"
      "3   ... \n"
      "54  ------------------------------------O                                     (5 = 62.5%) {37.5%}\n"
      "100 O                                                                         (0 = 0.0%) {100.0%}\n";
  EXPECT_EQ(text, kGolden) << text;

  std::string html;
  histogram->WriteHTMLGraph(&html);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(html.rfind("<PRE>Histogram: Test.Graph", 0), 0u);
  EXPECT_NE(html.find("<br>"), std::string::npos);
}

TEST_F(HistogramTest, LinearDescriptionsAndSparseGraph) {
  // The null description ends the list, so the 0 beside it does not describe bucket 0, which
  // prints as a plain number below.
  const LinearHistogram::DescriptionPair kDescriptions[] = {
      {1, "kTaskRunEvent"}, {2, "kTimerEvent"}, {0, nullptr}};
  // The hex flag changes how ranges print but is masked out of the header, so the expected first
  // line has no flags part.
  HistogramBase* linear = LinearHistogram::FactoryGetWithRangeDescription(
      "MsgLoop:test", 1, 5, 6, HistogramBase::kHexRangePrintingFlag, kDescriptions);
  ASSERT_TRUE(linear);
  linear->Add(1);
  linear->Add(1);
  linear->Add(4);
  std::string text;
  linear->WriteAscii(&text);
  // The empty described bucket (kTimerEvent) is left out; the rest print
  // in hexadecimal.
  EXPECT_EQ(text,
            "Histogram: MsgLoop:test recorded 3 samples, average = 2.0\n"
            "0              O                                                                         (0 = 0.0%)\n"
            "kTaskRunEvent  ------------------------------------------------------------------------O (2 = 66.7%) "
            "{0.0%}\n"
            "0x3            O                                                                         (0 = 0.0%) "
            "{66.7%}\n"
            "0x4            ------------------------------------O                                     (1 = 33.3%) "
            "{66.7%}\n"
            "0x5            O                                                                         (0 = 0.0%) "
            "{100.0%}\n")
      << text;

  // Built directly and not through the factory, so the test owns it. Rows come out in ascending
  // order although 98 is added first, and the bar for 13 is 72 * 1 / 3 + 0.5, cut to 24 dashes.
  SparseHistogram sparse("Test.Errno");
  for (int value : {98, 98, 98, 13}) sparse.Add(value);
  std::string sparse_text;
  sparse.WriteAscii(&sparse_text);
  EXPECT_EQ(sparse_text,
            "Histogram: Test.Errno recorded 4 samples\n"
            "13  ------------------------O                                                 (1 = 25.0%)\n"
            "98  ------------------------------------------------------------------------O (3 = 75.0%)\n")
      << sparse_text;
}

TEST_F(HistogramTest, ParametersAndBucketData) {
  HistogramBase* histogram = LinearHistogram::FactoryGet("Test.Params", 1, 5, 6, 0);
  ASSERT_TRUE(histogram);
  histogram->Add(2);
  // 100 lies above the maximum of 5 and lands in the overflow bucket [5, INT_MAX), yet the sum
  // keeps the real value: 2 + 100 = 102. Only the two non-empty buckets are listed, so the
  // overflow bucket is at list index 1.
  histogram->Add(100);
  DictionaryValue params;
  histogram->GetParameters(&params);
  std::string type;
  int bucket_count = 0;
  EXPECT_TRUE(params.GetString("type", &type));
  EXPECT_EQ(type, "LINEAR_HISTOGRAM");
  EXPECT_TRUE(params.GetInteger("bucket_count", &bucket_count));
  EXPECT_EQ(bucket_count, 6);
  HistogramBase::Count count = 0;
  int64_t sum = 0;
  ListValue buckets;
  histogram->GetCountAndBucketData(&count, &sum, &buckets);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(sum, 102);
  ASSERT_EQ(buckets.GetSize(), 2u);
  DictionaryValue* last = nullptr;
  ASSERT_TRUE(buckets.GetDictionary(1, &last));
  int low = 0, high = 0;
  EXPECT_TRUE(last->GetInteger("low", &low));
  EXPECT_EQ(low, 5);
  EXPECT_FALSE(last->GetInteger("high", &high));  // the overflow bucket has no end
}

TEST_F(HistogramTest, PickleRoundTripAndForeignPickles) {
  HistogramBase* source = Histogram::FactoryGet("Test.Source", 1, 100, 10, 0);
  HistogramBase* sink = Histogram::FactoryGet("Test.Sink", 1, 100, 10, 0);
  // The first serialised triple, [0, 1), fits this layout as well, but [100, INT_MAX) cannot,
  // because the last bucket here starts at 1000. A merge that applied triples as it went would
  // therefore leave a partial result.
  HistogramBase* other_ranges = Histogram::FactoryGet("Test.OtherRanges", 1, 1000, 10, 0);
  // These fall into four buckets: [0, 1), [5, 9) twice, [54, 100) and [100, INT_MAX).
  for (int value : {0, 7, 7, 99, 5000}) source->Add(value);
  Pickle pickle;
  ASSERT_TRUE(source->SnapshotSamples()->Serialize(&pickle));
  {
    // Reading moves the iterator forward, so each block starts a new one over the same pickle.
    PickleIterator iter(pickle);
    EXPECT_TRUE(sink->AddSamplesFromPickle(&iter));
    auto merged = sink->SnapshotSamples();
    EXPECT_EQ(merged->TotalCount(), 5);
    EXPECT_EQ(merged->sum(), 0 + 7 + 7 + 99 + 5000);
    EXPECT_EQ(merged->GetCount(7), 2);
  }
  {
    // Buckets that do not match: nothing is merged, not even the sum.
    PickleIterator iter(pickle);
    EXPECT_FALSE(other_ranges->AddSamplesFromPickle(&iter));
    auto untouched = other_ranges->SnapshotSamples();
    EXPECT_EQ(untouched->TotalCount(), 0);
    EXPECT_EQ(untouched->sum(), 0);
    EXPECT_EQ(untouched->redundant_count(), 0);
  }
  {
    // A sparse histogram takes only single-value buckets.
    SparseHistogram sparse("Test.SparseSink");
    PickleIterator iter(pickle);
    EXPECT_FALSE(sparse.AddSamplesFromPickle(&iter));
    SparseHistogram sparse_source("Test.SparseSource");
    // INT_MAX is the hard case for single-value buckets, as an exclusive end of INT_MAX + 1 does
    // not fit a Sample. The -3 checks that sparse histograms keep negative values, which bucketed
    // ones clamp to 0.
    sparse_source.Add(INT_MAX);
    sparse_source.Add(-3);
    Pickle sparse_pickle;
    ASSERT_TRUE(sparse_source.SnapshotSamples()->Serialize(&sparse_pickle));
    PickleIterator sparse_iter(sparse_pickle);
    EXPECT_TRUE(sparse.AddSamplesFromPickle(&sparse_iter));
    EXPECT_EQ(sparse.SnapshotSamples()->GetCount(INT_MAX), 1);
    EXPECT_EQ(sparse.SnapshotSamples()->GetCount(-3), 1);
  }
  {
    // Merged counts may be negative (a subtraction from elsewhere): the
    // rendering clamps the bar instead of overflowing its width.
    Pickle negative;
    // Written in the order AddFromPickle reads: sum, redundant count, then one (min, max, count)
    // triple. The triple names the sink's own bucket [5, 9), which holds 2 from the first block,
    // so the count becomes 2 - 10 = -8.
    negative.WriteInt64(-70);
    negative.WriteInt(-10);
    negative.WriteInt(5);
    negative.WriteInt(9);
    negative.WriteInt(-10);
    PickleIterator iter(negative);
    EXPECT_TRUE(sink->AddSamplesFromPickle(&iter));
    std::string text;
    sink->WriteAscii(&text);
    // The leading newline ties the 5 to the start of a row. The O right after the label and the 72
    // spaces show an empty bar of full width.
    EXPECT_NE(text.find("\n5    O" + std::string(72, ' ') + " (-8 = "), std::string::npos)
        << text;
  }
  {
    Pickle empty;
    // With no data even the leading sum cannot be read, which must fail and not count as an empty
    // merge.
    PickleIterator iter(empty);
    EXPECT_FALSE(sink->AddSamplesFromPickle(&iter));
  }

  Pickle info;
  ASSERT_TRUE(source->SerializeInfo(&info));
  PickleIterator iter(info);
  std::string name;
  int flags = 0, min = 0, max = 0;
  uint64_t buckets = 0;
  // The fields must be read in the order they were written, which && guarantees, and the bucket
  // count is read as 64 bits.
  EXPECT_TRUE(iter.ReadString(&name) && iter.ReadInt(&flags) && iter.ReadInt(&min) && iter.ReadInt(&max) &&
              iter.ReadUInt64(&buckets));
  EXPECT_EQ(name, "Test.Source");
  EXPECT_EQ(buckets, 10u);
}

TEST_F(HistogramTest, FindCorruptionFlagsCountsAndRanges) {
  HistogramBase* histogram = Histogram::FactoryGet("Test.Corrupt", 1, 100, 10, 0);
  auto* bucketed = static_cast<Histogram*>(histogram);
  SampleVector samples(bucketed->bucket_ranges());
  samples.Accumulate(3, 1);
  EXPECT_EQ(histogram->FindCorruption(samples), HistogramBase::NO_INCONSISTENCIES);
  // A pickle can carry a redundant count that disagrees with its buckets.
  Pickle pickle;
  // No triples follow, which is a valid merge of zero buckets. The redundant count goes from 1 to
  // 101 while the buckets still total 1, and that gap of 100 is the value expected in the
  // diagnostic histogram below.
  pickle.WriteInt64(0);
  pickle.WriteInt(100);
  PickleIterator iter(pickle);
  ASSERT_TRUE(samples.AddFromPickle(&iter));
  EXPECT_EQ(histogram->FindCorruption(samples), HistogramBase::COUNT_HIGH_ERROR);
  HistogramBase* high = StatisticsRecorder::FindHistogram("Histogram.InconsistentCountHigh");
  ASSERT_TRUE(high);
  EXPECT_EQ(high->SnapshotSamples()->sum(), 100);
}

TEST_F(HistogramTest, ConcurrentAddsLoseNothing) {
  HistogramBase* bucketed = Histogram::FactoryGet("Test.Concurrent", 1, 1000, 20, 0);
  SparseHistogram sparse("Test.ConcurrentSparse");
  constexpr int kThreads = 4;
  constexpr int kAdds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread adds its
    // own key to the sparse histogram, so new entries are created concurrently as well as existing
    // ones raised.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAdds; ++i) {
        bucketed->Add(i % 1000);
        sparse.Add(t);
      }
    });
  }
  // The relaxed atomics order nothing between threads. Joining makes all 4 * 2000 = 8000 adds
  // visible to the snapshots and keeps the captured locals alive until the last use. A snapshot
  // taken earlier could also catch a bucket count and the redundant count out of step.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bucketed->SnapshotSamples()->TotalCount(), kThreads * kAdds);
  EXPECT_EQ(sparse.SnapshotSamples()->TotalCount(), kThreads * kAdds);
  EXPECT_EQ(bucketed->FindCorruption(*bucketed->SnapshotSamples()), HistogramBase::NO_INCONSISTENCIES);
}

TEST(HistogramTypeTest, Names) {
  EXPECT_EQ(HistogramTypeToString(SPARSE_HISTOGRAM), "SPARSE_HISTOGRAM");
  // 7 is no enumerator but within the enum's range (0..7); a value beyond
  // it would itself be undefined behaviour.
  EXPECT_EQ(HistogramTypeToString(static_cast<HistogramType>(7)), "UNKNOWN");
}

}  // namespace
}  // namespace base
