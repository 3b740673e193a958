#include "platform/runloop/run_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runloop/internal/weak_set.h"
#include "platform/runloop/monotonic_clock.h"

namespace platform {

namespace {

pid_t currentTid() {
  thread_local const pid_t tid = gettid();
  return tid;
}

// Runs one callout so that nothing it throws unwinds through the loop.
template <class F>
void callOut(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run loop: a callout threw and was dropped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "run loop: a callout threw and was dropped\n");
  }
}

// epoll_wait hands back at most this many events per wait; the rest stay
// ready (level-triggered) and come with the next wait.
constexpr int kMaxEvents = 64;

uint32_t readyFromEpoll(uint32_t events) {
  uint32_t ready = 0;
  if (events & EPOLLIN) ready |= kFdRead;
  if (events & EPOLLOUT) ready |= kFdWrite;
  // An error or hang-up is news for both directions: a reader sees end of
  // stream or the error, a writer sees the failed write.
  if (events & (EPOLLERR | EPOLLHUP)) ready |= kFdRead | kFdWrite;
  return ready;
}

template <class T>
void sortByOrder(std::vector<std::shared_ptr<T>>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a->order() < b->order(); });
}

}  // namespace

const char* toString(RunResult result) {
  switch (result) {
    case RunResult::kFinished:
      return "finished";
    case RunResult::kStopped:
      return "stopped";
    case RunResult::kTimedOut:
      return "timed out";
    case RunResult::kHandledSource:
      return "handled source";
  }
  return "?";
}

struct RunLoop::State {
  struct Mode {
    internal::WeakSet<Source> sources;
    internal::WeakSet<Timer> timers;
    internal::WeakSet<Observer> observers;
    internal::WeakSet<FdSource> fdSources;
  };

  pid_t ownerTid = 0;
  int epollFd = -1;
  int wakeFd = -1;
  int timerFd = -1;

  // Written only on the loop's thread under clockMutex; the loop's thread
  // reads it without the lock, other threads with it.
  mutable std::mutex clockMutex;
  std::shared_ptr<Clock> clock;

  std::map<std::string, Mode, std::less<>> modes;
  std::set<std::string, std::less<>> commonModes{std::string(kDefaultMode)};
  Mode commonItems;

  // Modes of the active runs, innermost last.
  std::vector<std::string> runModes;
  std::atomic<bool> stopRequested{false};
  std::atomic<uint64_t> waitReturns{0};

  // Descriptor interest as last handed to epoll, by descriptor.
  std::unordered_map<int, uint32_t> registered;
  // Descriptors epoll refuses (regular files): always ready for what is
  // asked of them, as poll() would report.
  std::unordered_map<int, uint32_t> alwaysReady;
  // The FdSources of each descriptor as they stood when the last wait was
  // prepared: events of that wait go only to these.
  std::unordered_map<int, std::vector<std::weak_ptr<FdSource>>> batch;
  TimePoint armedDeadline = kDistantFuture;

  // The queue of posted blocks and delayed posts; any thread.
  std::mutex postMutex;
  std::deque<std::function<void()>> posted;
  std::multimap<TimePoint, std::function<void()>> delayed;
  std::shared_ptr<Source> postSource;

  Mode* findMode(std::string_view name) {
    auto it = modes.find(name);
    return it == modes.end() ? nullptr : &it->second;
  }
  const Mode* findMode(std::string_view name) const {
    auto it = modes.find(name);
    return it == modes.end() ? nullptr : &it->second;
  }
  Mode& mode(std::string_view name) {
    auto it = modes.find(name);
    if (it == modes.end()) it = modes.emplace(std::string(name), Mode{}).first;
    return it->second;
  }
  bool isCommon(std::string_view name) const { return commonModes.find(name) != commonModes.end(); }
};

// --- creation and identity -------------------------------------------------

