/*
 * Runs real threads through start, stop, restart and self-release, and checks which tasks ran, in
 * what order and on which thread. Tasks get raw pointers to locals of the test, so each test waits
 * on an event or stops the thread before it reads those locals. A DestructionWitness bound into a
 * task due in 100 seconds shows when and where a loop drops its pending work. The last tests add
 * an IO loop that watches a socket and trades tasks with an audio thread.
 */
#include "base/threading/thread.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/test/run_on_thread.h"
#include "base/thread_task_runner_handle.h"
#include "base/threading/thread_id_name_manager.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Appends under a lock; read after the thread is joined.
class Recorder {
 public:
  void Add(const std::string& s) {
    AutoLock lock(lock_);
    items_.push_back(s);
  }
  // Returns a copy made under the lock, so the caller can compare it after the lock is released.
  std::vector<std::string> items() {
    AutoLock lock(lock_);
    return items_;
  }

 private:
  Lock lock_;
  std::vector<std::string> items_;
};

// Signals an event and records its thread when destroyed.
struct DestructionWitness {
  // Both pointers are borrowed and must outlive the witness; the event may be null when the test
  // joins the thread instead of waiting.
  DestructionWitness(PlatformThreadId* d, WaitableEvent* e) : destroyed_on(d), event(e) {}
  // A copy would report a second destruction, so tasks share one witness through a shared_ptr.
  DestructionWitness(const DestructionWitness&) = delete;
  PlatformThreadId* destroyed_on;
  WaitableEvent* event;
  ~DestructionWitness() {
    *destroyed_on = PlatformThread::CurrentId();
    // Signalled after the id is written, so a waiter that wakes up reads the final value.
    if (event) event->Signal();
  }
};

// Nothing waits for the loop after Start, so the posts may arrive before it is bound; they must
// still run, in posting order.
TEST(ThreadTest, TasksPostedBeforeTheLoopBindsRunFirst) {
  Recorder recorder;
  Thread thread("test.early");
  ASSERT_TRUE(thread.Start());
  // Unretained keeps no reference. The recorder is declared before the thread and so is destroyed
  // after it, even if an assertion returns early.
  thread.task_runner()->PostTask(FROM_HERE, Bind(&Recorder::Add, Unretained(&recorder), std::string("first")));
  thread.task_runner()->PostTask(FROM_HERE, Bind(&Recorder::Add, Unretained(&recorder), std::string("second")));
  thread.Stop();
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), recorder.items());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(nullptr, thread.message_loop());
}

// Stop and StopSoon must return at once when there is no thread to end, whether it never started
// or was already stopped.
TEST(ThreadTest, StopIsHarmlessWhenNotStartedOrRepeated) {
  Thread never("test.never");
  never.Stop();
  never.StopSoon();
  Thread twice("test.twice");
  ASSERT_TRUE(twice.Start());
  twice.Stop();
  twice.Stop();
  // It can start again after a stop.
  ASSERT_TRUE(twice.Start());
  EXPECT_TRUE(twice.WaitUntilThreadStarted());
  // No Stop follows, so the destructor meets a running thread here.
  EXPECT_TRUE(twice.IsRunning());
}

TEST(ThreadTest, StopRunsQueuedImmediateTasksAndDestroysUndueDelayedOnesOnTheThread) {
  Recorder recorder;
  Thread thread("test.stop");
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(thread.WaitUntilThreadStarted());
  // Taken while the thread runs, to compare with the destroying thread's id after the stop.
  PlatformThreadId thread_id = thread.GetThreadId();
  PlatformThreadId destroyed_on = 0;
  // No event is needed, since Stop below waits for the thread to finish.
  auto witness = std::make_shared<DestructionWitness>(&destroyed_on, nullptr);
  // This task is not due for 100 seconds, so running it at all means that Stop ran delayed work
  // early; the lambda then fails the test.
  thread.task_runner()->PostDelayedTask(FROM_HERE, Bind([](std::shared_ptr<DestructionWitness>) { ADD_FAILURE(); }, witness),
                                        TimeDelta::FromSeconds(100));
  // Leaves the bound task as the only owner, so the witness dies exactly when the task does.
  witness.reset();
  for (int i = 0; i < 50; ++i) {
    thread.task_runner()->PostTask(FROM_HERE, Bind(&Recorder::Add, Unretained(&recorder), std::to_string(i)));
  }
  // Called after the fifty posts, so all of them are already queued and must still run.
  thread.StopSoon();
  thread.StopSoon();  // posts nothing more
  thread.Stop();
  EXPECT_EQ(50u, recorder.items().size());
  // A leaked task would leave 0 here, and one destroyed by the stopping thread would leave the
  // test thread's id.
  EXPECT_EQ(thread_id, destroyed_on);
}

