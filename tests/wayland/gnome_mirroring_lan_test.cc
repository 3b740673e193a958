// Mirroring a real GNOME desktop end to end in the namespace LAN
// (tests/lan/lan.py): in the sender namespace a headless GNOME session
// (gnome_desktop.py --serve: mutter with a 1280 x 720 virtual monitor
// showing a full-screen terminal whose top half is red and bottom half
// blue, PipeWire, the desktop portal with its GNOME backend, everything as
// the user nobody) and tidelink as nobody with `--source portal`; the
// stand-in receiver advertised in the other namespace. The permission
// store holds a kept "Share" of the monitor, as a person's first broadcast
// would leave it: no picker can be clicked here, and none may show. The
// received pictures are decoded with ffmpeg: upright (red above blue), the
// desktop's own picture. A second broadcast reuses the restore token the
// portal handed back, again with no picker.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/user_defaults.h"
#include "tests/receiver/receiver_harness.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kReceiverId = "beamtide-stand-in-0";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

std::string Environment(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class GnomeMirroringLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Environment("BEAMTIDE_LAN_CONTROL").empty()) GTEST_SKIP() << "not inside lan.py";
    ASSERT_NO_FATAL_FAILURE(StartDesktop());
    char pattern[] = "/tmp/gnome-mirroring-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    auto store = platform::UserDefaults::Open("group.beamtide");
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->setString("deviceID", kReceiverId));
    ASSERT_TRUE(store->setBool("audio", false));
    ASSERT_TRUE(store->setInteger("resolution", 720));
    ASSERT_TRUE(store->setInteger("framerate", 30));
    ASSERT_TRUE(store->setInteger("delay", 100));
    seeded_ = desktop_env_["BEAMTIDE_RESTORE_TOKEN"].get<std::string>();
    ASSERT_TRUE(platform::UserDefaults::Open("tidelink")->setString("screenCastRestoreToken", seeded_));
    // tidelink runs as the desktop's user: its folder and stores are
    // that user's.
    chmod(dir_.c_str(), 0755);
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      ASSERT_EQ(chown(entry.path().c_str(), uid_, gid_), 0);
    }
    ASSERT_EQ(chown(dir_.c_str(), uid_, gid_), 0);

    beamtide::testing::ReceiverOptions options;
    options.host = Environment("BEAMTIDE_LAN_RECEIVER_ADDRESS");
    options.commandPrefix = {"ip", "netns", "exec", Environment("BEAMTIDE_LAN_RECEIVER_NAMESPACE")};
    options.extraArguments = {"--advertise"};
    options.startTimeout = std::chrono::seconds(30);  // a loaded machine starts python slowly
    std::string error;
    receiver_ = beamtide::testing::ReceiverHarness::start(options, &error);
    ASSERT_TRUE(receiver_) << error;
  }

  void TearDown() override {
    if (tidelink_ > 0) {
      kill(tidelink_, SIGKILL);
      waitpid(tidelink_, nullptr, 0);
    }
    if (receiver_) receiver_->stop();
    if (desktop_input_ >= 0) {
      close(desktop_input_);  // the session ends
      waitpid(desktop_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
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
      if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
      std::vector<std::string> args = {tidelink_copy_, "--source", "portal", "--sound", "none"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  // tidelink's exit status once it ended within `seconds`; -1 when it had
  // to be killed.
  int WaitForExit(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(tidelink_, &status, WNOHANG) == tidelink_) {
        tidelink_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling a child process
    }
    return -1;
  }

  std::string Log() { return ReadFile(dir_ + "/tidelink.log"); }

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
    const std::string bytes = ReadFile(raw);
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
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::string tidelink_copy_;
  std::string seeded_;
  std::unique_ptr<beamtide::testing::ReceiverHarness> receiver_;
  std::string dir_;
  pid_t tidelink_ = -1;
};

TEST_F(GnomeMirroringLanTest, TheDesktopMirroredUprightThenRestoredWithoutThePicker) {
  // The first broadcast: the kept permission answers for the picker.
  ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
  ASSERT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 20; },
      std::chrono::seconds(90)))
      << Log();
  kill(tidelink_, SIGTERM);
  EXPECT_EQ(WaitForExit(30), 0) << Log();
  EXPECT_NE(Log().find("asking the desktop for the screen it shared last time"), std::string::npos)
      << Log();
  ExpectTheDesktopsPictureUpright(20);
  EXPECT_EQ(KeptToken(), seeded_) << "the portal hands the same token back, and it is kept";
  const nlohmann::json first = receiver_->mediaStream("video", false);

  // The second broadcast reuses the kept token: frames again, so no picker
  // waited for a click.
  fs::remove(dir_ + "/tidelink.log");
  ASSERT_NO_FATAL_FAILURE(StartTidelink({}));
  ASSERT_TRUE(receiver_->waitForMedia(
      "video",
      [&](const nlohmann::json& s) {
        const int before = s["output"] == first["output"] ? first["frames_complete"].get<int>() : 0;
        return s["frames_complete"].get<int>() >= before + 20;
      },
      std::chrono::seconds(90)))
      << Log();
  kill(tidelink_, SIGTERM);
  EXPECT_EQ(WaitForExit(30), 0) << Log();
  EXPECT_NE(Log().find("asking the desktop for the screen it shared last time"), std::string::npos)
      << Log();
  ExpectTheDesktopsPictureUpright(20);
  EXPECT_EQ(KeptToken(), seeded_);
}

}  // namespace
