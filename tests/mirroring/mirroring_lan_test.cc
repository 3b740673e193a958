// Mirroring end to end in the namespace LAN (tests/lan/lan.py): the
// stand-in receiver advertises itself in the receiver namespace; tidelink,
// with its synthetic phone screen and a tone, runs in the sender namespace,
// finds it through the shared store's receiver id, and streams. What the
// receiver wrote is decoded with ffmpeg and read back: the frame numbers in
// order, every picture upright whatever the phone's orientation, the tone.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/broadcast_status.h"
#include "platform/foundation/user_defaults.h"
#include "platform/replaykit/synthetic_screen_source.h"
#include "platform/replaykit/testing/xvfb_display.h"
#include "tests/receiver/receiver_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/run_command.h"
#include "tests/support/xdg_folders.h"

namespace {

namespace fs = std::filesystem;
using platform::replaykit::SyntheticScreenSource;
using test_support::ReadFile;

constexpr const char* kReceiverId = "beamtide-stand-in-0";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The bound of a wait for what depends on the machine's pace (tidelink,
// under the sanitizers, finding the receiver and streaming to it; frames
// arriving): generous for two busy cores. Waits end as soon as what they
// wait for holds. Bounds on what tidelink must do in a set time (say a loss
// at once, give up after its retries) are the tests' own.
constexpr double kWaitSeconds = 60;

std::chrono::milliseconds Seconds(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Where the synthetic screen's upright picture lands in the 1280 × 720
// stream: portrait (upright or upside down) or landscape (sideways).
struct Placement {
  double x0, y0, scale;
  int upright_width, upright_height;
};
Placement PlacementFor(bool landscape) {
  const int w = landscape ? SyntheticScreenSource::kHeight : SyntheticScreenSource::kWidth;
  const int h = landscape ? SyntheticScreenSource::kWidth : SyntheticScreenSource::kHeight;
  const double s = std::min(double(kWidth) / w, double(kHeight) / h);
  return {(kWidth - w * s) / 2, (kHeight - h * s) / 2, s, w, h};
}

// The mean luma of a small square around a point of the upright picture.
double Sample(const uint8_t* frame, const Placement& p, double ux, double uy) {
  const int cx = static_cast<int>(p.x0 + ux * p.scale);
  const int cy = static_cast<int>(p.y0 + uy * p.scale);
  double sum = 0;
  int n = 0;
  for (int y = cy - 2; y <= cy + 2; ++y) {
    for (int x = cx - 2; x <= cx + 2; ++x) {
      if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
      sum += frame[y * kWidth + x];
      ++n;
    }
  }
  return n ? sum / n : 0;
}

struct Reading {
  bool upright = false;
  bool landscape = false;
  uint32_t number = 0;
};

// Finds the marker square at the top-left of the upright picture under
// either placement, then reads the frame number beside it.
Reading Read(const uint8_t* frame) {
  Reading r;
  for (bool landscape : {false, true}) {
    const Placement p = PlacementFor(landscape);
    auto centre = [&](SyntheticScreenSource::Rect rect) {
      return Sample(frame, p, rect.x + rect.w / 2.0, rect.y + rect.h / 2.0);
    };
    const double marker = centre(SyntheticScreenSource::MarkerRect(p.upright_width));
    const int bs = SyntheticScreenSource::BlockSize(p.upright_width);
    const double opposite = Sample(frame, p, p.upright_width - bs / 2.0, p.upright_height - bs / 2.0);
    // The marker is 200 full range (about 188 in video range), the
    // background 60 (67): an upside-down picture has it in the far corner.
    if (std::fabs(marker - 188) > 25 || std::fabs(opposite - 67) > 25) continue;
    r.upright = true;
    r.landscape = landscape;
    for (int bit = 0; bit < SyntheticScreenSource::kBits; ++bit) {
      r.number = (r.number << 1) |
                 (centre(SyntheticScreenSource::BitRect(p.upright_width, bit)) > 126 ? 1 : 0);
    }
    return r;
  }
  return r;
}

class MirroringLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Environment("BEAMTIDE_LAN_CONTROL").empty()) GTEST_SKIP() << "not inside lan.py";
    folders_.emplace("mirroring", test_support::XdgFolders::Variables{{"XDG_CONFIG_HOME", "config"},
                                                                      {"XDG_RUNTIME_DIR", "run"}});
    ASSERT_FALSE(folders_->root().empty());
    dir_ = folders_->root();
    fs::create_directories(dir_ + "/run");
    auto store = platform::UserDefaults::Open("group.beamtide");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->setString("deviceID", kReceiverId));
    ASSERT_TRUE(store->setString("friendlyName", "Beamtide Stand-in"));
    ASSERT_TRUE(store->setBool("audio", true));
    ASSERT_TRUE(store->setInteger("resolution", 720));
    ASSERT_TRUE(store->setInteger("framerate", 30));
    ASSERT_TRUE(store->setInteger("delay", 100));
    ASSERT_TRUE(store->setString("filter", "lanczos3"));

    receiver_ = StartReceiver();
    ASSERT_TRUE(receiver_);
  }

  // A stand-in receiver advertised in the receiver namespace, with the
  // faults and scenario given.
  std::unique_ptr<beamtide::testing::ReceiverHarness> StartReceiver(
      std::vector<std::string> faults = {}, std::string scenario = "") {
    beamtide::testing::ReceiverOptions options;
    options.host = Environment("BEAMTIDE_LAN_RECEIVER_ADDRESS");
    options.commandPrefix = {"ip", "netns", "exec", Environment("BEAMTIDE_LAN_RECEIVER_NAMESPACE")};
    options.extraArguments = {"--advertise"};
    options.faults = std::move(faults);
    options.scenarioJson = std::move(scenario);
    std::string error;
    auto receiver = beamtide::testing::ReceiverHarness::start(options, &error);
    EXPECT_TRUE(receiver) << error;
    return receiver;
  }

  // The state tidelink last wrote for the app.
  std::optional<platform::BroadcastStatus> Status() {
    std::string error;
    return platform::ReadBroadcastStatus(dir_ + "/run/beamtide/tidelink.status", &error);
  }
  // Polls the status file until `want` holds for the state in it.
  bool WaitForStatus(const std::function<bool(const platform::BroadcastStatus&)>& want,
                     double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      auto status = Status();
      if (status && want(*status)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling a child's file
    }
    return false;
  }
  // Polls the log until it holds `text`; the seconds it took, or -1.
  double WaitForLine(const std::string& text, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Log().find(text) != std::string::npos) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling a child's log
    }
    return -1;
  }

  void TearDown() override {
    test_support::KillAndReap(&pid_);
    if (receiver_) receiver_->stop();
    folders_.reset();
  }

  void StartTidelink(const std::vector<std::string>& extra, bool synthetic = true) {
    std::vector<std::string> args = {TIDELINK_PATH};
    if (synthetic) {
      args.insert(args.end(), {"--source", "synthetic", "--sound", "sine", "--orientations",
                               "1,6,3,8", "--orientation-seconds", "1"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    log_path_ = dir_ + "/tidelink.log";
    pid_ = test_support::SpawnWithLog(args, log_path_);
    ASSERT_GE(pid_, 0);
  }

  // The exit status once tidelink ended by itself within `seconds`; -1 when
  // it did not.
  int WaitForExit(double seconds) { return test_support::WaitForExitOf(&pid_, seconds); }

  std::string Log() { return ReadFile(log_path_); }

  bool StreamingBegan(double seconds) { return WaitForLine("streaming began", seconds) >= 0; }

  // The frames the receiver wrote, decoded and read back.
  std::vector<Reading> DecodedFrames() {
    const std::string video = receiver_->mediaOutputPath("video");
    EXPECT_FALSE(video.empty());
    const std::string raw = dir_ + "/decoded.gray";
    test_support::RunCommand("ffmpeg -v error -y -i " + video + " -f rawvideo -pix_fmt gray " + raw + " 2>&1");
    const std::string bytes = ReadFile(raw);
    std::vector<Reading> out;
    for (size_t at = 0; at + kWidth * kHeight <= bytes.size(); at += kWidth * kHeight) {
      out.push_back(Read(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
    }
    return out;
  }

  void ExpectPicturesInOrderAndUpright(size_t at_least) {
    auto probe = test_support::RunCommand("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height "
                     "-of default=nw=1 " + receiver_->mediaOutputPath("video") + " 2>&1");
    EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=1280"), std::string::npos) << probe;
    auto frames = DecodedFrames();
    EXPECT_GE(frames.size(), at_least);
    size_t upright = 0, landscape = 0, portrait = 0, out_of_order = 0;
    uint32_t last = 0;
    bool first = true;
    for (const Reading& r : frames) {
      if (!r.upright) continue;
      ++upright;
      (r.landscape ? landscape : portrait)++;
      if (!first && r.number <= last) ++out_of_order;
      last = r.number;
      first = false;
    }
    // Every decoded picture shows its marker upright (a frame caught in
    // the encoder's first moments may be blurred: allow a few).
    EXPECT_GE(upright + 3, frames.size());
    EXPECT_GT(landscape, 5u) << "sideways phones were turned upright";
    EXPECT_GT(portrait, 5u) << "upright and upside-down phones";
    EXPECT_EQ(out_of_order, 0u);
  }

  void ExpectTone() {
    const std::string audio = receiver_->mediaOutputPath("audio");
    ASSERT_FALSE(audio.empty());
    const std::string pcm = dir_ + "/tone.s16";
    test_support::RunCommand("ffmpeg -v error -y -i " + audio + " -ac 1 -ar 48000 -f s16le " + pcm + " 2>&1");
    const std::string bytes = ReadFile(pcm);
    const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
    const size_t n = bytes.size() / 2;
    ASSERT_GT(n, 48000u) << "at least a second of sound";
    // Over the middle: level and frequency (rising zero crossings).
    double energy = 0;
    size_t crossings = 0;
    const size_t begin = n / 4, end = n * 3 / 4;
    for (size_t i = begin + 1; i < end; ++i) {
      energy += double(s[i]) * s[i];
      if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
    }
    const double rms = std::sqrt(energy / double(end - begin));
    const double hz = crossings * 48000.0 / double(end - begin);
    EXPECT_GT(rms, 3000) << "the tone is there";
    EXPECT_NEAR(hz, 440, 10);
  }

  std::optional<test_support::XdgFolders> folders_;
  std::string dir_;
  std::string log_path_;
  pid_t pid_ = -1;
  std::unique_ptr<beamtide::testing::ReceiverHarness> receiver_;
};

// The resampler path, ended by SIGTERM: the receiver application is
// stopped and the connection closed.
TEST_F(MirroringLanTest, SyntheticScreenAndToneThroughTheResamplerUntilSigterm) {
  ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
  ASSERT_TRUE(StreamingBegan(kWaitSeconds)) << Log();
  // At least 40 pictures over four seconds, a whole turn of the phone (fewer
  // than 30 a second on a loaded machine under the sanitizers: frames that
  // find the last one still in work are dropped, as they should be).
  ASSERT_TRUE(receiver_->waitForMedia(
      "video",
      [](const nlohmann::json& s) {
        return s["frames_complete"].get<int>() >= 40 &&
               s["last_frame_time"].get<double>() - s["first_frame_time"].get<double>() >= 4;
      },
      Seconds(kWaitSeconds)))
      << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(kWaitSeconds), 0) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("waiting for receiver \"beamtide-stand-in-0\""), std::string::npos) << log;
  EXPECT_NE(log.find("found receiver \"Beamtide Stand-in\""), std::string::npos) << log;
  EXPECT_NE(log.find("connected to \"Beamtide Stand-in\""), std::string::npos) << log;
  EXPECT_NE(log.find("streaming began: 1280x720 at 30 fps"), std::string::npos) << log;
  EXPECT_NE(log.find("ending the broadcast: asked to stop"), std::string::npos) << log;
  bool launched = false, offered = false, stopped = false;
  for (const auto& r : receiver_->records()) {
    launched |= r.type() == "LAUNCH" && r.json().value("appId", "") == "0F5096E8";
    offered |= r.type() == "OFFER";
    stopped |= r.type() == "STOP";
  }
  EXPECT_TRUE(launched && offered && stopped);
  EXPECT_TRUE(receiver_->waitForLogLine(
      [](const nlohmann::json& l) { return l.value("event", "") == "close"; }));
  ExpectPicturesInOrderAndUpright(40);
  ExpectTone();
}

// The transfer path for a set duration (counted from the start, before the
// receiver is found: long enough to find it and connect on a loaded machine,
// and still stream for seconds).
TEST_F(MirroringLanTest, SyntheticScreenThroughTheTransferPathForASetDuration) {
  ASSERT_NO_FATAL_FAILURE(StartTidelink({"--video-path", "transfer", "--duration", "20"}));
  EXPECT_EQ(WaitForExit(20 + kWaitSeconds), 0) << Log();
  EXPECT_NE(Log().find("ending the broadcast: the set duration has passed"), std::string::npos);
  ExpectPicturesInOrderAndUpright(60);
  ExpectTone();
}

// The receiver vanishes mid-stream: tidelink keeps running, says so, and
// ends cleanly at the end of its time (long enough for the connection to
// be given up, which is when it idles, also on a loaded machine).
TEST_F(MirroringLanTest, AReceiverThatVanishesLeavesTidelinkRunning) {
  ASSERT_NO_FATAL_FAILURE(StartTidelink({"--duration", "45"}));
  ASSERT_TRUE(StreamingBegan(kWaitSeconds)) << Log();
  ASSERT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 10; },
      Seconds(kWaitSeconds)))
      << Log();
  ASSERT_TRUE(receiver_->powerOff());
  // Said as soon as the channel drops, long before the connection is given
  // up (its retries last 15 s); the idling after it is said too, and shown.
  const double said = WaitForLine("tidelink: receiver lost: ", 8);
  EXPECT_GE(said, 0) << Log();
  EXPECT_TRUE(WaitForStatus(
      [](const platform::BroadcastStatus& s) {
        return s.step == platform::BroadcastStatus::Step::kWaiting &&
               s.reason == "the receiver was lost" && s.receiver_id == kReceiverId;
      },
      8))
      << Log();
  EXPECT_GE(WaitForLine("tidelink: idling until the broadcast is stopped: the receiver was lost", 40),
            0)
      << Log();
  // Nothing waits any more, and the status says so.
  EXPECT_TRUE(WaitForStatus(
      [](const platform::BroadcastStatus& s) {
        return s.step == platform::BroadcastStatus::Step::kIdle &&
               s.reason == "the receiver was lost";
      },
      8))
      << Log();
  EXPECT_EQ(WaitForExit(40), 0) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("streaming stopped"), std::string::npos) << log;
  EXPECT_LT(log.find("receiver lost: "), log.find("streaming stopped")) << log;
  EXPECT_NE(log.find("idling until the broadcast is stopped: the receiver was lost"),
            std::string::npos)
      << log;
  auto last = Status();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->step, platform::BroadcastStatus::Step::kStopped);
  EXPECT_EQ(last->reason, "the set duration has passed");
}

