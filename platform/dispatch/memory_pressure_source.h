#ifndef PLATFORM_DISPATCH_MEMORY_PRESSURE_SOURCE_H_
#define PLATFORM_DISPATCH_MEMORY_PRESSURE_SOURCE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::dispatch {

// Kinds of memory-pressure event, as bits: a source's mask selects the kinds
// it reports, and each event's data is one of them.
enum MemoryPressure : uint32_t {
  kMemoryPressureNormal = 1u << 0,
  kMemoryPressureWarn = 1u << 1,
  kMemoryPressureCritical = 1u << 2,
};

// The kernel's pressure-stall file for memory.
inline constexpr std::string_view kMemoryPressureFile = "/proc/pressure/memory";

// Reports memory pressure from the kernel's pressure-stall triggers on
// /proc/pressure/memory: a "some" stall (at least one task waiting for
// memory) past its threshold is a warning, a "full" stall (every task
// waiting) past its threshold is critical. A trigger's wake-up is checked
// against the file's cumulative totals first (confirmedMemoryPressure), since
// the kernel also wakes triggers with no stall behind them. The kernel sends
// nothing when pressure eases, so a source never reports
// kMemoryPressureNormal by itself.
//
// Each source has a worker thread of its own that waits for the triggers and
// calls the handler there, one event at a time, with the event's kind (masked
// by the source's mask). Destroying the source stops it: once the destructor
// returns the handler is never called again. A handler may destroy its own
// source; the worker then finishes without touching it.
class MemoryPressureSource {
 public:
  using Handler = std::function<void(uint32_t data)>;

  // Null when the triggers cannot be armed (a kernel or container without
  // pressure-stall information, or no permission to arm triggers): then
  // there is no source and nothing is ever reported.
  static std::unique_ptr<MemoryPressureSource> create(uint32_t mask, Handler handler);

  MemoryPressureSource(const MemoryPressureSource&) = delete;
  MemoryPressureSource& operator=(const MemoryPressureSource&) = delete;
  ~MemoryPressureSource();

  uint32_t mask() const;

  // The worker's state, shared with the worker thread.
  struct State;

 private:
  explicit MemoryPressureSource(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

// The pressure now, from the ten-second averages of a pressure-stall file:
// critical when the "full" share reaches the critical trigger's share,
// warning when the "some" share reaches the warning trigger's share, normal
// otherwise and when the file cannot be read or parsed.
uint32_t currentMemoryPressure(const std::string& path = std::string(kMemoryPressureFile));
// The same judgement over the file's text.
uint32_t memoryPressureFromText(std::string_view text);

// The cumulative stall times (microseconds) of a pressure-stall file's
// "some" and "full" lines; -1 where a line is missing or unreadable.
struct MemoryStallTotals {
  int64_t some = -1;
  int64_t full = -1;
};
MemoryStallTotals memoryStallTotalsFromText(std::string_view text);

// What a source reports when its triggers fired, given the stall totals
// read at the previous wake-up and now: a trigger counts only when its total
// grew by at least its threshold since then (the kernel also wakes a newly
// armed trigger, or one on a quiet machine, with no stall behind it).
// Critical needs the "full" growth; a critical wake-up whose "full" total
// did not grow enough is still a warning when "some" did. 0: nothing to
// report. Unreadable totals leave the kernel's word standing.
uint32_t confirmedMemoryPressure(bool warnFired, bool criticalFired,
                                 const MemoryStallTotals& before, const MemoryStallTotals& now);

// For tests: replaces the kernel while it lives, so pressure can be raised
// on demand and sources behave the same on every machine. Not nestable.
class ScopedMemoryPressureForTesting {
 public:
  enum class Kernel {
    kInjectedOnly,  // sources are always made; only inject() raises events
    kUnavailable,   // no source can be made (create() returns null)
  };
  explicit ScopedMemoryPressureForTesting(Kernel kernel = Kernel::kInjectedOnly);
  ~ScopedMemoryPressureForTesting();
  ScopedMemoryPressureForTesting(const ScopedMemoryPressureForTesting&) = delete;
  ScopedMemoryPressureForTesting& operator=(const ScopedMemoryPressureForTesting&) = delete;

  // Raises one event of kind `data` at every live source whose mask has it;
  // each source's handler gets it on its worker thread. Returns how many
  // sources it was queued for.
  static int inject(uint32_t data);
};

}  // namespace platform::dispatch

#endif  // PLATFORM_DISPATCH_MEMORY_PRESSURE_SOURCE_H_
