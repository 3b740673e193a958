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
#include <cstdlib>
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

// Runs one callout. An exception escaping it stops the process: the loop
// cannot tell what the callout left half done (a message loop whose task
// threw would go on serving descriptors but never run a task again), and a
// loop that carries on quietly broken is worse than a stopped process.
template <class F>
void callOut(F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run loop: an exception escaped a callout: %s\n", e.what());
    std::abort();
  } catch (...) {
    std::fprintf(stderr, "run loop: an exception escaped a callout\n");
    std::abort();
  }
}

// epoll_wait hands back at most this many events per wait; the rest stay
// ready (level-triggered) and come with the next wait.
constexpr int kMaxEvents = 64;

// Cleared (for every loop) the first time the kernel answers ENOSYS.
std::atomic<bool> pwait2Works{true};

// A loop that is busy (every pass performs a source, so it never blocks)
// looks for ready descriptors once in this many passes rather than in every
// one: a poll is a system call that costs several times what a small task
// does, and a socket read 16 tasks later is still read within microseconds.
constexpr uint32_t kBusyPollPasses = 16;

// A stable sort that allocates nothing (std::stable_sort takes a buffer
// from the heap on every call): insertion sort, for the few timers or
// descriptors of one pass, which are mostly in order already.
template <class T, class Less>
void stableSortInPlace(std::vector<T>& v, Less less) {
  for (size_t i = 1; i < v.size(); ++i) {
    for (size_t j = i; j > 0 && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
  }
}

uint32_t readyFromEpoll(uint32_t events) {
  uint32_t ready = 0;
  if (events & EPOLLIN) ready |= kFdRead;
  if (events & EPOLLOUT) ready |= kFdWrite;
  // An error or hang-up is news for both directions: a reader sees end of
  // stream or the error, a writer sees the failed write.
  if (events & (EPOLLERR | EPOLLHUP)) ready |= kFdRead | kFdWrite;
  return ready;
}

}  // namespace

namespace internal {

// The loop's way into the callout entry points of what it serves, and to
// the blocks its sources and timers share with it.
class LoopAccess {
 public:
  using SourceState = Source::State;
  using TimerSchedule = Timer::Schedule;

  static bool takeSignal(Source& s) { return s.takeSignal(); }
  static void perform(Source& s) { s.perform(); }
  static void fire(Timer& t, TimePoint now) { t.fire(now); }
  static void notify(Observer& o, Activity a) { o.notify(a); }
  static bool dispatch(FdSource& f, uint32_t ready) { return f.dispatch(ready); }
  static uint64_t fdInterestGeneration() { return FdSource::interestGeneration(); }
  static void noteFdInterestChanged() { FdSource::noteInterestChanged(); }
  static std::shared_ptr<const SourceState> state(const Source& s) { return s.state(); }
  static std::shared_ptr<const TimerSchedule> schedule(const Timer& t) { return t.schedule(); }
};

// A source's hint is its signal mark and validity.
struct SourceHint {
  using Hint = LoopAccess::SourceState;
  static std::shared_ptr<const Hint> get(const Source& s) { return LoopAccess::state(s); }
};
// A timer's hint is its next fire date and validity.
struct TimerHint {
  using Hint = LoopAccess::TimerSchedule;
  static std::shared_ptr<const Hint> get(const Timer& t) { return LoopAccess::schedule(t); }
};

}  // namespace internal