// The receiver's feedback stops for a while and comes back: tidelink says
// the receiver was lost, then that the stream came back after an
// interruption, and the app is shown both.
TEST_F(MirroringLanTest, AnOutageThatRecoversIsSaidToHaveInterruptedTheStream) {
  ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
  ASSERT_TRUE(StreamingBegan(kWaitSeconds)) << Log();
  ASSERT_TRUE(WaitForStatus(
      [](const platform::BroadcastStatus& s) {
        return s.step == platform::BroadcastStatus::Step::kStreaming && s.sound && !s.interrupted;
      },
      10))
      << Log();
  // The receiver has answered frames (tidelink watches for silence only
  // after a first answer).
  ASSERT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["acks_sent"].get<int>() >= 5; },
      Seconds(kWaitSeconds)))
      << Log();
  ASSERT_TRUE(receiver_->setFault("rtcp-silent"));
  EXPECT_GE(WaitForLine("tidelink: receiver lost: no feedback from", 10), 0) << Log();
  EXPECT_TRUE(WaitForStatus(
      [](const platform::BroadcastStatus& s) { return s.reason == "the receiver was lost"; }, 5));
  ASSERT_TRUE(receiver_->clearFault("rtcp-silent"));
  EXPECT_GE(WaitForLine("tidelink: streaming again: the stream was interrupted for", 10), 0)
      << Log();
  EXPECT_TRUE(WaitForStatus(
      [](const platform::BroadcastStatus& s) {
        return s.step == platform::BroadcastStatus::Step::kStreaming && s.interrupted;
      },
      5));
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(kWaitSeconds), 0) << Log();
  auto last = Status();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->step, platform::BroadcastStatus::Step::kStopped);
  EXPECT_EQ(last->reason, "stopped");
}

