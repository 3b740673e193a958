#include "base/callback_internal.h"

#include <mutex>
#include <new>
#include <utility>

// GCC announces AddressSanitizer with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define BASE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BASE_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(BASE_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#define BASE_POISON_BIND_STATE(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define BASE_UNPOISON_BIND_STATE(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define BASE_POISON_BIND_STATE(p, n) ((void)(p), (void)(n))
#define BASE_UNPOISON_BIND_STATE(p, n) ((void)(p), (void)(n))
#endif

namespace base::internal {

namespace {

// Recycled block sizes: 32, 64, 128 and 256 bytes.
constexpr size_t kSizeClasses = 4;
constexpr size_t kSmallestClass = 32;
static_assert(kSmallestClass << (kSizeClasses - 1) == kMaxRecycledBindState);

struct BlockHeap;

// Precedes every recycled block; its size keeps the block aligned.
struct alignas(kBindStateAlignment) BlockHeader {
  // The heap the block was allocated from and returns to; null for a block
  // allocated after its thread's heap was given up (freed plainly).
  BlockHeap* owner;
  // Next free block while the block is on a free list.
  BlockHeader* next;
};
static_assert(sizeof(BlockHeader) == kBindStateAlignment);

// The blocks of one thread. Heaps are never freed: when a thread ends its
// heap waits for the next thread, and blocks still in use elsewhere keep
// returning to it meanwhile.
struct BlockHeap {
  // Owner thread only.
  BlockHeader* local[kSizeClasses] = {};
  int local_count[kSizeClasses] = {};
  // Blocks other threads freed: pushed by any thread, taken all at once by
  // the owner, so a block never leaves this list alone (no ABA). The count
  // is the list's length plus the pushes in flight.
  struct alignas(64) Remote {
    std::atomic<BlockHeader*> head{nullptr};
    std::atomic<int> count{0};
  } remote[kSizeClasses];
  BlockHeap* next_idle = nullptr;
};

std::mutex& IdleHeapsLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Heaps whose threads ended; guarded by IdleHeapsLock.
BlockHeap* g_idle_heaps = nullptr;

// The calling thread's heap (trivially destroyed, so reading it is cheap),
// and whether the thread has already given it up at its exit.
thread_local BlockHeap* t_heap = nullptr;
thread_local bool t_heap_given_up = false;

struct HeapReleaser {
  ~HeapReleaser() {
    BlockHeap* heap = std::exchange(t_heap, nullptr);
    t_heap_given_up = true;
    if (!heap) return;
    std::lock_guard lock(IdleHeapsLock());
    heap->next_idle = g_idle_heaps;
    g_idle_heaps = heap;
  }
};

BlockHeap* CurrentHeap() {
  if (t_heap) return t_heap;
  if (t_heap_given_up) return nullptr;
  // Constructed on the thread's first call; gives the heap up at thread exit.
  thread_local HeapReleaser releaser;
  BlockHeap* heap = nullptr;
  {
    std::lock_guard lock(IdleHeapsLock());
    if ((heap = g_idle_heaps)) g_idle_heaps = heap->next_idle;
  }
  if (!heap) heap = new BlockHeap;
  heap->next_idle = nullptr;
  t_heap = heap;
  return heap;
}

size_t SizeClassOf(size_t size) {
  size_t size_class = 0;
  while ((kSmallestClass << size_class) < size) ++size_class;
  return size_class;
}

void* Payload(BlockHeader* header) { return header + 1; }

}  // namespace

void* AllocateBindState(size_t size) {
  if (size > kMaxRecycledBindState) return ::operator new(size);
  const size_t size_class = SizeClassOf(size);
  const size_t block_size = kSmallestClass << size_class;
  BlockHeap* heap = CurrentHeap();
  if (heap) {
    BlockHeader* header = heap->local[size_class];
    if (header) {
      --heap->local_count[size_class];
    } else if ((header = heap->remote[size_class].head.exchange(nullptr, std::memory_order_acquire))) {
      // The whole returned list becomes the local one (which is empty), so
      // it is counted in: the local count must stay the local list's true
      // length for the cap to hold. The remote count gives back exactly
      // what was taken; pushes racing with the take keep theirs.
      int taken = 0;
      for (BlockHeader* b = header; b; b = b->next) ++taken;
      heap->remote[size_class].count.fetch_sub(taken, std::memory_order_relaxed);
      heap->local_count[size_class] = taken - 1;
    }
    if (header) {
      heap->local[size_class] = header->next;
      header->next = nullptr;
      BASE_UNPOISON_BIND_STATE(Payload(header), block_size);
      return Payload(header);
    }
  }
  auto* header = static_cast<BlockHeader*>(::operator new(sizeof(BlockHeader) + block_size));
  header->owner = heap;
  header->next = nullptr;
  return Payload(header);
}

void FreeBindState(void* block, size_t size) noexcept {
  if (size > kMaxRecycledBindState) {
    ::operator delete(block);
    return;
  }
  const size_t size_class = SizeClassOf(size);
  const size_t block_size = kSmallestClass << size_class;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  BlockHeap* owner = header->owner;
  if (owner && owner == t_heap) {
    if (owner->local_count[size_class] < kMaxCachedBindStates) {
      BASE_POISON_BIND_STATE(block, block_size);
      header->next = owner->local[size_class];
      owner->local[size_class] = header;
      ++owner->local_count[size_class];
      return;
    }
  } else if (owner) {
    BlockHeap::Remote& remote = owner->remote[size_class];
    // Counted before the push and uncounted by the owner only for blocks it
    // took, so the count never falls below the list's length and the cap
    // holds even when many threads free at once.
    if (remote.count.fetch_add(1, std::memory_order_relaxed) < kMaxCachedBindStates) {
      BASE_POISON_BIND_STATE(block, block_size);
      BlockHeader* head = remote.head.load(std::memory_order_relaxed);
      do {
        header->next = head;
      } while (!remote.head.compare_exchange_weak(head, header, std::memory_order_release,
                                                  std::memory_order_relaxed));
      return;
    }
    remote.count.fetch_sub(1, std::memory_order_relaxed);
  }
  ::operator delete(header);
}

size_t CachedBindStatesForTesting(size_t size) {
  BlockHeap* heap = t_heap;
  if (!heap || size > kMaxRecycledBindState) return 0;
  const size_t size_class = SizeClassOf(size);
  size_t cached = 0;
  for (BlockHeader* b = heap->local[size_class]; b; b = b->next) ++cached;
  for (BlockHeader* b = heap->remote[size_class].head.load(std::memory_order_acquire); b; b = b->next) ++cached;
  return cached;
}

CallbackBase::CallbackBase(BindStateBase* bind_state) : bind_state_(bind_state) {
  if (bind_state_) bind_state_->AddRef();
}

CallbackBase::CallbackBase(const CallbackBase& c)
    : bind_state_(c.bind_state_), polymorphic_invoke_(c.polymorphic_invoke_) {
  if (bind_state_) bind_state_->AddRef();
}

CallbackBase::CallbackBase(CallbackBase&& c) noexcept
    : bind_state_(std::exchange(c.bind_state_, nullptr)),
      polymorphic_invoke_(std::exchange(c.polymorphic_invoke_, nullptr)) {}

CallbackBase& CallbackBase::operator=(const CallbackBase& c) {
  // Reference the new state before releasing the old: self-assignment and
  // assigning a callback owned by the old state's values stay safe.
  BindStateBase* old = bind_state_;
  if (c.bind_state_) c.bind_state_->AddRef();
  bind_state_ = c.bind_state_;
  polymorphic_invoke_ = c.polymorphic_invoke_;
  if (old) old->Release();
  return *this;
}

CallbackBase& CallbackBase::operator=(CallbackBase&& c) noexcept {
  if (this == &c) return *this;
  BindStateBase* old = bind_state_;
  bind_state_ = std::exchange(c.bind_state_, nullptr);
  polymorphic_invoke_ = std::exchange(c.polymorphic_invoke_, nullptr);
  if (old) old->Release();
  return *this;
}

CallbackBase::~CallbackBase() {
  if (bind_state_) bind_state_->Release();
}

void CallbackBase::Reset() {
  polymorphic_invoke_ = nullptr;
  // Clear the field before releasing: the bound values' destructors may look
  // at this callback again.
  if (BindStateBase* old = std::exchange(bind_state_, nullptr)) old->Release();
}

bool CallbackBase::Equals(const CallbackBase& other) const {
  return bind_state_ == other.bind_state_ && polymorphic_invoke_ == other.polymorphic_invoke_;
}

}  // namespace base::internal

#include "base/callback.h"
#include "base/logging.h"

namespace base::internal {

void RunNullCallback() {
  ::logging::LogMessage(__FILE__, __LINE__, "a callback that is run is not null").stream();
  base::debug::BreakDebugger();
}

}  // namespace base::internal
