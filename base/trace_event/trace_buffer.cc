/*
 * Stores trace events in chunks of 64 and hands whole chunks to writers, either recycling the
 * oldest (ring) or stopping at a maximum (vector). GetChunk moves a chunk out and leaves its slot
 * null until ReturnChunk puts it back under the same index; lookups, read-out and estimates skip
 * null slots. An event handle is resolved by slot, then chunk sequence number, then event index,
 * so a handle to recycled contents finds nothing. Nothing here locks, so callers must serialize
 * their calls.
 */
#include "base/trace_event/trace_buffer.h"

#include <vector>

#include "base/logging.h"
#include "base/trace_event/trace_event_memory_overhead.h"

namespace base::trace_event {

namespace {

void NotImplemented(const char* function) { LOG(ERROR) << "Not implemented reached in " << function; }

// The event of `handle` among chunk slots: null when the slot is out of
// range, its chunk is out, or the chunk was recycled (another sequence).
TraceEvent* FindEventInSlots(const std::vector<std::unique_ptr<TraceBufferChunk>>& chunks, TraceEventHandle handle) {
  if (handle.chunk_index >= chunks.size()) return nullptr;
  TraceBufferChunk* chunk = chunks[handle.chunk_index].get();
  if (!chunk || chunk->seq() != handle.chunk_seq) return nullptr;
  return chunk->GetEventAt(handle.event_index);
}

// A read-only copy of a ring buffer's chunks, for reading out while the
// ring keeps recording.
class ClonedTraceBuffer : public TraceBuffer {
 public:
  ClonedTraceBuffer() = default;

  std::unique_ptr<TraceBufferChunk> GetChunk(size_t* /*index*/) override {
    NotImplemented(__func__);
    return nullptr;
  }
  void ReturnChunk(size_t /*index*/, std::unique_ptr<TraceBufferChunk> /*chunk*/) override {
    NotImplemented(__func__);
  }
  bool IsFull() const override { return false; }
  size_t Size() const override { return 0; }
  size_t Capacity() const override { return 0; }
  TraceEvent* GetEventByHandle(TraceEventHandle /*handle*/) override { return nullptr; }
  const TraceBufferChunk* NextChunk() override {
    // The index only moves forward, so a copy can be read out once; the chunks stay owned by the
    // copy.
    if (current_iteration_index_ >= chunks_.size()) return nullptr;
    return chunks_[current_iteration_index_++].get();
  }
  std::unique_ptr<TraceBuffer> CloneForIteration() const override {
    NotImplemented(__func__);
    return nullptr;
  }
  void EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* /*overhead*/) override { NotImplemented(__func__); }

  size_t current_iteration_index_ = 0;
  std::vector<std::unique_ptr<TraceBufferChunk>> chunks_;
};

// Recycles chunks through a circular queue of slot indices: GetChunk takes the index at the head,
// ReturnChunk appends it at the tail. The indices between head and tail are therefore the slots
// not handed out, least recently returned first, and that is also the read-out order.
class TraceBufferRingBuffer : public TraceBuffer {
 public:
  explicit TraceBufferRingBuffer(size_t max_chunks)
      : max_chunks_(max_chunks), recyclable_chunks_queue_(QueueCapacity()), queue_tail_(max_chunks) {
    // Every slot starts out as recyclable though no chunk exists yet; GetChunk creates chunks on
    // first use.
    for (size_t i = 0; i < max_chunks; ++i) recyclable_chunks_queue_[i] = i;
  }

  std::unique_ptr<TraceBufferChunk> GetChunk(size_t* index) override {
    // With every slot out (a thread holds each one) there is nothing to
    // recycle: no chunk, rather than a wrap of the queue past its tail.
    if (queue_head_ == queue_tail_) return nullptr;
    *index = recyclable_chunks_queue_[queue_head_];
    queue_head_ = NextQueueIndex(queue_head_);
    // Read-out restarts at the oldest chunk still in the queue, since the slot just taken may be
    // the one an iteration stood on.
    current_iteration_index_ = queue_head_;
    // Unused indices leave the queue in rising order before any returned one, so this grows by one
    // slot at a time and never past max_chunks_.
    if (*index >= chunks_.size()) chunks_.resize(*index + 1);
    // The move leaves the slot null, which marks the chunk as out for FindEventInSlots and for the
    // check in ReturnChunk.
    std::unique_ptr<TraceBufferChunk> chunk = std::move(chunks_[*index]);
    const uint32_t seq = NextSeq();
    if (chunk) {
      // The old events are dropped here, and the new sequence number stops handles to them from
      // matching.
      chunk->Reset(seq);
    } else {
      chunk = std::make_unique<TraceBufferChunk>(seq);
    }
    return chunk;
  }

