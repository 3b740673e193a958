// The view frame input against a session that keeps its frames: placement,
// pacing by the display link in virtual time, the pause rule, and what
// happens when the view or the session goes away.
#include "kit/remote_display/inputs/view_video_frame_input.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/runloop/manual_clock.h"

namespace {

using platform::BitmapContext;
using std::chrono::milliseconds;

// A view that paints its bounds one opaque colour (B, G, R), mapped into
// memory through the context's transform, and counts its drawings.
class SolidView : public platform::View {
 public:
  SolidView(double w, double h, uint8_t b, uint8_t g, uint8_t r) : w_(w), h_(h), bgr_{b, g, r} {}
  double width() const override { return w_; }
  double height() const override { return h_; }
  // The tests' counts rest on this rate: at 100 Hz a refresh comes every 10 ms, so 100 ms of
  // virtual time gives 10 drawings.
  platform::Screen screen() const override { return {100}; }
  bool drawHierarchy(BitmapContext& c, bool) override {
    ++draws;
    double x0, y0, x1, y1;
    // Two opposite corners describe the whole rectangle as long as the transform only scales,
    // moves or flips. Min and max then put the edges in order, since a flip can swap top and
    // bottom.
    c.deviceTransform().apply(0, 0, &x0, &y0);
    c.deviceTransform().apply(w_, h_, &x1, &y1);
    drawn = {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    // Edges are rounded to whole pixels and nothing is clipped, so the transform must keep the
    // view inside the bitmap. The unrounded edges stay in drawn for the tests to compare.
    for (int y = int(std::lround(drawn[1])); y < int(std::lround(drawn[3])); ++y) {
      for (int x = int(std::lround(drawn[0])); x < int(std::lround(drawn[2])); ++x) {
        uint8_t* p = c.data() + y * c.bytesPerRow() + x * 4;
        p[0] = bgr_[0], p[1] = bgr_[1], p[2] = bgr_[2], p[3] = 255;
      }
    }
    return true;
  }
  int draws = 0;
  std::array<double, 4> drawn{};  // left, top, right, bottom in memory

 private:
  double w_, h_;
  uint8_t bgr_[3];
};

// Puts the main run loop on a manual clock, so that display link refreshes happen only when a test
// calls Advance. The clock starts at 10 s, which makes the first refresh of a 100 Hz screen fall
// at 10.010 s.
class ViewFrameInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before a test creates its input: the 1280 by 720 size the first test expects
    // follows from this setting.
    config_->videoStreamDescriptor()->setResolution(720);
    previous_ = platform::RunLoop::main().setClock(clock_);
  }
  // The main run loop outlives the test, so the clock it had before has to be put back for
  // whatever runs next.
  void TearDown() override { platform::RunLoop::main().setClock(previous_); }
  // Moves time 1 ms at a time and runs the loop after each step, so a refresh is served at the
  // moment it falls due and not after one large jump.
  void Advance(int ms) {
    for (int i = 0; i < ms; ++i) {
      clock_->advance(milliseconds(1));
      platform::RunLoop::main().runOnce(platform::kDefaultMode);
    }
  }
  std::shared_ptr<LYRRemoteDisplayConfiguration> config_ = LYRRemoteDisplayConfiguration::create();
  // Built from config_, which therefore has to be declared above it.
  std::shared_ptr<FakeRemoteDisplaySession> session_ = std::make_shared<FakeRemoteDisplaySession>(config_);
  std::shared_ptr<platform::ManualClock> clock_ =
      std::make_shared<platform::ManualClock>(platform::TimePoint(std::chrono::seconds(10)));
  std::shared_ptr<platform::Clock> previous_;
};

TEST_F(ViewFrameInputTest, APortraitViewIsFittedAndCentredWithEqualBars) {
  auto input = LYRViewVideoFrameInput::create(session_);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->width(), 1280u);
  EXPECT_EQ(input->height(), 720u);
  auto view = std::make_shared<SolidView>(390, 844, 255, 255, 255);
  input->setView(view);
  Advance(10);
  auto frames = session_->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NEAR(frames[0].pts, 10.010, 1e-3) << "the refresh's time";
  // Height is the limit here: 720 / 844 is about 0.853, so the picture is about 332.7 wide and
  // spans roughly 473.6 to 806.4 of the 1280 columns.
  const double s = 720.0 / 844;
  EXPECT_NEAR(view->drawn[2] - view->drawn[0], 390 * s, 1e-6);
  EXPECT_NEAR(view->drawn[0], 1280 - view->drawn[2], 1e-6) << "equal bars left and right";
  EXPECT_NEAR(view->drawn[1], 0, 1e-6);
  EXPECT_NEAR(view->drawn[3], 720, 1e-6);
  // The converted frame: black bars (video-range 16), white picture (235).
  auto& yuv = *frames[0].buffer;
  // The middle row crosses both bars and the picture: columns 10 and 1270 lie outside 474 to 806,
  // column 640 inside.
  const uint8_t* row = yuv.planeBaseAddress(0) + 360 * yuv.planeBytesPerRow(0);
  EXPECT_EQ(row[10], 16);
  EXPECT_EQ(row[640], 235);
  EXPECT_EQ(row[1270], 16);
}

