/*
 * Runs broadcast states through the encoder, the decoder and the file functions, with
 * XDG_RUNTIME_DIR set up by the fixture so that the status file lands under the test's own root.
 * One sample state feeds the tests, which change a field of it or a piece of its encoded text.
 * Valid states must come back equal in every field, while damaged text, a half-written file and a
 * symbolic link must give no state plus a reason.
 */
#include "platform/foundation/broadcast_status.h"
#include "tests/support/xdg_folders.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace platform {
namespace {

class BroadcastStatusTest : public ::testing::Test {
 protected:
  // Must stay declared before root_, because members are initialised in declaration order and
  // root_ is read from this object.
  test_support::XdgFolders folders_{"broadcast-status", {{"XDG_RUNTIME_DIR", ""}}};
  const std::string root_ = folders_.root();

  // Gives every field except reason a value other than its default, so a field dropped on the way
  // through the file breaks the equality check.
  static BroadcastStatus Streaming() {
    BroadcastStatus status;
    status.pid = 4242;
    status.step = BroadcastStatus::Step::kStreaming;
    status.sound = true;
    status.receiver_id = "receiver-1";
    // The name carries the control characters ESC and BEL, which JSON must escape; the round trip
    // expects the same bytes back.
    status.receiver_name = "Living room \x1b]0;title\x07";
    status.receiver_address = "10.0.0.9";
    status.interrupted = true;
    // Too large for 32 bits, so a narrowed time would not compare equal.
    status.time_ms = 1'700'000'000'123;
    return status;
  }
};

TEST_F(BroadcastStatusTest, AStateWrittenBesideTheLockReadsBackWhole) {
  std::optional<std::string> path = BroadcastStatusPath("tidelink");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, root_ + "/beamtide/tidelink.status");

  std::string error;
  EXPECT_EQ(ReadBroadcastStatus(*path, &error), std::nullopt);
  EXPECT_EQ(error, "") << "a missing file is no error";

  ASSERT_TRUE(WriteBroadcastStatus(*path, Streaming(), &error)) << error;
  EXPECT_EQ(ReadBroadcastStatus(*path, &error), Streaming()) << error;

  struct stat info = {};
  ASSERT_EQ(stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((root_ + "/beamtide").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A later state replaces the earlier one and leaves no temporary behind.
  BroadcastStatus stopped = Streaming();
  stopped.step = BroadcastStatus::Step::kStopped;
  stopped.reason = "the receiver was lost";
  ASSERT_TRUE(WriteBroadcastStatus(*path, stopped, &error)) << error;
  EXPECT_EQ(ReadBroadcastStatus(*path, &error), stopped);
  // Counts the folder's entries after two writes: one entry means that only the status file itself
  // remains.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root_ + "/beamtide"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(BroadcastStatusTest, EveryStepHasItsName) {
  for (auto step : {BroadcastStatus::Step::kWaiting, BroadcastStatus::Step::kConnecting,
                    BroadcastStatus::Step::kStreaming, BroadcastStatus::Step::kIdle,
                    BroadcastStatus::Step::kStopped}) {
    BroadcastStatus status = Streaming();
    status.step = step;
    std::string error;
    // Decoding a name shared by two steps could give back only one of them, so this also shows
    // that the names are distinct.
    EXPECT_EQ(DecodeBroadcastStatus(EncodeBroadcastStatus(status), &error), status)
        << BroadcastStepName(step) << ": " << error;
  }
}

TEST_F(BroadcastStatusTest, AnythingButAWholeWellTypedStateIsRefused) {
  const std::string good = EncodeBroadcastStatus(Streaming());
  struct Case {
    const char* name;
    std::string text;
    const char* why;
  };
  // Swaps the first match in the encoder's exact output, so the cases depend on its spacing and
  // key spelling. A pattern that is not found records a failure, and replacing at npos then
  // throws.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Each altered case breaks one thing and leaves the rest valid. Inserting 7,"x": after a key
  // makes its value a number and moves the old text under the key "x", so the JSON still parses
  // and only the type is wrong.
  const Case cases[] = {
      {"empty", "", "not JSON"},
      {"truncated", good.substr(0, good.size() / 2), "not JSON"},
      {"array", "[1,2]", "not a JSON object"},
      {"pid as text", replace("\"pid\":4242", "\"pid\":\"4242\""), "\"pid\""},
      {"pid zero", replace("\"pid\":4242", "\"pid\":0"), "\"pid\""},
      {"pid too large", replace("\"pid\":4242", "\"pid\":99999999999"), "\"pid\""},
      {"unknown step", replace("\"streaming\"", "\"paused\""), "unknown \"step\""},
      {"sound as number", replace("\"sound\":true", "\"sound\":1"), "\"sound\""},
      {"name as number", replace("\"receiverName\":", "\"receiverName\":7,\"x\":"), "\"receiverName\""},
      {"no time", replace("\"time\":", "\"t\":"), "\"time\""},
      {"address as number", replace("\"receiverAddress\":", "\"receiverAddress\":7,\"x\":"),
       "\"receiverAddress\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(DecodeBroadcastStatus(c.text, &error), std::nullopt);
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST_F(BroadcastStatusTest, AnUnreadableFileSaysWhy) {
  std::string path = *BroadcastStatusPath("tidelink");
  std::filesystem::create_directories(root_ + "/beamtide");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is read.
  std::ofstream(path) << "{\"pid\":";
  std::string error;
  EXPECT_EQ(ReadBroadcastStatus(path, &error), std::nullopt);
  EXPECT_NE(error.find(path + ": not JSON"), std::string::npos) << error;

  // A link planted in the folder is not followed.
  std::filesystem::remove(path);
  // The link's target holds a valid state, so a refusal can come only from the link and not from
  // the content.
  std::ofstream(root_ + "/elsewhere") << EncodeBroadcastStatus(Streaming());
  std::filesystem::create_symlink(root_ + "/elsewhere", path);
  EXPECT_EQ(ReadBroadcastStatus(path, &error), std::nullopt);
  EXPECT_NE(error, "");
}

}  // namespace
}  // namespace platform
