#pragma once

// A stand-in Wayland desktop for one test or benchmark: tests/wayland/
// desktop.py as a child process (private session bus, PipeWire with
// WirePlumber and its PulseAudio server, the stand-in screen-sharing portal
// whose screen stream is tests/wayland's screen producer). start() puts the
// desktop's client environment into this process's environment, so a portal
// source made afterwards, or a tidelink started afterwards, uses it.
// Destroying it stops the desktop (closing its input; the desktop's
// children die with it should this process crash).
//
// Needs BEAMTIDE_PYTHON, DESKTOP_PY and SCREEN_PRODUCER_PATH defined by the
// build. Not
// thread-safe: one thread drives it.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace beamtide::testing {

class StandInDesktop {
 public:
  struct Options {
    bool pipewire = true;
    bool portal = true;
  };

  // nullptr with `error` when the desktop did not come up.
  static std::unique_ptr<StandInDesktop> start(const Options& options, std::string* error) {
    std::vector<std::string> args = {BEAMTIDE_PYTHON, DESKTOP_PY, "--producer", SCREEN_PRODUCER_PATH};
    if (!options.pipewire) args.push_back("--no-pipewire");
    if (!options.portal) args.push_back("--no-portal");
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
      *error = "no pipe";
      return nullptr;
    }
    pid_t pid = fork();
    if (pid < 0) {
      *error = "cannot fork";
      return nullptr;
    }
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::unique_ptr<StandInDesktop> desktop(new StandInDesktop(pid, in[1]));
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    close(out[0]);
    nlohmann::json env = nlohmann::json::parse(line, nullptr, false);
    if (!env.is_object() || env.contains("error")) {
      *error = env.is_object() ? env["error"].get<std::string>() : "the desktop did not start";
      return nullptr;
    }
    for (auto& [key, value] : env.items()) {
      setenv(key.c_str(), value.get<std::string>().c_str(), 1);
      desktop->env_[key] = value.get<std::string>();
    }
    return desktop;
  }

  ~StandInDesktop() {
    close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  const std::string& env(const std::string& key) { return env_[key]; }

  // Stops the desktop's sound server (its clients see it go away).
  void stopSoundServer() { kill(pid_, SIGUSR1); }
  // Kills PipeWire (the screen's stream and its clients see it go away;
  // the stand-in portal closes its session before or after, as its script
  // says).
  void killPipeWire() { kill(pid_, SIGUSR2); }

  // Sends `signo` to the session bus: SIGTERM shuts it down (it drops its
  // clients one by one, each told of those before it), SIGKILL drops them
  // all at once.
  void signalBus(int signo) { kill(std::stoi(env("BEAMTIDE_BUS_PID")), signo); }

  // What the stand-in portal does next (see tests/wayland/portal.py).
  void script(const nlohmann::json& script) {
    std::ofstream(env("BEAMTIDE_PORTAL_SCRIPT")) << script.dump();
  }

  // The portal's log so far: one record per call or event.
  std::vector<nlohmann::json> portalLog() {
    std::vector<nlohmann::json> records;
    std::ifstream in(env("BEAMTIDE_PORTAL_LOG"));
    std::string line;
    while (std::getline(in, line)) records.push_back(nlohmann::json::parse(line, nullptr, false));
    return records;
  }

 private:
  StandInDesktop(pid_t pid, int input) : pid_(pid), input_(input) {}

  pid_t pid_;
  int input_;
  std::map<std::string, std::string> env_;
};

}  // namespace beamtide::testing
