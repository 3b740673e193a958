// Runs a shell command for tests that ask real tools (ffprobe, ffmpeg) to
// judge what the sender produced; answers its standard output.
#ifndef MEDIA_CAST_TEST_RUN_COMMAND_H_
#define MEDIA_CAST_TEST_RUN_COMMAND_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace media {
namespace cast {
namespace test {

inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A path in the test's temporary folder, unique to this process.
inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + std::to_string(getpid()) + "-" + name;
}

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_TEST_RUN_COMMAND_H_
