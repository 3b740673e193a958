/*
 * Checks the event logger's pure conversions, its one shared instance and the records it leaves on
 * disk. The recording tests build a private logger over a record-file logger in a temporary
 * folder, call the recording methods, then read the files back and compare action numbers and
 * event text. What they share is the process-wide analytics switch: tests that record turn it on
 * first, and the fixture turns it off afterwards, because other tests here expect to find it off.
 * One list of calls serves both the switch-off test and the full recording test, so a call added
 * there also needs a row at the same place in the expected table.
 */
#include "kit/usage_log/event_logger.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "kit/base/error.h"
#include "kit/base/testing/log_capture.h"
#include "kit/usage_log/cast_context.h"
#include "kit/usage_log/testing/usage_log_testing.h"
#include "kit/usage_log/vellmark_logger.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/uuid.h"

namespace {

using usage_log_testing::FilesIn;
using usage_log_testing::ManualScheduler;
using usage_log_testing::RecordsIn;

// The first digest byte ends up as the lowest byte of the number. For the empty id, da 39 a3 ee 5e
// 6b 4b 0d reads as 0x0d4b6b5eeea339da, which is 957977401221134810 in decimal; reading the bytes
// in the opposite order would give a different, negative number.
TEST(EventLoggerTest, HashDeviceIDIsTheLittleEndianHeadOfSha1) {
  struct Case {
    const char* id;
    int64_t hash;
  } cases[] = {
      // SHA-1 of no bytes starts da 39 a3 ee 5e 6b 4b 0d.
      {"", 957977401221134810},
      // SHA-1("abc") starts a9 99 3e 36 47 06 81 6a: the sign bit is clear.
      {"abc", 0x6a81064736'3e99a9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(LYREventLogger::hashDeviceID(c.id), c.hash);
    EXPECT_EQ(LYREventLogger::hashDeviceID(c.id), c.hash) << "stable";
  }
  // A digest whose eighth byte has its top bit set reads as negative:
  // SHA-1("a") = 86 f7 e4 37 fa a5 a7 fc ...
  EXPECT_EQ(LYREventLogger::hashDeviceID("a"), static_cast<int64_t>(0xfca7a5fa37e4f786ULL));
  EXPECT_LT(LYREventLogger::hashDeviceID("a"), 0);
}

// Works on the real shared objects, not on a fixture's private logger, so the switch must still be
// off when this test starts.
TEST(EventLoggerTest, SharedInstancesAreSingle) {
  EXPECT_EQ(&LYREventLogger::sharedInstance(), &LYREventLogger::sharedInstance());
  EXPECT_EQ(&LYRCastContext::sharedInstance(), &LYRCastContext::sharedInstance());
  EXPECT_FALSE(LYRCastContext::sharedInstance().analyticsLoggingEnabled());
  std::string before = LYREventLogger::sharedInstance().pseudonymousID();
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens, hence 36 characters.
  EXPECT_EQ(before.size(), 36u);
  // The reset is asked of the cast context but must show in the event logger. The earlier id was
  // returned by value, so it stays unchanged for the comparison.
  LYRCastContext::sharedInstance().clearAnalyticsLoggingID();
  EXPECT_NE(LYREventLogger::sharedInstance().pseudonymousID(), before);
  EXPECT_NE(LYREventLogger::sharedInstance().vellmarkLogger(), nullptr);
}

// Parsing stops at the first character that is not a digit, so "12zz" gives 0x12, and a minus sign
// counts as such a character, so "-5" gives 0. The upper half of the 32-bit range turns negative:
// FFFFFFFF becomes -1. The twelve-digit case tells saturation from wrapping, since keeping just
// the low 32 bits would give 0x56789ABC instead of -1.
TEST(EventLoggerTest, ApplicationIDsReadAsHexadecimal) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},
      {"zz", 0},
      {"-5", 0},
      {"0x", 0},
      {"0F5096E8", 0x0F5096E8},
      {" 0x1a", 0x1a},
      {"\t\n0XfF", 0xff},
      {"12zz", 0x12},
      {"7FFFFFFF", 0x7FFFFFFF},
      {"FFFFFFFF", -1},
      {"80000000", INT32_MIN},
      {"123456789ABC", -1},  // saturates at 0xFFFFFFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LYREventLogger::encodeApplicationID(c.text), c.value);
  }
}

