// The streaming stack as its session runs it over the real sender, against
// the stand-in receiver on loopback.
#include "kit/remote_display/streaming_stack.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "kit/remote_display/remote_display_session_ferrite_event_delegate.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "kit/remote_display/testing/session_against_receiver.h"
#include "platform/runloop/testing/run_until.h"

namespace {

class StreamingStackTest : public SessionAgainstReceiverTest {};

// The release tears the stack down in its order: the statistics window's
// last report, the statistics subscribers, the event delegate and its
// subscriber, the audio thread, the sender before the transport it sends
// through, the pool, the inputs, the environment. Each part is seen alive
// until its step and gone from then on.
TEST_F(StreamingStackTest, TheReleaseTearsTheStackDownInItsOrder) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(true, true));
  auto created = LYRRemoteDisplaySessionFerriteImpl::create(config_);
  auto session = std::dynamic_pointer_cast<LYRRemoteDisplaySessionFerriteImpl>(created);
  created.reset();
  ASSERT_NE(session, nullptr);
  auto delegate = std::make_shared<LYRRemoteDisplaySessionFerriteEventDelegate>();
  session->setEventDelegate(delegate);
  session->beginAudioVideoStatsLogging();
  Stream(*session, 0.5);

  using View = StreamingStack::TeardownView;
  std::vector<View> views;  // written on the IO thread, read after its end
  std::atomic<bool> ended{false};
  session->setTeardownWitnessForTesting([&views, &ended](const View& v) {
    views.push_back(v);
    if (!v.environment) ended = true;
  });
  // The last reference may go on one of the session's threads, which hands
  // the release to the main thread.
  session.reset();
  ASSERT_TRUE(platform::runLoopUntil([&] { return ended.load(); }, 20));

  const struct Part {
    const char* name;
    bool View::*alive;
  } order[] = {
      {"statistics window", &View::statisticsWindowOpen},
      {"statistics subscribers", &View::statisticsSubscribers},
      {"event delegate", &View::eventDelegateRegistered},
      {"event subscriber", &View::eventSubscriber},
      {"audio thread", &View::audioThread},
      {"sender", &View::sender},
      {"transport", &View::transport},
      {"audio bus pool", &View::audioBusPool},
      {"frame inputs", &View::frameInputs},
      {"environment", &View::environment},
  };
  ASSERT_FALSE(views.empty()) << "the teardown was not seen";
  size_t previous_end = 0;
  for (const Part& part : order) {
    SCOPED_TRACE(part.name);
    EXPECT_TRUE(views.front().*part.alive) << "alive before the teardown";
    // The first view without it; it stays gone.
    size_t end = views.size();
    for (size_t i = 0; i < views.size(); ++i) {
      if (!(views[i].*part.alive)) {
        end = i;
        break;
      }
    }
    ASSERT_LT(end, views.size()) << "never torn down";
    for (size_t i = end; i < views.size(); ++i) EXPECT_FALSE(views[i].*part.alive) << i;
    EXPECT_GT(end, previous_end) << "torn down before the part listed ahead of it";
    previous_end = end;
  }
}

}  // namespace