std::shared_ptr<RunLoop> RunLoop::make() {
  std::shared_ptr<RunLoop> loop(new RunLoop());
  loop->state_->postSource = Source::create(0, [raw = loop.get()] {
    // Runs the blocks queued when this pass began, one at a time, so a block
    // that runs the loop again leaves the rest to the inner run in order.
    State& s = *raw->state_;
    size_t count;
    {
      std::lock_guard lock(s.postMutex);
      count = s.posted.size();
    }
    for (size_t i = 0; i < count; ++i) {
      std::function<void()> block;
      {
        std::lock_guard lock(s.postMutex);
        if (s.posted.empty()) break;
        block = std::move(s.posted.front());
        s.posted.pop_front();
      }
      callOut(block);
    }
    bool more;
    {
      std::lock_guard lock(s.postMutex);
      more = !s.posted.empty();
    }
    if (more) s.postSource->signal();
  });
  loop->addSource(loop->state_->postSource, kCommonModes);
  return loop;
}

RunLoop::RunLoop() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.ownerTid = currentTid();
  s.clock = MonotonicClock::shared();
  s.epollFd = epoll_create1(EPOLL_CLOEXEC);
  s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (s.epollFd < 0 || s.wakeFd < 0 || s.timerFd < 0) {
    // Without these descriptors the loop cannot wait at all; this only
    // happens when the process is out of descriptors or memory.
    std::fprintf(stderr, "run loop: cannot create its descriptors: %s\n", std::strerror(errno));
    std::abort();
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = s.wakeFd;
  epoll_ctl(s.epollFd, EPOLL_CTL_ADD, s.wakeFd, &ev);
  ev.data.fd = s.timerFd;
  epoll_ctl(s.epollFd, EPOLL_CTL_ADD, s.timerFd, &ev);
}

RunLoop::~RunLoop() {
  State& s = *state_;
  if (s.postSource) s.postSource->invalidate();
  if (s.clock) s.clock->detachLoop(this);
  close(s.timerFd);
  close(s.wakeFd);
  close(s.epollFd);
}

RunLoop& RunLoop::main() {
  // Made once, by whichever thread asks first, but owned by the process's
  // initial thread; kept for the life of the process.
  static std::shared_ptr<RunLoop>* mainLoop = [] {
    auto* loop = new std::shared_ptr<RunLoop>(make());
    (*loop)->state_->ownerTid = getpid();
    return loop;
  }();
  return **mainLoop;
}

RunLoop& RunLoop::current() {
  thread_local std::shared_ptr<RunLoop> loop;
  if (!loop) loop = isMainThread() ? main().shared_from_this() : make();
  return *loop;
}

bool isMainThread() { return currentTid() == getpid(); }

bool RunLoop::isCurrent() const { return state_->ownerTid == currentTid(); }

bool RunLoop::isRunning() const { return !state_->runModes.empty(); }

std::string RunLoop::currentMode() const {
  return state_->runModes.empty() ? std::string() : state_->runModes.back();
}

// --- clock ----------------------------------------------------------------

std::shared_ptr<Clock> RunLoop::clock() const {
  std::lock_guard lock(state_->clockMutex);
  return state_->clock;
}

TimePoint RunLoop::now() const { return clock()->now(); }

std::shared_ptr<Clock> RunLoop::setClock(std::shared_ptr<Clock> clock) {
  State& s = *state_;
  if (!clock) clock = MonotonicClock::shared();
  std::shared_ptr<Clock> previous;
  {
    std::lock_guard lock(s.clockMutex);
    previous = std::exchange(s.clock, clock);
  }
  previous->detachLoop(this);
  clock->attachLoop(shared_from_this());
  // Deadlines armed on the old clock mean nothing on the new one.
  s.armedDeadline = TimePoint::min();
  return previous;
}

// --- modes and membership ---------------------------------------------------

