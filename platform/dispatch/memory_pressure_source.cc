#include "platform/dispatch/memory_pressure_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace platform::dispatch {

namespace {

// The kernel accepts unprivileged triggers only on windows that are whole
// multiples of 2 s, so both triggers use 2 s and work with or without root.
constexpr int kWindowUs = 2'000'000;
// Warning: tasks stalled on memory for 10% of the window.
constexpr int kWarnStallUs = 200'000;
// Critical: every task stalled for 5% of the window; a full stall means the
// whole process makes no progress, so a smaller share already hurts.
constexpr int kCriticalStallUs = 100'000;
// The same shares in percent, for judging the ten-second averages.
constexpr double kWarnSharePercent = 100.0 * kWarnStallUs / kWindowUs;
constexpr double kCriticalSharePercent = 100.0 * kCriticalStallUs / kWindowUs;

enum class KernelMode { kReal, kInjectedOnly, kUnavailable };
std::atomic<KernelMode> g_kernel_mode{KernelMode::kReal};

// Arms one trigger; -1 when the kernel refuses.
int ArmTrigger(const char* kind, int stall_us) {
  int fd = open(std::string(kMemoryPressureFile).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[64];
  int length = snprintf(text, sizeof(text), "%s %d %d", kind, stall_us, kWindowUs);
  // The kernel reads the trigger up to its terminating NUL.
  if (write(fd, text, static_cast<size_t>(length) + 1) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct MemoryPressureSource::State {
  ~State() {
    for (int fd : {wake_fd, warn_fd, critical_fd}) {
      if (fd >= 0) close(fd);
    }
  }

  // Wakes the worker: an injected event or cancellation.
  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd, &one, sizeof(one));
    (void)ignored;
  }

  void Deliver(uint32_t data) {
    data &= mask;
    if (data == 0 || cancelled.load(std::memory_order_acquire)) return;
    handler(data);
  }

  void Work() {
    // Waits until the creator has stored `worker`, which the destructor
    // reads when a handler destroys its own source.
    { std::lock_guard<std::mutex> lock(mutex); }
    int warn = warn_fd;
    int critical = critical_fd;
    while (!cancelled.load(std::memory_order_acquire)) {
      pollfd fds[3] = {{wake_fd, POLLIN, 0}, {warn, POLLPRI, 0}, {critical, POLLPRI, 0}};
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        ssize_t ignored = read(wake_fd, &count, sizeof(count));
        (void)ignored;
      }
      // A trigger whose file went away stops being watched (a negative fd
      // is skipped by poll).
      if (fds[1].revents & (POLLERR | POLLNVAL)) warn = -1;
      if (fds[2].revents & (POLLERR | POLLNVAL)) critical = -1;

      std::deque<uint32_t> injected_now;
      {
        std::lock_guard<std::mutex> lock(mutex);
        injected_now.swap(injected);
      }
      for (uint32_t data : injected_now) Deliver(data);
      const bool warn_fired = fds[1].revents & POLLPRI;
      const bool critical_fired = fds[2].revents & POLLPRI;
      if (warn_fired || critical_fired) {
        const MemoryStallTotals now = ReadTotals();
        // When both stalls passed their thresholds, critical is the news.
        const uint32_t confirmed = confirmedMemoryPressure(warn_fired, critical_fired, totals, now);
        totals = now;
        if (confirmed != 0) Deliver(confirmed);
      }
    }
  }

  static MemoryStallTotals ReadTotals() {
    std::ifstream file{std::string(kMemoryPressureFile)};
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return memoryStallTotalsFromText(text.str());
  }

  // The stall totals at the previous wake-up (worker thread only).
  MemoryStallTotals totals;

  uint32_t mask = 0;
  Handler handler;
  int wake_fd = -1;
  // The kernel's triggers; -1 when the kernel is replaced for tests.
  int warn_fd = -1;
  int critical_fd = -1;
  std::atomic<bool> cancelled{false};
  // Events raised by the test injector, delivered in order.
  std::mutex mutex;
  std::deque<uint32_t> injected;
  // Joined by the source's destructor, or detached when that destructor runs
  // on the worker itself (a handler destroying its own source).
  std::thread worker;
};

namespace {

// Live sources, for the test injector. Never destroyed: a source may be
// destroyed on a queue's thread while the process exits, after the static
// destructors have run.
struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<MemoryPressureSource::State>> sources;
};
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

}  // namespace

