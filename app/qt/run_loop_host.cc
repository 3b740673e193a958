#include "app/qt/run_loop_host.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>
#include <chrono>

#include "platform/runloop/run_loop.h"

namespace app::qt {

RunLoopHost::RunLoopHost(platform::RunLoop& loop, QObject* parent)
    : QObject(parent),
      loop_(loop),
      notifier_(new QSocketNotifier(loop.pollFd(), QSocketNotifier::Read, this)),
      timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(notifier_, &QSocketNotifier::activated, this, &RunLoopHost::service);
  connect(timer_, &QTimer::timeout, this, &RunLoopHost::service);
  // Qt code (a click, a dialog's signal, a Qt timer) may add run-loop
  // timers between passes; adding one makes no wake-up on the loop's own
  // thread, so without a look before Qt sleeps the new deadline would
  // wait for the next unrelated pass (a 0.3 s timer behind a 10 s one).
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &RunLoopHost::rearm);
  }
  // The first pass after Qt's loop started: work queued before it runs then.
  QTimer::singleShot(0, this, &RunLoopHost::service);
}

RunLoopHost::~RunLoopHost() = default;

void RunLoopHost::service() {
  // A callout that opens a Qt dialog's own loop (never done by presenters,
  // but possible in a library) would re-enter here; the outer pass re-arms.
  if (servicing_) return;
  servicing_ = true;
  ++passes_;
  loop_.runOnce(platform::kDefaultMode);
  servicing_ = false;
  rearm();
}

void RunLoopHost::rearm() {
  if (servicing_) return;
  std::optional<platform::TimePoint> deadline = loop_.nextDeadline(platform::kDefaultMode);
  if (deadline == armed_ && (deadline ? timer_->isActive() : !timer_->isActive())) return;
  armed_ = deadline;
  if (!deadline) {
    timer_->stop();
    return;
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - loop_.now());
  // Rounded up, so the pass finds the timer due rather than a millisecond
  // early (which would spin through empty passes).
  if (*deadline - loop_.now() > wait) wait += std::chrono::milliseconds(1);
  timer_->start(static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
}

}  // namespace app::qt