using internal::LoopAccess;
using SourceState = LoopAccess::SourceState;
using TimerSchedule = LoopAccess::TimerSchedule;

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
    internal::WeakSet<Source, internal::SourceHint> sources;
    internal::WeakSet<Timer, internal::TimerHint> timers;
    internal::WeakSet<Observer> observers;
    internal::WeakSet<FdSource> fdSources;
    // Every activity some observer of the mode ever asked for: a pass skips
    // the activities nobody watches without looking at the observers.
    // Only grows; a removed observer leaves its bits (a wasted look, no
    // more).
    uint32_t observedActivities = 0;
  };

  // What epoll was last told about one descriptor, and for which
  // FdSources: when that set changes, the descriptor is registered anew,
  // since the number may now name another file (closed and reopened in a
  // callout) that epoll has never seen.
  struct Registration {
    uint32_t events = 0;
    std::vector<std::weak_ptr<FdSource>> sources;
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
  // Sequentially consistent, like the sources' signal marks: a stop or
  // signal published before a wake-up that was coalesced away is seen by
  // the loop's next look (see sleeping).
  std::atomic<bool> stopRequested{false};
  // The wake-up protocol. A waker first publishes its news (a signal mark,
  // a stop, a delayed post, a moved clock), then calls wakeUp(), which
  // raises `wakeRequested` and writes to wakeFd only when the loop may be
  // waiting for it, and only once until the loop has read it.
  // `wakeRequested` is news of its own: a wake-up is never lost, so the
  // loop's last look before a blocking wait takes it and does not block
  // (a manual clock that was moved wakes the loop this way, whether or not
  // a deadline came). `sleeping` says the loop may be waiting: inside a
  // run, from just before that last look until its blocking wait returns;
  // outside runs, from nextDeadline() (a host then waits on pollFd())
  // until the next run, and before the first run. A waker that saw it
  // false is certain to have its news seen by that last look (or by the
  // next run's). `wakeWritten` is true from a write until a wait of the
  // loop has reported it (or a host's nextDeadline() has read it), cleared
  // only then. The stores that matter are
  // sequentially consistent, like the news, so these orderings hold
  // without a lock; the loop alone writes `sleeping`. A busy loop thus
  // costs its wakers no system call, and itself no atomic
  // read-modify-write for the protocol.
  std::atomic<bool> wakeRequested{false};
  std::atomic<bool> sleeping{true};
  std::atomic<bool> wakeWritten{false};
  // Written on the loop's thread only; read by tests on any thread.
  std::atomic<uint64_t> waitReturns{0};
  std::atomic<uint64_t> wakeUps{0};

  // Descriptor interest as last handed to epoll, by descriptor.
  std::unordered_map<int, Registration> registered;
  // What `registered` was last synced for: the mode and the thread's
  // FdSource interest generation at the time. Unchanged, a pass skips the
  // sync. Invalidated when a wait reports a descriptor nobody wants any
  // more (an FdSource that died on another thread), so it is dropped.
  bool registrationsValid = false;
  const void* registeredMode = nullptr;
  uint64_t registeredGeneration = 0;
  // Passes that could not block and did not look at epoll since it last
  // did; a busy loop looks every kBusyPollPasses passes, so descriptors
  // are still served between tasks without a system call for each.
  uint32_t passesSincePoll = 0;
  // Descriptors epoll refuses (regular files): always ready for what is
  // asked of them, as poll() would report.
  std::unordered_map<int, uint32_t> alwaysReady;
  // The timerfd's deadline on CLOCK_MONOTONIC; kDistantFuture: disarmed (or
  // fired). It may be earlier than any deadline of the loop: see armTimerFd.
  TimePoint armedDeadline = kDistantFuture;

  // The queue of posted blocks and delayed posts; any thread, under
  // postMutex. postedHead and postedTail number the queue's ends (the
  // front block is number postedHead), so a pass can run exactly the
  // blocks that were queued when it began even if a nested run inside one
  // of them takes some.
  std::mutex postMutex;
  std::deque<std::function<void()>> posted;
  uint64_t postedHead = 0;
  uint64_t postedTail = 0;
  std::multimap<TimePoint, std::function<void()>> delayed;
  // The first key of `delayed` (kDistantFuture when empty), written under
  // postMutex, read by the loop without it on every iteration.
  std::atomic<TimePoint::rep> earliestDelayed{kDistantFuture.time_since_epoch().count()};
  std::shared_ptr<Source> postSource;
  // True while the posted-block pass calls out; a run started inside then
  // serves the rest of that pass's blocks, in order. Loop thread only.
  bool postsInProgress = false;

  // The snapshot vectors of a pass, one set per run depth: runs at one
  // depth follow each other, so they share a set and keep its capacity,
  // and a run that nests inside takes the next. Empty between uses.
  struct Scratch {
    std::vector<std::shared_ptr<Observer>> observers;
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::shared_ptr<Timer>> timers;
    std::vector<std::shared_ptr<FdSource>> fdSources;
    std::vector<std::pair<int, uint32_t>> ready;
    // The FdSources of each descriptor as they stood when this depth's
    // coming wait was prepared, sorted by descriptor (mode order within
    // one): events of that wait go only to these. Per depth, since a run
    // nested in any callout before the dispatch prepares its own; rebuilt
    // only when the interest or the mode changed (batchValid, batchMode,
    // batchGeneration), into the same storage.
    std::vector<std::pair<int, std::weak_ptr<FdSource>>> batch;
    bool batchValid = false;
    const void* batchMode = nullptr;
    uint64_t batchGeneration = 0;
    // The sync's working list of (descriptor, epoll events); kept for its
    // capacity.
    std::vector<std::pair<int, uint32_t>> wanted;
  };
  std::vector<std::unique_ptr<Scratch>> scratch;
  Scratch& scratchForDepth(size_t depth) {
    while (scratch.size() <= depth) scratch.push_back(std::make_unique<Scratch>());
    return *scratch[depth];
  }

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

  TimePoint earliestDelayedPost() const {
    return TimePoint(Duration(earliestDelayed.load(std::memory_order_acquire)));
  }
  // Under postMutex.
  void noteEarliestDelayed() {
    const TimePoint first = delayed.empty() ? kDistantFuture : delayed.begin()->first;
    earliestDelayed.store(first.time_since_epoch().count(), std::memory_order_release);
  }
};

