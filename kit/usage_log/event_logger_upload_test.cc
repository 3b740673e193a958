// With the switch on, a recorded event travels through its record file and
// the upload to a real HTTPS server, and protoc decodes what arrived.

#include <gtest/gtest.h>

#include "kit/usage_log/cast_context.h"
#include "kit/usage_log/event_logger.h"
#include "kit/usage_log/testing/usage_log_testing.h"
#include "kit/usage_log/vellmark_logger.h"
#include "platform/runloop/testing/run_until.h"
#include "tests/http/https_test_server.h"

namespace {

using usage_log_testing::ProtocDecode;
using usage_log_testing::Unhex;

// The steps depend on their order: the switch goes on before the event is logged, the upload is
// waited for before the server is asked what it received, and the body is then opened layer by
// layer, from request to record file to event.
TEST(EventLoggerUploadTest, ARecordedEventReachesTheServerInALogRequest) {
  platform::http::testing::HTTPSTestServer server;
  ASSERT_TRUE(server.ok()) << server.failureOutput();
  platform::http::URLConnection::setCAFileForTesting(server.caFile());
  test_support::XdgFolders folder{"usage_log", {{"XDG_CONFIG_HOME", ""}}};
  usage_log_testing::ManualScheduler scheduler;
  LYRVellmarkLogger::Settings settings;
  settings.logDirectory = folder.root() + "/logs";
  settings.serverURL = server.url("/log");
  // One fixed clock reading serves for both times, so request_time_ms and event_time_ms must each
  // come out as 1700000000000.
  settings.currentTimeMillis = [] { return int64_t{1'700'000'000'000}; };
  // Delayed work is handed to this scheduler, which the test never advances, so the upload has to
  // come from entering the background.
  settings.dispatchAfter = scheduler.function();
  auto vellmark = LYRVellmarkLogger::create(3, 1 << 20, settings);
  auto logger = LYREventLogger::createForTesting(vellmark, "upload_test");

  LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(true);
  logger->logDeviceControllerLaunchingApplication(-7, 9, "0F5096E8", true);
  // The switch belongs to a shared instance, so it goes off again once the event is logged and
  // does not carry over into later tests.
  LYRCastContext::sharedInstance().setAnalyticsLoggingEnabled(false);
  vellmark->applicationDidEnterBackground();
  // Drained first, so that the wait below does not end early by looking before the upload has
  // begun.
  vellmark->drainForTesting();
  ASSERT_TRUE(platform::runLoopUntil([&] { return !vellmark->isUploadingForTesting(); }, 20));
  platform::http::URLConnection::setCAFileForTesting(std::nullopt);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string body = Unhex(requests[0].bodyHex);
  std::string decoded = ProtocDecode("LogRequest", "log_request", body);
  EXPECT_NE(decoded.find("client_type: ClientType_Ios"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("log_source: LogSource_LyraSdk"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("request_time_ms: 1700000000000"), std::string::npos) << decoded;

  // The file inside: one record whose event protoc decodes too.
  usage_log::LogRequest request;
  ASSERT_TRUE(request.ParseFromString(body));
  ASSERT_EQ(request.serialized_log_events_size(), 1);
  const std::string& file = request.serialized_log_events(0);
  auto records = LYRReadLogRecords(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].event_code(), usage_log::EventAction_LaunchApplication);
  EXPECT_EQ((*records)[0].event_time_ms(), 1'700'000'000'000);
  // The whole text is compared, so an extra or missing field fails too. The application id is read
  // as hexadecimal: 0F5096E8 is 256939752.
  EXPECT_EQ(ProtocDecode("LyraSdkEvent", "lyra_sdk_event", (*records)[0].source_extension()),
            "receiver_device_id: -7\n"
            "session_id: 9\n"
            "session_id_type: SessionIdType_DeviceControllerApplicationConnection\n"
            "device_controller {\n"
            "  launch_application_request {\n"
            "    application_id: 256939752\n"
            "    launch_type: LaunchType_Launch\n"
            "    relaunch_if_running: true\n"
            "    has_session_id: false\n"
            "  }\n"
            "}\n");
}

}  // namespace
