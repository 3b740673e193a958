#include "base/run_loop.h"

#include "base/bind.h"
#include "base/logging.h"
#include "base/message_loop/message_loop.h"

namespace base {

RunLoop::RunLoop() : loop_(MessageLoop::current()) { CHECK(loop_) << "a RunLoop needs a bound message loop"; }

RunLoop::~RunLoop() = default;

void RunLoop::Run() {
  if (!BeforeRun()) return;
  loop_->RunHandler();
  AfterRun();
}

void RunLoop::RunUntilIdle() {
  quit_when_idle_received_ = true;
  Run();
}

void RunLoop::Quit() {
  quit_called_ = true;
  if (running_ && loop_->run_loop_ == this) {
    // This is the innermost run: stop the pump now.
    loop_->QuitNow();
  }
}

void RunLoop::QuitWhenIdle() { quit_when_idle_received_ = true; }

Closure RunLoop::QuitClosure() { return Bind(&RunLoop::Quit, weak_factory_.GetWeakPtr()); }

Closure RunLoop::QuitWhenIdleClosure() { return Bind(&RunLoop::QuitWhenIdle, weak_factory_.GetWeakPtr()); }

bool RunLoop::BeforeRun() {
  run_called_ = true;
  // Quit before Run: the run is over before it starts.
  if (quit_called_) return false;
  previous_run_loop_ = loop_->run_loop_;
  run_depth_ = previous_run_loop_ ? previous_run_loop_->run_depth_ + 1 : 1;
  loop_->run_loop_ = this;
  running_ = true;
  return true;
}

void RunLoop::AfterRun() {
  running_ = false;
  loop_->run_loop_ = previous_run_loop_;
  // An enclosing run quit while this one ran ends now.
  if (previous_run_loop_ && previous_run_loop_->quit_called_) loop_->QuitNow();
}

}  // namespace base