TEST(EventLoggerTest, KitErrorsTranslateToTheRecordsCodes) {
  // Every kit error goes through both translators, because the two record enums cover different
  // errors. A timeout has a device code but no application reason, and an application that is not
  // found is the reverse; the side without a match must give its unknown value. Success is unknown
  // on both sides.
  struct Case {
    int64_t error;
    usage_log::DeviceConnectionErrorCode device;
    usage_log::ApplicationConnectionFailedReason application;
  } cases[] = {
      {kLYRErrorCodeNetworkError, usage_log::DeviceConnectionErrorCode_ErrorIo,
       usage_log::ApplicationConnectionFailedReason_ApplicationConnectionFailedReasonUnknown},
      {kLYRErrorCodeTimeout, usage_log::DeviceConnectionErrorCode_ErrorTimeout,
       usage_log::ApplicationConnectionFailedReason_ApplicationConnectionFailedReasonUnknown},
      {kLYRErrorCodeDeviceAuthenticationFailure,
       usage_log::DeviceConnectionErrorCode_ErrorDeviceAuth,
       usage_log::ApplicationConnectionFailedReason_ApplicationConnectionFailedReasonUnknown},
      {kLYRErrorCodeDisconnected, usage_log::DeviceConnectionErrorCode_ErrorPeerDisconnected,
       usage_log::ApplicationConnectionFailedReason_ApplicationConnectionFailedReasonUnknown},
      {kLYRErrorCodeApplicationNotFound, usage_log::DeviceConnectionErrorCode_ErrorUnknown,
       usage_log::ApplicationConnectionFailedReason_ApplicationNotFound},
      {kLYRErrorCodeApplicationNotRunning, usage_log::DeviceConnectionErrorCode_ErrorUnknown,
       usage_log::ApplicationConnectionFailedReason_ApplicationNotRunning},
      {kLYRErrorCodeSuccess, usage_log::DeviceConnectionErrorCode_ErrorUnknown,
       usage_log::ApplicationConnectionFailedReason_ApplicationConnectionFailedReasonUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(LYREventLogger::translateDeviceConnectionError(c.error), c.device);
    EXPECT_EQ(LYREventLogger::translateApplicationConnectionError(c.error), c.application);
  }
}

// A logger of its own over a record-file logger in a temporary folder, with
// the settings folder pointed there too.
class RecordingEventLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LYRVellmarkLogger::Settings settings;
    settings.logDirectory = folders_.root() + "/logs";
    // A loopback address keeps any upload attempt on this machine.
    settings.serverURL = "https://127.0.0.1:1/log";
    // A fixed clock keeps the record files independent of when the test runs.
    settings.currentTimeMillis = [] { return int64_t{1'700'000'000'000}; };
    // Delayed work is handed to the test's scheduler, so the logger does not wait on real timers.
    settings.dispatchAfter = scheduler_.function();
    vellmark_ = LYRVellmarkLogger::create(LYREventLogger::kMaxLogFiles,
                                          LYREventLogger::kMaxRequestSize, settings);
    // Creating the logger also makes and stores a sender id when the suite has none, so the
    // settings folder must already point into the temporary one. It does, because folders_ is
    // constructed before SetUp runs.
    logger_ = LYREventLogger::createForTesting(vellmark_, kSuite);
  }
  // The switch belongs to the process-wide context and outlives this fixture; left on, it would
  // break the tests that expect it off.
  void TearDown() override { LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(false); }

  // The (action, event) pairs recorded so far, in order.
  std::vector<std::pair<int, std::string>> Recorded() {
    // The result comes from the files and not from the logger's memory, so the drain has to come
    // before they are listed.
    vellmark_->drainForTesting();
    std::vector<std::pair<int, std::string>> out;
    // The last folder is named after kLogSource, so a change of that constant must be carried over
    // here.
    for (const auto& file : FilesIn(folders_.root() + "/logs/67")) {
      for (const auto& record : RecordsIn(file)) {
        usage_log::LyraSdkEvent event;
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_TRUE(event.ParseFromString(record.source_extension()));
        // The text form shows just the fields that are set, so comparing it catches an extra or
        // absent field as well as a wrong value.
        out.emplace_back(record.event_code(), event.ShortDebugString());
      }
    }
    return out;
  }

  static constexpr const char* kSuite = "usage_log_test";
  // Declared first and so destroyed last, after the loggers and the scheduler that work inside
  // these folders.
  test_support::XdgFolders folders_{"usage_log", {{"XDG_CONFIG_HOME", ""}}};
  ManualScheduler scheduler_;
  std::shared_ptr<LYRVellmarkLogger> vellmark_;
  std::unique_ptr<LYREventLogger> logger_;
};