  void ReturnChunk(size_t index, std::unique_ptr<TraceBufferChunk> chunk) override {
    // The queue holds at most max_chunks indices: a chunk can be out only
    // once.
    CHECK(index < chunks_.size() && !chunks_[index]);
    chunks_[index] = std::move(chunk);
    recyclable_chunks_queue_[queue_tail_] = index;
    queue_tail_ = NextQueueIndex(queue_tail_);
  }

  bool IsFull() const override { return false; }
  // Counts whole slots: a chunk that is out or partly filled still counts as 64 events.
  size_t Size() const override { return chunks_.size() * TraceBufferChunk::kTraceBufferChunkSize; }
  size_t Capacity() const override { return max_chunks_ * TraceBufferChunk::kTraceBufferChunkSize; }

  TraceEvent* GetEventByHandle(TraceEventHandle handle) override { return FindEventInSlots(chunks_, handle); }

  const TraceBufferChunk* NextChunk() override {
    while (current_iteration_index_ != queue_tail_) {
      const size_t chunk_index = recyclable_chunks_queue_[current_iteration_index_];
      current_iteration_index_ = NextQueueIndex(current_iteration_index_);
      if (chunk_index >= chunks_.size()) continue;  // never used
      if (chunks_[chunk_index]) return chunks_[chunk_index].get();
    }
    return nullptr;
  }

  // Walks the queue from its head with a local index, so an iteration through NextChunk is not
  // disturbed. Chunks that are out are not in the queue, and their events are absent from the
  // copy.
  std::unique_ptr<TraceBuffer> CloneForIteration() const override {
    auto cloned = std::make_unique<ClonedTraceBuffer>();
    for (size_t queue_index = queue_head_; queue_index != queue_tail_; queue_index = NextQueueIndex(queue_index)) {
      const size_t chunk_index = recyclable_chunks_queue_[queue_index];
      if (chunk_index >= chunks_.size()) continue;
      const TraceBufferChunk* chunk = chunks_[chunk_index].get();
      cloned->chunks_.push_back(chunk ? chunk->Clone() : nullptr);
      // Slots never used or without a chunk are left out, as the copy's NextChunk would take a
      // null entry for the end.
      if (!cloned->chunks_.back()) cloned->chunks_.pop_back();
    }
    return cloned;
  }

  void EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead) override {
    overhead->Add("TraceBufferRingBuffer", sizeof(*this));
    for (size_t queue_index = queue_head_; queue_index != queue_tail_; queue_index = NextQueueIndex(queue_index)) {
      const size_t chunk_index = recyclable_chunks_queue_[queue_index];
      if (chunk_index >= chunks_.size()) continue;
      if (chunks_[chunk_index]) chunks_[chunk_index]->EstimateTraceMemoryOverhead(overhead);
    }
  }

 private:
  // One place more than there are chunks, so that head == tail can only mean empty. With 4 chunks
  // the queue has 5 places: at the start 0 to 3 are filled and the tail is 4; the next return goes
  // there and the tail wraps to 0.
  size_t QueueCapacity() const { return max_chunks_ + 1; }
  size_t NextQueueIndex(size_t index) const { return index + 1 < QueueCapacity() ? index + 1 : 0; }
  uint32_t NextSeq() {
    // 0 means "no event" in a handle; a wrap of the counter skips it.
    if (++current_chunk_seq_ == 0) ++current_chunk_seq_;
    return current_chunk_seq_;
  }

  // Must stay declared before the queue: members are initialized in declaration order, and the
  // queue's size is computed from this value.
  const size_t max_chunks_;
  std::vector<std::unique_ptr<TraceBufferChunk>> chunks_;
  std::vector<size_t> recyclable_chunks_queue_;
  size_t queue_head_ = 0;
  size_t queue_tail_;
  size_t current_iteration_index_ = 0;
  uint32_t current_chunk_seq_ = 0;
};

// Hands out each slot once, in rising order, and never recycles, so the earliest chunks are the
// ones kept.
class TraceBufferVector : public TraceBuffer {
 public:
  explicit TraceBufferVector(size_t max_chunks) : max_chunks_(max_chunks) {
    // Small maxima are reserved at once; the 8,000,000-chunk buffer grows.
    chunks_.reserve(max_chunks_ <= 4000 ? max_chunks_ : 4000);
  }

  std::unique_ptr<TraceBufferChunk> GetChunk(size_t* index) override {
    // Past the maximum the buffer is full; the caller then stops tracing.
    if (chunks_.size() >= max_chunks_) return nullptr;
    *index = chunks_.size();
    // The null entry reserves the slot while the chunk is out, so the next call gets the next
    // index and the maximum covers chunks in flight too.
    chunks_.push_back(nullptr);
    ++in_flight_chunk_count_;
    // Slot 0 gets sequence 1, slot 1 gets 2: unique per slot, and 0 stays free to mean "no event".
    return std::make_unique<TraceBufferChunk>(static_cast<uint32_t>(*index) + 1);
  }

