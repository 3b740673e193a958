/*
 * Works out how much memory is left from text files: the room under the cgroup v2 limit and the
 * MemAvailable line. Each reader answers nullopt when its file or figure is missing, and
 * AvailableMemoryFrom joins the two into one number. AvailableMemory puts a ThrottledReading in
 * front of that, so all callers in the process share one value and one lock.
 */
#include "platform/foundation/available_memory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

namespace platform {
namespace {

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<uint64_t> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number: "max" fails at once, "12x" stops before the end, and a
  // value beyond 64 bits gives an error code.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Room under the cgroup v2 limit; nullopt without a limit ("max") or files.
std::optional<uint64_t> CgroupRoom(const std::string& self_cgroup, const std::string& mount) {
  std::optional<std::string> list = ReadText(self_cgroup);
  if (!list) return std::nullopt;
  std::istringstream lines(*list);
  std::string line;
  while (std::getline(lines, line)) {
    // The cgroup v2 entry has the number 0 and no controller names. From "0::/app.slice/run.scope"
    // the part after the third character is appended to the mount.
    if (line.rfind("0::", 0) != 0) continue;
    std::string dir = mount + line.substr(3);
    std::optional<std::string> max_text = ReadText(dir + "/memory.max");
    std::optional<std::string> current_text = ReadText(dir + "/memory.current");
    if (!max_text || !current_text) return std::nullopt;
    std::optional<uint64_t> max = ParseNumber(*max_text);
    std::optional<uint64_t> current = ParseNumber(*current_text);
    if (!max || !current) return std::nullopt;  // "max": no limit here
    // Usage can exceed the limit, and the unsigned difference would then wrap to a huge figure.
    return *max > *current ? *max - *current : 0;
  }
  return std::nullopt;
}

std::optional<uint64_t> MemAvailable(const std::string& meminfo) {
  std::ifstream in(meminfo);
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    // Takes the rest of the line, such as " kB", so that the next read starts at a key.
    std::getline(in, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

}  // namespace

uint64_t AvailableMemoryFrom(const std::string& self_cgroup, const std::string& cgroup_mount,
                             const std::string& meminfo) {
  std::optional<uint64_t> room = CgroupRoom(self_cgroup, cgroup_mount);
  std::optional<uint64_t> available = MemAvailable(meminfo);
  if (room && available) return std::min(*room, *available);
  return room.value_or(available.value_or(0));
}

ThrottledReading::ThrottledReading(std::function<uint64_t()> read, std::chrono::nanoseconds interval, Clock now)
    : read_(std::move(read)), interval_(interval), now_(std::move(now)) {}

// The lock is held while now_ and read_ run, so neither may call get() on the same object.
uint64_t ThrottledReading::get() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken before the read, so the time the read takes counts toward the interval.
  const auto now = now_();
  if (!read_at_ || now - *read_at_ >= interval_) {
    value_ = read_();
    read_at_ = now;
  }
  return value_;
}

uint64_t AvailableMemory() {
  // Memory a tenth of a second old is fresh enough for a per-frame check,
  // and the reads (four files) cost more than the frame's other system calls.
  static ThrottledReading reading(
      [] { return AvailableMemoryFrom("/proc/self/cgroup", "/sys/fs/cgroup", "/proc/meminfo"); },
      std::chrono::milliseconds(100), [] { return std::chrono::steady_clock::now(); });
  return reading.get();
}

}  // namespace platform
