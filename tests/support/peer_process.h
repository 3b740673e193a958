/*
 * Starts a helper program with pipes on its standard streams and learns its port from what it
 * prints. The constructor does all the waiting and does not report failure directly: port() stays
 * 0, and output() then holds whatever was read. The destructor ends and reaps the child.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

// A child process whose standard input stays open until it is destroyed (the
// peers exit when it closes) and whose first line matching a prefix carries
// its port.
class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv, const std::string& portPrefix) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends; holding a copy of
    // in[1], it would never see its input close. The dup2 copies on 0, 1 and 2 do not carry the
    // flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // There is no PATH search, so argv must start with a path.
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    // Read lines until the port shows up (10 s at most).
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{stdout_, POLLIN, 0};
      // The short wait lets a silent child still meet the deadline.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      size_t at = pending.find(portPrefix);
      if (at != std::string::npos) {
        size_t end = pending.find('\n', at);
        // A read may stop inside the number: "49" now and "152\n" next must give 49152, not 49.
        if (end == std::string::npos) continue;
        port_ = static_cast<uint32_t>(std::stoul(pending.substr(at + portPrefix.size())));
        return;
      }
    }
    output_ = pending;
  }
  ~PeerProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    // The check matters because kill with -1 would signal every process it may.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  uint32_t port() const { return port_; }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  uint32_t port_ = 0;
  std::string output_;
};