TEST_F(RecordingEventLoggerTest, TheSenderIDIsKeptInTheStandardSettings) {
  std::string id = logger_->pseudonymousID();
  ASSERT_EQ(id.size(), 36u);
  // Digits and hyphens pass this check as well; the cast is there because islower is undefined for
  // negative char values.
  for (char c : id) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << id;
  auto stored = platform::UserDefaults::Open(kSuite)->stringForKey(
      LYREventLogger::kPseudonymousIDKey);
  EXPECT_EQ(stored, id);
  // A second logger reads the stored id instead of making one.
  auto again = LYREventLogger::createForTesting(vellmark_, kSuite);
  EXPECT_EQ(again->pseudonymousID(), id);
  again->resetPseudonymousID();
  EXPECT_NE(again->pseudonymousID(), id);
  // Nothing is flushed between the reset and this read: the new id must be in the suite as soon as
  // the reset returns.
  EXPECT_EQ(platform::UserDefaults::Open(kSuite)->stringForKey(
                LYREventLogger::kPseudonymousIDKey),
            again->pseudonymousID());
}

// Every recording call, so that the switch-off test and the recording test
// walk the same list.
void RecordAll(LYREventLogger& logger) {
  logger.logDeviceDiscovered(-1);
  logger.logFilterConnectingToDevice(1, 2);
  logger.logFilterConnectionFailedToDevice(1, 2, kLYRErrorCodeTimeout);
  logger.logFilterConnectedToDevice(1, 2);
  logger.logFilterRequestedAppAvailabilityForDevice(1, 2);
  logger.logFilterReceivedAppAvailabilityForDevice(1, 2);
  logger.logFilterRequestedStatusForDevice(1, 2);
  logger.logFilterReceivedStatusForDevice(1, 2);
  // An absent list and an empty one are both passed for the unmatched entries, and neither leaves
  // a field in the expected event.
  logger.logFilterFinishedForDevice(1, 2, std::vector<std::string>{"0F5096E8", "A"}, std::nullopt,
                                    std::vector<std::string>{"urn:x-cast:a"},
                                    std::vector<std::string>{});
  logger.logFilterFailedForDevice(1, 2, kLYRErrorCodeDisconnected);
  logger.logDeviceControllerConnecting(3, 4);
  logger.logDeviceControllerConnectionFailedWithError(3, 4, kLYRErrorCodeDeviceAuthenticationFailure);
  logger.logDeviceControllerDisconnectedWithError(3, 4, kLYRErrorCodeNetworkError, false);
  logger.logDeviceControllerConnected(3, 4);
  logger.logDeviceControllerLaunchingApplication(3, 4, "0F5096E8", true);
  logger.logDeviceControllerJoiningApplication(3, 4, "12", false);
  // The application id given here reaches the log line but not the event: the expected records for
  // actions 41, 42 and 43 carry none.
  logger.logDeviceControllerApplicationConnectionFailedWithError(3, 4, "12",
                                                                 kLYRErrorCodeApplicationNotFound);
  logger.logDeviceControllerApplicationConnected(3, 4, "12");
  logger.logDeviceControllerApplicationDisconnectedWithError(3, 4, "12",
                                                             kLYRErrorCodeApplicationNotRunning);
}

TEST_F(RecordingEventLoggerTest, WithTheSwitchOffNothingHappens) {
  // Taken after the fixture has stored its sender id, so any later difference comes from the
  // recording calls.
  std::string config = usage_log_testing::ReadFile(folders_.root() + "/beamtide/" + kSuite + ".json");
  LogCapture log;
  RecordAll(*logger_);
  EXPECT_TRUE(Recorded().empty());
  EXPECT_TRUE(log.lines().empty()) << log.joined();
  EXPECT_TRUE(FilesIn(folders_.root() + "/logs").empty());
  EXPECT_EQ(usage_log_testing::ReadFile(folders_.root() + "/beamtide/" + kSuite + ".json"), config);
  EXPECT_EQ(logger_->recordedEventsForTesting(), 0u);
}

