#ifndef BASE_DEBUG_TASK_ANNOTATOR_H_
#define BASE_DEBUG_TASK_ANNOTATOR_H_

#include <cstdint>

namespace base {
struct PendingTask;

namespace debug {

// Wraps the queuing and the running of every task of a message loop:
// trace flow and complete events (when those categories are recorded), task profiling, and
// keeping the posting place visible in a crash dump of a running task.
class TaskAnnotator {
 public:
  TaskAnnotator();
  TaskAnnotator(const TaskAnnotator&) = delete;
  TaskAnnotator& operator=(const TaskAnnotator&) = delete;

  void DidQueueTask(const char* queue_function, const PendingTask& pending_task);
  // Runs the task's callback. `pending_task` must be the caller's own copy,
  // out of the task's reach (the task is run without a reference of its
  // own for the call).
  void RunTask(const char* queue_function, const char* run_function, const PendingTask& pending_task);

 private:
  // The flow id joining a task's post to its run.
  uint64_t GetTaskTraceID(const PendingTask& task) const;

  // Enabled bytes of the two categories, owned by the trace log; one byte
  // test each per task while tracing is off.
  const unsigned char* const flow_enabled_;
  const unsigned char* const toplevel_enabled_;
};

}  // namespace debug
}  // namespace base

#endif  // BASE_DEBUG_TASK_ANNOTATOR_H_
