#ifndef BASE_RUN_LOOP_H_
#define BASE_RUN_LOOP_H_

#include "base/callback.h"
#include "base/memory/weak_ptr.h"

namespace base {

class MessageLoop;

// One (possibly nested) run of the current thread's message loop. Lives on
// the stack of the thread that runs it.
class RunLoop {
 public:
  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs until Quit/QuitWhenIdle (of this run or of the loop).
  void Run();
  // Runs until nothing is left to do right now.
  void RunUntilIdle();
  bool running() const { return running_; }

  // This run ends the next time the loop has nothing to do.
  void QuitWhenIdle();
  // This run ends as soon as the current task returns; an enclosing run
  // quit this way ends once control returns to it.
  void Quit();
  Closure QuitClosure();
  Closure QuitWhenIdleClosure();

 private:
  friend class MessageLoop;
  friend class MessagePumpUIApplication;

  // Pushes this run as the loop's innermost; false when it must not run.
  bool BeforeRun();
  void AfterRun();

  MessageLoop* loop_;
  RunLoop* previous_run_loop_ = nullptr;
  int run_depth_ = 0;
  bool run_called_ = false;
  bool quit_called_ = false;
  bool running_ = false;
  bool quit_when_idle_received_ = false;
  WeakPtrFactory<RunLoop> weak_factory_{this};
};

}  // namespace base

#endif  // BASE_RUN_LOOP_H_