// Two receivers on the LAN: only the chosen one is ever connected.
TEST_F(MirroringLanTest, OnlyTheChosenOfTwoReceiversIsConnected) {
  auto other = StartReceiver(
      {}, R"({"device_id": "beamtide-stand-in-other", "friendly_name": "Other Stand-in"})");
  ASSERT_TRUE(other);
  // The other receiver is announced as well before tidelink starts looking.
  ASSERT_NO_FATAL_FAILURE(StartTidelink({"--sound", "none"}));
  ASSERT_TRUE(StreamingBegan(kWaitSeconds)) << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(kWaitSeconds), 0) << Log();
  EXPECT_NE(Log().find("found receiver \"Beamtide Stand-in\""), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Other Stand-in"), std::string::npos) << Log();
  EXPECT_TRUE(other->records().empty()) << "the receiver not chosen was connected";
  bool connected = false;
  for (const auto& line : other->logLines()) connected |= line.value("event", "") == "open";
  EXPECT_FALSE(connected);
}

// No sound server answers: the stream runs without sound, and neither the
// line nor the status for the app says otherwise.
TEST_F(MirroringLanTest, WithoutASoundServerTheStreamIsSaidToBeWithoutSound) {
  setenv("PULSE_SERVER", ("unix:" + dir_ + "/no-sound-server").c_str(), 1);
  StartTidelink({"--sound", "pulse"});
  unsetenv("PULSE_SERVER");
  ASSERT_TRUE(StreamingBegan(kWaitSeconds)) << Log();
  EXPECT_TRUE(WaitForStatus(
      [](const platform::BroadcastStatus& s) {
        return s.step == platform::BroadcastStatus::Step::kStreaming && !s.sound;
      },
      kWaitSeconds))
      << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(kWaitSeconds), 0) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("tidelink: sound is off: "), std::string::npos) << log;
  EXPECT_NE(log.find(", without sound"), std::string::npos) << log;
  EXPECT_EQ(log.find(", with sound"), std::string::npos) << log;
}

