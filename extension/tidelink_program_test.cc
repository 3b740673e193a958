// The tidelink program itself, without a network: its command line, a
// shared store it cannot read, the status file it leaves behind, and its
// stop while a source starts or its standard error blocks. DNS-SD
// is pointed at a bus that does not exist, so no receiver can be found and
// nothing leaves the machine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/broadcast_status.h"
#include "platform/replaykit/testing/blocked_output.h"
#include "tests/support/xdg_folders.h"

namespace {

namespace fs = std::filesystem;

class TidelinkProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folders_.root().empty());
    dir_ = folders_.root();
    fs::create_directories(dir_ + "/config/beamtide");
    fs::create_directories(dir_ + "/run");
  }

  void Store(const std::string& json) {
    std::ofstream(dir_ + "/config/beamtide/group.beamtide.json") << json;
  }

  // Runs tidelink with `args`; its exit status (-1 when it had to be
  // killed after `seconds`) and what it wrote (standard output and error)
  // in log_.
  int Run(const std::vector<std::string>& args, double seconds = 30) {
    const std::string log = dir_ + "/stderr";
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = Start(args, fd);
    close(fd);
    double took = 0;
    const int result = WaitForExit(pid, std::chrono::steady_clock::now(), seconds, &took);
    log_ = ReadFile(log);
    return result;
  }

  // Starts tidelink with `args` and its standard error (and output) on
  // `error_fd`; its pid.
  pid_t Start(const std::vector<std::string>& args, int error_fd) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
      setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-bus").c_str(), 1);
      for (const auto& [name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
      dup2(error_fd, 1);
      dup2(error_fd, 2);
      std::vector<std::string> all = {TIDELINK_PATH};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    last_pid_ = pid;
    return pid;
  }

  // Until tidelink holds the broadcast's lock (it watches its stop from
  // before it takes it), at most 60 s.
  bool Broadcasting(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string lock = ReadFile(dir_ + "/run/beamtide/tidelink.lock");
      if (lock.find(std::to_string(pid)) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a child's file
    }
    return false;
  }

  // The exit status of `pid` (128 + the signal when one ended it) once it
  // ended within `seconds` of `since` (how long that took in `took`); -1
  // when it did not (it is killed).
  static int WaitForExit(pid_t pid, std::chrono::steady_clock::time_point since, double seconds,
                         double* took) {
    int status = 0;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() - since < std::chrono::duration<double>(seconds)) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a child process
    }
    *took = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::optional<platform::BroadcastStatus> Status() {
    std::string error;
    return platform::ReadBroadcastStatus(dir_ + "/run/beamtide/tidelink.status", &error);
  }

  // The variables are set in the child tidelink runs in, never here.
  test_support::XdgFolders folders_{"tidelink-program", {}};
  std::string dir_;
  std::string log_;
  // More environment for the next Run.
  std::vector<std::pair<std::string, std::string>> env_;
  pid_t last_pid_ = 0;
};