void RunLoop::addCommonMode(std::string_view name) {
  State& s = *state_;
  if (name == kCommonModes || !s.commonModes.insert(std::string(name)).second) return;
  State::Mode& m = s.mode(name);
  for (const auto& src : s.commonItems.sources.live()) m.sources.add(src);
  for (const auto& t : s.commonItems.timers.live()) m.timers.add(t);
  for (const auto& o : s.commonItems.observers.live()) m.observers.add(o);
  for (const auto& f : s.commonItems.fdSources.live()) m.fdSources.add(f);
}

namespace {

template <class T, class Member>
void addTo(RunLoop::State& s, const std::shared_ptr<T>& item, std::string_view mode,
           Member member) {
  if (!item || !item->isValid()) return;
  if (mode == kCommonModes) {
    (s.commonItems.*member).add(item);
    for (const auto& name : s.commonModes) (s.mode(name).*member).add(item);
  } else {
    (s.mode(mode).*member).add(item);
  }
}

template <class T, class Member>
void removeFrom(RunLoop::State& s, const std::shared_ptr<T>& item, std::string_view mode,
                Member member) {
  if (!item) return;
  if (mode == kCommonModes) {
    (s.commonItems.*member).remove(item);
    for (const auto& name : s.commonModes) {
      if (auto* m = s.findMode(name)) (m->*member).remove(item);
    }
  } else if (auto* m = s.findMode(mode)) {
    (m->*member).remove(item);
  }
}

template <class T, class Member>
bool containedIn(const RunLoop::State& s, const std::shared_ptr<T>& item, std::string_view mode,
                 Member member) {
  if (!item || !item->isValid()) return false;
  const RunLoop::State::Mode* m =
      mode == kCommonModes ? &s.commonItems : s.findMode(mode);
  return m && (m->*member).contains(item);
}

}  // namespace

void RunLoop::addSource(const std::shared_ptr<Source>& source, std::string_view mode) {
  if (!source || !source->isValid()) return;
  addTo(*state_, source, mode, &State::Mode::sources);
  source->attachLoop(shared_from_this());
  // A source signalled before it was added must not wait for an unrelated
  // wake-up of a loop blocked on another thread.
  if (source->isSignalled() && !isCurrent()) wakeUp();
}
void RunLoop::removeSource(const std::shared_ptr<Source>& source, std::string_view mode) {
  removeFrom(*state_, source, mode, &State::Mode::sources);
}
bool RunLoop::containsSource(const std::shared_ptr<Source>& source, std::string_view mode) const {
  return containedIn(*state_, source, mode, &State::Mode::sources);
}

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer, std::string_view mode) {
  addTo(*state_, timer, mode, &State::Mode::timers);
}
void RunLoop::removeTimer(const std::shared_ptr<Timer>& timer, std::string_view mode) {
  removeFrom(*state_, timer, mode, &State::Mode::timers);
}
bool RunLoop::containsTimer(const std::shared_ptr<Timer>& timer, std::string_view mode) const {
  return containedIn(*state_, timer, mode, &State::Mode::timers);
}

void RunLoop::addObserver(const std::shared_ptr<Observer>& observer, std::string_view mode) {
  addTo(*state_, observer, mode, &State::Mode::observers);
}
void RunLoop::removeObserver(const std::shared_ptr<Observer>& observer, std::string_view mode) {
  removeFrom(*state_, observer, mode, &State::Mode::observers);
}
bool RunLoop::containsObserver(const std::shared_ptr<Observer>& observer,
                               std::string_view mode) const {
  return containedIn(*state_, observer, mode, &State::Mode::observers);
}