TEST(ThreadTest, NameIsRecordedInFullAndTheLoopKnowsIt) {
  // At 33 characters this exceeds the 15 that Linux keeps; a name read back from the kernel would
  // be cut to "lyra.cast.a-ver".
  std::string name = "lyra.cast.a-very-long-thread-name";
  Thread thread(name);
  ASSERT_TRUE(thread.Start());
  std::string seen_name;
  std::string loop_name;
  WaitableEvent done(false, false);
  // Both names are read on the new thread while it is alive, because the lookup goes by the
  // current id and the current loop.
  thread.task_runner()->PostTask(FROM_HERE, Bind(
                                                [](std::string* n, std::string* l, WaitableEvent* e) {
                                                  *n = ThreadIdNameManager::GetInstance()->GetName(PlatformThread::CurrentId());
                                                  *l = MessageLoop::current()->thread_name();
                                                  // Comes last, as the test may read both strings as
                                                  // soon as it wakes.
                                                  e->Signal();
                                                },
                                                &seen_name, &loop_name, &done));
  done.Wait();
  thread.Stop();
  EXPECT_EQ(name, seen_name);
  EXPECT_EQ(name, loop_name);
}

TEST(ThreadTest, FailedStartIsReportedAndLeavesTheThreadUnstarted) {
  Thread thread("test.fail");
  Thread::Options options;
  options.stack_size = size_t{1} << 62;  // no machine maps this
  // Keeps the error output expected from the failed start out of the test log.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(thread.StartWithOptions(options));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, thread.task_runner());
  thread.Stop();  // nothing to stop
  // A failed start must leave nothing behind that blocks a later one with default options.
  EXPECT_TRUE(thread.Start());
}

// The thread object is deleted by a task on its own thread, where a join would mean the thread
// waiting for its own end.
TEST(ThreadTest, ReleasedFromItsOwnTaskDoesNotJoinItself) {
  auto* thread = new Thread("test.self");
  ASSERT_TRUE(thread->Start());
  PlatformThreadId destroyed_on = 0;
  WaitableEvent loop_gone(false, false);
  // A pending task outlives the release and dies with the loop.
  auto witness = std::make_shared<DestructionWitness>(&destroyed_on, &loop_gone);
  thread->task_runner()->PostDelayedTask(FROM_HERE, Bind([](std::shared_ptr<DestructionWitness>) {}, witness),
                                         TimeDelta::FromSeconds(100));
  witness.reset();
  PlatformThreadId thread_id = 0;
  thread->task_runner()->PostTask(FROM_HERE, Bind(
                                                 [](Thread* t, PlatformThreadId* id) {
                                                   *id = PlatformThread::CurrentId();
                                                   // The id is stored first; from here on nothing may
                                                   // touch the thread object.
                                                   delete t;  // the last owner lets go on the thread itself
                                                 },
                                                 thread, &thread_id));
  // With the object gone there is nothing left to join, so the witness's signal is the only sign
  // that the loop has dropped its tasks.
  loop_gone.Wait();
  EXPECT_EQ(thread_id, destroyed_on);
}

// Unlike the self-release case the object survives, so its state can be checked from both threads
// and it can be started again.
TEST(ThreadTest, StoppedFromItsOwnTaskReadsAsStoppedAndCanStartAgain) {
  Thread thread("test.selfstop");
  ASSERT_TRUE(thread.Start());
  PlatformThreadId destroyed_on = 0;
  WaitableEvent loop_gone(false, false);
  auto witness = std::make_shared<DestructionWitness>(&destroyed_on, &loop_gone);
  thread.task_runner()->PostDelayedTask(FROM_HERE, Bind([](std::shared_ptr<DestructionWitness>) {}, witness),
                                        TimeDelta::FromSeconds(100));
  witness.reset();
  WaitableEvent stopped(false, false);
  PlatformThreadId thread_id = 0;
  thread.task_runner()->PostTask(FROM_HERE, Bind(
                                                [](Thread* t, PlatformThreadId* id, WaitableEvent* s) {
                                                  *id = PlatformThread::CurrentId();
                                                  t->Stop();  // from the thread itself; the object stays
                                                  EXPECT_EQ(nullptr, t->message_loop());
                                                  // Sent after Stop has returned, so the checks on the
                                                  // test thread see its full effect.
                                                  s->Signal();
                                                },
                                                &thread, &thread_id, &stopped));
  stopped.Wait();
  // Nothing of the old loop is reachable through the object any more.
  EXPECT_EQ(nullptr, thread.message_loop());
  EXPECT_EQ(nullptr, thread.task_runner());
  EXPECT_FALSE(thread.IsRunning());
  // Stop on the own thread returns before the loop is gone; the pending task is destroyed later,
  // still on the old thread.
  loop_gone.Wait();
  EXPECT_EQ(thread_id, destroyed_on);
  // A fresh start works while the old thread may still be finishing.
  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.WaitUntilThreadStarted());
  EXPECT_TRUE(thread.IsRunning());
}