// What stops a broadcast from streaming is written for the app as what it
// is: a receiver that cannot be reached, an OFFER the receiver refuses.
TEST_F(MirroringLanTest, WhyNothingStreamsIsWrittenAsWhatItIs) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    const char* reason;
    const char* line;
  } cases[] = {
      {"unreachable", {"refuse-connections=600"}, "the connection failed",
       "tidelink: could not connect: "},
      {"refused offer", {"answer=reject"}, "the receiver refused the session",
       "tidelink: the receiver refused the session: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_.reset();
    receiver_ = StartReceiver(c.faults);
    ASSERT_TRUE(receiver_);
    ASSERT_NO_FATAL_FAILURE(StartTidelink({"--sound", "none"}));
    // Found, then given up on after the connection's retries (about 12 s).
    EXPECT_TRUE(WaitForStatus(
        [&](const platform::BroadcastStatus& s) {
          return s.step == platform::BroadcastStatus::Step::kIdle && s.reason == c.reason &&
                 s.receiver_id == kReceiverId && s.receiver_name == "Beamtide Stand-in";
        },
        kWaitSeconds))
        << Log() << (Status() ? platform::EncodeBroadcastStatus(*Status()) : "no status");
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
    EXPECT_NE(Log().find("tidelink: idling until the broadcast is stopped: "), std::string::npos)
        << Log();
    kill(pid_, SIGTERM);
    EXPECT_EQ(WaitForExit(kWaitSeconds), 3) << "no picture was sent: " << Log();
    auto last = Status();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->step, platform::BroadcastStatus::Step::kStopped);
    // Why nothing reached the receiver, not what ended the broadcast.
    EXPECT_EQ(last->reason, "nothing reached the receiver (" + std::string(c.reason) + ")");
  }
}