// Every number on the command line is a plain decimal in its range: out of
// range, not a number, not finite, hexadecimal, an exponent, spaces or (for
// the frame rate) a fraction is a usage error naming the option, never a
// value other than the one written.
TEST_F(TidelinkProgramTest, NumbersOutsideTheirRangeAreRefused) {
  struct Case {
    const char* option;
    const char* value;
    const char* said;
  } cases[] = {
      {"--orientation-seconds", "1e-20", "not a number"},  // the orientation's index overflowed
      {"--fps", "1e9", "not a whole number"},
      {"--fps", "30fps", "not a whole number"},
      {"--fps", "1.9", "not a whole number"},  // ran at 1 fps
      {"--fps", "0x1e", "not a whole number"},
      {"--fps", " 30", "not a whole number"},
      {"--tone", "nan", "not a number"},
      {"--tone", "4.4e2", "not a number"},
      {"--tone", "+440", "not a number"},
      {"--duration", "inf", "not a number"},
      {"--duration", "0", "not a number"},
      {"--duration", "5.", "not a number"},
      // The limit is written as a person writes a number here, not 1e+07.
      {"--duration", "10000000.5", "not a number above 0 up to 10000000: \"10000000.5\""},
      {"--duration", "1e7", "not a number above 0 up to 10000000: \"1e7\""},
      {"--tone", "20000.01", "not a number from 20 to 20000: \"20000.01\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.value);
    EXPECT_EQ(Run({"--source", "synthetic", "--sound", "none", c.option, c.value}), 64);
    EXPECT_NE(log_.find(std::string("tidelink: ") + c.option + ": " + c.said), std::string::npos)
        << log_;
    EXPECT_FALSE(Status()) << "nothing started";
  }
}

// A word that is not one of an option's choices is refused naming the
// option and its choices; neither that nor the help text carries the kit's
// banner, which belongs to a broadcast that starts.
TEST_F(TidelinkProgramTest, UsageErrorsNameTheOptionAndCarryNoBanner) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{"--source", "wayland"}, 64, "tidelink: --source: unknown choice (one of portal, x11, synthetic): \"wayland\""},
      {{"--sound", "mic"}, 64, "tidelink: --sound: unknown choice (one of pulse, sine, none): \"mic\""},
      {{"--video-path", "gpu"}, 64, "tidelink: --video-path: unknown choice (one of resampler, transfer): \"gpu\""},
      {{"--bogus"}, 64, "tidelink: unknown option \"--bogus\""},
      {{"--help"}, 0, ""},
      // The longest duration is written in full, and taken as written.
      {{"--duration", "10000000", "--help"}, 0, "(at most 10000000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    EXPECT_EQ(Run(c.args), c.status);
    EXPECT_NE(log_.find(c.said), std::string::npos) << log_;
    EXPECT_EQ(log_.find("Lyra version"), std::string::npos) << log_;
  }
}

// A store whose choice of receiver cannot be read ends tidelink at once
// with a status that says why; it never falls back to "any receiver".
TEST_F(TidelinkProgramTest, AnUnreadableChoiceEndsWithAClearStatus) {
  struct Case {
    const char* name;
    const char* json;
    const char* said;
  } cases[] = {
      {"not JSON", "{\"deviceID\": \"tv\"", "is not valid JSON"},
      {"not an object", "[\"tv\"]", "is not a JSON object"},
      {"a number", "5", "is not a JSON object"},
      {"a string", "\"x\"", "is not a JSON object"},
      {"null", "null", "is not a JSON object"},
      {"true", "true", "is not a JSON object"},
      {"deviceID a number", R"({"deviceID": 7, "audio": true})", "\"deviceID\" is 7"},
      // The parser's text quotes the file's bytes: escaped, after plain words.
      {"bytes that are not text", "{\"deviceID\": \"tv\xff\x1b[2J", "is not valid JSON (the parser says: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store(c.json);
    EXPECT_EQ(Run({"--source", "synthetic", "--sound", "none"}), 78);
    EXPECT_NE(log_.find(dir_ + "/config/beamtide/group.beamtide.json"), std::string::npos) << log_;
    EXPECT_NE(log_.find(c.said), std::string::npos) << log_;
    EXPECT_EQ(log_.find("waiting for"), std::string::npos) << log_;
    EXPECT_EQ(log_.find('\x1b'), std::string::npos) << log_;
    EXPECT_EQ(log_.find('\xff'), std::string::npos) << log_;
    auto status = Status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->step, platform::BroadcastStatus::Step::kStopped);
    EXPECT_NE(status->reason.find(c.said), std::string::npos) << status->reason;
    EXPECT_EQ(status->pid, last_pid_);
  }
}

