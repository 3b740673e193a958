// The portal screen source against a stand-in desktop (desktop.py): a real
// session bus, PipeWire and WirePlumber, the stand-in portal, and the
// screen producer's numbered frames as a real PipeWire node.
#include "platform/replaykit/portal_screen_source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/replaykit/sound_sources.h"
#include "tests/wayland/stand_in_desktop.h"

namespace platform::replaykit {
namespace {

using beamtide::testing::StandInDesktop;
using Clock = std::chrono::steady_clock;

// What a running source handed over: its frames and how it ended.
struct Capture {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::shared_ptr<const BroadcastSample>> samples;
  std::optional<std::string> ended;
  int ends = 0;
  bool failed = false;
  size_t samples_at_end = 0;
  std::vector<std::string> notices;

  SampleSource::Sink sink() {
    return [this](std::shared_ptr<const BroadcastSample> s) {
      std::lock_guard<std::mutex> lock(mutex);
      samples.push_back(std::move(s));
      cv.notify_all();
    };
  }
  SampleSource::EndHandler endHandler() {
    return [this](const std::string& why, bool f) {
      std::lock_guard<std::mutex> lock(mutex);
      ended = why;
      ++ends;
      failed = f;
      samples_at_end = samples.size();
      cv.notify_all();
    };
  }
  SampleSource::NoticeHandler noticeHandler() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      notices.push_back(line);
    };
  }
  // Until `done` holds (true) or 60 s passed (false).
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), done);
  }
  bool WaitForFrames(size_t count) {
    return WaitFor([&] { return samples.size() >= count || ended.has_value(); }) &&
           samples.size() >= count;
  }
  bool WaitForEnd() {
    return WaitFor([&] { return ended.has_value(); });
  }
};

uint8_t Luma(const PixelBuffer& b, int x, int y) {
  return b.planeBaseAddress(0)[static_cast<size_t>(y) * b.planeBytesPerRow(0) + x];
}
// Cb and Cr of the 2 × 2 block holding (x, y).
std::pair<uint8_t, uint8_t> Chroma(const PixelBuffer& b, int x, int y) {
  const uint8_t* uv = b.planeBaseAddress(1) + static_cast<size_t>(y / 2) * b.planeBytesPerRow(1) + (x & ~1);
  return {uv[0], uv[1]};
}

// The screen producer's picture, read back: its frame number, or nullopt
// when the marker is not where an upright picture has it.
std::optional<uint32_t> FrameNumber(const PixelBuffer& b) {
  const int bs = b.width() / 20;
  if (std::abs(Luma(b, bs / 2, bs / 2) - 200) > 6) return std::nullopt;
  if (std::abs(Luma(b, b.width() - bs / 2, b.height() - bs / 2) - 60) > 6) return std::nullopt;
  uint32_t n = 0;
  for (int bit = 0; bit < 16; ++bit) n = (n << 1) | (Luma(b, 2 * bs + bit * bs + bs / 2, bs + bs / 2) > 128);
  return n;
}

class PortalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    desktop_ = StandInDesktop::start({}, &error);
    ASSERT_TRUE(desktop_) << error;
  }

  std::unique_ptr<PortalScreenSource> Source(int fps = 30) {
    PortalScreenSource::Options options;
    options.framesPerSecond = fps;
    options.loadToken = [this] { return token_; };
    options.saveToken = [this](const std::string& t) { token_ = t; };
    return std::make_unique<PortalScreenSource>(options);
  }

  // A source into `capture` (its frames, end and notices) until `frames`
  // came, then stopped.
  void CaptureFrames(Capture* capture, size_t frames) {
    auto source = Source();
    source->setEndHandler(capture->endHandler());
    source->setNoticeHandler(capture->noticeHandler());
    std::string error;
    ASSERT_TRUE(source->start(capture->sink(), &error)) << error;
    ASSERT_TRUE(capture->WaitForFrames(frames)) << capture->ended.value_or("no end");
    source->stop();
  }

  // A source into `capture` (its frames, end and notices), started.
  std::unique_ptr<PortalScreenSource> Started(Capture* capture) {
    auto source = Source();
    source->setEndHandler(capture->endHandler());
    source->setNoticeHandler(capture->noticeHandler());
    std::string error;
    EXPECT_TRUE(source->start(capture->sink(), &error)) << error;
    return source;
  }

  // The portal's log records of `call` (or event) since record `from`.
  std::vector<nlohmann::json> Logged(const std::string& what, size_t from = 0) {
    std::vector<nlohmann::json> out;
    const std::vector<nlohmann::json> log = desktop_->portalLog();
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].value("call", "") == what || log[i].value("event", "") == what) out.push_back(log[i]);
    }
    return out;
  }

  // Until the portal logged `what` since record `from` (polling its log,
  // which another process writes), at most 30 s.
  bool WaitForLogged(const std::string& what, size_t from = 0) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Logged(what, from).empty()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the portal's log
    }
    return true;
  }

  // The SelectSources options the portal got last.
  nlohmann::json LastSelection() {
    nlohmann::json last;
    for (auto& r : desktop_->portalLog()) {
      if (r.value("call", "") == "SelectSources") last = r["options"];
    }
    return last;
  }

  std::unique_ptr<StandInDesktop> desktop_;
  std::optional<std::string> token_;
};

