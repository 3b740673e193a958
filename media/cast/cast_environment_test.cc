#include "media/cast/cast_environment.h"

#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/threading/thread.h"
#include "base/time/default_tick_clock.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

namespace media {
namespace cast {
namespace {

class CastEnvironmentTest : public ::testing::Test {
 protected:
  CastEnvironmentTest()
      : main_(new test::FakeSingleThreadTaskRunner(&clock_)),
        audio_(new test::FakeSingleThreadTaskRunner(&clock_)) {}

  scoped_refptr<CastEnvironment> MakeEnvironment() {
    return new CastEnvironment(std::make_unique<base::SimpleTestTickClock>(), main_, audio_,
                               nullptr);
  }

  base::SimpleTestTickClock clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> main_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> audio_;
};

TEST_F(CastEnvironmentTest, TaskRunnersById) {
  scoped_refptr<CastEnvironment> env = MakeEnvironment();
  EXPECT_EQ(main_.get(), env->GetTaskRunner(CastEnvironment::MAIN).get());
  EXPECT_EQ(audio_.get(), env->GetTaskRunner(CastEnvironment::AUDIO).get());
  EXPECT_EQ(nullptr, env->GetTaskRunner(CastEnvironment::VIDEO).get());
  EXPECT_EQ(nullptr, env->GetTaskRunner(static_cast<CastEnvironment::ThreadId>(3)).get());
  EXPECT_TRUE(env->HasAudioThread());

  int ran = 0;
  EXPECT_TRUE(env->PostTask(CastEnvironment::AUDIO, FROM_HERE, base::Bind([](int* r) { ++*r; }, &ran)));
  EXPECT_TRUE(env->PostDelayedTask(CastEnvironment::MAIN, FROM_HERE,
                                   base::Bind([](int* r) { ++*r; }, &ran),
                                   base::TimeDelta::FromMilliseconds(10)));
  // No VIDEO runner: the post is refused rather than crashing.
  EXPECT_FALSE(env->PostTask(CastEnvironment::VIDEO, FROM_HERE, base::Bind([](int* r) { ++*r; }, &ran)));
  audio_->RunTasks();
  EXPECT_EQ(1, ran);
  main_->RunTasks();
  EXPECT_EQ(1, ran);
  main_->Sleep(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(2, ran);
}

// Where the last reference goes decides where the logger dies: at once on
// MAIN, through a posted task elsewhere, and at once when MAIN refuses the
// post (its loop is gone). A leak in the last case fails under LeakSanitizer.
TEST_F(CastEnvironmentTest, LoggerDeletedOnMainOrInlineWhenMainIsGone) {
  struct Case {
    const char* name;
    bool on_main;
    bool main_refuses;
    size_t posted;
  } cases[] = {
      {"released on MAIN", true, false, 0},
      {"released elsewhere", false, false, 1},
      {"released after MAIN stopped", false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    main_ = new test::FakeSingleThreadTaskRunner(&clock_);
    main_->set_on_current_thread(c.on_main);
    main_->set_refuse_posts(c.main_refuses);
    scoped_refptr<CastEnvironment> env = MakeEnvironment();
    env = nullptr;
    EXPECT_EQ(c.posted, main_->pending_count());
    main_->RunTasks();
    EXPECT_EQ(0u, main_->pending_count());
  }
}

// The same with real threads: the IO thread stops before the last reference
// goes, as it does when the session tears down.
TEST(CastEnvironmentThreadTest, LastReleaseAfterMainThreadStopped) {
  base::Thread main_thread("cast-main");
  ASSERT_TRUE(main_thread.Start());
  scoped_refptr<CastEnvironment> env(new CastEnvironment(
      std::make_unique<base::DefaultTickClock>(), main_thread.task_runner(), nullptr, nullptr));
  main_thread.Stop();
  env = nullptr;
}

}  // namespace
}  // namespace cast
}  // namespace media
