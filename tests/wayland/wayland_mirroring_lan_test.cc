// Mirroring a Wayland desktop end to end in the namespace LAN
// (tests/lan/lan.py): in the sender namespace a stand-in desktop
// (desktop.py: session bus, PipeWire, WirePlumber, PipeWire's PulseAudio
// server, the stand-in portal with the screen producer's numbered frames)
// and tidelink, which finds the stand-in receiver advertised in the other
// namespace. What the receiver wrote is decoded with ffmpeg: the frame
// numbers in order and upright, and the tone played on the desktop.
//
// And a real GNOME desktop the same way (gnome_desktop.py --serve: mutter
// with a 1280 x 720 virtual monitor showing a full-screen terminal whose
// top half is red and bottom half blue, PipeWire, the desktop portal with
// its GNOME backend, everything as the user nobody), with tidelink as
// nobody and `--source portal`. Its permission store holds a kept "Share"
// of the monitor, as a person's first broadcast would leave it: no picker
// can be clicked here, and none may show.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/broadcast_status.h"
#include "platform/foundation/user_defaults.h"
#include "tests/receiver/receiver_harness.h"
#include "tests/support/child_process.h"
#include "tests/support/xdg_folders.h"
#include "tests/wayland/stand_in_desktop.h"

namespace {

namespace fs = std::filesystem;
using beamtide::testing::StandInDesktop;

constexpr const char* kReceiverId = "beamtide-stand-in-0";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (auto a : args) argv.push_back(strdup(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The stand-in receiver in the LAN's other namespace, advertised by DNS-SD.
std::unique_ptr<beamtide::testing::ReceiverHarness> StartReceiver(std::string* error) {
  beamtide::testing::ReceiverOptions options;
  options.host = Environment("BEAMTIDE_LAN_RECEIVER_ADDRESS");
  options.commandPrefix = {"ip", "netns", "exec", Environment("BEAMTIDE_LAN_RECEIVER_NAMESPACE")};
  options.extraArguments = {"--advertise"};
  return beamtide::testing::ReceiverHarness::start(options, error);
}

// The screen producer's frame number in a decoded 1280 × 720 grey picture
// (video range: its grey 200 marker reads about 188, its grey 60
// background about 67); -1 when the marker is not top-left, upright.
int FrameNumber(const uint8_t* f) {
  const int bs = kWidth / 20;
  auto at = [&](int x, int y) { return static_cast<int>(f[y * kWidth + x]); };
  if (std::abs(at(bs / 2, bs / 2) - 188) > 25) return -1;
  if (std::abs(at(kWidth - bs / 2, kHeight - bs / 2) - 67) > 25) return -1;
  int n = 0;
  for (int bit = 0; bit < 16; ++bit) n = (n << 1) | (at(2 * bs + bit * bs + bs / 2, bs + bs / 2) > 126);
  return n;
}

class WaylandMirroringLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Environment("BEAMTIDE_LAN_CONTROL").empty()) GTEST_SKIP() << "not inside lan.py";
    std::string error;
    desktop_ = StandInDesktop::start({}, &error);
    ASSERT_TRUE(desktop_) << error;
    folders_.emplace("wayland-mirroring", test_support::XdgFolders::Variables{{"XDG_CONFIG_HOME", "config"}});
    ASSERT_FALSE(folders_->root().empty());
    dir_ = folders_->root();
    // A Wayland session: tidelink's default source is the portal.
    setenv("WAYLAND_DISPLAY", "wayland-beamtide-test", 1);
    unsetenv("DISPLAY");
    auto store = platform::UserDefaults::Open("group.beamtide");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->setString("deviceID", kReceiverId));
    ASSERT_TRUE(store->setBool("audio", true));
    ASSERT_TRUE(store->setInteger("resolution", 720));
    ASSERT_TRUE(store->setInteger("framerate", 30));
    ASSERT_TRUE(store->setInteger("delay", 100));