TEST_F(RecordingEventLoggerTest, EachMethodRecordsItsActionAndEvent) {
  // Must come before the calls, since each method checks the switch first and would otherwise
  // record nothing.
  LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(true);
  LogCapture log;
  RecordAll(*logger_);
  // The brace is left open so that each row can close it at once or add its own fields first.
  const std::string filter =
      "receiver_device_id: 1 session_id: 2 session_id_type: SessionIdType_DeviceFilter "
      "device_filter { protocol_type: DiscoveryProtocolType_Mdns";
  const std::string connection =
      "receiver_device_id: 3 session_id: 4 session_id_type: "
      "SessionIdType_DeviceControllerConnection";
  const std::string application =
      "receiver_device_id: 3 session_id: 4 session_id_type: "
      "SessionIdType_DeviceControllerApplicationConnection";
  // Rows follow the order of the calls in RecordAll. Action 31 stands for both a failed connection
  // and a disconnect, told apart by which reason field is set; action 40 covers both launch and
  // join, told apart by launch_type. Application ids appear as decimal numbers: 0F5096E8 is
  // 256939752, "A" is 10 and "12" is 18.
  std::vector<std::pair<int, std::string>> expected = {
      {1, "receiver_device_id: -1 discovered_device { protocol_type: DiscoveryProtocolType_Mdns } "
          "sender_id: \"" + logger_->pseudonymousID() + "\""},
      {10, filter + " }"},
      {11, filter + " device_connection_error_code: DeviceConnectionErrorCode_ErrorTimeout }"},
      {12, filter + " }"},
      {13, filter + " }"},
      {14, filter + " }"},
      {15, filter + " }"},
      {16, filter + " }"},
      {18, filter + " app_ids_accepted: 256939752 app_ids_accepted: 10 "
                    "namespaces_accepted: \"urn:x-cast:a\" }"},
      {19, filter + " device_connection_error_code: DeviceConnectionErrorCode_ErrorPeerDisconnected }"},
      {30, connection},
      {31, connection + " device_controller { connection_failure_reason: "
                        "DeviceConnectionErrorCode_ErrorDeviceAuth }"},
      {31, connection + " device_controller { disconnect_reason: "
                        "DeviceDisconnectReason_StatusErrorNetwork }"},
      {32, connection},
      {40, application + " device_controller { launch_application_request { application_id: "
                         "256939752 launch_type: LaunchType_Launch relaunch_if_running: true "
                         "has_session_id: false } }"},
      {40, application + " device_controller { launch_application_request { application_id: 18 "
                         "launch_type: LaunchType_Join has_session_id: false } }"},
      {41, application + " device_controller { application_connection_failed_reason: "
                         "ApplicationConnectionFailedReason_ApplicationNotFound }"},
      {42, application + " device_controller { }"},
      {43, application + " device_controller { application_connection_failed_reason: "
                         "ApplicationConnectionFailedReason_ApplicationNotRunning }"},
  };
  auto recorded = Recorded();
  // Stops the test on a count mismatch, since the loop below indexes both lists.
  ASSERT_EQ(recorded.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(recorded[i].first, expected[i].first);
    EXPECT_EQ(recorded[i].second, expected[i].second);
  }
  // Log lines show the caller's raw arguments: the application id as its original text, the error
  // as the kit's own number, and flags as 0 or 1.
  EXPECT_TRUE(log.contains("LOG EVENT: hashedDeviceID=-1")) << log.joined();
  EXPECT_TRUE(log.contains("LOG EVENT: hashedDeviceID=1, sessionID=2, error=2"));
  EXPECT_TRUE(log.contains("LOG EVENT: hashedDeviceID=3, sessionID=4, error=1, explicit=0"));
  EXPECT_TRUE(log.contains(
      "LOG EVENT: hashedDeviceID=3, sessionID=4, appID=0F5096E8, relaunchIfRunning=1"));
  EXPECT_TRUE(log.contains("LOG EVENT: hashedDeviceID=3, sessionID=4, appID=12, existingSession=0"));
  EXPECT_TRUE(log.contains("LOG EVENT: hashedDeviceID=3, sessionID=4, appID=12, error=20"));
  EXPECT_TRUE(log.contains("LOG EVENT: hashedDeviceID=3, sessionID=4, appID=12"));
}

TEST_F(RecordingEventLoggerTest, DisconnectReasons) {
  LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(true);
  // The explicit flag wins over the error: the same network error gives the explicit reason with
  // the flag set and the network reason without it. Success without the flag counts as an implicit
  // disconnect, and an error with no reason of its own gives the unknown one.
  struct Case {
    int64_t error;
    bool isExplicit;
    const char* reason;
  } cases[] = {
      {kLYRErrorCodeNetworkError, true, "DeviceDisconnectReason_StatusExplicitDisconnect"},
      {kLYRErrorCodeNetworkError, false, "DeviceDisconnectReason_StatusErrorNetwork"},
      {kLYRErrorCodeTimeout, false, "DeviceDisconnectReason_StatusErrorHeartbeatTimeout"},
      {kLYRErrorCodeSuccess, false, "DeviceDisconnectReason_StatusImplicitDisconnect"},
      {kLYRErrorCodeNotAllowed, false, "DeviceDisconnectReason_DeviceDisconnectReasonUnknown"},
  };
  for (const Case& c : cases) {
    logger_->logDeviceControllerDisconnectedWithError(3, 4, c.error, c.isExplicit);
  }
  auto recorded = Recorded();
  ASSERT_EQ(recorded.size(), std::size(cases));
  for (size_t i = 0; i < recorded.size(); ++i) {
    SCOPED_TRACE(cases[i].reason);
    EXPECT_EQ(recorded[i].first, 31);
    // Looks for the reason alone, because the full event text is already compared in the test
    // above.
    EXPECT_NE(recorded[i].second.find(std::string("disconnect_reason: ") + cases[i].reason),
              std::string::npos)
        << recorded[i].second;
  }
}

}  // namespace
