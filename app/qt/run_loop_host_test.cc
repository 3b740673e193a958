#include "app/qt/run_loop_host.h"

#include <QDialog>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include "platform/runloop/run_loop.h"

namespace app::qt {
namespace {

// Runs Qt's loop until `done` or a generous bound (a failure, not a wait
// that the test relies on).
bool RunQtUntil(const std::function<bool()>& done, int boundMs = 5000) {
  QEventLoop qtLoop;
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, &qtLoop, &QEventLoop::quit);
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &qtLoop, [&] {
    if (done()) qtLoop.quit();
  });
  bound.start(boundMs);
  check.start(1);
  qtLoop.exec();
  return done();
}

TEST(RunLoopHostTest, PostedBlocksTimersAndDescriptorsRunUnderQt) {
  platform::RunLoop& loop = platform::RunLoop::main();
  RunLoopHost host(loop);
  std::vector<std::string> ran;
  loop.post([&] { ran.push_back("posted"); });
  auto timer = loop.scheduleTimer(std::chrono::milliseconds(20), platform::Duration::zero(),
                                  [&](platform::Timer&) { ran.push_back("timer"); });
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto source = platform::FdSource::create(fds[0], platform::FdSource::Interest::kOneShot,
                                           [&](platform::FdSource&, uint32_t) {
                                             char c;
                                             ASSERT_EQ(read(fds[0], &c, 1), 1);
                                             ran.push_back("descriptor");
                                           });
  source->enableCallbacks(platform::kFdRead);
  loop.addFdSource(source, platform::kDefaultMode);
  ASSERT_TRUE(RunQtUntil([&] { return ran.size() >= 2; }));
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  ASSERT_TRUE(RunQtUntil([&] { return ran.size() == 3; }));
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "timer", "descriptor"}));
  source->invalidate();
  close(fds[0]);
  close(fds[1]);
}

// A dialog's own loop (menus, modal dialogs) still serves the kit's loop.
TEST(RunLoopHostTest, TheKitLoopRunsInsideANestedQtLoop) {
  platform::RunLoop& loop = platform::RunLoop::main();
  RunLoopHost host(loop);
  QDialog dialog;
  bool ran = false;
  QTimer::singleShot(0, &dialog, [&] {
    loop.postAfter(std::chrono::milliseconds(10), [&] {
      ran = true;
      dialog.reject();
    });
  });
  dialog.exec();
  EXPECT_TRUE(ran);
}

// A run-loop timer that Qt code adds between passes fires on its own
// deadline, not at the next deadline the host already knew (the
// onboarding's 0.3 s timer came after the splash's 10 s one).
TEST(RunLoopHostTest, ATimerAddedFromQtCodeWakesTheHostOnTime) {
  platform::RunLoop& loop = platform::RunLoop::main();
  RunLoopHost host(loop);
  auto far = loop.scheduleTimer(std::chrono::seconds(30), platform::Duration::zero(),
                                [](platform::Timer&) {});
  ASSERT_TRUE(RunQtUntil([&] { return host.passes() >= 1; }));
  bool fired = false;
  std::shared_ptr<platform::Timer> near;
  QTimer::singleShot(0, [&] {
    near = loop.scheduleTimer(std::chrono::milliseconds(10), platform::Duration::zero(),
                              [&](platform::Timer&) { fired = true; });
  });
  // The bound is far above 10 ms and far below 30 s.
  EXPECT_TRUE(RunQtUntil([&] { return fired; }, 3000));
  far->invalidate();
}

// An idle kit loop makes the host sleep rather than spin.
TEST(RunLoopHostTest, AnIdleLoopCostsNoPasses) {
  platform::RunLoop& loop = platform::RunLoop::main();
  RunLoopHost host(loop);
  RunQtUntil([&] { return host.passes() >= 1; });
  uint64_t before = host.passes();
  bool fired = false;
  QTimer::singleShot(50, [&] { fired = true; });
  RunQtUntil([&] { return fired; });
  EXPECT_LE(host.passes() - before, 2u);
}

}  // namespace
}  // namespace app::qt
