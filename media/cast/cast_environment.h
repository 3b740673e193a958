// The shared environment of every object of the streaming sender: the clock
// that all sender timing reads, the event logger, and the task runners of the
// three cast threads.
//
// Reference-counted with an atomic count; released on any thread. The logger
// is used on MAIN only and is always deleted there while MAIN still runs.
#ifndef MEDIA_CAST_CAST_ENVIRONMENT_H_
#define MEDIA_CAST_CAST_ENVIRONMENT_H_

#include <memory>

#include "base/callback.h"
#include "base/location.h"
#include "base/memory/ref_counted.h"
#include "base/single_thread_task_runner.h"
#include "base/time/tick_clock.h"
#include "base/time/time.h"
#include "media/cast/logging/logging_impl.h"

namespace media {
namespace cast {

class CastEnvironment : public base::RefCountedThreadSafe<CastEnvironment> {
 public:
  enum ThreadId {
    // Sender configuration, senders, congestion control, transport and timers.
    MAIN = 0,
    // Audio encoding.
    AUDIO = 1,
    // Never set here: the H.264 encoder runs inside its compression session.
    VIDEO = 2,
  };

  CastEnvironment(std::unique_ptr<base::TickClock> clock,
                  scoped_refptr<base::SingleThreadTaskRunner> main_thread_proxy,
                  scoped_refptr<base::SingleThreadTaskRunner> audio_thread_proxy,
                  scoped_refptr<base::SingleThreadTaskRunner> video_thread_proxy);

  // False when the runner's loop is gone (the task is dropped) or when no
  // runner is set for `identifier`.
  bool PostTask(ThreadId identifier, const tracked_objects::Location& from_here,
                const base::Closure& task);
  bool PostDelayedTask(ThreadId identifier, const tracked_objects::Location& from_here,
                       const base::Closure& task, base::TimeDelta delay);

  bool CurrentlyOn(ThreadId identifier);

  // Borrowed; any thread may read it.
  base::TickClock* Clock() const { return clock_.get(); }
  // Borrowed; MAIN only.
  LoggingImpl* Logging() const { return logging_.get(); }

  // A new reference, empty for an unknown id or an absent runner.
  scoped_refptr<base::SingleThreadTaskRunner> GetTaskRunner(ThreadId identifier) const;

  bool HasAudioThread() const { return audio_thread_proxy_.get() != nullptr; }

 protected:
  virtual ~CastEnvironment();

 private:
  friend class base::RefCountedThreadSafe<CastEnvironment>;

  scoped_refptr<base::SingleThreadTaskRunner> main_thread_proxy_;
  scoped_refptr<base::SingleThreadTaskRunner> audio_thread_proxy_;
  scoped_refptr<base::SingleThreadTaskRunner> video_thread_proxy_;
  std::unique_ptr<base::TickClock> clock_;
  std::unique_ptr<LoggingImpl> logging_;

  CastEnvironment(const CastEnvironment&) = delete;
  CastEnvironment& operator=(const CastEnvironment&) = delete;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_CAST_ENVIRONMENT_H_
