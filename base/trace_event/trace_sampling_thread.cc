/*
 * Polls registered atomic pointers from a background loop. A caller gets a slot from
 * GetTraceSamplingBucket() and registers it before the thread starts; each round then sleeps,
 * reads each registered slot and passes what a non-null one points to on to the trace log. Setting
 * the cancellation flag ends the loop.
 */
#include "base/trace_event/trace_sampling_thread.h"

#include <cstring>

#include "base/trace_event/trace_log.h"

namespace base::trace_event {

namespace {
std::atomic<const char*> g_trace_state[3] = {};
}  // namespace

std::atomic<const char*>* GetTraceSamplingBucket(int index) {
  return index >= 0 && index < 3 ? &g_trace_state[index] : nullptr;
}

TraceSamplingThread::TraceSamplingThread() : waitable_event_for_testing_(false, false) {}

TraceSamplingThread::~TraceSamplingThread() = default;

void TraceSamplingThread::ThreadMain() {
  PlatformThread::SetName("Sampling Thread");
  // The flag is tested once per round, so a stop takes effect only after the current sleep and
  // sampling pass.
  while (!cancellation_flag_.IsSet()) {
    PlatformThread::Sleep(TimeDelta::FromMicroseconds(kSamplingIntervalUs));
    for (const Bucket& bucket : sample_buckets_) RecordSample(bucket);
    waitable_event_for_testing_.Signal();
  }
}

void TraceSamplingThread::RegisterSampleBucket(std::atomic<const char*>* bucket, const char* name) {
  sample_buckets_.push_back({bucket, name});
}

void TraceSamplingThread::WaitForSampleForTesting() { waitable_event_for_testing_.Wait(); }

// static
void TraceSamplingThread::RecordSample(const Bucket& bucket) {
  const char* category_and_name = bucket.bucket->load(std::memory_order_acquire);
  if (!category_and_name) return;
  // The two strings lie back to back: for "cat\0task" strlen() gives 3, so the name starts at
  // offset 4.
  const char* name = category_and_name + std::strlen(category_and_name) + 1;
  TraceLog::GetInstance()->AddTraceEvent(TRACE_EVENT_PHASE_SAMPLE,
                                         TraceLog::GetCategoryGroupEnabled(category_and_name), name, 0, 0, nullptr,
                                         nullptr, nullptr, nullptr, TRACE_EVENT_FLAG_NONE);
}

}  // namespace base::trace_event
