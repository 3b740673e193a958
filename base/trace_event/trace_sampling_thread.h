#ifndef BASE_TRACE_EVENT_TRACE_SAMPLING_THREAD_H_
#define BASE_TRACE_EVENT_TRACE_SAMPLING_THREAD_H_

#include <atomic>
#include <vector>

#include "base/synchronization/cancellation_flag.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"

namespace base::trace_event {

// The three sample buckets a sampling trace reads. Instrumented code would
// store in one a pointer to "category\0name\0" (static text); nothing in
// the process does, so they stay null.
std::atomic<const char*>* GetTraceSamplingBucket(int index);

// With the sampling option, the trace log runs this thread: every
// millisecond it reads each registered bucket and records a sample event
// ('P') for what it finds. Owned by the trace log, which starts it under
// its lock and stops and joins it with the lock released.
class TraceSamplingThread : public PlatformThread::Delegate {
 public:
  static constexpr int kSamplingIntervalUs = 1000;

  TraceSamplingThread();
  TraceSamplingThread(const TraceSamplingThread&) = delete;
  TraceSamplingThread& operator=(const TraceSamplingThread&) = delete;
  ~TraceSamplingThread() override;

  void ThreadMain() override;

  // Before the thread starts.
  void RegisterSampleBucket(std::atomic<const char*>* bucket, const char* name);
  void Stop() { cancellation_flag_.Set(); }
  // Waits for one round of sampling (tests).
  void WaitForSampleForTesting();

 private:
  struct Bucket {
    std::atomic<const char*>* bucket;
    const char* name;
  };
  static void RecordSample(const Bucket& bucket);

  std::vector<Bucket> sample_buckets_;
  CancellationFlag cancellation_flag_;
  WaitableEvent waitable_event_for_testing_;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_SAMPLING_THREAD_H_
