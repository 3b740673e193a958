/*
 * Gates, counts and encodes usage events in memory. An event that passes the started and enabled
 * check in logEvent becomes a Record with the next sequence number and goes through Encode; the
 * counters and the last encoding change only once that has succeeded. Encode and Decode are static
 * and touch no instance state.
 */
#include "platform/analytics/analytics.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstring>

#include "platform/analytics/analytics_record.pb.h"

namespace platform::analytics {
namespace {

template <size_t N>
bool CopyText(char (&out)[N], const std::string& text) {
  // One byte is kept for the terminator, so N = 64 takes 63 bytes at most. An embedded NUL is
  // refused because the C string would end there and decode shorter.
  if (text.size() >= N || text.find('\0') != std::string::npos) return false;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

}  // namespace

Analytics::Analytics(std::string program) : program_(std::move(program)) {}

void Analytics::start() { started_ = true; }

bool Analytics::logEvent(std::string_view name, int64_t timeMs) {
  if (!started_ || !enabled_) {
    ++ignored_events_;
    return false;
  }
  Record record{program_, std::string(name), timeMs, sequence_ + 1};
  std::optional<std::vector<uint8_t>> bytes = Encode(record);
  if (!bytes) return false;
  // The number is used up only here, so a refused event leaves no gap in the sequence.
  ++sequence_;
  ++collected_records_;
  collected_bytes_ += bytes->size();
  last_encoded_ = std::move(*bytes);
  return true;
}

std::optional<std::vector<uint8_t>> Analytics::Encode(const Record& record) {
  AnalyticsRecord message = AnalyticsRecord_init_zero;
  if (!CopyText(message.program, record.program) || !CopyText(message.name, record.name)) {
    return std::nullopt;
  }
  message.time_ms = record.timeMs;
  message.sequence = record.sequence;
  std::vector<uint8_t> out(AnalyticsRecord_size);
  pb_ostream_t stream = pb_ostream_from_buffer(out.data(), out.size());
  if (!pb_encode(&stream, AnalyticsRecord_fields, &message)) return std::nullopt;
  // The buffer began at the generated maximum size; trimming it makes size() the true encoded
  // length.
  out.resize(stream.bytes_written);
  return out;
}

std::optional<Record> Analytics::Decode(const std::vector<uint8_t>& bytes) {
  AnalyticsRecord message = AnalyticsRecord_init_zero;
  pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
  if (!pb_decode(&stream, AnalyticsRecord_fields, &message)) return std::nullopt;
  return Record{message.program, message.name, message.time_ms, message.sequence};
}

}  // namespace platform::analytics