TEST_F(ViewFrameInputTest, AWideViewIsLetterboxedEvenlyTopAndBottom) {
  auto input = LYRViewVideoFrameInput::create(session_);
  auto view = std::make_shared<SolidView>(1000, 200, 0, 0, 0);
  input->setView(view);
  Advance(10);
  ASSERT_EQ(view->draws, 1);
  EXPECT_NEAR(view->drawn[0], 0, 1e-6);
  EXPECT_NEAR(view->drawn[1], 720 - view->drawn[3], 1e-6) << "top and bottom bars alike";
  // Width is the limit: 1280 / 1000 = 1.28, and 200 × 1.28 = 256 rows, leaving 232 above and
  // below.
  EXPECT_NEAR(view->drawn[3] - view->drawn[1], 256, 1e-6);
}

TEST_F(ViewFrameInputTest, PauseBackgroundIntervalAndInvalidate) {
  auto input = LYRViewVideoFrameInput::create(session_);
  auto view = std::make_shared<SolidView>(100, 100, 1, 2, 3);
  input->setView(view);
  Advance(100);
  EXPECT_EQ(view->draws, 10);
  input->setPaused(true);
  Advance(100);
  EXPECT_EQ(view->draws, 10);
  input->setPaused(false);
  // Posted before time moves on, so the unpaused link gets no refresh in between and the count
  // must stay at 10.
  platform::dispatch::AppNotifications::post(platform::dispatch::AppNotification::kDidEnterBackground);
  Advance(100);
  EXPECT_EQ(view->draws, 10) << "paused while in the background";
  platform::dispatch::AppNotifications::post(platform::dispatch::AppNotification::kWillEnterForeground);
  input->setFrameInterval(2);
  Advance(100);
  // With an interval of 2 the link draws every 20 ms, which adds 5 drawings in 100 ms.
  EXPECT_EQ(view->draws, 15);
  input->setView(view);  // the same view: nothing changes
  Advance(20);
  EXPECT_EQ(view->draws, 16);
  input->invalidate();
  EXPECT_EQ(input->view(), nullptr);
  EXPECT_EQ(input->displayLink(), nullptr);
  Advance(100);
  EXPECT_EQ(view->draws, 16);
}

TEST_F(ViewFrameInputTest, AGoneViewOrSessionEndsTheSnapshots) {
  auto input = LYRViewVideoFrameInput::create(session_);
  auto view = std::make_shared<SolidView>(100, 100, 1, 2, 3);
  input->setView(view);
  // This was the last strong pointer. If the input kept the view alive, the next refresh would
  // draw it and a frame would turn up below.
  view.reset();
  Advance(20);
  EXPECT_EQ(input->displayLink(), nullptr);
  EXPECT_TRUE(session_->takeFrames().empty());

  view = std::make_shared<SolidView>(100, 100, 1, 2, 3);
  input->setView(view);
  // Now the view lives and the session is gone. The link must end without drawing, as there is
  // nowhere to send a frame.
  session_.reset();
  Advance(20);
  EXPECT_EQ(input->displayLink(), nullptr);
  EXPECT_EQ(view->draws, 0);

  // An input released while its link is scheduled stops the link.
  auto other = std::make_shared<FakeRemoteDisplaySession>(config_);
  auto second = LYRViewVideoFrameInput::create(other);
  second->setView(view);
  // Both the view and the other session are still alive here, so only the input's release can
  // account for the missing drawings.
  second.reset();
  Advance(20);
  EXPECT_EQ(view->draws, 0);
}

TEST_F(ViewFrameInputTest, SkipsARefreshWhenTheSessionHasNoBuffer) {
  auto input = LYRViewVideoFrameInput::create(session_);
  auto view = std::make_shared<SolidView>(100, 100, 1, 2, 3);
  session_->refuse_pixel_buffers = true;
  input->setView(view);
  Advance(30);
  // Drawing goes on at each of the three refreshes although no frame comes out, so a refused
  // buffer costs one refresh and does not stop the link.
  EXPECT_EQ(view->draws, 3);
  EXPECT_TRUE(session_->takeFrames().empty());
}

}  // namespace
