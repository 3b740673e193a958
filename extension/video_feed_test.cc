#include "extension/video_feed.h"

#include <atomic>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "extension/testing/held_session.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/dispatch/memory_pressure_source.h"
#include "platform/dispatch/semaphore.h"

namespace {

using platform::replaykit::BroadcastSample;
using Drop = VideoFeed::Drop;

std::shared_ptr<BroadcastSample> Frame() {
  auto s = std::make_shared<BroadcastSample>();
  s->imageBuffer = platform::PixelBuffer::create(640, 360, platform::PixelFormat::k420f);
  s->orientation = 1;
  s->presentationTime = 7.25;
  return s;
}

class VideoFeedTest : public ::testing::Test {
 protected:
  std::shared_ptr<VideoFeed> Make(VideoProcessor::Path path = VideoProcessor::Path::kResampler) {
    return VideoFeed::create({path, "linear", [this] { return memory_.load(); }, nullptr});
  }

  platform::dispatch::ScopedMemoryPressureForTesting kernel_;
  std::atomic<uint64_t> memory_{1'000'000'000};
};

// Each rule on its own: the frame is counted under its rule, and under no
// other, and nothing reaches the session.
TEST_F(VideoFeedTest, EachDropRuleIsCountedUnderItsName) {
  struct Case {
    const char* name;
    VideoProcessor::Path path;
    std::function<void(BroadcastSample&)> spoil;  // may be empty
    bool session;
    bool busy;                 // a frame is still in work
    uint64_t memory;
    bool refuse_buffers;       // the session gives no pixel buffer
    std::optional<Drop> want;  // nullopt: delivered
  } cases[] = {
      {"delivered", VideoProcessor::Path::kResampler, {}, true, false, 1'000'000'000, false, {}},
      {"no session", VideoProcessor::Path::kResampler, {}, false, false, 1'000'000'000, false,
       Drop::kNoSession},
      {"two samples", VideoProcessor::Path::kResampler, [](BroadcastSample& s) { s.numSamples = 2; },
       true, false, 1'000'000'000, false, Drop::kNotOnePicture},
      {"not ready", VideoProcessor::Path::kResampler, [](BroadcastSample& s) { s.dataReady = false; },
       true, false, 1'000'000'000, false, Drop::kNotOnePicture},
      {"no picture", VideoProcessor::Path::kResampler,
       [](BroadcastSample& s) { s.imageBuffer.reset(); }, true, false, 1'000'000'000, false,
       Drop::kNotOnePicture},
      {"one in flight", VideoProcessor::Path::kResampler, {}, true, true, 1'000'000'000, false,
       Drop::kFrameInFlight},
      {"low memory", VideoProcessor::Path::kResampler, {}, true, false, 19'000'000, false,
       Drop::kLowMemory},
      {"low memory does not gate the transfer path", VideoProcessor::Path::kTransfer, {}, true, false,
       19'000'000, false, {}},
      {"no buffer from the session", VideoProcessor::Path::kTransfer, {}, true, false, 1'000'000'000,
       true, Drop::kNoPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memory_ = 1'000'000'000;
    auto feed = Make(c.path);
    auto session = std::make_shared<HeldSession>();
    session->refuse_pixel_buffers = c.refuse_buffers;
    if (c.busy) {
      session->hold();
      feed->offer(Frame(), session);
    }
    memory_ = c.memory;
    auto frame = Frame();
    if (c.spoil) c.spoil(*frame);
    feed->offer(frame, c.session ? session : nullptr);
    if (c.busy) session->release();
    feed->drainForTesting();

    const uint64_t earlier = c.busy ? 1 : 0;  // the held frame went through
    EXPECT_EQ(feed->delivered(), (c.want ? 0 : 1) + earlier);
    EXPECT_EQ(session->takeFrames().size(), (c.want ? 0 : 1) + earlier);
    for (size_t k = 0; k < VideoFeed::kDropKinds; ++k) {
      const Drop d = static_cast<Drop>(k);
      EXPECT_EQ(feed->dropped(d), c.want == d ? 1u : 0u) << "rule " << k;
    }
  }
}

// The permit comes back on every path: after each kind of drop the next
// good frame goes through.
TEST_F(VideoFeedTest, ThePermitComesBackAfterEveryDrop) {
  auto feed = Make();
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  memory_ = 0;
  feed->offer(Frame(), session);  // low memory
  memory_ = 1'000'000'000;
  session->refuse_pixel_buffers = true;
  feed->offer(Frame(), session);  // no buffer from the session
  feed->drainForTesting();
  session->refuse_pixel_buffers = false;
  feed->offer(Frame(), session);
  feed->drainForTesting();
  EXPECT_EQ(feed->dropped(Drop::kLowMemory), 1u);
  EXPECT_EQ(feed->dropped(Drop::kNoPicture), 1u);
  auto frames = session->takeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].pts, 7.25);
}

// A memory-pressure event closes the gate at once; frames are dropped
// under its rule meanwhile.
TEST_F(VideoFeedTest, MemoryPressureClosesTheGate) {
  auto feed = Make();
  auto session = std::make_shared<FakeRemoteDisplaySession>();
  feed->offer(Frame(), session);
  feed->drainForTesting();
  ASSERT_EQ(feed->delivered(), 1u);
  feed->onMemoryPressure();
  feed->drainForTesting();
  EXPECT_FALSE(feed->memoryAvailable());
  feed->offer(Frame(), session);
  feed->drainForTesting();
  EXPECT_EQ(feed->dropped(Drop::kLowMemory), 1u);
  feed->invalidate();
}

// Frames offered while no session runs are dropped, but the newest of them
// with a picture goes to a session as soon as it begins, without waiting
// for the next capture; once taken, or after the broadcast's end, there is
// nothing left to give.
TEST_F(VideoFeedTest, ASessionThatBeginsTakesTheNewestFrameOfferedWithoutOne) {
  struct Case {
    const char* name;
    std::function<void(VideoFeed&)> before;  // between the offers and the session
    std::vector<double> want;                // the presentation times delivered
  } cases[] = {
      {"the newest picture", {}, {3.0}},
      {"after the broadcast's end", [](VideoFeed& f) { f.invalidate(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto feed = Make();
    auto session = std::make_shared<FakeRemoteDisplaySession>();
    for (double t : {1.0, 2.0, 3.0}) {
      auto frame = Frame();
      frame->presentationTime = t;
      feed->offer(frame, nullptr);
    }
    auto no_picture = Frame();
    no_picture->presentationTime = 4.0;
    no_picture->imageBuffer.reset();
    feed->offer(no_picture, nullptr);  // not one picture: does not replace the newest
    if (c.before) c.before(*feed);
    feed->sessionBegan(session);
    feed->drainForTesting();
    feed->sessionBegan(session);  // taken once only
    feed->drainForTesting();
    std::vector<double> delivered;
    for (const auto& f : session->takeFrames()) delivered.push_back(f.pts);
    EXPECT_EQ(delivered, c.want);
    EXPECT_EQ(feed->dropped(Drop::kNoSession), 4u);
  }
}

}  // namespace