  void ReturnChunk(size_t index, std::unique_ptr<TraceBufferChunk> chunk) override {
    CHECK(index < chunks_.size() && !chunks_[index] && in_flight_chunk_count_ > 0);
    --in_flight_chunk_count_;
    chunks_[index] = std::move(chunk);
  }

  // Turns true once the last chunk is handed out, not when it comes back, so that chunk may still
  // be filling.
  bool IsFull() const override { return chunks_.size() >= max_chunks_; }
  size_t Size() const override { return chunks_.size() * TraceBufferChunk::kTraceBufferChunkSize; }
  size_t Capacity() const override { return max_chunks_ * TraceBufferChunk::kTraceBufferChunkSize; }

  TraceEvent* GetEventByHandle(TraceEventHandle handle) override { return FindEventInSlots(chunks_, handle); }

  const TraceBufferChunk* NextChunk() override {
    while (current_iteration_index_ < chunks_.size()) {
      const TraceBufferChunk* chunk = chunks_[current_iteration_index_++].get();
      // A chunk that is out is passed over for good: returning it later does not bring the index
      // back.
      if (chunk) return chunk;
    }
    return nullptr;
  }

  std::unique_ptr<TraceBuffer> CloneForIteration() const override {
    NotImplemented(__func__);
    return nullptr;
  }

  void EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead) override {
    // sizeof does not evaluate chunks_[0], so an empty vector is fine here.
    const size_t chunks_ptr_vector_allocated_size = sizeof(*this) + max_chunks_ * sizeof(chunks_[0]);
    const size_t chunks_ptr_vector_resident_size = sizeof(*this) + chunks_.size() * sizeof(chunks_[0]);
    overhead->Add("TraceBufferVector", chunks_ptr_vector_allocated_size, chunks_ptr_vector_resident_size);
    for (auto& chunk : chunks_) {
      if (chunk) chunk->EstimateTraceMemoryOverhead(overhead);
    }
  }

 private:
  const size_t max_chunks_;
  size_t in_flight_chunk_count_ = 0;
  size_t current_iteration_index_ = 0;
  std::vector<std::unique_ptr<TraceBufferChunk>> chunks_;
};

}  // namespace

TraceBufferChunk::TraceBufferChunk(uint32_t seq) : seq_(seq) {}

TraceBufferChunk::~TraceBufferChunk() = default;

void TraceBufferChunk::Reset(uint32_t new_seq) {
  // Slots from next_free_ on hold no event, so only the used ones need clearing.
  for (size_t i = 0; i < next_free_; ++i) chunk_[i].Reset();
  next_free_ = 0;
  seq_ = new_seq;
  cached_overhead_estimate_when_full_.reset();
}

TraceEvent* TraceBufferChunk::AddTraceEvent(size_t* event_index) {
  // Callers test IsFull() first; a 65th event would lie past the end of the array.
  CHECK(!IsFull());
  *event_index = next_free_++;
  return &chunk_[*event_index];
}

std::unique_ptr<TraceBufferChunk> TraceBufferChunk::Clone() const {
  auto cloned = std::make_unique<TraceBufferChunk>(seq_);
  cloned->next_free_ = next_free_;
  for (size_t i = 0; i < next_free_; ++i) cloned->chunk_[i].CopyFrom(chunk_[i]);
  return cloned;
}

void TraceBufferChunk::EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead) {
  if (cached_overhead_estimate_when_full_) {
    overhead->Update(*cached_overhead_estimate_when_full_);
    return;
  }
  auto estimate = std::make_unique<TraceEventMemoryOverhead>();
  estimate->Add("TraceBufferChunk", sizeof(*this));
  for (size_t i = 0; i < next_free_; ++i) chunk_[i].EstimateTraceMemoryOverhead(estimate.get());
  // Must come before the move below, which empties the local pointer.
  overhead->Update(*estimate);
  // Kept only when full: until then another event could still be added and make the estimate
  // stale.
  if (IsFull()) cached_overhead_estimate_when_full_ = std::move(estimate);
}

// static
std::unique_ptr<TraceBuffer> TraceBuffer::CreateTraceBufferRingBuffer(size_t max_chunks) {
  return std::make_unique<TraceBufferRingBuffer>(max_chunks);
}

// static
std::unique_ptr<TraceBuffer> TraceBuffer::CreateTraceBufferVectorOfSize(size_t max_chunks) {
  return std::make_unique<TraceBufferVector>(max_chunks);
}

}  // namespace base::trace_event
