/*
 * Pins the generated record classes to a fixed wire form and checks it from several sides.
 * Hand-written bytes fix field numbers and encodings, and further tests fix the defaults, the
 * enumeration ranges and the length prefix of an embedded file. The last test gives serialized
 * records to protoc, a reader independent of the generated code. The tests share no state, and
 * each builds its own records.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "kit/usage_log/log_request.pb.h"
#include "kit/usage_log/lyra_sdk_event.pb.h"
#include "kit/usage_log/testing/usage_log_testing.h"

namespace usage_log {
namespace {

using usage_log_testing::Hex;
using usage_log_testing::ProtocDecode;

// The wire bytes of each record as the collection service reads them.
TEST(LogRecordSchemaTest, GoldenBytes) {
  // Each case serializes inside its own function, and the result is compared as lowercase hex
  // without spaces.
  struct Case {
    const char* name;
    std::function<std::string()> build;
    const char* hex;
  } cases[] = {
      {"event with only the receiver id",
       [] {
         // A key is the field number shifted left by three, plus the wire type: field 1 as a
         // varint is 08, and the value 5 follows in one byte.
         LyraSdkEvent e;
         e.set_receiver_device_id(5);
         return e.SerializeAsString();
       },
       "0805"},
      {"negative receiver id: a 10-byte varint",
       [] {
         LyraSdkEvent e;
         // A negative value is sign-extended to 64 bits. Nine bytes of seven bits carry 63 of
         // them, and the last byte, 01, carries the one left.
         e.set_receiver_device_id(-1);
         return e.SerializeAsString();
       },
       "08ffffffffffffffffff01"},
      {"two accepted application ids: two keys, not packed",
       [] {
         // Field 3 as a varint has the key 18, repeated here before each value. Packed, the same
         // list would be 1a020102.
         DeviceFilter f;
         f.add_app_ids_accepted(1);
         f.add_app_ids_accepted(2);
         return f.SerializeAsString();
       },
       "18011802"},
      {"enumerations set to 0 are written",
       [] {
         LyraSdkEvent e;
         // An explicit 0 is still present on the wire as 1800. Then 22020801 is field 4, a
         // two-byte message holding 0801, and 4a0153 is field 9, a string of one byte, "S".
         e.set_session_id_type(SessionIdType_TypeUnknown);
         e.mutable_discovered_device()->set_protocol_type(DiscoveryProtocolType_Mdns);
         e.set_sender_id("S");
         return e.SerializeAsString();
       },
       "1800220208014a0153"},
      {"defaults are not written until set",
       [] {
         // The three results are joined, so the string is empty only if none of the records writes
         // a byte.
         LogEvent e;
         LogRequest r;
         LogResponse response;
         return e.SerializeAsString() + r.SerializeAsString() + response.SerializeAsString();
       },
       ""},
      {"time-zone offset set to its default: zig-zag sint64",
       [] {
         LogEvent e;
         // Zig-zag doubles a positive number: 180000 becomes 360000, whose seven-bit groups,
         // lowest first, are 40, 7c and 15. With the continuation bit on the first two they read
         // c0fc15, after the key 78 for field 15.
         e.set_timezone_offset_seconds(180000);
         return e.SerializeAsString();
       },
       "78c0fc15"},
      {"the kit's log source and an event code",
       [] {
         // Two separate records are joined here: 1043 is field 2 with 67 from the request, and
         // 5828 is field 11 with 40 from the event.
         LogRequest r;
         r.set_log_source(LogSource_LyraSdk);
         LogEvent e;
         e.set_event_code(EventAction_LaunchApplication);
         return r.SerializeAsString() + e.SerializeAsString();
       },
       "1043" "5828"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message; EXPECT_EQ then lets the remaining cases run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.build()), c.hex);
  }
}

// Reading an unset field gives its declared default without marking it present. A reader that must
// tell a sent -1 from an absent one has to ask the has_ method.
TEST(LogRecordSchemaTest, DefaultsReadWhenUnset) {
  LogRequest request;
  EXPECT_EQ(request.log_source(), LogSource_Unknown);
  EXPECT_EQ(static_cast<int>(request.log_source()), -1);
  LogResponse response;
  EXPECT_EQ(response.next_request_wait_millis(), -1);
  EXPECT_FALSE(response.has_next_request_wait_millis());
  LogEvent event;
  EXPECT_EQ(event.timezone_offset_seconds(), 180000);
  // No field is required: an empty record is complete.
  EXPECT_TRUE(request.IsInitialized());
  EXPECT_TRUE(LyraSdkEvent().IsInitialized());
}

TEST(LogRecordSchemaTest, AWholeFileTravelsUnchangedWithItsLengthPrefix) {
  std::string file(300, '\0');
  // The bytes count up and wrap after 255, so every byte value occurs, zero included; a copy that
  // stopped at a zero byte would fail.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i);
  LogRequest request;
  request.add_serialized_log_events(file);
  std::string bytes = request.SerializeAsString();
  // 2a is field 5 with a length. A length of 300 needs two varint bytes: the low seven bits, 44,
  // with the continuation bit give ac, and the remaining 2 gives 02.
  EXPECT_EQ(Hex(bytes.substr(0, 3)), "2aac02");
  EXPECT_EQ(bytes.substr(3), file);
  LogRequest back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  ASSERT_EQ(back.serialized_log_events_size(), 1);
  EXPECT_EQ(back.serialized_log_events(0), file);
}

// Most checks sit on both sides of a limit, such as 106 and 107, so adding or dropping a value at
// the edge shows up.
TEST(LogRecordSchemaTest, EnumerationsAcceptExactlyTheirValueSets) {
  EXPECT_TRUE(LogSource_IsValid(-1));
  EXPECT_TRUE(LogSource_IsValid(106));
  EXPECT_FALSE(LogSource_IsValid(107));
  EXPECT_FALSE(LogSource_IsValid(-2));
  // The loop runs past both ends of the set, so the gaps between its groups, such as 3 to 9 and 33
  // to 39, are checked as well.
  for (int v = -1; v <= 60; ++v) {
    bool expected = (v >= 0 && v <= 2) || (v >= 10 && v <= 19) || (v >= 30 && v <= 32) ||
                    (v >= 40 && v <= 43) || (v >= 50 && v <= 53);
    EXPECT_EQ(EventAction_IsValid(v), expected) << v;
  }
  EXPECT_TRUE(DeviceConnectionErrorCode_IsValid(14));
  EXPECT_FALSE(DeviceConnectionErrorCode_IsValid(15));
  EXPECT_FALSE(ClientType_IsValid(8));
  EXPECT_FALSE(MdnsResponseErrorCode_IsValid(13));
}

// protoc, reading the schema files themselves, decodes what we write: the
// field numbers, types and names agree with the .proto text.
TEST(LogRecordSchemaTest, ProtocDecodesAFullRequest) {
  LyraSdkEvent event;
  event.set_receiver_device_id(-2);
  event.set_session_id(7);
  event.set_session_id_type(SessionIdType_DeviceControllerApplicationConnection);
  auto* launch = event.mutable_device_controller()->mutable_launch_application_request();
  launch->set_application_id(0x1234);
  launch->set_launch_type(LaunchType_Launch);
  LogEvent log_event;
  log_event.set_event_time_ms(1700000000000);
  log_event.set_event_code(EventAction_LaunchApplication);
  // The event goes in as already serialized bytes, and so does the log event in the request below.
  // Decoding the request therefore shows them only as a quoted string, and the event needs a
  // decode of its own.
  log_event.set_source_extension(event.SerializeAsString());
  LogRequest request;
  request.mutable_client_info()->set_client_type(ClientType_Ios);
  request.mutable_client_info()->mutable_ios_client_info()->set_os_full_version("12");
  request.set_log_source(LogSource_LyraSdk);
  request.set_request_time_ms(1700000000001);
  request.add_serialized_log_events(log_event.SerializeAsString());

  std::string out = ProtocDecode("LogRequest", "log_request", request.SerializeAsString());
  EXPECT_NE(out.find("client_type: ClientType_Ios"), std::string::npos) << out;
  EXPECT_NE(out.find("os_full_version: \"12\""), std::string::npos) << out;
  EXPECT_NE(out.find("log_source: LogSource_LyraSdk"), std::string::npos) << out;
  EXPECT_NE(out.find("request_time_ms: 1700000000001"), std::string::npos) << out;
  EXPECT_NE(out.find("serialized_log_events: \""), std::string::npos) << out;

  // And the event inside, through its own schema.
  out = ProtocDecode("LyraSdkEvent", "lyra_sdk_event", event.SerializeAsString());
  // The whole text must match, so fields left unset may not appear. The id 0x1234 prints in
  // decimal as 4660.
  EXPECT_EQ(out,
            "receiver_device_id: -2\n"
            "session_id: 7\n"
            "session_id_type: SessionIdType_DeviceControllerApplicationConnection\n"
            "device_controller {\n"
            "  launch_application_request {\n"
            "    application_id: 4660\n"
            "    launch_type: LaunchType_Launch\n"
            "  }\n"
            "}\n");
}

}  // namespace
}  // namespace usage_log
