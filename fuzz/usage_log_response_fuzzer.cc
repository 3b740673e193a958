// The usage uploader's reading of the collection service's reply: any bytes
// give a delay between one millisecond and the stated maximum, the default
// unless the reply is a LogResponse asking for a positive wait.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/usage_log/log_request.pb.h"
#include "kit/usage_log/vellmark_logger.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> body(data, data + size);
  const int64_t delay = LYRVellmarkLogger::uploadDelayForResponse(body);
  Require(delay >= 1 && delay <= LYRVellmarkLogger::kMaxUploadDelayMillis);
  usage_log::LogResponse response;
  const bool parsed = size <= static_cast<size_t>(LYRVellmarkLogger::kMaxResponseSize) &&
                      response.ParseFromArray(data, static_cast<int>(size));
  if (!parsed || response.next_request_wait_millis() <= 0) {
    Require(delay == LYRVellmarkLogger::kDefaultUploadDelayMillis);
  } else {
    Require(delay == std::min(response.next_request_wait_millis(),
                              LYRVellmarkLogger::kMaxUploadDelayMillis));
  }
  return 0;
}
