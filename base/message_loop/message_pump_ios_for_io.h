#ifndef BASE_MESSAGE_LOOP_MESSAGE_PUMP_IOS_FOR_IO_H_
#define BASE_MESSAGE_LOOP_MESSAGE_PUMP_IOS_FOR_IO_H_

#include <cstdint>
#include <memory>

#include "base/memory/weak_ptr.h"
#include "base/message_loop/message_pump_cf_run_loop_base.h"
#include "base/observer_list.h"

namespace platform {
class FdSource;
}  // namespace platform

namespace base {

// The pump of IO loops: a run-loop pump that can also watch file
// descriptors. Lives on the IO thread.
class MessagePumpIOSForIO : public MessagePumpNSRunLoop {
 public:
  class IOObserver {
   public:
    virtual void WillProcessIOEvent() = 0;
    virtual void DidProcessIOEvent() = 0;

   protected:
    virtual ~IOObserver() = default;
  };

  // Told when a watched descriptor is ready. May destroy or re-arm its
  // controller from inside the call.
  class Watcher {
   public:
    virtual void OnFileCanReadWithoutBlocking(int fd) = 0;
    virtual void OnFileCanWriteWithoutBlocking(int fd) = 0;

   protected:
    virtual ~Watcher() = default;
  };

  // The controller of one watched descriptor, owned by the client.
  // Destroying it stops the watch; the descriptor itself stays open.
  class FileDescriptorWatcher {
   public:
    FileDescriptorWatcher();
    ~FileDescriptorWatcher();
    FileDescriptorWatcher(const FileDescriptorWatcher&) = delete;
    FileDescriptorWatcher& operator=(const FileDescriptorWatcher&) = delete;

    // Always true.
    bool StopWatchingFileDescriptor();

   private:
    friend class MessagePumpIOSForIO;

    void OnFileCanReadWithoutBlocking(int fd, MessagePumpIOSForIO* pump);
    void OnFileCanWriteWithoutBlocking(int fd, MessagePumpIOSForIO* pump);

    bool is_persistent_ = false;
    std::shared_ptr<platform::FdSource> fdref_;
    // The armed kinds (WATCH_READ / WATCH_WRITE bits).
    uint32_t callback_types_ = 0;
    WeakPtr<MessagePumpIOSForIO> pump_;
    Watcher* watcher_ = nullptr;
  };

  enum Mode {
    WATCH_READ = 1 << 0,
    WATCH_WRITE = 1 << 1,
    WATCH_READ_WRITE = WATCH_READ | WATCH_WRITE,
  };

  MessagePumpIOSForIO();
  ~MessagePumpIOSForIO() override;

  // Also sets the kernel's timer slack of the calling thread (the IO
  // thread, when its Thread sets it up): with TIMER_SLACK_NONE to 1 ns, so
  // the waits of the thread that paces the stream are not stretched by the
  // default 50 us; otherwise back to the thread's default.
  void SetTimerSlack(TimerSlack timer_slack) override;

  // Arms `mode` on `fd`. A persistent watch fires on every readiness, a
  // non-persistent one once. A controller already watching must be reused
  // for the same descriptor and persistence (the kinds are then added);
  // otherwise false and nothing is armed.
  bool WatchFileDescriptor(int fd, bool persistent, int mode, FileDescriptorWatcher* controller,
                           Watcher* delegate);

  void AddIOObserver(IOObserver* obs);
  void RemoveIOObserver(IOObserver* obs);

 private:
  void WillProcessIOEvent();
  void DidProcessIOEvent();
  static void HandleFdIOEvent(platform::FdSource& fdref, uint32_t callback_types,
                              FileDescriptorWatcher* controller);

  ObserverList<IOObserver> io_observers_;
  WeakPtrFactory<MessagePumpIOSForIO> weak_factory_;
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_MESSAGE_PUMP_IOS_FOR_IO_H_
