/*
 * Appends length-prefixed LogEvent records to a file and reads such a file back. writeLogEvent
 * serializes the event and sends the length, then the bytes, through writeBuffer, which keeps the
 * running size that the cap and the rollback depend on. open must succeed first; a failed write or
 * a reached cap closes the file, and later events are refused. LYRReadLogRecords is the inverse
 * and rejects the whole input at the first bad record.
 */
#include "kit/usage_log/vellmark_log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "kit/base/logger.h"

LYRVellmarkLogWriter::LYRVellmarkLogWriter(std::string logPath, uint64_t maxSize)
    : log_path_(std::move(logPath)), max_size_(maxSize) {}

LYRVellmarkLogWriter::~LYRVellmarkLogWriter() { close(); }

bool LYRVellmarkLogWriter::open() {
  if (fd_ >= 0) return true;
  int fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_APPEND, 0600);
  if (fd < 0) {
    // Saved before logging, which may change errno; the logger compares it with EEXIST to decide
    // whether to try another name.
    open_error_ = errno;
    LYR_LOG("Failed to create %s: (%d) %s", log_path_.c_str(), open_error_,
            std::strerror(open_error_));
    return false;
  }
  fd_ = fd;
  LYR_LOG("opened log file: %s", log_path_.c_str());
  return true;
}

void LYRVellmarkLogWriter::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

bool LYRVellmarkLogWriter::writeBuffer(const uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd_, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A write may take part of the data, so the loop goes on from `done`. A return of 0 counts as
    // EIO, since retrying it could loop forever.
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      LYR_LOG("error writing to file: %s", std::strerror(error));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  current_size_ += length;
  return true;
}

bool LYRVellmarkLogWriter::writeVarint32(uint32_t value) {
  uint8_t bytes[5];
  size_t length = 0;
  // For 300 the low seven bits are 0x2C, written as 0xAC with the continuation bit, then 300 >> 7
  // gives 0x02. The do-while makes 0 a single zero byte.
  do {
    uint8_t group = value & 0x7F;
    value >>= 7;
    bytes[length++] = value ? (group | 0x80) : group;
  } while (value);
  return writeBuffer(bytes, length);
}

LYRVellmarkLogWriter::Result LYRVellmarkLogWriter::writeLogEvent(
    const usage_log::LogEvent& event) {
  if (fd_ < 0) {
    LYR_LOG("file is not open");
    return kFailed;
  }
  const uint64_t remembered = current_size_;
  std::string bytes;
  bool ok = event.SerializeToString(&bytes) &&
            bytes.size() <= std::numeric_limits<uint32_t>::max();
  if (ok && !writeVarint32(static_cast<uint32_t>(bytes.size()))) {
    LYR_LOG("writeVarint32 failed");
    ok = false;
  } else if (ok && !writeBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
    LYR_LOG("writeBuffer failed");
    ok = false;
  }
  if (!ok) {
    // Cuts the partial record away, so the file keeps whole records only.
    if (::ftruncate(fd_, static_cast<off_t>(remembered)) != 0) {
      LYR_LOG("error writing to file: %s", std::strerror(errno));
    }
    current_size_ = remembered;
    close();
    return kFailed;
  }
  // Checked after the write, so the last record may carry the file past the cap but is never
  // split.
  if (current_size_ < max_size_) return kWritten;
  close();
  return kWrittenAndFull;
}

std::optional<std::vector<usage_log::LogEvent>> LYRReadLogRecords(const uint8_t* data,
                                                                  size_t size) {
  std::vector<usage_log::LogEvent> records;
  size_t at = 0;
  while (at < size) {
    uint64_t length = 0;
    int shift = 0;
    for (;;) {
      // Shifts 0, 7, 14, 21 and 28 allow five bytes; a sixth would come at shift 35.
      if (at >= size || shift > 28) return std::nullopt;
      uint8_t byte = data[at++];
      length |= static_cast<uint64_t>(byte & 0x7F) << shift;
      shift += 7;
      if (!(byte & 0x80)) break;
    }
    // ParseFromArray takes an int, hence the first bound. `at` never exceeds `size`, so the
    // subtraction can't wrap.
    if (length > static_cast<uint64_t>(std::numeric_limits<int>::max()) || length > size - at) {
      return std::nullopt;
    }
    usage_log::LogEvent event;
    if (!event.ParseFromArray(data + at, static_cast<int>(length))) return std::nullopt;
    records.push_back(std::move(event));
    at += static_cast<size_t>(length);
  }
  return records;
}
