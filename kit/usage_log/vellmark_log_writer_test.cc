/*
 * Checks the record file format byte by byte, together with the writer's handling of taken names,
 * the size cap and a write that fails midway. Each writer test works in its own TempFolder and
 * reads the file back from disk, so it sees what was stored and not what the writer believes. The
 * last test feeds hand-made bytes straight to the reader.
 */
#include "kit/usage_log/vellmark_log_writer.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "kit/base/testing/log_capture.h"
#include "kit/usage_log/testing/usage_log_testing.h"

namespace {

using usage_log_testing::EventOfSize;
using usage_log_testing::ReadFile;
using usage_log_testing::TempFolder;

TEST(VellmarkLogWriterTest, ARecordIsItsVarintLengthAndItsBytes) {
  TempFolder folder;
  std::string path = folder.path() + "/file";
  LYRVellmarkLogWriter writer(path, 1 << 20);
  ASSERT_TRUE(writer.open());
  EXPECT_TRUE(writer.open()) << "an open writer answers yes at once";
  // 300 needs a two-byte varint, so the file should hold 302 bytes: 0xAC 0x02 and then the event.
  usage_log::LogEvent event = EventOfSize(300);
  ASSERT_EQ(event.ByteSizeLong(), 300u);
  EXPECT_EQ(writer.writeLogEvent(event), LYRVellmarkLogWriter::kWritten);
  EXPECT_EQ(writer.currentSize(), 302u);
  writer.close();
  std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 302u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xAC);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x02);
  EXPECT_EQ(bytes.substr(2), event.SerializeAsString());
}

TEST(VellmarkLogWriterTest, FilesAreCreatedExclusivelyAndPrivately) {
  TempFolder folder;
  std::string path = folder.path() + "/file";
  LogCapture log;
  {
    // The first writer closes when the block ends but leaves its file behind, so the second one
    // finds the name taken.
    LYRVellmarkLogWriter first(path, 100);
    ASSERT_TRUE(first.open());
  }
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  LYRVellmarkLogWriter second(path, 100);
  EXPECT_FALSE(second.open());
  EXPECT_EQ(second.openError(), EEXIST);
  EXPECT_TRUE(log.contains("Failed to create " + path + ": (17) File exists")) << log.joined();
  EXPECT_EQ(second.writeLogEvent(EventOfSize(10)), LYRVellmarkLogWriter::kFailed);
  EXPECT_TRUE(log.contains("file is not open"));
}

TEST(VellmarkLogWriterTest, TheRecordThatReachesTheCapIsKeptWholeAndClosesTheFile) {
  TempFolder folder;
  std::string path = folder.path() + "/file";
  LYRVellmarkLogWriter writer(path, 1000);
  ASSERT_TRUE(writer.open());
  // Three records make 3 * 302 = 906 bytes, still under 1000. The fourth brings the file to 1208,
  // past the cap, and is kept whole.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(writer.writeLogEvent(EventOfSize(300)), LYRVellmarkLogWriter::kWritten);
  }
  EXPECT_EQ(writer.writeLogEvent(EventOfSize(300)), LYRVellmarkLogWriter::kWrittenAndFull);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(ReadFile(path).size(), 4u * 302u);
  EXPECT_EQ(usage_log_testing::RecordsIn(path).size(), 4u);
  EXPECT_EQ(writer.writeLogEvent(EventOfSize(300)), LYRVellmarkLogWriter::kFailed);
}

// A write that the file system refuses halfway (here the file-size limit)
// leaves no partial record behind.
TEST(VellmarkLogWriterTest, AWriteThatFailsHalfwayIsCutOffAgain) {
  TempFolder folder;
  std::string path = folder.path() + "/file";
  LogCapture log;
  LYRVellmarkLogWriter writer(path, 1 << 20);
  ASSERT_TRUE(writer.open());
  ASSERT_EQ(writer.writeLogEvent(EventOfSize(300)), LYRVellmarkLogWriter::kWritten);

  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process; with it ignored, the write returns EFBIG instead. The
  // limit and the handler are process-wide, so both are put back before anything is checked.
  auto previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // The file holds 302 bytes and the next varint takes it to 304. That leaves room for 96 of the
  // 300 record bytes before the limit stops the write.
  small.rlim_cur = 400;  // the varint fits, the record does not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  LYRVellmarkLogWriter::Result result = writer.writeLogEvent(EventOfSize(300, 'f'));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(result, LYRVellmarkLogWriter::kFailed);
  EXPECT_FALSE(writer.isOpen());
  EXPECT_EQ(writer.currentSize(), 302u);
  EXPECT_EQ(ReadFile(path).size(), 302u);
  EXPECT_EQ(usage_log_testing::RecordsIn(path).size(), 1u);
  EXPECT_TRUE(log.contains("writeBuffer failed")) << log.joined();
  EXPECT_TRUE(log.contains("error writing to file: File too large")) << log.joined();
}

TEST(VellmarkLogWriterTest, ReadingAFileAcceptsOnlyWholeRecords) {
  std::string one = EventOfSize(5).SerializeAsString();
  // One byte is a whole varint here because the length, 5, is below 128; `framed` is therefore 6
  // bytes long.
  std::string framed = std::string(1, static_cast<char>(one.size())) + one;
  // In the cases below, the five-byte varint sets 35 bits, more than a length may have. In the
  // undecodable record the length 2 is correct, but the tag 0x0f names wire type 7, which protobuf
  // does not define.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<size_t> records;
  } cases[] = {
      {"empty file", "", 0},
      {"two records", framed + framed, 2},
      {"record cut short", (framed + framed).substr(0, framed.size() * 2 - 1), std::nullopt},
      {"length without record", framed + "\x05", std::nullopt},
      {"varint without end", framed + "\x80\x80", std::nullopt},
      {"varint of six bytes", std::string("\x80\x80\x80\x80\x80\x01", 6), std::nullopt},
      {"length beyond 32 bits", std::string("\xff\xff\xff\xff\x7f", 5), std::nullopt},
      {"record that does not decode", std::string("\x02\x0f\x0f", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto records =
        LYRReadLogRecords(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    ASSERT_EQ(records.has_value(), c.records.has_value());
    if (records) {
      EXPECT_EQ(records->size(), *c.records);
    }
  }
}

}  // namespace
