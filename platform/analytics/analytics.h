#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::analytics {

// One usage event.
struct Record {
  std::string program;
  std::string name;
  int64_t timeMs = 0;
  uint32_t sequence = 0;
  bool operator==(const Record&) const = default;
};

// The usage-analytics and crash-report facility, local only: it never
// touches the network and writes no file. It keeps its collection switch and
// counts and encodes what it would collect, so a person (or a test) can see
// that the switch works; a crash report is one more record, made only while
// collecting.
//
// Main thread; one per program, owned by its main().
class Analytics {
 public:
  explicit Analytics(std::string program);

  // Starts the facility; events before it are not collected.
  void start();
  bool started() const { return started_; }
  void setCollectionEnabled(bool enabled) { enabled_ = enabled; }
  bool collectionEnabled() const { return enabled_; }

  // Collects the event when started and switched on: true then. Names that
  // do not fit a record are refused (false).
  bool logEvent(std::string_view name, int64_t timeMs);

  uint64_t collectedRecords() const { return collected_records_; }
  uint64_t collectedBytes() const { return collected_bytes_; }
  // Events seen while not collecting.
  uint64_t ignoredEvents() const { return ignored_events_; }
  // The last collected record, encoded.
  const std::vector<uint8_t>& lastEncoded() const { return last_encoded_; }

  // Protocol-buffer encoding of a record; nullopt when a text is too long
  // (program 31 bytes, name 63).
  static std::optional<std::vector<uint8_t>> Encode(const Record& record);
  static std::optional<Record> Decode(const std::vector<uint8_t>& bytes);

 private:
  std::string program_;
  bool started_ = false;
  bool enabled_ = false;
  uint32_t sequence_ = 0;
  uint64_t collected_records_ = 0;
  uint64_t collected_bytes_ = 0;
  uint64_t ignored_events_ = 0;
  std::vector<uint8_t> last_encoded_;
};

}  // namespace platform::analytics
