#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/usage_log/log_request.pb.h"

// One open record file of a log source: records appended as a varint32
// length (base 128, least significant group first, at most 5 bytes) and the
// serialized LogEvent. The file is created exclusively with mode 0600; a
// record whose write fails halfway is cut off again, so a file only ever
// holds whole records. Used on the usage logger's queue only; owned by the
// logger's writer map. Closing also happens on destruction.
class LYRVellmarkLogWriter {
 public:
  enum Result : int {
    kWritten = 0,
    kFailed = 1,
    // Written, and the file reached its size cap: it is now closed.
    kWrittenAndFull = 2,
  };

  LYRVellmarkLogWriter(std::string logPath, uint64_t maxSize);
  ~LYRVellmarkLogWriter();
  LYRVellmarkLogWriter(const LYRVellmarkLogWriter&) = delete;
  LYRVellmarkLogWriter& operator=(const LYRVellmarkLogWriter&) = delete;

  // Creates the file; an open writer answers true at once.
  bool open();
  // errno of the last failed open (EEXIST when the name was taken).
  int openError() const { return open_error_; }
  bool isOpen() const { return fd_ >= 0; }
  Result writeLogEvent(const usage_log::LogEvent& event);
  void close();

  const std::string& logPath() const { return log_path_; }
  uint64_t maxSize() const { return max_size_; }
  // Bytes written through this writer.
  uint64_t currentSize() const { return current_size_; }

 private:
  bool writeVarint32(uint32_t value);
  bool writeBuffer(const uint8_t* data, size_t length);

  const std::string log_path_;
  const uint64_t max_size_;
  int fd_ = -1;
  uint64_t current_size_ = 0;
  int open_error_ = 0;
};

// The records of a whole record file, or nullopt when its framing or any
// record is broken (a length past the end, a varint longer than 5 bytes or
// beyond 32 bits, a record that does not decode). An empty file has no
// records. Never trusts the bytes: they come from disk.
std::optional<std::vector<usage_log::LogEvent>> LYRReadLogRecords(const uint8_t* data,
                                                                  size_t size);