// A media library without the H.264 encoder: tidelink says so, leaves a
// stopped state with the reason, and exits 69 without looking for the
// receiver, so nothing is connected and no OFFER can go out.
TEST_F(TidelinkProgramTest, NoVideoEncoderEndsAtOnceWithItsOwnStatus) {
  Store(R"({"deviceID": "tv", "friendlyName": "Living Room"})");
  env_ = {{"BEAMTIDE_VIDEO_TOOLBOX_ABSENT", "1"}};
  EXPECT_EQ(Run({"--source", "synthetic", "--sound", "none", "--duration", "5"}), 69) << log_;
  EXPECT_NE(log_.find("tidelink: this machine cannot encode video"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("waiting for"), std::string::npos) << "no receiver is looked for: " << log_;
  EXPECT_EQ(log_.find("capturing"), std::string::npos) << "no capture starts: " << log_;
  auto status = Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->step, platform::BroadcastStatus::Step::kStopped);
  EXPECT_NE(status->reason.find("cannot encode video"), std::string::npos) << status->reason;
  EXPECT_EQ(status->pid, last_pid_);
}

// A run with no receiver to be found: the source follows the stream's frame
// rate from the store, tidelink says once what it waits for (no DNS-SD
// daemon), and its last state is "stopped" with why nothing reached the
// receiver, as its last line says, not with what ended the broadcast. Its
// exit status says that nothing was sent.
TEST_F(TidelinkProgramTest, WaitsSaysWhyAndLeavesItsLastState) {
  Store(R"({"deviceID": "tv", "friendlyName": "Living Room", "framerate": 24})");
  EXPECT_EQ(Run({"--source", "synthetic", "--sound", "none", "--duration", "1"}), 3) << log_;
  const std::string why = "nothing reached the receiver (the DNS-SD daemon is not running)";
  EXPECT_NE(log_.find("tidelink: " + why + "\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("capturing a synthetic 1170x2532 screen at 24 fps"), std::string::npos)
      << log_;
  // The kit's banner, once, as the broadcast starts.
  EXPECT_EQ(log_.find("Lyra version 2.7.1.2664\n"), log_.rfind("Lyra version")) << log_;
  EXPECT_NE(log_.find("Lyra version 2.7.1.2664\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("waiting for receiver \"tv\": the DNS-SD daemon is not running"),
            std::string::npos)
      << log_;
  auto status = Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->step, platform::BroadcastStatus::Step::kStopped);
  EXPECT_EQ(status->reason, why);
  EXPECT_EQ(status->receiver_id, "tv");
  EXPECT_EQ(status->receiver_name, "Living Room");
  EXPECT_EQ(status->pid, last_pid_);
}

// A source's own texts (here the display's name in the X11 source's
// error; the desktop portal's error messages take the same way) are shown
// printable in tidelink's lines and its status file, as a receiver's are:
// no terminal command, no invisible character.
TEST_F(TidelinkProgramTest, ASourcesOwnTextsArePrintable) {
  Store(R"({"deviceID": "tv", "friendlyName": "Living Room"})");
  EXPECT_EQ(Run({"--source", "x11", "--display", ":97\x1b[2J\xe2\x80\x8b", "--sound", "none"}), 1)
      << log_;
  const std::string shown = "cannot capture the screen: cannot open display :97\\x1b[2J\\u200b";
  EXPECT_NE(log_.find("tidelink: " + shown + "\n"), std::string::npos) << log_;
  EXPECT_EQ(log_.find('\x1b'), std::string::npos) << log_;
  auto status = Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->step, platform::BroadcastStatus::Step::kStopped);
  EXPECT_EQ(status->reason, shown);
}