// Under Xvfb: a white window on the black screen of a private display is
// found, in its place, in what the receiver decoded.
TEST_F(MirroringLanTest, TheX11ScreenOfAnXvfbDisplay) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  auto xvfb = platform::replaykit::testing::XvfbDisplay::start(kWidth, kHeight);
  ASSERT_TRUE(xvfb) << "Xvfb is installed but did not start";
  xvfb->showWhiteWindow(640, 0, 640, 360);  // the right half's upper quarter
  const std::string display = xvfb->name();

  // The transfer path: the resampler path has the synthetic cases, and
  // under the sanitizers it is the slower one.
  ASSERT_NO_FATAL_FAILURE(StartTidelink({"--source", "x11", "--display", display, "--sound",
                                         "none", "--video-path", "transfer"},
                                        false));
  EXPECT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() > 30; },
      Seconds(kWaitSeconds)))
      << Log();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(kWaitSeconds), 0) << Log();
  EXPECT_NE(Log().find("capturing the X11 screen (1280x720, shared memory)"), std::string::npos)
      << Log();
  xvfb.reset();

  const std::string raw = dir_ + "/x11.gray";
  test_support::RunCommand("ffmpeg -v error -y -i " + receiver_->mediaOutputPath("video") +
           " -f rawvideo -pix_fmt gray " + raw + " 2>&1");
  const std::string bytes = ReadFile(raw);
  size_t frames = 0, matching = 0;
  for (size_t at = 0; at + kWidth * kHeight <= bytes.size(); at += kWidth * kHeight, ++frames) {
    const auto* f = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    auto luma = [&](int x, int y) { return f[y * kWidth + x]; };
    if (luma(960, 180) > 220 && luma(320, 180) < 30 && luma(960, 540) < 30 && luma(320, 540) < 30) {
      ++matching;
    }
  }
  EXPECT_GT(frames, 30u) << Log();
  EXPECT_GE(matching + 2, frames) << "the window, white, where it was put";
}

}  // namespace
