/*
 * Checks the codec against exact bytes and against protoc, which reads the encoded records without
 * sharing this code. Records are built, encoded and compared as text from protoc or decoded back,
 * while tables cover rejected arguments and damaged or incomplete bodies. The frame taker is not
 * exercised here. The protoc comparisons need that tool on the path.
 */
#include "kit/channel/cast_message_codec.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "kit/base/assertion.h"
#include "kit/channel/utils.h"
#include "tests/support/run_command.h"

namespace {

// Lets tests write bytes as plain int literals, without a narrowing cast for each.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// protoc's schema-less decoder, an independent reader of the wire format.
std::string DecodeRaw(const std::vector<uint8_t>& bytes) {
  // A file of its own: test cases run as parallel processes.
  std::string path = ::testing::TempDir() + "/cast_message_XXXXXX";
  // Replaces the XXXXXX in place with a unique suffix and creates the file, so path names a real
  // file afterwards.
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  if (fd < 0) return "";
  // The file is written through its path below, so this descriptor is not needed.
  close(fd);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // protoc reads the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Error output is merged in, so a protoc failure shows up in the compared text.
  std::string command = "protoc --decode_raw < " + path + " 2>&1";
  std::string out = test_support::RunCommand(command);
  unlink(path.c_str());
  return out;
}

TEST(CastMessageCodecTest, HeartbeatRecordHasTheDocumentedBytes) {
  // A source id of the generated shape. protoc's decoder shows a string as
  // a nested message whenever its bytes happen to parse as one (many random
  // ids do); this one starts with '7', a field tag of a wire type that does
  // not exist, so it always reads as the string it is.
  const std::string source = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
  // Ties the fixed id to the length of generated ones, which the length byte in head depends on.
  ASSERT_EQ(source.size(), LYRUtils::generateUUID().size());
  auto bytes = LYREncodeCastMessage(LYRBuildCastMessage(
      source, "urn:x-cast:com.skylet.cast.tp.heartbeat", "transport-0", "{}", std::nullopt));
  // In protobuf's wire format 0x08 0x00 is field 1 with value 0, and 0x12 0x24 opens field 2 with
  // a length of 36, the size of the source id.
  auto head = Bytes({0x08, 0x00, 0x12, 0x24});
  // Field 5 with value 0 marks a text payload, then 0x32 0x02 opens field 6 with the two bytes of
  // "{}".
  auto tail = Bytes({0x28, 0x00, 0x32, 0x02, 0x7B, 0x7D});
  ASSERT_GT(bytes.size(), head.size() + tail.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), head);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 6, bytes.end()), tail);
  EXPECT_EQ(DecodeRaw(bytes), "1: 0\n2: \"" + source +
                                  "\"\n3: \"transport-0\"\n4: \"urn:x-cast:com.skylet.cast.tp."
                                  "heartbeat\"\n5: 0\n6: \"{}\"\n");
}

TEST(CastMessageCodecTest, BinaryRecordCarriesOnlyTheBinaryField) {
  auto bytes = LYREncodeCastMessage(
      LYRBuildCastMessage("s", "urn:x-cast:x", "receiver-0", std::nullopt, Bytes({0xFF, 0x00})));
  // Payload type 1 is followed directly by field 7: an unused text field is left out entirely, not
  // sent empty. protoc prints the two bytes in octal.
  EXPECT_EQ(DecodeRaw(bytes),
            "1: 0\n2: \"s\"\n3: \"receiver-0\"\n4: \"urn:x-cast:x\"\n5: 1\n7: \"\\377\\000\"\n");
  auto decoded = LYRDecodeCastMessage(bytes.data(), bytes.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->payload_type(), LYRPBCastMessage_PayloadType_Binary);
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  EXPECT_EQ(decoded->payload_binary(), std::string("\xFF\x00", 2));
  EXPECT_FALSE(decoded->has_payload_utf8());
}

TEST(CastMessageCodecTest, BuildingChecksItsArguments) {
  struct Case {
    const char* name;
    std::optional<std::string> ns, destination, text;
    std::optional<std::vector<uint8_t>> binary;
    const char* error;
  } cases[] = {
      {"no namespace", std::nullopt, "d", "t", std::nullopt, "namespace must be non-nil"},
      {"no destination", "urn:x-cast:x", std::nullopt, "t", std::nullopt,
       "destination ID must be non-nil"},
      {"no payload", "urn:x-cast:x", "d", std::nullopt, std::nullopt,
       "exactly one of stringPayload and binaryPayload must be nil"},
      {"two payloads", "urn:x-cast:x", "d", "t", Bytes({1}),
       "exactly one of stringPayload and binaryPayload must be nil"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LYRBuildCastMessage("s", c.ns, c.destination, c.text, c.binary);
      // Reached only if the bad arguments were accepted.
      ADD_FAILURE() << "no assertion";
    } catch (const LYRAssertionError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// The tag 0x22 is field 4, the namespace, with a length next. In the row with length 5 only one
// byte follows, so decoding fails; in the truncated row 0x80 promises another byte that is not
// there. Tag 0x48 is field 9, which the record does not define.
TEST(CastMessageCodecTest, DecodingToleratesMissingFieldsButNotGarbage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool decodes;
    std::string ns;
  } cases[] = {
      {"empty body: every field missing", {}, true, ""},
      {"only a namespace", Bytes({0x22, 0x03, 'u', 'r', 'n'}), true, "urn"},
      {"three garbage bytes", Bytes({0xFF, 0xFF, 0xFF}), false, ""},
      {"length past the end", Bytes({0x22, 0x05, 'u'}), false, ""},
      {"truncated varint", Bytes({0x08, 0x80}), false, ""},
      {"unknown field is skipped", Bytes({0x48, 0x01, 0x22, 0x01, 'n'}), true, "n"},
      {"enum value out of range", Bytes({0x28, 0x02, 0x22, 0x01, 'n'}), true, "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = LYRDecodeCastMessage(c.bytes.data(), c.bytes.size());
    // Stops at a wrong outcome, so the fields are read only from a record that was expected to
    // decode.
    ASSERT_EQ(decoded.has_value(), c.decodes);
    if (decoded) {
      EXPECT_EQ(decoded->namespace_(), c.ns);
      // An out-of-range payload type is not a valid value: it reads as text.
      EXPECT_EQ(decoded->payload_type(), LYRPBCastMessage_PayloadType_String);
    }
  }
}

}  // namespace