    receiver_ = StartReceiver(&error);
    ASSERT_TRUE(receiver_) << error;
  }

  void TearDown() override {
    test_support::KillAndReap(&tidelink_);
    test_support::KillAndReap(&player_);
    if (receiver_) receiver_->stop();
    desktop_.reset();
    folders_.reset();
  }

  void StartTidelink(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {TIDELINK_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    tidelink_ = Spawn(args, dir_ + "/tidelink.log");
  }

  // A 440 Hz tone played on the desktop's default output.
  void PlayTone() {
    player_ = Spawn({"sh", "-c",
                     "sox -n -r 48000 -c 2 -b 16 -t wav - synth 60 sine 440 vol 0.5 | paplay"},
                    dir_ + "/player.log");
  }

  int WaitForExit(double seconds) { return test_support::WaitForExitOf(&tidelink_, seconds); }

  std::string Log() { return test_support::ReadFile(dir_ + "/tidelink.log"); }

  // The frame numbers of the pictures the receiver got, in its order.
  std::vector<int> DecodedFrameNumbers() {
    const std::string raw = dir_ + "/decoded.gray";
    const std::string command = "ffmpeg -v error -y -i " + receiver_->mediaOutputPath("video") +
                                " -f rawvideo -pix_fmt gray " + raw + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = test_support::ReadFile(raw);
    std::vector<int> numbers;
    for (size_t at = 0; at + kWidth * kHeight <= bytes.size(); at += kWidth * kHeight) {
      numbers.push_back(FrameNumber(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
    }
    return numbers;
  }

  void ExpectFramesInOrderAndUpright(size_t at_least) {
    std::vector<int> numbers = DecodedFrameNumbers();
    EXPECT_GE(numbers.size(), at_least) << Log();
    size_t unreadable = 0, out_of_order = 0;
    int last = -1;
    for (int n : numbers) {
      if (n < 0) {
        ++unreadable;
        continue;
      }
      if (n <= last) ++out_of_order;
      last = n;
    }
    // A picture caught in the encoder's first moments may be blurred.
    EXPECT_LE(unreadable, 3u) << "every picture upright, its marker top-left";
    EXPECT_EQ(out_of_order, 0u);
  }

  std::unique_ptr<StandInDesktop> desktop_;
  std::unique_ptr<beamtide::testing::ReceiverHarness> receiver_;
  std::optional<test_support::XdgFolders> folders_;
  std::string dir_;
  pid_t tidelink_ = -1;
  pid_t player_ = -1;
};

// The default source on a Wayland session, with the desktop's sound taken
// from its output's monitor through PipeWire's PulseAudio server.
TEST_F(WaylandMirroringLanTest, TheDesktopAndItsSoundThroughThePortal) {
  PlayTone();
  ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
  // About two seconds of pictures (fewer than 30 a second on a loaded
  // machine under the sanitizers), then the person stops it.
  ASSERT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 60; },
      std::chrono::seconds(60)))
      << Log();
  kill(tidelink_, SIGTERM);
  EXPECT_EQ(WaitForExit(30), 0) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("capturing the desktop's screen through its screen-sharing portal"),
            std::string::npos) << log;
  EXPECT_NE(log.find("with the sound of the default output"), std::string::npos) << log;
  EXPECT_NE(log.find("streaming began: 1280x720 at 30 fps"), std::string::npos) << log;
  ExpectFramesInOrderAndUpright(60);

  const std::string pcm = dir_ + "/tone.s16";
  const std::string command = "ffmpeg -v error -y -i " + receiver_->mediaOutputPath("audio") +
                              " -ac 1 -ar 48000 -f s16le " + pcm + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string bytes = test_support::ReadFile(pcm);
  const auto* s = reinterpret_cast<const int16_t*>(bytes.data());
  const size_t n = bytes.size() / 2;
  ASSERT_GT(n, 48000u) << "at least a second of sound";
  // Over the middle: the level, and the tone's frequency standing out
  // (Goertzel power at 440 Hz against its neighbours; a capture with gaps
  // still has its power there).
  const size_t begin = n / 4, end = n * 3 / 4;
  auto power = [&](double hz) {
    const double k = 2 * std::cos(2 * M_PI * hz / 48000.0);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; ++i) {
      const double s0 = s[i] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
  };
  double energy = 0;
  for (size_t i = begin; i < end; ++i) energy += double(s[i]) * s[i];
  EXPECT_GT(std::sqrt(energy / double(end - begin)), 3000) << "the tone is heard";
  const double tone = power(440);
  for (double other : {220.0, 330.0, 550.0, 880.0}) {
    SCOPED_TRACE(other);
    EXPECT_GT(tone, 20 * power(other)) << "the tone is 440 Hz";
  }
}

