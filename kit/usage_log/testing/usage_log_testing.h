#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/usage_log/event_logger.h"
#include "kit/usage_log/log_request.pb.h"
#include "kit/usage_log/lyra_sdk_event.pb.h"
#include "kit/usage_log/vellmark_log_writer.h"
#include "kit/usage_log/vellmark_logger.h"
#include "platform/runloop/clock.h"
#include "tests/support/run_command.h"
#include "tests/support/xdg_folders.h"

namespace usage_log_testing {

// A folder of its own under the test's temporary directory, removed with
// the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/usage_log_XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Stands in for "after a delay": records each armed fire with its due time
// and calls those that come due when the test moves time on. Thread-safe
// (the logger arms from its queue).
class ManualScheduler {
 public:
  void after(platform::Duration delay, std::function<void()> fire) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_.push_back({now_ + delay, std::move(fire)});
  }
  std::function<void(platform::Duration, std::function<void()>)> function() {
    return [this](platform::Duration delay, std::function<void()> fire) {
      after(delay, std::move(fire));
    };
  }
  // Moves time on by `delta`, calling every fire that came due, in order.
  void advance(platform::Duration delta) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      now_ += delta;
      auto split = std::stable_partition(armed_.begin(), armed_.end(),
                                         [&](const Armed& a) { return a.due > now_; });
      for (auto it = split; it != armed_.end(); ++it) due.push_back(std::move(it->fire));
      armed_.erase(split, armed_.end());
    }
    for (auto& fire : due) fire();
  }
  // The delays, from now, of the fires still armed.
  std::vector<int64_t> armedMillis() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int64_t> out;
    for (const auto& a : armed_) {
      out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(a.due - now_).count());
    }
    return out;
  }

 private:
  struct Armed {
    platform::Duration due;
    std::function<void()> fire;
  };
  mutable std::mutex mutex_;
  platform::Duration now_{0};
  std::vector<Armed> armed_;
};

inline std::string Hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The files of a folder, sorted by name (oldest first).
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    out.push_back(it->path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The records of a record file; fails the test when they do not read back.
inline std::vector<usage_log::LogEvent> RecordsIn(const std::string& path) {
  std::string bytes = ReadFile(path);
  auto records =
      LYRReadLogRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return records.value_or(std::vector<usage_log::LogEvent>{});
}

// An event whose serialized form is exactly `size` bytes (at least 4).
inline usage_log::LogEvent EventOfSize(size_t size, char fill = 'e') {
  usage_log::LogEvent event;
  // Key byte and a length prefix of 1, 2 or 3 bytes.
  size_t payload = size - 2;
  if (payload >= 128) payload = size - 3;
  if (payload >= 16384) payload = size - 4;
  event.set_source_extension(std::string(payload, fill));
  return event;
}

// Points the cache and settings folders at a fresh folder; before the
// shared instance exists, whose creation empties its folder.
class SharedLoggerFolders {
 private:
  test_support::XdgFolders folders_{"usage_log",
                                    {{"XDG_CACHE_HOME", "cache"}, {"XDG_CONFIG_HOME", "config"}}};
};

// The actions and events the shared logger has written so far (usage-event
// code and the kit's event record).
inline std::vector<std::pair<int, usage_log::LyraSdkEvent>> Recorded() {
  auto& vellmark = *LYREventLogger::sharedInstance().vellmarkLogger();
  vellmark.drainForTesting();
  std::vector<std::pair<int, usage_log::LyraSdkEvent>> out;
  for (const auto& file : FilesIn(vellmark.logDirectory() + "/67")) {
    for (const auto& record : RecordsIn(file)) {
      usage_log::LyraSdkEvent event;
      EXPECT_TRUE(event.ParseFromString(record.source_extension()));
      out.emplace_back(record.event_code(), event);
    }
  }
  return out;
}

inline std::vector<int> Actions(const std::vector<std::pair<int, usage_log::LyraSdkEvent>>& events) {
  std::vector<int> out;
  for (const auto& [action, event] : events) out.push_back(action);
  return out;
}

#ifdef USAGE_LOG_SOURCE_ROOT
// protoc's decoding of `bytes` as `type` of kit/usage_log/<proto>.proto,
// reading the schema file itself: an independent reader of what we write.
inline std::string ProtocDecode(const std::string& type, const std::string& proto,
                         const std::string& bytes) {
  // A file of its own: test cases run as parallel processes.
  std::string path = std::filesystem::temp_directory_path().string() + "/usage_log_XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) return "";
  close(fd);
  std::ofstream(path, std::ios::binary) << bytes;
  std::string command = std::string("protoc --proto_path=") + USAGE_LOG_SOURCE_ROOT +
                        " --decode=usage_log." + type + " " + USAGE_LOG_SOURCE_ROOT +
                        "/kit/usage_log/" + proto + ".proto < " + path + " 2>&1";
  std::string out = test_support::RunCommand(command);
  unlink(path.c_str());
  return out;
}

#endif  // USAGE_LOG_SOURCE_ROOT

}  // namespace usage_log_testing
