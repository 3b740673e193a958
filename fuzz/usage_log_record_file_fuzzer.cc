// The reader of usage-log record files, on arbitrary file contents: it
// accepts a file or refuses it, never reads past the end, and a file it
// accepts, written again record by record through the writer, reads back
// as the same records.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kit/usage_log/vellmark_log_writer.h"

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();
  auto records = LYRReadLogRecords(data, size);
  if (!records) return 0;
  static const std::string folder = [] {
    char pattern[] = "/tmp/usage_log_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  const std::string path = folder + "/records";
  unlink(path.c_str());
  {
    LYRVellmarkLogWriter writer(path, UINT64_MAX);
    Require(writer.open());
    for (const auto& record : *records) {
      Require(writer.writeLogEvent(record) == LYRVellmarkLogWriter::kWritten);
    }
  }
  FILE* file = fopen(path.c_str(), "rb");
  Require(file != nullptr);
  std::string bytes;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  fclose(file);
  unlink(path.c_str());
  auto again = LYRReadLogRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  Require(again.has_value());
  Require(again->size() == records->size());
  for (size_t i = 0; i < records->size(); ++i) {
    Require((*again)[i].SerializeAsString() == (*records)[i].SerializeAsString());
  }
  return 0;
}