// The desktop ending the broadcast: a cancelled picker fails it at once;
// the compositor quitting mid-stream, or the desktop stopping the sharing
// by itself, fails it too (the exit status tells a script the desktop
// took the screen away). Each says why in one line and nothing waits for
// the duration. The desktop's stop reads the same whether its session
// closed first (its stop button) or its stream ended first (the
// compositor quitting, the session closed after).
TEST_F(WaylandMirroringLanTest, TheDesktopRefusingOrQuittingEndsTheBroadcast) {
  struct Case {
    const char* name;
    nlohmann::json script;
    int status;
    const char* line;
  } cases[] = {
      {"refused", {{"answer", "cancel"}}, 1, "the desktop refused to share the screen"},
      {"the desktop stops sharing", {{"stop_sharing_after", 8}}, 1,
       "ending the broadcast: the desktop stopped sharing the screen\n"},
      {"compositor quits", {{"producer", {"--end-after", "240"}}}, 1,
       "ending the broadcast: the desktop stopped sharing the screen\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_->script(c.script);
    fs::remove(dir_ + "/tidelink.log");
    ASSERT_NO_FATAL_FAILURE(StartTidelink({"--sound", "none", "--duration", "100"}));
    EXPECT_EQ(WaitForExit(60), c.status) << Log();
    EXPECT_NE(Log().find(c.line), std::string::npos) << Log();
  }
  // The broadcast that ran mirrored the desktop up to its end.
  ExpectFramesInOrderAndUpright(5);
}

// What the desktop did, or never did, is what the broadcast's last word
// says, as its line and its status: a picker nobody answers leaves a
// session the receiver accepted without the screen (nothing reached the
// receiver, 3, once stopped); PipeWire dying with the picker open fails
// the broadcast at once (1); the session bus going away mid-stream reads
// as itself however it goes (shut down, it drops the portal first and
// tells the rest; killed, it drops everyone at once).
TEST_F(WaylandMirroringLanTest, WhatTheDesktopDidOrNeverDidIsTheLastWord) {
  struct Case {
    const char* name;
    nlohmann::json script;
    // What the test waits for in tidelink's lines, then does.
    const char* after;
    std::function<void()> act;
    int status;
    std::string why;
  } cases[] = {
      {"the picker is never answered", {{"answer", "never"}}, "the receiver accepted the session",
       [this] { kill(tidelink_, SIGTERM); }, 3,
       "nothing reached the receiver (the receiver accepted the session, but the desktop had not "
       "shared the screen)"},
      {"PipeWire dies with the picker open", {{"answer", "never"}}, "the receiver accepted the session",
       [this] { desktop_->killPipeWire(); }, 1,
       "PipeWire went away before the desktop shared the screen"},
      {"the session bus shuts down mid-stream", nlohmann::json::object(), "streaming began",
       [this] { desktop_->signalBus(SIGTERM); }, 1,
       "the session bus closed the connection"},
      {"the session bus is killed mid-stream", nlohmann::json::object(), "streaming began",
       [this] { desktop_->signalBus(SIGKILL); }, 1,
       "the session bus closed the connection"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) {  // a desktop of its own for each case
      std::string error;
      desktop_.reset();
      desktop_ = StandInDesktop::start({}, &error);
      ASSERT_TRUE(desktop_) << error;
    }
    desktop_->script(c.script);
    fs::remove(dir_ + "/tidelink.log");
    ASSERT_NO_FATAL_FAILURE(StartTidelink({"--sound", "none"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Log().find(c.after) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling a child's log
    }
    ASSERT_NE(Log().find(c.after), std::string::npos) << Log();
    const auto acted = std::chrono::steady_clock::now();
    c.act();
    const int exit_status = WaitForExit(30);
    std::printf("%s: exit %d after %.2f s\n", c.name, exit_status,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - acted).count());
    EXPECT_EQ(exit_status, c.status) << Log();
    const std::string log = Log();
    const std::string line = c.status == 3 ? "tidelink: " + c.why + "\n"
                                           : "tidelink: ending the broadcast: " + c.why + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    std::string error;
    auto status = platform::ReadBroadcastStatus(
        desktop_->env("XDG_RUNTIME_DIR") + "/beamtide/tidelink.status", &error);
    ASSERT_TRUE(status) << error;
    EXPECT_EQ(status->step, platform::BroadcastStatus::Step::kStopped);
    EXPECT_EQ(status->reason, c.why);
  }
}

class GnomeMirroringLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Environment("BEAMTIDE_LAN_CONTROL").empty()) GTEST_SKIP() << "not inside lan.py";
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    folders_.emplace("gnome-mirroring", test_support::XdgFolders::Variables{{"XDG_CONFIG_HOME", "config"}});
    ASSERT_FALSE(folders_->root().empty());
    dir_ = folders_->root();
    auto store = platform::UserDefaults::Open("group.beamtide");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->setString("deviceID", kReceiverId));
    ASSERT_TRUE(store->setBool("audio", false));
    ASSERT_TRUE(store->setInteger("resolution", 720));
    ASSERT_TRUE(store->setInteger("framerate", 30));
    ASSERT_TRUE(store->setInteger("delay", 100));
    ASSERT_NO_FATAL_FAILURE(KeepToken(seeded_));

    std::string error;
    receiver_ = StartReceiver(&error);
    ASSERT_TRUE(receiver_) << error;
  }

  void TearDown() override {
    test_support::KillAndReap(&tidelink_);
    if (receiver_) receiver_->stop();
    StopDesktop();
    folders_.reset();
  }

  // Tidelink's kept permission, as tidelink itself would have kept it; its
  // folder and stores are the desktop's user's, who runs it.
  void KeepToken(const std::string& token) {
    ASSERT_TRUE(platform::UserDefaults::Open("tidelink")->setString("screenCastRestoreToken", token));
    chmod(dir_.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      ASSERT_EQ(chown(entry.path().c_str(), uid_, gid_), 0);
    }
    ASSERT_EQ(chown(dir_.c_str(), uid_, gid_), 0);
  }

  void StopDesktop() {
    if (desktop_input_ < 0) return;
    close(desktop_input_);  // the session ends
    waitpid(desktop_, nullptr, 0);
    desktop_input_ = -1;
  }

  // gnome_desktop.py --serve, with a copy of tidelink its user can run.
  void StartDesktop() {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    desktop_ = fork();
    ASSERT_GE(desktop_, 0);
    if (desktop_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(in[0], 0);
      dup2(out[1], 1);
      execl(BEAMTIDE_PYTHON, BEAMTIDE_PYTHON, GNOME_DESKTOP_PY, "--serve", "--copy", TIDELINK_PATH,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    desktop_input_ = in[1];
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    close(out[0]);
    nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(answer.is_object() && !answer.contains("error"))
        << "the GNOME desktop did not start: " << line;
    desktop_env_ = answer["env"];
    uid_ = answer["uid"].get<uid_t>();
    gid_ = answer["gid"].get<gid_t>();
    tidelink_copy_ = answer["programs"][TIDELINK_PATH].get<std::string>();
    desktop_pids_ = answer["pids"];
    seeded_ = desktop_env_["BEAMTIDE_RESTORE_TOKEN"].get<std::string>();
  }

  // Until the receiver has decoded `more` pictures of the current
  // broadcast, at most 90 s.
  bool WaitForPictures(int more) {
    const nlohmann::json before = receiver_->mediaStream("video", false);
    return receiver_->waitForMedia(
        "video",
        [&](const nlohmann::json& s) {
          const bool same = before.is_object() && s["output"] == before["output"];
          return s["frames_complete"].get<int>() >=
                 (same ? before["frames_complete"].get<int>() : 0) + more;
        },
        std::chrono::seconds(90));
  }

  // tidelink as the desktop's user, in its session, with the LAN's system
  // bus (DNS-SD) and our stores.
  void StartTidelink(const std::vector<std::string>& extra) {
    const std::string log = dir_ + "/tidelink.log";
    tidelink_ = fork();
    if (tidelink_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      for (auto& [key, value] : desktop_env_.items()) setenv(key.c_str(), value.get<std::string>().c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
      // Started in its own folder: the build tree's may be closed to it.
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0 ||
          chdir(dir_.c_str()) != 0) {
        _exit(126);
      }
      std::vector<std::string> args = {tidelink_copy_, "--source", "portal", "--sound", "none"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  int WaitForExit(double seconds) { return test_support::WaitForExitOf(&tidelink_, seconds); }

  std::string Log() { return test_support::ReadFile(dir_ + "/tidelink.log"); }

  // Until tidelink said `line`, at most 90 s.
  bool WaitForLine(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (Log().find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling a child's log
    }
    return true;
  }

  // The reason of tidelink's last state in its status file ("?" when
  // there is none, or the state is not the last).
  std::string LastWord() {
    std::string error;
    auto status = platform::ReadBroadcastStatus(
        desktop_env_["XDG_RUNTIME_DIR"].get<std::string>() + "/beamtide/tidelink.status", &error);
    if (!status || status->step != platform::BroadcastStatus::Step::kStopped) return "?";
    return status->reason;
  }

  // A well-formed restore token the desktop never handed out.
  static std::string UnknownToken() {
    std::ifstream uuid("/proc/sys/kernel/random/uuid");
    std::string token;
    std::getline(uuid, token);
    return token;
  }

  std::optional<std::string> KeptToken() {
    auto store = platform::UserDefaults::Open("tidelink");
    return store ? store->stringForKey("screenCastRestoreToken") : std::nullopt;
  }

  // The received pictures, decoded: each upright (the red half above the
  // blue), as the desktop shows them.
  void ExpectTheDesktopsPictureUpright(size_t at_least) {
    const std::string raw = dir_ + "/decoded.rgb";
    const std::string command = "ffmpeg -v error -y -i " + receiver_->mediaOutputPath("video") +
                                " -f rawvideo -pix_fmt rgb24 " + raw + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = test_support::ReadFile(raw);
    const size_t frame = static_cast<size_t>(kWidth) * kHeight * 3;
    ASSERT_GE(bytes.size() / frame, at_least) << Log();
    size_t upright = 0, pictures = 0;
    std::string last_seen;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame, ++pictures) {
      auto rgb = [&](int x, int y) {
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at) + (static_cast<size_t>(y) * kWidth + x) * 3;
        return std::array<int, 3>{p[0], p[1], p[2]};
      };
      const auto top = rgb(kWidth / 2, kHeight / 8);
      const auto bottom = rgb(kWidth / 2, kHeight * 7 / 8);
      // The terminal's red (204, 147, 147) and blue (108, 160, 163): red
      // well above blue at the top, below it at the bottom.
      upright += top[0] > top[2] + 30 && bottom[2] > bottom[0] + 30;
      last_seen = "top " + ::testing::PrintToString(top) + ", bottom " + ::testing::PrintToString(bottom);
    }
    // A picture caught in the encoder's first moments may be blurred.
    EXPECT_GE(upright + 3, pictures) << "every picture upright, red above blue; the last: " << last_seen;
  }

  pid_t desktop_ = -1;
  int desktop_input_ = -1;
  nlohmann::json desktop_env_;
  nlohmann::json desktop_pids_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string tidelink_copy_;
  std::string seeded_;
  std::unique_ptr<beamtide::testing::ReceiverHarness> receiver_;
  std::optional<test_support::XdgFolders> folders_;
  std::string dir_;
  pid_t tidelink_ = -1;
};

// Two broadcasts: the first restored with the kept permission, the second
// with the token the portal handed back then. Each must stream (a picker
// would wait for a click that never comes), the pictures upright and as
// the desktop shows them.
TEST_F(GnomeMirroringLanTest, TheDesktopMirroredUprightThenRestoredWithoutThePicker) {
  nlohmann::json before;  // the receiver's video stream after the last broadcast
  for (int broadcast = 1; broadcast <= 2; ++broadcast) {
    SCOPED_TRACE(broadcast);
    fs::remove(dir_ + "/tidelink.log");
    ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
    ASSERT_TRUE(receiver_->waitForMedia(
        "video",
        [&](const nlohmann::json& s) {
          const bool same = before.is_object() && s["output"] == before["output"];
          return s["frames_complete"].get<int>() >=
                 (same ? before["frames_complete"].get<int>() : 0) + 20;
        },
        std::chrono::seconds(90)))
        << Log();
    kill(tidelink_, SIGTERM);
    EXPECT_EQ(WaitForExit(30), 0) << Log();
    EXPECT_NE(Log().find("the desktop shares the screen it shared last time"), std::string::npos)
        << Log();
    ExpectTheDesktopsPictureUpright(20);
    EXPECT_EQ(KeptToken(), seeded_) << "the portal hands the same token back, and it is kept";
    before = receiver_->mediaStream("video", false);
  }
}

// A kept token the desktop does not know (well-formed, never handed out):
// the real portal shows its picker without a word, so nothing may promise
// the last screen; nobody clicks, and the broadcast is stopped with the
// picker open, once the receiver accepted the session: nothing reached
// the receiver because the desktop had not shared the screen, as the last
// line and the status file say. Closing the session with its picker open
// crashes Debian 12's GNOME backend, and its restart may answer the next
// CreateSession with 2: the next broadcast, with the kept permission, is
// not told it was refused (it asks once more if so) and streams.
TEST_F(GnomeMirroringLanTest, AnUnknownTokenPromisesNothingAndTheNextBroadcastStreams) {
  ASSERT_NO_FATAL_FAILURE(KeepToken(UnknownToken()));
  ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
  ASSERT_TRUE(WaitForLine("the receiver accepted the session")) << Log();
  const auto asked = std::chrono::steady_clock::now();
  kill(tidelink_, SIGTERM);
  const int exit_status = WaitForExit(60);
  std::printf("a stop with the picker open: exit %d after %.2f s\n", exit_status,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  EXPECT_EQ(exit_status, 3) << Log();
  std::string log = Log();
  EXPECT_NE(log.find("asking the desktop for the screen: the one it shared last time, unless it "
                     "shows its picker"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("the desktop shares the screen it shared last time"), std::string::npos) << log;
  const std::string why =
      "nothing reached the receiver (the receiver accepted the session, but the desktop had not "
      "shared the screen)";
  EXPECT_NE(log.find("tidelink: " + why + "\n"), std::string::npos) << log;
  EXPECT_EQ(LastWord(), why);

  ASSERT_NO_FATAL_FAILURE(KeepToken(seeded_));
  fs::remove(dir_ + "/tidelink.log");
  ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
  ASSERT_TRUE(WaitForPictures(20)) << Log();
  kill(tidelink_, SIGTERM);
  EXPECT_EQ(WaitForExit(30), 0) << Log();
  log = Log();
  EXPECT_EQ(log.find("the desktop refused to share the screen"), std::string::npos) << log;
  EXPECT_NE(log.find("the desktop shares the screen it shared last time"), std::string::npos) << log;
}

// PipeWire dying while the desktop's picker is open (a kept token it does
// not know brought the picker up; the desktop says nothing, and keeps its
// picker open): the broadcast fails at once as the screen's failure, as
// its line and status file say.
TEST_F(GnomeMirroringLanTest, PipeWireDyingWithThePickerOpenFailsTheBroadcast) {
  ASSERT_NO_FATAL_FAILURE(KeepToken(UnknownToken()));
  ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
  ASSERT_TRUE(WaitForLine("the receiver accepted the session")) << Log();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(desktop_pids_["pipewire"].get<pid_t>(), SIGTERM), 0);
  const int exit_status = WaitForExit(30);
  std::printf("PipeWire killed with the picker open: exit %d after %.2f s\n", exit_status,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
  EXPECT_EQ(exit_status, 1) << Log();
  const std::string why = "PipeWire went away before the desktop shared the screen";
  EXPECT_NE(Log().find("tidelink: ending the broadcast: " + why + "\n"), std::string::npos) << Log();
  EXPECT_EQ(LastWord(), why);
}

// The desktop going away mid-broadcast, whichever part of it (the
// compositor quitting, PipeWire dying, the session bus going), ends the
// broadcast as a failure, saying why. GNOME closes the session some 20-40
// ms after the compositor or PipeWire goes, or not at all, so tidelink may
// hear the session closed before or after its stream's end; a session bus
// shut down drops the portal first and tells its other clients so, one
// killed drops them all at once, and GNOME's compositor stops its stream
// as its bus goes: the line is the same whichever is heard first. The bus
// goes twice each way.
TEST_F(GnomeMirroringLanTest, TheDesktopGoingAwayFailsTheBroadcast) {
  struct Case {
    const char* name;
    const char* program;
    int signo;
    const char* why;
  } cases[] = {
      {"the compositor quits", "mutter", SIGTERM, "the desktop stopped sharing the screen"},
      {"PipeWire dies", "pipewire", SIGTERM, "PipeWire went away"},
      {"the session bus shuts down", "dbus-daemon", SIGTERM, "the session bus closed the connection"},
      {"the session bus is killed", "dbus-daemon", SIGKILL, "the session bus closed the connection"},
      {"the session bus shuts down again", "dbus-daemon", SIGTERM, "the session bus closed the connection"},
      {"the session bus is killed again", "dbus-daemon", SIGKILL, "the session bus closed the connection"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) {
      // A desktop of its own for each case.
      StopDesktop();
      ASSERT_NO_FATAL_FAILURE(StartDesktop());
      ASSERT_NO_FATAL_FAILURE(KeepToken(seeded_));
    }
    fs::remove(dir_ + "/tidelink.log");
    ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
    ASSERT_TRUE(WaitForPictures(10)) << Log();
    ASSERT_TRUE(desktop_pids_.contains(c.program));
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(desktop_pids_[c.program].get<pid_t>(), c.signo), 0);
    const int exit_status = WaitForExit(60);
    std::printf("%s: exit %d after %.2f s\n", c.name, exit_status,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count());
    EXPECT_EQ(exit_status, 1) << Log();
    EXPECT_NE(Log().find(std::string("tidelink: ending the broadcast: ") + c.why + "\n"), std::string::npos)
        << Log();
    EXPECT_EQ(LastWord(), c.why);
  }
}

}  // namespace