void RunLoop::addFdSource(const std::shared_ptr<FdSource>& source, std::string_view mode) {
  addTo(*state_, source, mode, &State::Mode::fdSources);
}
void RunLoop::removeFdSource(const std::shared_ptr<FdSource>& source, std::string_view mode) {
  removeFrom(*state_, source, mode, &State::Mode::fdSources);
}
bool RunLoop::containsFdSource(const std::shared_ptr<FdSource>& source,
                               std::string_view mode) const {
  return containedIn(*state_, source, mode, &State::Mode::fdSources);
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(Duration delay, Duration interval,
                                              Timer::Callback callback, std::string_view mode) {
  auto timer = Timer::create(addSaturated(now(), delay), interval, std::move(callback));
  addTimer(timer, mode);
  return timer;
}

// --- cross-thread entry points ----------------------------------------------

void RunLoop::wakeUp() {
  const uint64_t one = 1;
  // Non-blocking: a full counter (never in practice) already means "woken".
  [[maybe_unused]] ssize_t n = write(state_->wakeFd, &one, sizeof one);
}

void RunLoop::stop() {
  state_->stopRequested.store(true, std::memory_order_release);
  if (!isCurrent()) wakeUp();
}

void RunLoop::post(std::function<void()> block) {
  if (!block) return;
  {
    std::lock_guard lock(state_->postMutex);
    state_->posted.push_back(std::move(block));
  }
  state_->postSource->signal();
}

void RunLoop::postAfter(Duration delay, std::function<void()> block) {
  if (!block) return;
  const TimePoint at = addSaturated(now(), std::max(delay, Duration::zero()));
  {
    std::lock_guard lock(state_->postMutex);
    state_->delayed.emplace(at, std::move(block));
  }
  // The loop may be asleep towards a later deadline.
  if (!isCurrent() || !isRunning()) wakeUp();
}

void postToMain(std::function<void()> block) { RunLoop::main().post(std::move(block)); }

void postToMainAfter(Duration delay, std::function<void()> block) {
  RunLoop::main().postAfter(delay, std::move(block));
}

uint64_t RunLoop::waitReturnsForTesting() const {
  return state_->waitReturns.load(std::memory_order_relaxed);
}

int RunLoop::pollFd() const { return state_->epollFd; }

// --- one run ----------------------------------------------------------------

namespace internal {

// The loop's way into the callout entry points of what it serves.
class LoopAccess {
 public:
  static bool takeSignal(Source& s) { return s.takeSignal(); }
  static void perform(Source& s) { s.perform(); }
  static void fire(Timer& t, TimePoint now) { t.fire(now); }
  static void notify(Observer& o, Activity a) { o.notify(a); }
  static bool dispatch(FdSource& f, uint32_t ready) { return f.dispatch(ready); }
};

}  // namespace internal

namespace {

using internal::LoopAccess;

// What a run needs of the loop's state, kept apart from the public class so
// the steps of an iteration read in order.
class Pass {
 public:
  Pass(RunLoop::State& s, std::string_view mode) : s_(s), mode_(mode) {}

  bool modeIsEmpty() const {
    const RunLoop::State::Mode* m = s_.findMode(mode_);
    if (!m) return true;
    for (const auto& src : m->sources.live()) {
      if (src != s_.postSource) return false;
    }
    if (!m->timers.live().empty() || !m->fdSources.live().empty()) return false;
    return !(m->sources.contains(s_.postSource) && postedPending());
  }

  bool postedPending() const {
    std::lock_guard lock(s_.postMutex);
    return !s_.posted.empty() || !s_.delayed.empty();
  }

  void notify(Activity activity) {
    RunLoop::State::Mode* m = s_.findMode(mode_);
    if (!m) return;
    std::vector<std::shared_ptr<Observer>> observers;
    for (auto& o : m->observers.live()) {
      if (o->activities() & activity) observers.push_back(std::move(o));
    }
    sortByOrder(observers);
    for (const auto& o : observers) {
      if (!o->isValid() || !contains(m->observers, o)) continue;
      callOut([&] { LoopAccess::notify(*o, activity); });
    }
  }

  // Performs the sources that were signalled when the pass began.
  bool performSources() {
    RunLoop::State::Mode* m = s_.findMode(mode_);
    if (!m) return false;
    std::vector<std::shared_ptr<Source>> due;
    for (auto& src : m->sources.live()) {
      if (src->isSignalled()) due.push_back(std::move(src));
    }
    sortByOrder(due);
    bool handled = false;
    for (const auto& src : due) {
      // One removed or invalidated by an earlier perform of this pass is
      // skipped; an invalidated one has lost its signal already.
      if (!contains(m->sources, src) || !LoopAccess::takeSignal(*src)) continue;
      handled = true;
      callOut([&] { LoopAccess::perform(*src); });
      m = s_.findMode(mode_);
    }
    return handled;
  }

  bool anySignalled() const {
    const RunLoop::State::Mode* m = s_.findMode(mode_);
    if (!m) return false;
    for (const auto& src : m->sources.live()) {
      if (src->isSignalled()) return true;
    }
    return false;
  }

  // Moves delayed posts that are due onto the queue; they run with the
  // posted blocks in this mode's next source pass when the mode serves them.
  void releaseDueDelayedPosts(TimePoint now) {
    bool moved = false;
    {
      std::lock_guard lock(s_.postMutex);
      while (!s_.delayed.empty() && s_.delayed.begin()->first <= now) {
        s_.posted.push_back(std::move(s_.delayed.begin()->second));
        s_.delayed.erase(s_.delayed.begin());
        moved = true;
      }
    }
    if (moved) s_.postSource->signal();
  }

  TimePoint earliestDeadline() const {
    TimePoint earliest = kDistantFuture;
    if (const RunLoop::State::Mode* m = s_.findMode(mode_)) {
      for (const auto& t : m->timers.live()) earliest = std::min(earliest, t->nextFireDate());
      if (m->sources.contains(s_.postSource)) {
        std::lock_guard lock(s_.postMutex);
        if (!s_.delayed.empty()) earliest = std::min(earliest, s_.delayed.begin()->first);
      }
    }
    return earliest;
  }

  // Fires every timer of the mode that is due now, earliest first.
  void fireDueTimers() {
    const TimePoint now = s_.clock->now();
    RunLoop::State::Mode* m = s_.findMode(mode_);
    if (!m) return;
    if (m->sources.contains(s_.postSource)) releaseDueDelayedPosts(now);
    std::vector<std::shared_ptr<Timer>> due;
    for (auto& t : m->timers.live()) {
      if (t->nextFireDate() <= now) due.push_back(std::move(t));
    }
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
      if (a->nextFireDate() != b->nextFireDate()) return a->nextFireDate() < b->nextFireDate();
      return a->order() < b->order();
    });
    for (const auto& t : due) {
      m = s_.findMode(mode_);
      // Skipped when an earlier callout invalidated, removed or moved it.
      if (!t->isValid() || !contains(m->timers, t) || t->nextFireDate() > now) continue;
      callOut([&] { LoopAccess::fire(*t, now); });
    }
  }

  // Hands the mode's descriptor interest to epoll and records which
  // FdSources the coming wait's events belong to.
  void syncDescriptors() {
    std::unordered_map<int, uint32_t> wanted;
    s_.batch.clear();
    if (RunLoop::State::Mode* m = s_.findMode(mode_)) {
      auto sources = m->fdSources.live();
      sortByOrder(sources);
      for (const auto& f : sources) {
        s_.batch[f->fd()].push_back(f);
        uint32_t events = 0;
        if (f->enabledCallbacks() & kFdRead) events |= EPOLLIN;
        if (f->enabledCallbacks() & kFdWrite) events |= EPOLLOUT;
        if (events) wanted[f->fd()] |= events;
      }
    }
    for (auto it = s_.registered.begin(); it != s_.registered.end();) {
      if (wanted.count(it->first) == 0) {
        // EBADF or ENOENT here mean the owner closed it first; nothing to undo.
        epoll_ctl(s_.epollFd, EPOLL_CTL_DEL, it->first, nullptr);
        it = s_.registered.erase(it);
      } else {
        ++it;
      }
    }
    s_.alwaysReady.clear();
    for (const auto& [fd, events] : wanted) {
      auto it = s_.registered.find(fd);
      if (it != s_.registered.end() && it->second == events) continue;
      epoll_event ev{};
      ev.events = events;
      ev.data.fd = fd;
      int op = it == s_.registered.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
      int rc = epoll_ctl(s_.epollFd, op, fd, &ev);
      if (rc < 0 && errno == ENOENT) rc = epoll_ctl(s_.epollFd, EPOLL_CTL_ADD, fd, &ev);
      if (rc < 0 && errno == EEXIST) rc = epoll_ctl(s_.epollFd, EPOLL_CTL_MOD, fd, &ev);
      if (rc == 0) {
        s_.registered[fd] = events;
      } else {
        if (it != s_.registered.end()) s_.registered.erase(it);
        if (errno == EPERM) {
          // A regular file or other descriptor epoll cannot watch: it never
          // blocks, so it is ready for whatever is asked.
          s_.alwaysReady[fd] = readyFromEpoll(events);
        }
        // Any other failure (a closed descriptor) leaves it unwatched.
      }
    }
  }

  void armTimerFd(TimePoint deadline) {
    if (deadline == s_.armedDeadline) return;
    itimerspec spec{};
    if (deadline != kDistantFuture) {
      const auto ns = std::max<int64_t>(deadline.time_since_epoch().count(), 1);
      spec.it_value.tv_sec = ns / 1'000'000'000;
      spec.it_value.tv_nsec = ns % 1'000'000'000;
    }
    timerfd_settime(s_.timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    s_.armedDeadline = deadline;
  }

  // Waits (or only polls) and returns the ready events of watched
  // descriptors; wake-ups and the deadline timer are consumed here.
  std::vector<std::pair<int, uint32_t>> wait(bool block, TimePoint deadline) {
    int timeout = 0;
    if (block && s_.alwaysReady.empty()) {
      const Clock& clock = *s_.clock;
      if (deadline == kDistantFuture || !clock.advancesOnItsOwn()) {
        timeout = -1;
        if (clock.isSystemMonotonic()) armTimerFd(kDistantFuture);
      } else if (clock.isSystemMonotonic()) {
        armTimerFd(deadline);
        timeout = -1;
      } else {
        const auto left = deadline - clock.now();
        const auto ms = (left + std::chrono::milliseconds(1) - Duration(1)) /
                        std::chrono::milliseconds(1);
        timeout = left <= Duration::zero() ? 0 : static_cast<int>(std::min<int64_t>(ms, INT_MAX));
      }
    }
    epoll_event events[kMaxEvents];
    int n;
    do {
      n = epoll_wait(s_.epollFd, events, kMaxEvents, timeout);
    } while (n < 0 && errno == EINTR);
    s_.waitReturns.fetch_add(1, std::memory_order_relaxed);

    std::vector<std::pair<int, uint32_t>> ready;
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == s_.wakeFd) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = read(s_.wakeFd, &count, sizeof count);
      } else if (fd == s_.timerFd) {
        uint64_t expirations;
        [[maybe_unused]] ssize_t r = read(s_.timerFd, &expirations, sizeof expirations);
        // Fired: nothing is armed any more.
        s_.armedDeadline = kDistantFuture;
      } else {
        ready.emplace_back(fd, readyFromEpoll(events[i].events));
      }
    }
    for (const auto& [fd, r] : s_.alwaysReady) ready.emplace_back(fd, r);
    return ready;
  }

  // Delivers a wait's events to the FdSources they belong to. A source
  // dropped, invalidated or removed by an earlier callout of this dispatch
  // gets nothing.
  bool dispatchDescriptors(const std::vector<std::pair<int, uint32_t>>& ready) {
    bool handled = false;
    // The batch may be rebuilt by a nested run inside a callout.
    auto batch = s_.batch;
    for (const auto& entry : ready) {
      // Named copies: lambdas may not capture structured bindings in C++20.
      const uint32_t events = entry.second;
      auto it = batch.find(entry.first);
      if (it == batch.end()) continue;
      for (const auto& weak : it->second) {
        std::shared_ptr<FdSource> source = weak.lock();
        if (!source || !source->isValid()) continue;
        RunLoop::State::Mode* m = s_.findMode(mode_);
        if (!m || !contains(m->fdSources, source)) continue;
        callOut([&] { handled |= LoopAccess::dispatch(*source, events); });
      }
    }
    return handled;
  }

 private:
  template <class T>
  static bool contains(const internal::WeakSet<T>& set, const std::shared_ptr<T>& item) {
    return set.contains(item);
  }

  RunLoop::State& s_;
  std::string_view mode_;
};

}  // namespace

