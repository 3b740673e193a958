// Runs a shell command for tests that ask real tools (ffprobe, ffmpeg,
// protoc, tshark, jq, a Python script) to judge what our code produced.
#ifndef TESTS_SUPPORT_RUN_COMMAND_H_
#define TESTS_SUPPORT_RUN_COMMAND_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

// The command's standard output, all of it (empty when it could not start).
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A path in the test's temporary folder, unique to this process (test cases
// run as parallel processes).
inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + std::to_string(getpid()) + "-" + name;
}

}  // namespace test_support

#endif  // TESTS_SUPPORT_RUN_COMMAND_H_