std::unique_ptr<MemoryPressureSource> MemoryPressureSource::create(uint32_t mask, Handler handler) {
  KernelMode mode = g_kernel_mode.load();
  if (mode == KernelMode::kUnavailable) return nullptr;

  auto state = std::make_shared<State>();
  state->mask = mask;
  state->handler = std::move(handler);
  if (mode == KernelMode::kReal) {
    state->warn_fd = ArmTrigger("some", kWarnStallUs);
    state->critical_fd = ArmTrigger("full", kCriticalStallUs);
    if (state->warn_fd < 0 || state->critical_fd < 0) return nullptr;
    state->totals = State::ReadTotals();
  }
  state->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) return nullptr;

  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->worker = std::thread([state] { state->Work(); });
  }
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().sources.push_back(state);
  }
  return std::unique_ptr<MemoryPressureSource>(new MemoryPressureSource(std::move(state)));
}

MemoryPressureSource::MemoryPressureSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

MemoryPressureSource::~MemoryPressureSource() {
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    std::erase_if(registry().sources, [this](const std::weak_ptr<State>& entry) {
      auto live = entry.lock();
      return !live || live == state_;
    });
  }
  state_->cancelled.store(true, std::memory_order_release);
  state_->Wake();
  if (state_->worker.get_id() == std::this_thread::get_id()) {
    // Destroyed by its own handler: the worker ends after the handler
    // returns, holding the state until then.
    state_->worker.detach();
  } else {
    state_->worker.join();
  }
}

uint32_t MemoryPressureSource::mask() const { return state_->mask; }

uint32_t memoryPressureFromText(std::string_view text) {
  double some = -1;
  double full = -1;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, average;
    words >> kind >> average;
    constexpr std::string_view kAvg10 = "avg10=";
    if (average.compare(0, kAvg10.size(), kAvg10) != 0) continue;
    const char* number = average.c_str() + kAvg10.size();
    char* end = nullptr;
    double share = std::strtod(number, &end);
    if (end == number || *end != '\0') continue;
    if (kind == "some") some = share;
    if (kind == "full") full = share;
  }
  if (full >= kCriticalSharePercent) return kMemoryPressureCritical;
  if (some >= kWarnSharePercent) return kMemoryPressureWarn;
  return kMemoryPressureNormal;
}

MemoryStallTotals memoryStallTotalsFromText(std::string_view text) {
  MemoryStallTotals totals;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, word;
    words >> kind;
    while (words >> word) {
      constexpr std::string_view kTotal = "total=";
      if (word.compare(0, kTotal.size(), kTotal) != 0) continue;
      const char* number = word.c_str() + kTotal.size();
      char* end = nullptr;
      errno = 0;
      const long long value = std::strtoll(number, &end, 10);
      if (end == number || *end != '\0' || errno != 0 || value < 0) break;
      if (kind == "some") totals.some = value;
      if (kind == "full") totals.full = value;
    }
  }
  return totals;
}

uint32_t confirmedMemoryPressure(bool warnFired, bool criticalFired, const MemoryStallTotals& before,
                                 const MemoryStallTotals& now) {
  auto grew = [](int64_t from, int64_t to, int64_t threshold) {
    if (from < 0 || to < 0) return true;  // nothing to check against
    return to - from >= threshold;
  };
  if (criticalFired && grew(before.full, now.full, kCriticalStallUs)) return kMemoryPressureCritical;
  if ((warnFired || criticalFired) && grew(before.some, now.some, kWarnStallUs)) {
    return kMemoryPressureWarn;
  }
  return 0;
}

uint32_t currentMemoryPressure(const std::string& path) {
  std::ifstream file(path);
  if (!file) return kMemoryPressureNormal;
  std::ostringstream text;
  text << file.rdbuf();
  return memoryPressureFromText(text.str());
}

ScopedMemoryPressureForTesting::ScopedMemoryPressureForTesting(Kernel kernel) {
  g_kernel_mode.store(kernel == Kernel::kInjectedOnly ? KernelMode::kInjectedOnly : KernelMode::kUnavailable);
}

ScopedMemoryPressureForTesting::~ScopedMemoryPressureForTesting() { g_kernel_mode.store(KernelMode::kReal); }

int ScopedMemoryPressureForTesting::inject(uint32_t data) {
  std::vector<std::shared_ptr<MemoryPressureSource::State>> targets;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (const auto& entry : registry().sources) {
      auto live = entry.lock();
      if (live && (live->mask & data)) targets.push_back(std::move(live));
    }
  }
  for (const auto& state : targets) {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->injected.push_back(data);
    }
    state->Wake();
  }
  return static_cast<int>(targets.size());
}

}  // namespace platform::dispatch