// The streaming stack's shape: an IO thread watching a descriptor and an
// audio thread, posting to each other, with delayed tasks on both.
class ReadEcho : public MessageLoopForIO::Watcher {
 public:
  ReadEcho(scoped_refptr<SingleThreadTaskRunner> audio, Recorder* recorder, WaitableEvent* done)
      : audio_(std::move(audio)), recorder_(recorder), done_(done) {}
  // Called on the IO thread, and takes one byte per call. On end of file or an error it returns
  // without posting, so the done event stays unsignalled.
  void OnFileCanReadWithoutBlocking(int fd) override {
    char c;
    if (read(fd, &c, 1) != 1) return;
    recorder_->Add(std::string("io read ") + c);
    // Hand the byte to the audio thread, which answers with a delayed task
    // back on IO.
    scoped_refptr<SingleThreadTaskRunner> io = ThreadTaskRunnerHandle::Get();
    // The IO runner travels with the task as a counted reference so that the audio thread can
    // answer; the recorder and the event go as raw pointers that the test keeps alive.
    audio_->PostTask(FROM_HERE, Bind(
                                    [](scoped_refptr<SingleThreadTaskRunner> io_runner, Recorder* r, WaitableEvent* d, char ch) {
                                      // Recorded before the reply is posted, which fixes its place
                                      // ahead of "io delayed".
                                      r->Add(std::string("audio got ") + ch);
                                      io_runner->PostDelayedTask(FROM_HERE, Bind([](Recorder* r2, WaitableEvent* d2) {
                                        r2->Add("io delayed");
                                        d2->Signal();
                                      }, r, d), TimeDelta::FromMilliseconds(1));
                                    },
                                    io, recorder_, done_, c));
  }
  void OnFileCanWriteWithoutBlocking(int) override {}
  // Public because the test starts and stops the watch through it, from tasks on the IO thread.
  MessageLoopForIO::FileDescriptorWatcher controller_;

 private:
  scoped_refptr<SingleThreadTaskRunner> audio_;
  Recorder* recorder_;
  WaitableEvent* done_;
};

TEST(ThreadTest, TheIOThreadRunsWithMinimalTimerSlack) {
  // The IO thread paces the stream: its timed waits must not be stretched
  // by the kernel's default 50 us slack. Other threads keep the default.
  const long default_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  Thread io("slack.io");
  Thread audio("slack.audio");
  ASSERT_TRUE(io.StartWithOptions(Thread::Options(MessageLoop::TYPE_IO, 0)));
  ASSERT_TRUE(audio.Start());
  // Neither expected slack is negative, so a query that never ran fails the checks.
  long io_slack = -1;
  long audio_slack = -1;
  // The kernel answers for the calling thread, so each value has to be read on the thread it
  // belongs to.
  RunOnThreadAndWait(io, [&] { io_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); });
  RunOnThreadAndWait(audio, [&] { audio_slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); });
  // The unit is nanoseconds, and 1 is the smallest slack that can be set, since setting 0 restores
  // the default.
  EXPECT_EQ(1, io_slack);
  // Compared with the test thread's own value, not a fixed 50,000, so the check holds where the
  // process was started with another slack.
  EXPECT_EQ(default_slack, audio_slack);
}

TEST(ThreadTest, IoAndAudioThreadsRunTasksAndWatchDescriptors) {
  int fds[2];
  // What is written to fds[1] becomes readable on fds[0], the end that the IO thread watches.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
  Thread io("lyra.cast.io");
  Thread audio("lyra.cast.audio");
  ASSERT_TRUE(io.StartWithOptions(Thread::Options(MessageLoop::TYPE_IO, 0)));
  ASSERT_TRUE(audio.Start());
  Recorder recorder;
  WaitableEvent done(false, false);
  auto echo = std::make_unique<ReadEcho>(audio.task_runner(), &recorder, &done);
  WaitableEvent watching(false, false);
  io.task_runner()->PostTask(FROM_HERE, Bind(
                                           [](ReadEcho* e, int fd, WaitableEvent* w) {
                                             // Has to run on the IO thread, because current()
                                             // yields the calling thread's loop.
                                             EXPECT_TRUE(MessageLoopForIO::current()->WatchFileDescriptor(
                                                 fd, true, MessageLoopForIO::WATCH_READ, &e->controller_, e));
                                             w->Signal();
                                           },
                                           echo.get(), fds[0], &watching));
  watching.Wait();
  // Written only once the watch is in place, so this byte starts the whole chain.
  ASSERT_EQ(1, write(fds[1], "a", 1));
  done.Wait();
  // The watcher is stopped on its own thread before it goes.
  WaitableEvent stopped(false, false);
  io.task_runner()->PostTask(FROM_HERE, Bind(
                                           [](ReadEcho* e, WaitableEvent* s) {
                                             e->controller_.StopWatchingFileDescriptor();
                                             s->Signal();
                                           },
                                           echo.get(), &stopped));
  stopped.Wait();
  // The recorder and the events are declared after the threads and would be destroyed before them,
  // so both threads end here explicitly.
  io.Stop();
  audio.Stop();
  // The order is fixed although two threads write, because each step posts the next only after
  // recording itself.
  EXPECT_EQ((std::vector<std::string>{"io read a", "audio got a", "io delayed"}), recorder.items());
  // Closed after the IO thread has ended, so its loop cannot be left with a closed descriptor.
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace base
