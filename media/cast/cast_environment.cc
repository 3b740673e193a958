#include "media/cast/cast_environment.h"

#include <utility>

#include "base/bind.h"
#include "base/bind_helpers.h"

namespace media {
namespace cast {

CastEnvironment::CastEnvironment(std::unique_ptr<base::TickClock> clock,
                                 scoped_refptr<base::SingleThreadTaskRunner> main_thread_proxy,
                                 scoped_refptr<base::SingleThreadTaskRunner> audio_thread_proxy,
                                 scoped_refptr<base::SingleThreadTaskRunner> video_thread_proxy)
    : main_thread_proxy_(std::move(main_thread_proxy)),
      audio_thread_proxy_(std::move(audio_thread_proxy)),
      video_thread_proxy_(std::move(video_thread_proxy)),
      clock_(std::move(clock)),
      logging_(new LoggingImpl()) {}

CastEnvironment::~CastEnvironment() {
  // The logger is not thread-safe: when the last reference goes elsewhere, its
  // deletion moves to MAIN. The logger rides in the task as an owned value, so
  // when MAIN's loop is already gone and the post is refused (or the queued
  // task is dropped unrun), dropping the task deletes it here instead of
  // leaking it.
  if (main_thread_proxy_ && !main_thread_proxy_->RunsTasksOnCurrentThread()) {
    LoggingImpl* logging = logging_.release();
    main_thread_proxy_->PostTask(
        tracked_objects::Location("~CastEnvironment", "../../media/cast/cast_environment", __LINE__,
                                  nullptr),
        base::Bind([](LoggingImpl*) {}, base::Owned(logging)));
  } else {
    logging_.reset();
  }
  clock_.reset();
  video_thread_proxy_ = nullptr;
  audio_thread_proxy_ = nullptr;
  main_thread_proxy_ = nullptr;
}

scoped_refptr<base::SingleThreadTaskRunner> CastEnvironment::GetTaskRunner(
    ThreadId identifier) const {
  switch (identifier) {
    case MAIN:
      return main_thread_proxy_;
    case AUDIO:
      return audio_thread_proxy_;
    case VIDEO:
      return video_thread_proxy_;
  }
  // Callers may pass any number.
  return nullptr;
}

bool CastEnvironment::PostTask(ThreadId identifier, const tracked_objects::Location& from_here,
                               const base::Closure& task) {
  scoped_refptr<base::SingleThreadTaskRunner> runner = GetTaskRunner(identifier);
  return runner && runner->PostTask(from_here, task);
}

bool CastEnvironment::PostDelayedTask(ThreadId identifier,
                                      const tracked_objects::Location& from_here,
                                      const base::Closure& task, base::TimeDelta delay) {
  scoped_refptr<base::SingleThreadTaskRunner> runner = GetTaskRunner(identifier);
  return runner && runner->PostDelayedTask(from_here, task, delay);
}

bool CastEnvironment::CurrentlyOn(ThreadId identifier) {
  scoped_refptr<base::SingleThreadTaskRunner> runner = GetTaskRunner(identifier);
  return runner && runner->RunsTasksOnCurrentThread();
}

}  // namespace cast
}  // namespace media