RunResult RunLoop::run(std::string_view mode, Duration limit, bool returnAfterSourceHandled) {
  State& s = *state_;
  const std::string modeName(mode);
  Pass pass(s, modeName);
  if (pass.modeIsEmpty()) return RunResult::kFinished;

  const TimePoint runDeadline =
      limit == kForever ? kDistantFuture : addSaturated(s.clock->now(), std::max(limit, Duration::zero()));
  s.runModes.push_back(modeName);
  pass.notify(kActivityEntry);

  RunResult result;
  for (;;) {
    pass.notify(kActivityBeforeTimers);
    pass.notify(kActivityBeforeSources);
    bool handled = pass.performSources();

    auto pending = [&] {
      return pass.anySignalled() || s.stopRequested.load(std::memory_order_acquire);
    };
    pass.syncDescriptors();
    TimePoint deadline = std::min(runDeadline, pass.earliestDeadline());
    bool block = !handled && !pending() && deadline > s.clock->now() && s.alwaysReady.empty();
    const bool announced = block;
    if (block) {
      pass.notify(kActivityBeforeWaiting);
      // The observers may have signalled, stopped, added a timer or changed
      // what is watched.
      pass.syncDescriptors();
      deadline = std::min(runDeadline, pass.earliestDeadline());
      block = !pending() && deadline > s.clock->now();
    }
    const auto ready = pass.wait(block, deadline);
    if (announced) pass.notify(kActivityAfterWaiting);

    pass.fireDueTimers();
    handled |= pass.dispatchDescriptors(ready);

    if (s.stopRequested.exchange(false, std::memory_order_acq_rel)) {
      result = RunResult::kStopped;
      break;
    }
    if (handled && returnAfterSourceHandled) {
      result = RunResult::kHandledSource;
      break;
    }
    if (s.clock->now() >= runDeadline) {
      result = RunResult::kTimedOut;
      break;
    }
    if (pass.modeIsEmpty()) {
      result = RunResult::kFinished;
      break;
    }
  }

  pass.notify(kActivityExit);
  s.runModes.pop_back();
  return result;
}

void RunLoop::runDefault() {
  for (;;) {
    const RunResult r = run(kDefaultMode, kForever, false);
    if (r == RunResult::kStopped || r == RunResult::kFinished) return;
  }
}

RunResult RunLoop::runOnce(std::string_view mode) { return run(mode, Duration::zero(), false); }

std::optional<TimePoint> RunLoop::nextDeadline(std::string_view mode) {
  State& s = *state_;
  Pass pass(s, mode);
  pass.syncDescriptors();
  const TimePoint now = s.clock->now();
  State::Mode* m = s.findMode(mode);
  bool postsHere = m && m->sources.contains(s.postSource);
  if (pass.anySignalled() || !s.alwaysReady.empty() ||
      s.stopRequested.load(std::memory_order_acquire)) {
    return now;
  }
  if (postsHere) {
    std::lock_guard lock(s.postMutex);
    if (!s.posted.empty()) return now;
  }
  const TimePoint earliest = pass.earliestDeadline();
  if (s.clock->isSystemMonotonic()) pass.armTimerFd(earliest);
  if (earliest == kDistantFuture) return std::nullopt;
  return std::max(earliest, now);
}

}  // namespace platform