// Each way a desktop lays out its frames comes out as the same upright
// NV12 picture, numbered in order: the channel order, row padding, and
// DMA-BUF mapped for reading.
TEST_F(PortalSourceTest, EveryFrameLayoutConvertsToTheSamePicture) {
  struct Case {
    const char* name;
    std::vector<std::string> producer;
  } cases[] = {
      {"BGRx", {}},
      {"RGBA with padded rows", {"--format", "RGBA", "--stride-pad", "192"}},
      {"xRGB as DMA-BUF", {"--format", "xRGB", "--dmabuf", "--stride-pad", "64"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--size", "640x360"};
    args.insert(args.end(), c.producer.begin(), c.producer.end());
    desktop_->script({{"producer", args}});
    Capture capture;  // outlives the source, whose thread fills it
    auto source = Source();
    source->setEndHandler(capture.endHandler());
    std::string error;
    ASSERT_TRUE(source->start(capture.sink(), &error)) << error;
    ASSERT_TRUE(capture.WaitForFrames(8)) << capture.ended.value_or("no end");
    source->stop();

    std::lock_guard<std::mutex> lock(capture.mutex);
    std::optional<uint32_t> last;
    for (const auto& s : capture.samples) {
      const PixelBuffer& b = *s->imageBuffer;
      ASSERT_EQ(b.format(), PixelFormat::k420f);
      ASSERT_EQ(b.width(), 640);
      ASSERT_EQ(b.height(), 360);
      EXPECT_FALSE(s->orientation) << "a desktop carries no orientation";
      std::optional<uint32_t> n = FrameNumber(b);
      ASSERT_TRUE(n) << "marker where an upright picture has it";
      if (last) {
        EXPECT_GT(*n, *last);
      }
      last = n;
    }
    // The red square (BT.709, full range): dark luma, Cr at the top; a
    // swapped channel order would make it blue.
    const PixelBuffer& b = *capture.samples.back()->imageBuffer;
    const int bs = 640 / 20;
    EXPECT_NEAR(Luma(b, 2 * bs + bs / 2, 3 * bs + bs / 2), 54, 4);
    auto [cb, cr] = Chroma(b, 2 * bs + bs / 2, 3 * bs + bs / 2);
    EXPECT_GT(cr, 240);
    EXPECT_LT(cb, 110);
  }
}

// A monitor laid out anew mid-stream: the frames take the new size and
// keep their order.
TEST_F(PortalSourceTest, ASizeChangeMidStreamIsFollowed) {
  desktop_->script({{"producer", {"--size", "640x360", "--resize-after", "10", "960x540"}}});
  Capture capture;  // outlives the source, whose thread fills it
  auto source = Source();
  std::string error;
  ASSERT_TRUE(source->start(capture.sink(), &error));
  ASSERT_TRUE(capture.WaitFor([&] {
    return !capture.samples.empty() && capture.samples.back()->imageBuffer->width() == 960 &&
           capture.samples.size() >= 14;
  }));
  source->stop();
  std::lock_guard<std::mutex> lock(capture.mutex);
  bool small = false, large = false;
  std::optional<uint32_t> last;
  for (const auto& s : capture.samples) {
    const PixelBuffer& b = *s->imageBuffer;
    small |= b.width() == 640 && b.height() == 360;
    large |= b.width() == 960 && b.height() == 540;
    ASSERT_TRUE((b.width() == 640 && b.height() == 360) || (b.width() == 960 && b.height() == 540));
    std::optional<uint32_t> n = FrameNumber(b);
    ASSERT_TRUE(n);
    if (last) {
      EXPECT_GT(*n, *last);
    }
    last = n;
  }
  EXPECT_TRUE(small && large);
}

// A desktop that sends faster than asked (60 frames a second for 20) is
// thinned out: no two frames closer than half the period asked for.
TEST_F(PortalSourceTest, ADesktopFasterThanAskedIsThinnedOut) {
  desktop_->script({{"producer", {"--size", "320x180", "--fps", "60"}}});
  Capture capture;  // outlives the source, whose thread fills it
  auto source = Source(20);
  std::string error;
  ASSERT_TRUE(source->start(capture.sink(), &error));
  ASSERT_TRUE(capture.WaitForFrames(12));
  source->stop();
  std::lock_guard<std::mutex> lock(capture.mutex);
  double closest = 1;
  for (size_t i = 1; i < capture.samples.size(); ++i) {
    closest = std::min(closest, capture.samples[i]->presentationTime -
                                    capture.samples[i - 1]->presentationTime);
  }
  EXPECT_GE(closest, 0.025);
}

// The pointer is in the picture whichever way the desktop offers it: the
// desktop draws it when it can (asked for), else it comes as metadata that
// the source draws at its hot spot.
TEST_F(PortalSourceTest, ThePointerIsInThePicture) {
  struct Case {
    int offered;
    int asked;
    bool drawn_by_us;
  } cases[] = {{2 | 4, 2, false}, {4, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    desktop_->script({{"cursor_modes", c.offered}, {"producer", {"--size", "640x360", "--cursor"}}});
    Capture capture;  // outlives the source, whose thread fills it
    auto source = Source();
    std::string error;
    ASSERT_TRUE(source->start(capture.sink(), &error));
    ASSERT_TRUE(capture.WaitForFrames(3));
    source->stop();
    EXPECT_EQ(LastSelection().value("cursor_mode", 0), c.asked);
    std::lock_guard<std::mutex> lock(capture.mutex);
    const PixelBuffer& b = *capture.samples.back()->imageBuffer;
    // The producer's pointer: 16 × 16 white from the centre. The stand-in
    // desktop draws nothing itself, so only our drawing shows.
    EXPECT_EQ(Luma(b, 320 + 8, 180 + 8) > 240, c.drawn_by_us);
    EXPECT_NEAR(Luma(b, 320 - 8, 180 - 8), 60, 3) << "left of the hot spot";
  }
}

// The first broadcast shows the picker and keeps the desktop's restore
// token; the next one hands it back and is not asked again (a picker
// would have been cancelled this time). The desktop's restore is said only
// once the desktop answered.
TEST_F(PortalSourceTest, TheRestoreTokenSkipsThePickerNextTime) {
  desktop_->script({{"producer", {"--size", "320x180"}}});
  {
    Capture capture;  // outlives the source, whose thread fills it
    ASSERT_NO_FATAL_FAILURE(CaptureFrames(&capture, 2));
    EXPECT_EQ(capture.notices, (std::vector<std::string>{
                                   "asking the desktop for the screen (choose it in the desktop's "
                                   "picker)"}));
  }
  ASSERT_TRUE(token_) << "the token was kept";
  EXPECT_EQ(LastSelection().value("persist_mode", 0), 2);
  const std::string first = *token_;

  desktop_->script({{"answer", "cancel"}, {"producer", {"--size", "320x180"}}});
  Capture capture;  // outlives the source, whose thread fills it
  ASSERT_NO_FATAL_FAILURE(CaptureFrames(&capture, 2));
  EXPECT_EQ(capture.notices,
            (std::vector<std::string>{
                "asking the desktop for the screen: the one it shared last time, unless it shows "
                "its picker",
                "the desktop shares the screen it shared last time"}));
  EXPECT_EQ(LastSelection().value("restore_token", ""), first);
  std::vector<bool> pickers;
  for (auto& r : Logged("Start")) pickers.push_back(r.value("picker", true));
  EXPECT_EQ(pickers, (std::vector<bool>{true, false}));
  ASSERT_TRUE(token_);
  EXPECT_EQ(*token_, first) << "a restore hands back the same token";
}

// The portal deletes a kept token when it looks it up and keeps it again
// only when Start succeeds: after a restore whose Start failed, the same
// well-formed token is unknown, and the desktop silently shows its picker.
// Nothing promised the last screen; the picker's choice is said, and its
// new token kept.
TEST_F(PortalSourceTest, AKeptTokenThePortalNoLongerKnowsShowsThePicker) {
  desktop_->script({{"producer", {"--size", "320x180"}}});
  {
    Capture capture;  // outlives the source, whose thread fills it
    ASSERT_NO_FATAL_FAILURE(CaptureFrames(&capture, 2));
  }
  ASSERT_TRUE(token_);
  const std::string kept = *token_;
  desktop_->script({{"start", "fail"}});
  {
    Capture capture;  // outlives the source, whose thread fills it
    auto source = Started(&capture);
    ASSERT_TRUE(capture.WaitForEnd());
    source->stop();
    EXPECT_EQ(*capture.ended, "the desktop's screen-sharing service failed (it answered Start with 2)");
    EXPECT_TRUE(capture.failed);
  }
  EXPECT_EQ(token_, kept) << "tidelink's own copy stays";

  desktop_->script({{"producer", {"--size", "320x180"}}});
  Capture capture;  // outlives the source, whose thread fills it
  ASSERT_NO_FATAL_FAILURE(CaptureFrames(&capture, 2));
  const std::vector<nlohmann::json> starts = Logged("Start");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_TRUE(starts.back().value("picker", false)) << "the token offered was unknown by now";
  EXPECT_EQ(LastSelection().value("restore_token", ""), kept);
  EXPECT_EQ(capture.notices,
            (std::vector<std::string>{
                "asking the desktop for the screen: the one it shared last time, unless it shows "
                "its picker",
                "the desktop did not know the permission kept from the last broadcast: it shares "
                "the screen chosen in its picker"}));
  ASSERT_TRUE(token_);
  EXPECT_NE(*token_, kept) << "the picker's new token is kept";
}

// A kept token the portal refuses (it takes only dashed UUIDs; one written
// in another form, or by hand) is forgotten, and the desktop asked once
// more without it: the picker shows, the broadcast goes on, and only the
// token the portal then hands out is kept.
TEST_F(PortalSourceTest, ARefusedRestoreTokenIsDroppedAndThePickerShows) {
  desktop_->script({{"producer", {"--size", "320x180"}}});
  token_ = "tidelink12345_1";
  Capture capture;  // outlives the source, whose thread fills it
  ASSERT_NO_FATAL_FAILURE(CaptureFrames(&capture, 2));
  std::vector<std::string> tokens_offered;
  std::vector<bool> pickers;
  for (auto& r : desktop_->portalLog()) {
    if (r.value("call", "") == "SelectSources") {
      tokens_offered.push_back(r["options"].value("restore_token", ""));
    }
    if (r.value("call", "") == "Start") pickers.push_back(r.value("picker", false));
  }
  EXPECT_EQ(tokens_offered, (std::vector<std::string>{"tidelink12345_1", ""}));
  EXPECT_EQ(pickers, (std::vector<bool>{true}));
  ASSERT_TRUE(token_);
  EXPECT_EQ(token_->size(), 36u) << "the portal's own token is kept: " << *token_;
  std::lock_guard<std::mutex> lock(capture.mutex);
  ASSERT_EQ(capture.notices.size(), 2u);
  EXPECT_EQ(capture.notices[0],
            "the desktop refused the screen permission kept from the last broadcast (Restore "
            "token is not a valid UUID string): asking again");
}

// Sharing refused, the desktop ending it, or a stream that can never
// start: the source says why, once, as a failure, and delivers nothing
// more; none of these is asked again. The desktop stopping the sharing is
// heard two ways, its session closed and its stream's node gone, in an
// order that is a race on the real desktop (the compositor quitting closed
// the session some 30 ms after its node went, or not at all; its own stop
// button closes the session first): the line is the same in every order.
// When the desktop closes the session after a cancelled picker is not the
// source's to promise: the answer 1 alone ends it.
TEST_F(PortalSourceTest, RefusalAndAnEndedStreamEndTheSource) {
  struct Case {
    const char* name;
    nlohmann::json script;
    size_t frames_first;
    const char* why;
  } cases[] = {
      {"the picker cancelled", {{"answer", "cancel"}}, 0, PortalScreenSource::kRefused},
      {"the compositor quits: its stream ends, then its session closes",
       {{"producer", {"--size", "320x180", "--end-after", "12"}}}, 5,
       "the desktop stopped sharing the screen"},
      {"the compositor quits: its stream ends, and no session closes",
       {{"producer", {"--size", "320x180", "--end-after", "12"}}, {"closed_after_stream", nullptr}},
       5, "the desktop stopped sharing the screen"},
      {"a still screen, then the compositor quits",
       {{"producer", {"--size", "320x180", "--still", "--end-after", "20"}}}, 1,
       "the desktop stopped sharing the screen"},
      {"the desktop stops sharing: its session closes, then its stream ends",
       {{"producer", {"--size", "320x180"}}, {"stop_sharing_after", 1.0}}, 3,
       "the desktop stopped sharing the screen"},
      {"Start answered with 2", {{"start", "fail"}}, 0,
       "the desktop's screen-sharing service failed (it answered Start with 2)"},
      {"no format in common", {{"producer", {"--size", "320x180", "--format", "I420"}}}, 0,
       "the desktop's screen stream offers no picture format tidelink reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    token_.reset();
    desktop_->script(c.script);
    const size_t log_start = desktop_->portalLog().size();
    Capture capture;  // outlives the source, whose thread fills it
    auto source = Started(&capture);
    ASSERT_TRUE(capture.WaitForEnd());
    source->stop();
    std::lock_guard<std::mutex> lock(capture.mutex);
    EXPECT_EQ(*capture.ended, c.why);
    EXPECT_TRUE(capture.failed) << "the desktop ended it, not the person through tidelink";
    EXPECT_EQ(capture.ends, 1);
    EXPECT_GE(capture.samples.size(), c.frames_first);
    EXPECT_EQ(capture.samples.size(), capture.samples_at_end) << "nothing after the end";
    EXPECT_EQ(Logged("CreateSession", log_start).size(), 1u);
  }
}

// PipeWire dying under a running stream ends the source saying so, as a
// failure, whether the source hears its stream break first and the
// desktop close the session after (as it mostly does, some 30 ms later),
// or the desktop's word first (a PipeWire slow to close its connections as
// it dies): the desktop's stop is only the consequence.
TEST_F(PortalSourceTest, PipeWireDyingMidStreamEndsTheSource) {
  struct Case {
    const char* name;
    bool closed_first;
  } cases[] = {{"the stream breaks, then the session closes", false},
               {"the session closes, then the stream breaks", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.closed_first) {  // a desktop with a PipeWire of its own for each case
      std::string error;
      desktop_.reset();
      desktop_ = StandInDesktop::start({}, &error);
      ASSERT_TRUE(desktop_) << error;
    }
    desktop_->script({{"producer", {"--size", "320x180"}}, {"closed_first", c.closed_first}});
    Capture capture;  // outlives the source, whose thread fills it
    auto source = Started(&capture);
    ASSERT_TRUE(capture.WaitForFrames(3)) << capture.ended.value_or("no end");
    desktop_->killPipeWire();
    ASSERT_TRUE(capture.WaitForEnd());
    source->stop();
    EXPECT_EQ(*capture.ended, "PipeWire went away");
    EXPECT_TRUE(capture.failed);
    EXPECT_EQ(capture.ends, 1);
    if (c.closed_first) {  // the stand-in did as asked
      const auto closed = Logged("closed"), killed = Logged("pipewire-killed");
      ASSERT_EQ(closed.size(), 1u);
      ASSERT_EQ(killed.size(), 1u);
      EXPECT_LT(closed[0].value("time", 0.0), killed[0].value("time", 0.0));
    }
  }
}

// PipeWire dying while the desktop's picker is open (the desktop says
// nothing of it, and its picker stays open): the source ends at once,
// saying so, as a failure, not when the picker is answered.
TEST_F(PortalSourceTest, PipeWireDyingWhileThePickerIsOpenEndsTheSource) {
  desktop_->script({{"answer", "never"}});
  Capture capture;  // outlives the source, whose thread fills it
  auto source = Started(&capture);
  ASSERT_TRUE(WaitForLogged("Start"));
  desktop_->killPipeWire();
  ASSERT_TRUE(capture.WaitForEnd());
  source->stop();
  EXPECT_EQ(*capture.ended, "PipeWire went away before the desktop shared the screen");
  EXPECT_TRUE(capture.failed);
  EXPECT_EQ(capture.ends, 1);
  EXPECT_TRUE(capture.samples.empty());
}

// The session bus going away reads the same every time, while the screen
// streams or while the picker is open, however it goes: shut down, it
// drops the portal first and tells the others so before it drops them;
// killed, it drops everyone at once. Whichever the source hears first, the
// bus is the cause.
TEST_F(PortalSourceTest, TheSessionBusGoingAwayReadsTheSameEveryTime) {
  struct Case {
    const char* name;
    int signo;
    bool picker_open;
  } cases[] = {
      {"shut down mid-stream", SIGTERM, false},
      {"killed mid-stream", SIGKILL, false},
      {"shut down with the picker open", SIGTERM, true},
      {"killed with the picker open", SIGKILL, true},
  };
  bool first = true;
  for (int round = 1; round <= 3; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      if (!std::exchange(first, false)) {  // a desktop with a bus of its own each time
        std::string error;
        desktop_.reset();
        desktop_ = StandInDesktop::start({}, &error);
        ASSERT_TRUE(desktop_) << error;
      }
      desktop_->script(c.picker_open ? nlohmann::json{{"answer", "never"}}
                                     : nlohmann::json{{"producer", {"--size", "320x180"}}});
      Capture capture;  // outlives the source, whose thread fills it
      auto source = Started(&capture);
      if (c.picker_open) {
        ASSERT_TRUE(WaitForLogged("Start"));
      } else {
        ASSERT_TRUE(capture.WaitForFrames(3)) << capture.ended.value_or("no end");
      }
      desktop_->signalBus(c.signo);
      ASSERT_TRUE(capture.WaitForEnd());
      source->stop();
      EXPECT_EQ(*capture.ended, "the session bus closed the connection");
      EXPECT_TRUE(capture.failed);
      EXPECT_EQ(capture.ends, 1);
    }
  }
}

// Only the answer 1 is the person's refusal. A desktop whose service
// fails (Debian 12's GNOME backend crashes when a session is closed with
// its picker open, and answers the next CreateSession with 2) is asked
// once more, in a fresh session, and the broadcast goes on; one that fails
// twice is said to have failed, never to have refused.
TEST_F(PortalSourceTest, ADesktopThatFailsIsAskedOnceMoreAndNeverCalledARefusal) {
  desktop_->script({{"answer", "never"}});
  {
    Capture capture;  // outlives the source, whose thread fills it
    auto source = Started(&capture);
    ASSERT_TRUE(WaitForLogged("Start"));
    source->stop();  // Ctrl-C, or --duration, with the picker open
  }
  ASSERT_TRUE(WaitForLogged("backend-crashed"));
  desktop_->script({{"producer", {"--size", "320x180"}}});
  size_t log_start = desktop_->portalLog().size();
  {
    Capture capture;  // outlives the source, whose thread fills it
    ASSERT_NO_FATAL_FAILURE(CaptureFrames(&capture, 2));
    ASSERT_FALSE(capture.notices.empty());
    EXPECT_EQ(capture.notices[0],
              "the desktop's screen-sharing service failed (it answered CreateSession with 2): "
              "asking again");
    EXPECT_EQ(Logged("CreateSession", log_start).size(), 2u);
  }

  struct Case {
    const char* name;
    nlohmann::json script;
    const char* call;
    const char* why;
  } cases[] = {
      {"CreateSession answers 2", {{"create_session", 2}}, "CreateSession",
       "the desktop's screen-sharing service failed (it answered CreateSession with 2)"},
      {"SelectSources fails", {{"select_sources", "error"}}, "SelectSources",
       "the desktop's screen-sharing service failed (SelectSources failed: the backend failed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_->script(c.script);
    log_start = desktop_->portalLog().size();
    Capture capture;  // outlives the source, whose thread fills it
    auto source = Started(&capture);
    ASSERT_TRUE(capture.WaitForEnd());
    source->stop();
    EXPECT_EQ(*capture.ended, c.why);
    EXPECT_TRUE(capture.failed);
    EXPECT_EQ(Logged(c.call, log_start).size(), 2u) << "asked once more, then no more";
    EXPECT_TRUE(Logged("Start", log_start).empty());
  }
}

// The portal going away while its picker is open: nothing was shared yet,
// so nothing "stopped sharing"; the source ends saying the portal went.
TEST_F(PortalSourceTest, APortalGoneWhileItsPickerIsOpenSharedNothing) {
  desktop_->script({{"answer", "vanish"}});
  Capture capture;  // outlives the source, whose thread fills it
  auto source = Started(&capture);
  ASSERT_TRUE(capture.WaitForEnd());
  source->stop();
  EXPECT_EQ(*capture.ended,
            "the desktop's screen-sharing portal went away before it shared the screen");
  EXPECT_TRUE(capture.failed);
}

// stop() while the desktop's picker is still open returns at once (the
// host stops its sources when the person ends the broadcast), and the
// source can start again.
TEST_F(PortalSourceTest, StopWhileThePickerIsOpen) {
  desktop_->script({{"answer", "never"}});
  Capture capture;  // outlives the source, whose thread fills it
  auto source = Source();
  source->setEndHandler(capture.endHandler());
  std::string error;
  ASSERT_TRUE(source->start(capture.sink(), &error));
  auto asked = [&] {
    for (auto& r : desktop_->portalLog()) {
      if (r.value("call", "") == "Start") return true;
    }
    return false;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!asked() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the portal's log
  }
  ASSERT_TRUE(asked());
  auto stopped = std::async(std::launch::async, [&] { source->stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(capture.ended) << "a stop is no end of its own";

  // The same source starts again (the stop's wake-up is not left behind).
  desktop_->script({{"producer", {"--size", "320x180"}}});
  Capture again;
  ASSERT_TRUE(source->start(again.sink(), &error));
  EXPECT_TRUE(again.WaitForFrames(3));
  source->stop();
}

// A desktop without a portal or without PipeWire: one line that says
// which, and an end.
TEST(PortalSourceMissingTest, NoPortalOrNoPipeWireIsSaid) {
  struct Case {
    const char* name;
    StandInDesktop::Options desktop;
    const char* why;
  } cases[] = {
      {"no portal", {true, false}, "no screen-sharing portal on this desktop"},
      {"no PipeWire", {false, true}, "no PipeWire"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto desktop = StandInDesktop::start(c.desktop, &error);
    ASSERT_TRUE(desktop) << error;
    Capture capture;  // outlives the source, whose thread fills it
    PortalScreenSource source({});
    source.setEndHandler(capture.endHandler());
    ASSERT_TRUE(source.start(capture.sink(), &error));
    ASSERT_TRUE(capture.WaitForEnd());
    source.stop();
    EXPECT_EQ(capture.ended->rfind(c.why, 0), 0u) << *capture.ended;
    EXPECT_TRUE(capture.failed);
  }
}

// The desktop's sound server going away under a running capture (a real
// PipeWire PulseAudio server, stopped): the sound source ends with a line
// that says so, as a non-failure (the broadcast goes on without sound).
TEST(DesktopSoundTest, ASoundServerThatGoesAwayEndsTheSoundSourceWithAWord) {
  std::string error;
  auto desktop = StandInDesktop::start({true, false}, &error);
  ASSERT_TRUE(desktop) << error;
  Capture capture;  // outlives the source, whose thread fills it
  PulseMonitorSoundSource sound;
  sound.setEndHandler(capture.endHandler());
  ASSERT_TRUE(sound.start(capture.sink(), &error)) << error;
  ASSERT_TRUE(capture.WaitForFrames(5));
  desktop->stopSoundServer();
  ASSERT_TRUE(capture.WaitForEnd());
  sound.stop();
  EXPECT_EQ(capture.ended->rfind("the sound server stopped: ", 0), 0u) << *capture.ended;
  EXPECT_FALSE(capture.failed);
}

// A session bus of another user (tidelink started as root on a desktop
// user's bus) turns the connection away: the line says the bus refused it,
// whose bus it is and who tidelink runs as.
TEST(PortalSourceMissingTest, ABusOfAnotherUserIsSaidToRefuse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a bus as another user";
  char pattern[] = "/tmp/bt-other-bus-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  const std::string address = "unix:path=" + dir + "/bus";
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const pid_t bus = fork();
  if (bus == 0) {
    dup2(out[1], 1);
    if (chdir(dir.c_str()) != 0) _exit(126);  // not the build tree's folder, maybe closed to it
    execlp("setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
           "--pdeathsig", "KILL", "dbus-daemon", "--session", "--nofork", "--nopidfile",
           "--print-address", ("--address=" + address).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char ch;
  std::string printed;  // the address, once the bus listens
  while (read(out[0], &ch, 1) == 1 && ch != '\n') printed.push_back(ch);
  close(out[0]);
  ASSERT_FALSE(printed.empty()) << "the bus did not start";

  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = before != nullptr ? before : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  Capture capture;  // outlives the source, whose thread fills it
  PortalScreenSource source({});
  source.setEndHandler(capture.endHandler());
  std::string error;
  ASSERT_TRUE(source.start(capture.sink(), &error));
  ASSERT_TRUE(capture.WaitForEnd());
  source.stop();
  if (before != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  kill(bus, SIGTERM);
  waitpid(bus, nullptr, 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(capture.ended->rfind("the session bus refused the connection (", 0), 0u) << *capture.ended;
  EXPECT_NE(capture.ended->find("the bus belongs to nobody (uid 65534)"), std::string::npos)
      << *capture.ended;
  EXPECT_NE(capture.ended->find("tidelink runs as root (uid 0)"), std::string::npos) << *capture.ended;
  EXPECT_TRUE(capture.failed);
}

}  // namespace
}  // namespace platform::replaykit
