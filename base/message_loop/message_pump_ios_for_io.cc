#include "base/message_loop/message_pump_ios_for_io.h"

#include <sys/prctl.h>

#include "base/mac/call_with_eh_frame.h"
#include "platform/runloop/fd_source.h"
#include "platform/runloop/run_loop.h"

namespace base {

namespace {

uint32_t ToFdEvents(uint32_t callback_types) {
  uint32_t events = 0;
  if (callback_types & MessagePumpIOSForIO::WATCH_READ) events |= platform::kFdRead;
  if (callback_types & MessagePumpIOSForIO::WATCH_WRITE) events |= platform::kFdWrite;
  return events;
}

uint32_t FromFdEvents(uint32_t events) {
  uint32_t types = 0;
  if (events & platform::kFdRead) types |= MessagePumpIOSForIO::WATCH_READ;
  if (events & platform::kFdWrite) types |= MessagePumpIOSForIO::WATCH_WRITE;
  return types;
}

}  // namespace

MessagePumpIOSForIO::FileDescriptorWatcher::FileDescriptorWatcher() = default;

MessagePumpIOSForIO::FileDescriptorWatcher::~FileDescriptorWatcher() { StopWatchingFileDescriptor(); }

bool MessagePumpIOSForIO::FileDescriptorWatcher::StopWatchingFileDescriptor() {
  if (!fdref_) return true;
  fdref_->disableCallbacks(ToFdEvents(callback_types_));
  if (MessagePumpIOSForIO* pump = pump_.get()) pump->run_loop().removeFdSource(fdref_, platform::kCommonModes);
  // Invalidation is what tells a callout in progress that this controller
  // stopped (or died).
  fdref_->invalidate();
  fdref_.reset();
  callback_types_ = 0;
  pump_.reset();
  watcher_ = nullptr;
  return true;
}

void MessagePumpIOSForIO::FileDescriptorWatcher::OnFileCanReadWithoutBlocking(int fd, MessagePumpIOSForIO* pump) {
  pump->WillProcessIOEvent();
  watcher_->OnFileCanReadWithoutBlocking(fd);
  pump->DidProcessIOEvent();
}

void MessagePumpIOSForIO::FileDescriptorWatcher::OnFileCanWriteWithoutBlocking(int fd, MessagePumpIOSForIO* pump) {
  pump->WillProcessIOEvent();
  watcher_->OnFileCanWriteWithoutBlocking(fd);
  pump->DidProcessIOEvent();
}

MessagePumpIOSForIO::MessagePumpIOSForIO() : weak_factory_(this) {}

MessagePumpIOSForIO::~MessagePumpIOSForIO() = default;

void MessagePumpIOSForIO::SetTimerSlack(TimerSlack timer_slack) {
  MessagePumpNSRunLoop::SetTimerSlack(timer_slack);
  // The slack belongs to the calling thread: only the pump's own thread
  // may set it. 0 restores the thread's default.
  if (!run_loop().isCurrent()) return;
  prctl(PR_SET_TIMERSLACK, timer_slack == TIMER_SLACK_NONE ? 1UL : 0UL, 0UL, 0UL, 0UL);
}

bool MessagePumpIOSForIO::WatchFileDescriptor(int fd, bool persistent, int mode, FileDescriptorWatcher* controller,
                                              Watcher* delegate) {
  const uint32_t callback_types = static_cast<uint32_t>(mode) & WATCH_READ_WRITE;
  if (fd < 0 || callback_types == 0 || !controller || !delegate) return false;

  if (!controller->fdref_) {
    // Interest is one-shot underneath; a persistent watch is re-armed by the
    // handler after each callout.
    std::shared_ptr<platform::FdSource> fdref = platform::FdSource::create(
        fd, platform::FdSource::Interest::kOneShot,
        [controller](platform::FdSource& source, uint32_t fired) {
          mac::CallWithEHFrame([&] { HandleFdIOEvent(source, FromFdEvents(fired), controller); });
        });
    fdref->enableCallbacks(ToFdEvents(callback_types));
    run_loop().addFdSource(fdref, platform::kCommonModes);
    controller->fdref_ = std::move(fdref);
    controller->callback_types_ = callback_types;
    controller->is_persistent_ = persistent;
  } else {
    // Reusing a controller: same descriptor and persistence only.
    if (controller->fdref_->fd() != fd || controller->is_persistent_ != persistent) return false;
    controller->fdref_->disableCallbacks(ToFdEvents(controller->callback_types_));
    controller->callback_types_ |= callback_types;
    controller->fdref_->enableCallbacks(ToFdEvents(controller->callback_types_));
  }

  controller->watcher_ = delegate;
  controller->pump_ = weak_factory_.GetWeakPtr();
  return true;
}

void MessagePumpIOSForIO::HandleFdIOEvent(platform::FdSource& source, uint32_t callback_types,
                                          FileDescriptorWatcher* controller) {
  // Keeps the descriptor object alive: the controller may be destroyed by a
  // callout.
  std::shared_ptr<platform::FdSource> fdref = source.shared_from_this();
  const int fd = fdref->fd();
  MessagePumpIOSForIO* pump = controller->pump_.get();
  if (!pump) return;

  if (callback_types & WATCH_WRITE) controller->OnFileCanWriteWithoutBlocking(fd, pump);

  // A controller that stopped watching (or died) in the write callout gets no
  // read event from the same readiness.
  if ((callback_types & WATCH_READ) && fdref->isValid()) controller->OnFileCanReadWithoutBlocking(fd, pump);

  // Kinds that fired are disarmed underneath; a persistent watch re-arms
  // them. Still valid means the controller still exists.
  if (fdref->isValid() && controller->is_persistent_) fdref->enableCallbacks(ToFdEvents(callback_types));
}

void MessagePumpIOSForIO::AddIOObserver(IOObserver* obs) { io_observers_.AddObserver(obs); }

void MessagePumpIOSForIO::RemoveIOObserver(IOObserver* obs) { io_observers_.RemoveObserver(obs); }

void MessagePumpIOSForIO::WillProcessIOEvent() { FOR_EACH_OBSERVER(IOObserver, io_observers_, WillProcessIOEvent()); }

void MessagePumpIOSForIO::DidProcessIOEvent() { FOR_EACH_OBSERVER(IOObserver, io_observers_, DidProcessIOEvent()); }

}  // namespace base