// --- creation and identity -------------------------------------------------

std::shared_ptr<RunLoop> RunLoop::make() {
  std::shared_ptr<RunLoop> loop(new RunLoop());
  loop->state_->postSource = Source::create(0, [raw = loop.get()] {
    // Runs the blocks that were queued when this pass began, one at a time
    // and in order. A block that runs the loop again leaves the rest of
    // them to that inner run (see run()), which takes them from the front
    // in the same order; this pass then goes on with whatever is left.
    State& s = *raw->state_;
    uint64_t end;
    {
      std::lock_guard lock(s.postMutex);
      end = s.postedTail;
    }
    const bool outerPass = std::exchange(s.postsInProgress, true);
    for (;;) {
      std::function<void()> block;
      {
        std::lock_guard lock(s.postMutex);
        if (s.posted.empty() || s.postedHead >= end) break;
        block = std::move(s.posted.front());
        s.posted.pop_front();
        ++s.postedHead;
      }
      callOut(block);
    }
    s.postsInProgress = outerPass;
    bool more;
    {
      std::lock_guard lock(s.postMutex);
      more = !s.posted.empty();
    }
    // Blocks posted meanwhile found the queue busy and did not signal.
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
  // Edge-triggered: each write to the eventfd and each expiry of the
  // timerfd (whose count the next timerfd_settime clears) reports once, so
  // the loop never reads either, a system call saved on every wake-up.
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLET;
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
  // A deadline armed for the old clock means nothing on the new one, and
  // left armed it would wake an idle loop for nothing.
  itimerspec disarm{};
  timerfd_settime(s.timerFd, 0, &disarm, nullptr);
  s.armedDeadline = kDistantFuture;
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
  m.observedActivities |= s.commonItems.observedActivities;
  for (const auto& f : s.commonItems.fdSources.live()) m.fdSources.add(f);
  LoopAccess::noteFdInterestChanged();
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
  State& s = *state_;
  addTo(s, observer, mode, &State::Mode::observers);
  if (!observer || !observer->isValid()) return;
  const uint32_t activities = observer->activities();
  if (mode == kCommonModes) {
    s.commonItems.observedActivities |= activities;
    for (const auto& name : s.commonModes) s.mode(name).observedActivities |= activities;
  } else {
    s.mode(mode).observedActivities |= activities;
  }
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
  LoopAccess::noteFdInterestChanged();
}
void RunLoop::removeFdSource(const std::shared_ptr<FdSource>& source, std::string_view mode) {
  removeFrom(*state_, source, mode, &State::Mode::fdSources);
  LoopAccess::noteFdInterestChanged();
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
  State& s = *state_;
  if (!s.wakeRequested.load()) s.wakeRequested.store(true);
  // Awake: it looks at everything before it sleeps (see State::sleeping).
  if (!s.sleeping.load()) return;
  // An unread write wakes it already.
  if (s.wakeWritten.exchange(true)) return;
  const uint64_t one = 1;
  // Non-blocking: a full counter (never in practice) already means "woken".
  [[maybe_unused]] ssize_t n = write(s.wakeFd, &one, sizeof one);
}

void RunLoop::stop() {
  state_->stopRequested.store(true);
  // A run on this thread looks at the request before it would block.
  if (!isCurrent() || !isRunning()) wakeUp();
}

void RunLoop::post(std::function<void()> block) {
  if (!block) return;
  State& s = *state_;
  bool wasEmpty;
  {
    std::lock_guard lock(s.postMutex);
    wasEmpty = s.posted.empty();
    s.posted.push_back(std::move(block));
    ++s.postedTail;
  }
  // A queue that was not empty is already signalled, or a pass is running
  // it and signals again for what it leaves behind.
  if (wasEmpty) s.postSource->signal();
}

void RunLoop::postAfter(Duration delay, std::function<void()> block) {
  if (!block) return;
  State& s = *state_;
  const TimePoint at = addSaturated(now(), std::max(delay, Duration::zero()));
  bool earliest;
  {
    std::lock_guard lock(s.postMutex);
    auto it = s.delayed.emplace(at, std::move(block));
    earliest = it == s.delayed.begin();
    s.noteEarliestDelayed();
  }
  // The loop may be asleep towards a later deadline; a run on this thread
  // looks at the deadlines before it would block.
  if (earliest && (!isCurrent() || !isRunning())) wakeUp();
}

void postToMain(std::function<void()> block) { RunLoop::main().post(std::move(block)); }

void postToMainAfter(Duration delay, std::function<void()> block) {
  RunLoop::main().postAfter(delay, std::move(block));
}

uint64_t RunLoop::waitReturnsForTesting() const {
  return state_->waitReturns.load(std::memory_order_relaxed);
}

uint64_t RunLoop::wakeUpsForTesting() const {
  return state_->wakeUps.load(std::memory_order_relaxed);
}

int RunLoop::pollFd() const { return state_->epollFd; }

// --- one run ----------------------------------------------------------------

namespace {

// What a run needs of the loop's state, kept apart from the public class so
// the steps of an iteration read in order.
//
// An iteration runs for every handled source (a message loop's work source
// re-signals itself once per task, and the IO pump runs the loop once per
// handled source), so the common path allocates nothing once warm and,
// while there is work, makes no system call but one epoll_wait(0) in
// kBusyPollPasses passes when descriptors are watched (tested with a
// counting allocator): the snapshots live in the loop's scratch vectors for
// this run depth and are cleared after each use, so they never keep an
// object alive past its callout, and descriptors are handed to epoll again
// only when their interest changed.
class Pass {
 public:
  Pass(RunLoop::State& s, std::string_view mode)
      : s_(s),
        mode_(mode),
        scratch_(s.scratchForDepth(s.runModes.size())),
        observers_(scratch_.observers),
        sources_(scratch_.sources),
        timers_(scratch_.timers),
        fdSources_(scratch_.fdSources),
        ready_(scratch_.ready),
        batch_(scratch_.batch) {}

  // The mode is found once it exists; modes are never erased, so the
  // pointer stays good.
  RunLoop::State::Mode* mode() {
    if (!m_) m_ = s_.findMode(mode_);
    return m_;
  }

  bool modeIsEmpty() {
    RunLoop::State::Mode* m = mode();
    if (!m) return true;
    if (m->timers.anyHint([](const TimerSchedule& t) { return t.valid; })) return false;
    if (m->fdSources.any([](const FdSource&) { return true; })) return false;
    if (m->sources.anyHintExcept(s_.postSource, [](const SourceState& st) { return st.valid.load(); })) {
      return false;
    }
    return !(servesPosts() && postedPending());
  }

  bool servesPosts() {
    RunLoop::State::Mode* m = mode();
    return m && m->sources.contains(s_.postSource);
  }

  bool postedPending() const {
    std::lock_guard lock(s_.postMutex);
    return !s_.posted.empty() || !s_.delayed.empty();
  }

  void notify(Activity activity) {
    RunLoop::State::Mode* m = mode();
    if (!m || (m->observedActivities & activity) == 0) return;
    m->observers.liveIntoMasked(observers_, activity);
    for (const auto& o : observers_) {
      if (!o->isValid() || !m->observers.contains(o)) continue;
      callOut([&] { LoopAccess::notify(*o, activity); });
    }
    observers_.clear();
  }

  // Performs the sources that were signalled when the pass began.
  bool performSources() {
    RunLoop::State::Mode* m = mode();
    if (!m) return false;
    m->sources.liveIntoHinted(sources_, [](const SourceState& st) { return st.signalled.load(); });
    bool handled = false;
    for (const auto& src : sources_) {
      // One removed or invalidated by an earlier perform of this pass is
      // skipped; an invalidated one has lost its signal already.
      if (!m->sources.contains(src) || !LoopAccess::takeSignal(*src)) continue;
      handled = true;
      callOut([&] { LoopAccess::perform(*src); });
    }
    sources_.clear();
    return handled;
  }

  bool anySignalled() {
    RunLoop::State::Mode* m = mode();
    return m && m->sources.anyHint([](const SourceState& st) { return st.signalled.load(); });
  }

  // Moves delayed posts that are due onto the queue, where this mode's
  // source pass runs them when the mode serves posts. Reads the clock only
  // when one is waiting.
  void releaseDueDelayedPosts() {
    if (!servesPosts()) return;
    const TimePoint first = s_.earliestDelayedPost();
    if (first == kDistantFuture) return;
    const TimePoint now = s_.clock->now();
    if (first <= now) releaseDueDelayedPosts(now);
  }
  void releaseDueDelayedPosts(TimePoint now) {
    bool moved = false;
    {
      std::lock_guard lock(s_.postMutex);
      while (!s_.delayed.empty() && s_.delayed.begin()->first <= now) {
        s_.posted.push_back(std::move(s_.delayed.begin()->second));
        ++s_.postedTail;
        s_.delayed.erase(s_.delayed.begin());
        moved = true;
      }
      s_.noteEarliestDelayed();
    }
    if (moved) s_.postSource->signal();
  }

  TimePoint earliestTimer() {
    TimePoint earliest = kDistantFuture;
    if (RunLoop::State::Mode* m = mode()) {
      m->timers.forEachHint([&](const TimerSchedule& t) {
        if (t.valid) earliest = std::min(earliest, t.nextFireDate);
      });
    }
    return earliest;
  }

  TimePoint earliestDeadline() {
    TimePoint earliest = earliestTimer();
    if (servesPosts()) earliest = std::min(earliest, s_.earliestDelayedPost());
    return earliest;
  }

  // Fires every timer of the mode that is due now, earliest first. Reads
  // the clock only when something is scheduled at all.
  void fireDueTimers() {
    RunLoop::State::Mode* m = mode();
    if (!m) return;
    const TimePoint firstTimer = earliestTimer();
    const TimePoint firstPost = servesPosts() ? s_.earliestDelayedPost() : kDistantFuture;
    if (firstTimer == kDistantFuture && firstPost == kDistantFuture) return;
    const TimePoint now = s_.clock->now();
    if (firstPost <= now) releaseDueDelayedPosts(now);
    if (firstTimer > now) return;
    m->timers.liveIntoHinted(timers_,
                             [now](const TimerSchedule& t) { return t.valid && t.nextFireDate <= now; });
    // Members are in order already; stable on the fire date keeps it
    // among equal dates.
    stableSortInPlace(timers_, [](const auto& a, const auto& b) { return a->nextFireDate() < b->nextFireDate(); });
    for (const auto& t : timers_) {
      // Skipped when an earlier callout invalidated, removed or moved it.
      if (!t->isValid() || !m->timers.contains(t) || t->nextFireDate() > now) continue;
      callOut([&] { LoopAccess::fire(*t, now); });
    }
    timers_.clear();
  }

  // Hands the mode's descriptor interest to epoll and records which
  // FdSources the coming wait's events belong to. Does nothing (no
  // allocation, no system call) while the interest and the mode stay as
  // they were at the last sync of this depth and of epoll.
  void syncDescriptors() {
    RunLoop::State::Mode* m = mode();
    if ((!m || m->fdSources.empty()) && s_.registered.empty() && s_.alwaysReady.empty()) {
      if (!batch_.empty()) batch_.clear();
      return;
    }
    const uint64_t generation = LoopAccess::fdInterestGeneration();
    if (s_.registrationsValid && s_.registeredMode == m && s_.registeredGeneration == generation &&
        scratch_.batchValid && scratch_.batchMode == m && scratch_.batchGeneration == generation) {
      return;
    }
    std::vector<std::pair<int, uint32_t>>& wanted = scratch_.wanted;
    wanted.clear();
    batch_.clear();
    if (m) {
      m->fdSources.liveInto(fdSources_);
      for (const auto& f : fdSources_) {
        batch_.emplace_back(f->fd(), f);
        uint32_t events = 0;
        if (f->enabledCallbacks() & kFdRead) events |= EPOLLIN;
        if (f->enabledCallbacks() & kFdWrite) events |= EPOLLOUT;
        if (events) wanted.emplace_back(f->fd(), events);
      }
      fdSources_.clear();
    }
    stableSortInPlace(batch_, [](const auto& a, const auto& b) { return a.first < b.first; });
    // One entry per descriptor, the union of its sources' events.
    std::sort(wanted.begin(), wanted.end());
    size_t kept = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (kept > 0 && wanted[kept - 1].first == wanted[i].first) {
        wanted[kept - 1].second |= wanted[i].second;
      } else {
        wanted[kept++] = wanted[i];
      }
    }
    wanted.resize(kept);
    auto isWanted = [&](int fd) {
      return std::binary_search(wanted.begin(), wanted.end(), std::pair<int, uint32_t>(fd, 0),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
    };
    for (auto it = s_.registered.begin(); it != s_.registered.end();) {
      if (!isWanted(it->first)) {
        // EBADF or ENOENT here mean the owner closed it first; nothing to undo.
        epoll_ctl(s_.epollFd, EPOLL_CTL_DEL, it->first, nullptr);
        it = s_.registered.erase(it);
      } else {
        ++it;
      }
    }
    s_.alwaysReady.clear();
    for (const auto& [fd, events] : wanted) {
      const auto sources = sourcesOf(fd);
      auto it = s_.registered.find(fd);
      if (it != s_.registered.end() && it->second.events == events &&
          sameOwners(it->second.sources, sources.first, sources.second)) {
        continue;
      }
      epoll_event ev{};
      ev.events = events;
      ev.data.fd = fd;
      int op = it == s_.registered.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
      int rc = epoll_ctl(s_.epollFd, op, fd, &ev);
      if (rc < 0 && errno == ENOENT) rc = epoll_ctl(s_.epollFd, EPOLL_CTL_ADD, fd, &ev);
      if (rc < 0 && errno == EEXIST) rc = epoll_ctl(s_.epollFd, EPOLL_CTL_MOD, fd, &ev);
      if (rc == 0) {
        RunLoop::State::Registration& r = s_.registered[fd];
        r.events = events;
        r.sources.clear();
        for (auto b = sources.first; b != sources.second; ++b) r.sources.push_back(b->second);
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
    s_.registrationsValid = true;
    s_.registeredMode = m;
    s_.registeredGeneration = generation;
    scratch_.batchValid = true;
    scratch_.batchMode = m;
    scratch_.batchGeneration = generation;
  }

  // Arms the timerfd only when the deadline moves earlier than the one armed
  // (or nothing is armed). A later deadline, or none, leaves the armed one:
  // it may wake one pass early, which finds nothing due and arms the right
  // deadline then. Deadlines mostly move later (a timer fires and the next
  // one is further out, a delayed post is replaced by a later one), so this
  // saves a system call at nearly every change for an occasional early wake.
  void armTimerFd(TimePoint deadline) {
    if (deadline >= s_.armedDeadline) return;
    itimerspec spec{};
    if (deadline != kDistantFuture) {
      const auto ns = std::max<int64_t>(deadline.time_since_epoch().count(), 1);
      spec.it_value.tv_sec = ns / 1'000'000'000;
      spec.it_value.tv_nsec = ns % 1'000'000'000;
    }
    timerfd_settime(s_.timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    s_.armedDeadline = deadline;
  }

  // Whether a poll could tell a non-blocking pass anything: a watched or
  // always-ready descriptor (when `lookAtDescriptors`), an unread wake-up
  // (a host waiting on pollFd() must see it consumed), or an armed timerfd
  // that has expired (likewise).
  bool pollHasNews(bool lookAtDescriptors) const {
    if (lookAtDescriptors && (!s_.registered.empty() || !s_.alwaysReady.empty())) return true;
    if (s_.wakeWritten.load()) return true;
    return s_.armedDeadline != kDistantFuture &&
           std::chrono::steady_clock::now() >= s_.armedDeadline;
  }

  // Waits (or only polls) and returns the ready events of watched
  // descriptors; wake-ups and the deadline timer are consumed here. A pass
  // that may not block looks at the watched descriptors only when
  // `lookAtDescriptors`.
  const std::vector<std::pair<int, uint32_t>>& wait(bool block, TimePoint deadline,
                                                    bool lookAtDescriptors) {
    ready_.clear();
    int timeout = 0;
    // A deadline on the system clock is the wait's own timeout, in
    // nanoseconds (epoll_pwait2): no timerfd to arm, so no system call when
    // the deadline moves. The timerfd serves hosts (nextDeadline()), and
    // this wait where the kernel lacks epoll_pwait2.
    bool precise = false;
    timespec preciseLeft{};
    if (block && s_.alwaysReady.empty()) {
      const Clock& clock = *s_.clock;
      if (deadline == kDistantFuture || !clock.advancesOnItsOwn()) {
        timeout = -1;
        if (clock.isSystemMonotonic()) armTimerFd(kDistantFuture);
      } else if (clock.isSystemMonotonic()) {
        timeout = -1;
        if (pwait2Works.load(std::memory_order_relaxed)) {
          precise = true;
          const int64_t ns = std::max<int64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now())
                  .count(),
              0);
          preciseLeft.tv_sec = ns / 1'000'000'000;
          preciseLeft.tv_nsec = ns % 1'000'000'000;
        } else {
          armTimerFd(deadline);
        }
      } else {
        const auto left = deadline - clock.now();
        const auto ms = (left + std::chrono::milliseconds(1) - Duration(1)) /
                        std::chrono::milliseconds(1);
        timeout = left <= Duration::zero() ? 0 : static_cast<int>(std::min<int64_t>(ms, INT_MAX));
      }
    }
    // A pass that must not block and has nothing to poll skips the system
    // call: a busy loop pays none per iteration.
    if (timeout == 0 && !pollHasNews(lookAtDescriptors)) return ready_;
    s_.passesSincePoll = 0;

    epoll_event events[kMaxEvents];
    int n;
    if (precise) {
      n = epoll_pwait2(s_.epollFd, events, kMaxEvents, &preciseLeft, nullptr);
      if (n < 0 && errno == ENOSYS) {
        pwait2Works.store(false, std::memory_order_relaxed);
        armTimerFd(deadline);
        precise = false;
      } else if (n < 0) {
        n = 0;  // interrupted: the pass looks again, with the time left then
      }
    }
    if (!precise) {
      do {
        n = epoll_wait(s_.epollFd, events, kMaxEvents, timeout);
      } while (n < 0 && errno == EINTR);
    }
    // Single writer: a plain increment, atomic only for readers elsewhere.
    s_.waitReturns.store(s_.waitReturns.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
    if (timeout != 0) {
      s_.wakeUps.store(s_.wakeUps.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == s_.wakeFd) {
        // Reported once per write (edge-triggered), so it needs no read;
        // the count it leaves only grows by one a write. The next write
        // reports again (see State::wakeWritten).
        s_.wakeWritten.store(false);
      } else if (fd == s_.timerFd) {
        // Fired: nothing is armed any more. Left unread, since arming it
        // again clears its count.
        s_.armedDeadline = kDistantFuture;
      } else {
        ready_.emplace_back(fd, readyFromEpoll(events[i].events));
      }
    }
    for (const auto& [fd, r] : s_.alwaysReady) ready_.emplace_back(fd, r);
    return ready_;
  }

  // Delivers a wait's events to the FdSources they belong to. A source
  // dropped, invalidated or removed by an earlier callout of this dispatch
  // gets nothing.
  bool dispatchDescriptors(const std::vector<std::pair<int, uint32_t>>& ready) {
    if (ready.empty()) return false;
    bool handled = false;
    for (const auto& entry : ready) {
      // A named copy: clang does not let lambdas capture structured bindings.
      const uint32_t events = entry.second;
      const auto sources = sourcesOf(entry.first);
      bool wanted = false;
      for (auto it = sources.first; it != sources.second; ++it) {
        std::shared_ptr<FdSource> source = it->second.lock();
        if (!source || !source->isValid()) continue;
        RunLoop::State::Mode* m = mode();
        if (!m || !m->fdSources.contains(source)) continue;
        wanted = true;
        callOut([&] { handled |= LoopAccess::dispatch(*source, events); });
      }
      // News for a descriptor none of whose sources is left: one died
      // where this thread could not see it. Sync again, or a level-triggered
      // readiness nobody consumes would be reported on every pass.
      if (!wanted) s_.registrationsValid = false;
    }
    return handled;
  }

 private:
  using BatchIt = std::vector<std::pair<int, std::weak_ptr<FdSource>>>::const_iterator;

  // The batch's entries for `fd`, in mode order.
  std::pair<BatchIt, BatchIt> sourcesOf(int fd) const {
    const auto& batch = batch_;
    auto first = std::lower_bound(batch.begin(), batch.end(), fd,
                                  [](const auto& entry, int value) { return entry.first < value; });
    auto last = first;
    while (last != batch.end() && last->first == fd) ++last;
    return {first, last};
  }

  static bool sameOwners(const std::vector<std::weak_ptr<FdSource>>& a, BatchIt first, BatchIt last) {
    return std::equal(a.begin(), a.end(), first, last, [](const auto& x, const auto& y) {
      return !x.owner_before(y.second) && !y.second.owner_before(x);
    });
  }

  RunLoop::State& s_;
  std::string_view mode_;
  RunLoop::State::Mode* m_ = nullptr;
  // Per-use snapshots of this run's depth, empty between uses. ready_
  // holds the last wait's ready descriptors; a nested run waits with the
  // next depth's.
  RunLoop::State::Scratch& scratch_;
  std::vector<std::shared_ptr<Observer>>& observers_;
  std::vector<std::shared_ptr<Source>>& sources_;
  std::vector<std::shared_ptr<Timer>>& timers_;
  std::vector<std::shared_ptr<FdSource>>& fdSources_;
  std::vector<std::pair<int, uint32_t>>& ready_;
  std::vector<std::pair<int, std::weak_ptr<FdSource>>>& batch_;
};

}  // namespace

RunResult RunLoop::run(std::string_view mode, Duration limit, bool returnAfterSourceHandled) {
  State& s = *state_;
  const std::string modeName(mode);
  Pass pass(s, modeName);
  if (pass.modeIsEmpty()) return RunResult::kFinished;

  const bool singlePass = limit <= Duration::zero();
  const TimePoint runDeadline =
      limit == kForever ? kDistantFuture
                        : addSaturated(s.clock->now(), std::max(limit, Duration::zero()));
  // Started inside a posted block: the blocks queued behind it are this
  // run's to serve, in order, or a block waiting for one of them would wait
  // forever.
  if (s.postsInProgress) {
    bool more;
    {
      std::lock_guard lock(s.postMutex);
      more = !s.posted.empty();
    }
    if (more) s.postSource->signal();
  }
  // Awake from here on, except while blocked (see State::sleeping); only
  // this thread writes the flag, and clearing it needs no ordering.
  if (s.sleeping.load(std::memory_order_relaxed)) s.sleeping.store(false, std::memory_order_relaxed);
  s.runModes.push_back(modeName);
  pass.notify(kActivityEntry);

  auto pending = [&] { return pass.anySignalled() || s.stopRequested.load(); };

  RunResult result;
  for (;;) {
    // Wake-ups requested so far are answered by this iteration's looks; a
    // stale request would only make the loop announce a wait it then skips.
    if (s.wakeRequested.load(std::memory_order_relaxed)) s.wakeRequested.store(false);
    pass.notify(kActivityBeforeTimers);
    pass.notify(kActivityBeforeSources);
    pass.releaseDueDelayedPosts();
    bool handled = pass.performSources();

    pass.syncDescriptors();
    TimePoint deadline = kDistantFuture;
    bool block = !handled && !pending() && s.alwaysReady.empty();
    if (block) {
      deadline = std::min(runDeadline, pass.earliestDeadline());
      block = deadline > s.clock->now();
    }
    const bool announced = block;
    if (block) {
      pass.notify(kActivityBeforeWaiting);
      // The observers may have signalled, stopped, added a timer or changed
      // what is watched; other threads may have done the first two, moved
      // the clock or posted. Wakers write from here on, so this look and
      // the wait below miss nothing.
      pass.syncDescriptors();
      s.sleeping.store(true);
      const bool wakeRequested = s.wakeRequested.load() && s.wakeRequested.exchange(false);
      deadline = std::min(runDeadline, pass.earliestDeadline());
      block = !wakeRequested && !pending() && s.alwaysReady.empty() && deadline > s.clock->now();
    }
    // A pass that performed a source in a run that may wait (a busy loop:
    // a message loop's work source performs once per task) looks at the
    // descriptors once in kBusyPollPasses such passes; any other pass (one
    // that waits, a last look that found a stop, a host's runOnce()) looks
    // every time.
    const bool lookAtDescriptors = !handled || singlePass || ++s.passesSincePoll >= kBusyPollPasses;
    const auto& ready = pass.wait(block, deadline, lookAtDescriptors);
    if (announced) {
      s.sleeping.store(false, std::memory_order_relaxed);
      // This wait has answered every wake-up made before it returned.
      if (s.wakeRequested.load(std::memory_order_relaxed)) s.wakeRequested.store(false);
      pass.notify(kActivityAfterWaiting);
    }

    pass.fireDueTimers();
    handled |= pass.dispatchDescriptors(ready);

    if (s.stopRequested.load() && s.stopRequested.exchange(false)) {
      result = RunResult::kStopped;
      break;
    }
    if (handled && returnAfterSourceHandled) {
      result = RunResult::kHandledSource;
      break;
    }
    if (runDeadline != kDistantFuture && s.clock->now() >= runDeadline) {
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
  if (!isRunning()) {
    // A host waits on pollFd() next: wakers must write from now on, and
    // the looks below come after that (see State::sleeping). Wake-ups
    // made so far are answered by those looks; unread, one would leave
    // pollFd() readable for a host with nothing to do (an empty mode's run
    // returns before it would read it), and the host would spin.
    s.sleeping.store(true);
    if (s.wakeRequested.load()) s.wakeRequested.store(false);
    if (s.wakeWritten.load()) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = read(s.wakeFd, &count, sizeof count);
      s.wakeWritten.store(false);
    }
  }
  Pass pass(s, mode);
  // A host calls this once per wake-up: a full sync here also drops
  // descriptors whose sources died on other threads, which a run of an
  // empty mode would never get to see.
  s.registrationsValid = false;
  pass.syncDescriptors();
  const TimePoint now = s.clock->now();
  if (pass.anySignalled() || !s.alwaysReady.empty() || s.stopRequested.load()) return now;
  if (pass.servesPosts()) {
    std::lock_guard lock(s.postMutex);
    if (!s.posted.empty()) return now;
  }
  const TimePoint earliest = pass.earliestDeadline();
  if (s.clock->isSystemMonotonic()) pass.armTimerFd(earliest);
  if (earliest == kDistantFuture) return std::nullopt;
  return std::max(earliest, now);
}

}  // namespace platform
