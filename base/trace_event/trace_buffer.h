#ifndef BASE_TRACE_EVENT_TRACE_BUFFER_H_
#define BASE_TRACE_EVENT_TRACE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/trace_event/trace_event_impl.h"

namespace base::trace_event {

// 64 event slots. Owned by whoever holds it: a trace buffer, the trace
// log's thread-shared chunk (under the log's lock) or one thread.
class TraceBufferChunk {
 public:
  static constexpr size_t kTraceBufferChunkSize = 64;

  explicit TraceBufferChunk(uint32_t seq);
  TraceBufferChunk(const TraceBufferChunk&) = delete;
  TraceBufferChunk& operator=(const TraceBufferChunk&) = delete;
  ~TraceBufferChunk();

  void Reset(uint32_t new_seq);
  // The next free slot and its index; only when not full.
  TraceEvent* AddTraceEvent(size_t* event_index);
  bool IsFull() const { return next_free_ == kTraceBufferChunkSize; }

  uint32_t seq() const { return seq_; }
  size_t size() const { return next_free_; }
  size_t capacity() const { return kTraceBufferChunkSize; }
  TraceEvent* GetEventAt(size_t index) { return index < next_free_ ? &chunk_[index] : nullptr; }
  const TraceEvent* GetEventAt(size_t index) const { return index < next_free_ ? &chunk_[index] : nullptr; }

  std::unique_ptr<TraceBufferChunk> Clone() const;
  void EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead);

 private:
  size_t next_free_ = 0;
  std::unique_ptr<TraceEventMemoryOverhead> cached_overhead_estimate_when_full_;
  TraceEvent chunk_[kTraceBufferChunkSize];
  uint32_t seq_;
};

// Where the trace log keeps full and returned chunks. Used only under the
// trace log's lock.
class TraceBuffer {
 public:
  virtual ~TraceBuffer() = default;

  // A chunk to fill and its slot index; null when none can be had.
  virtual std::unique_ptr<TraceBufferChunk> GetChunk(size_t* index) = 0;
  virtual void ReturnChunk(size_t index, std::unique_ptr<TraceBufferChunk> chunk) = 0;
  virtual bool IsFull() const = 0;
  virtual size_t Size() const = 0;
  virtual size_t Capacity() const = 0;
  // The event of `handle`, or null when its chunk is out or was recycled.
  virtual TraceEvent* GetEventByHandle(TraceEventHandle handle) = 0;
  // For reading out, in order; null at the end.
  virtual const TraceBufferChunk* NextChunk() = 0;
  virtual std::unique_ptr<TraceBuffer> CloneForIteration() const = 0;
  virtual void EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead) = 0;

  // Keeps the most recent `max_chunks`, overwriting the oldest; never full.
  static std::unique_ptr<TraceBuffer> CreateTraceBufferRingBuffer(size_t max_chunks);
  // Keeps the first `max_chunks` and then reports itself full.
  static std::unique_ptr<TraceBuffer> CreateTraceBufferVectorOfSize(size_t max_chunks);
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_BUFFER_H_