// A stop comes while the sound source still starts, its server (a
// stand-in here) having accepted the connection and never answering: the
// start is cut short and the broadcast ends in order at once, with its
// last word, as a stop before anything reached the receiver.
TEST_F(TidelinkProgramTest, AStopWhileTheSoundServerNeverAnswersEndsAtOnce) {
  Store(R"({"deviceID": "tv", "audio": true})");
  const std::string socket_path = dir_ + "/pulse-native";
  const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 4), 0);
  env_ = {{"PULSE_SERVER", "unix:" + socket_path}};
  const std::string log = dir_ + "/stderr";
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log_fd, 0);
  const pid_t pid = Start({"--source", "synthetic", "--sound", "pulse"}, log_fd);
  close(log_fd);
  // Accepted, and then never a word.
  pollfd incoming{server, POLLIN, 0};
  ASSERT_EQ(poll(&incoming, 1, 60'000), 1) << ReadFile(log);
  const int connection = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  double took = 0;
  const int exit_status = WaitForExit(pid, std::chrono::steady_clock::now(), 15, &took);
  close(connection);
  close(server);
  log_ = ReadFile(log);
  std::printf("a stop while the sound server never answers: exit %d after %.2f s\n", exit_status, took);
  EXPECT_EQ(exit_status, 3) << log_;
  const std::string why = "nothing reached the receiver (the DNS-SD daemon is not running)";
  EXPECT_NE(log_.find("tidelink: ending the broadcast: asked to stop\n"), std::string::npos) << log_;
  EXPECT_NE(log_.find("tidelink: " + why + "\n"), std::string::npos) << log_;
  EXPECT_EQ(log_.find("sound is off"), std::string::npos) << log_;
  auto status = Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->step, platform::BroadcastStatus::Step::kStopped);
  EXPECT_EQ(status->reason, why);
  EXPECT_EQ(status->pid, pid);
}

// SIGTERM while standard error takes nothing (a pipe whose reader stopped,
// a terminal after Ctrl-S), so the main thread is stuck in a write: the
// process still ends at the stop limit, with 128 + SIGTERM, and the status
// file's last word says it was ended at once.
TEST_F(TidelinkProgramTest, AStopEndsWithinItsLimitWhenStandardErrorBlocks) {
  using platform::replaykit::testing::BlockedOutput;
  struct Row {
    const char* name;
    BlockedOutput::Kind kind;
  } rows[] = {{"a pipe nobody reads", BlockedOutput::Kind::kFullPipe},
              {"a terminal whose output is stopped", BlockedOutput::Kind::kStoppedTerminal}};
  Store(R"({"deviceID": "tv", "friendlyName": "Living Room"})");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BlockedOutput blocked(row.kind);
    ASSERT_GE(blocked.writer(), 0);
    const pid_t pid = Start({"--source", "synthetic", "--sound", "none"}, blocked.writer());
    ASSERT_TRUE(Broadcasting(pid));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    double took = 0;
    const int exit_status = WaitForExit(pid, std::chrono::steady_clock::now(), 20, &took);
    std::printf("a stop with standard error blocked (%s, before streaming): exit %d after %.2f s\n",
                row.name, exit_status, took);
    EXPECT_EQ(exit_status, 143);
    auto status = Status();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->step, platform::BroadcastStatus::Step::kStopped);
    EXPECT_EQ(status->reason, "stopped at once (not ended within 5 s of being asked to)");
    EXPECT_EQ(status->pid, pid);
  }
}

// Sound switched off in the settings: whichever sound source was asked
// for, none is captured and none is claimed.
TEST_F(TidelinkProgramTest, SoundSwitchedOffIsNotClaimed) {
  Store(R"({"deviceID": "tv", "audio": false})");
  for (const char* sound : {"sine", "pulse"}) {
    SCOPED_TRACE(sound);
    env_ = {{"PULSE_SERVER", "unix:" + dir_ + "/no-sound-server"}};
    EXPECT_EQ(Run({"--source", "synthetic", "--sound", sound, "--duration", "1"}), 3) << log_;
    EXPECT_NE(log_.find("tidelink: sound is off: switched off in the settings\n"), std::string::npos) << log_;
    EXPECT_EQ(log_.find("tidelink: with "), std::string::npos) << log_;
  }
}

}  // namespace

