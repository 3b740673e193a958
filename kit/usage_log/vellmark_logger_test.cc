/*
 * Drives one logger through creation, logging, upload passes and destruction, and checks what is
 * left on disk, in the pending list, in the armed timers and at the server. Time moves by hand:
 * one clock gives the stamps and file names, and a separate manual scheduler fires the upload
 * passes. Events go to a temporary folder, and uploads go to a scripted local HTTPS server or to a
 * port where nobody listens. File work runs on the logger's queue and HTTP outcomes come in on the
 * main thread, so a test drains the queue before reading files and runs the main loop before
 * judging an upload.
 */
#include "kit/usage_log/vellmark_logger.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kit/base/sender_info.h"
#include "kit/base/testing/log_capture.h"
#include "kit/usage_log/testing/usage_log_testing.h"
#include "platform/dispatch/app_notifications.h"
#include "platform/runloop/testing/run_until.h"
#include "tests/http/https_test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using usage_log_testing::EventOfSize;
using usage_log_testing::FilesIn;
using usage_log_testing::ManualScheduler;
using usage_log_testing::ReadFile;
using usage_log_testing::RecordsIn;
using usage_log_testing::TempFolder;
using usage_log_testing::Unhex;

// SourceDir() spells this number out as the folder name "67", so the two must change together.
constexpr int32_t kSource = 67;
// This is 2023-11-14 22:13:20.000 UTC, the source of the file name "2023.11.14.22.13.20.000" that
// the tests expect; file names use local time, so those checks need TZ=UTC.
constexpr int64_t kStartMillis = 1'700'000'000'000;


// The loggers are locals of the tests, so they are gone before the fixture is. That matters
// because their clock function reads now_ms_ through the fixture's this pointer.
class VellmarkLoggerTest : public ::testing::Test {
 protected:
  // The CA file is a static setting of URLConnection, so it would carry over into later tests if
  // it were not cleared here.
  void TearDown() override { platform::http::URLConnection::setCAFileForTesting(std::nullopt); }

  // The defaults suit tests that need no server: three files, a 1 MiB cap and an endpoint that
  // refuses connections. A deadline of 0 selects kUploadDeadlineSeconds.
  std::shared_ptr<LYRVellmarkLogger> Make(uint32_t maxFiles = 3, uint64_t maxSize = 1 << 20,
                                          std::string serverURL = "",
                                          double uploadDeadlineSeconds = 0) {
    LYRVellmarkLogger::Settings settings;
    settings.uploadDeadlineSeconds = uploadDeadlineSeconds;
    settings.logDirectory = LogDir();
    // An empty URL in Settings selects the build's own endpoint, so an empty argument is replaced
    // by a local port with no listener before it reaches the logger.
    settings.serverURL = serverURL.empty() ? "https://127.0.0.1:1/log" : serverURL;
    settings.currentTimeMillis = [this] { return now_ms_.load(); };
    // With the run loop's timer replaced, the delayed pass starts when a test calls
    // scheduler_.advance() and not by real time passing.
    settings.dispatchAfter = scheduler_.function();
    return LYRVellmarkLogger::create(maxFiles, maxSize, settings);
  }
  std::string LogDir() const { return folder_.path() + "/logs"; }
  std::string SourceDir() const { return LogDir() + "/67"; }

  // Starts the scripted HTTPS server and trusts its authority.
  void StartServer() {
    server_ = std::make_unique<platform::http::testing::HTTPSTestServer>();
    // ASSERT_TRUE returns from the function it stands in, which is why this helper and
    // WaitForUpload return void.
    ASSERT_TRUE(server_->ok()) << server_->failureOutput();
    platform::http::URLConnection::setCAFileForTesting(server_->caFile());
  }

  // Log `count` events, one millisecond apart.
  void LogEvents(LYRVellmarkLogger& logger, int count, size_t size = 100) {
    for (int i = 0; i < count; ++i) {
      logger.logEvent(EventOfSize(size), kSource);
      // A new file is named on the queue, perhaps after this step has moved the clock, so tests
      // that use this helper compare the order of files and not their exact names.
      now_ms_ += 1;
    }
    // Draining makes the files and the pending list reflect the logged events before the caller
    // looks at them.
    logger.drainForTesting();
  }

  // Runs the main loop until the upload in flight has ended.
  void WaitForUpload(LYRVellmarkLogger& logger) {
    // The pass may still be waiting on the queue. Without the drain, "not uploading" could be true
    // because the upload has not begun, and the wait would end too early.
    logger.drainForTesting();
    // The HTTP outcome is delivered on the main thread, so blocking here would hold it back; the
    // main loop has to run until the logger has dealt with it.
    ASSERT_TRUE(platform::runLoopUntil([&] { return !logger.isUploadingForTesting(); }, 20));
  }

  TempFolder folder_;
  // Atomic because the test moves the clock while the logger reads it from its queue.
  std::atomic<int64_t> now_ms_{kStartMillis};
  // Not tied to now_ms_: advancing one leaves the other where it was, so a test that cares about
  // both moves both.
  ManualScheduler scheduler_;
  std::unique_ptr<platform::http::testing::HTTPSTestServer> server_;
};

TEST_F(VellmarkLoggerTest, CreationEmptiesTheFolderAndArmsOnePass) {
  fs::create_directories(SourceDir());
  fs::create_directories(LogDir() + "/12/deeper");
  std::ofstream(SourceDir() + "/2020.01.01.00.00.00.000") << "old";
  std::ofstream(LogDir() + "/stray") << "x";
  auto logger = Make();
  // Checked with no drain before it, so the old files must be gone by the time create() returns.
  EXPECT_TRUE(FilesIn(LogDir()).empty());
  EXPECT_TRUE(logger->pendingRequestsForTesting().empty());
  // Comparing the whole list shows both the delay and that a single timer is armed.
  EXPECT_EQ(scheduler_.armedMillis(), std::vector<int64_t>{900'000});
  EXPECT_EQ(logger->serverURL(), "https://127.0.0.1:1/log");
}

TEST_F(VellmarkLoggerTest, TheBuildsEndpointIsUnderTheReservedInvalidDomain) {
  // Built by hand because Make() fills in a server URL, while this test needs it left empty to get
  // the default.
  LYRVellmarkLogger::Settings settings;
  settings.logDirectory = LogDir();
  settings.dispatchAfter = scheduler_.function();
  auto logger = LYRVellmarkLogger::create(3, 1 << 20, settings);
  const std::string& url = logger->serverURL();
  EXPECT_EQ(url.rfind("https://", 0), 0u);
  // The .invalid top-level domain is reserved and does not resolve, so a build with this endpoint
  // reaches no real host.
  EXPECT_NE(url.find(".invalid/log"), std::string::npos) << url;
}

TEST_F(VellmarkLoggerTest, EventsAreStampedAndAppendedToTheSourcesFile) {
  auto logger = Make();
  LogCapture log;
  usage_log::LogEvent stamped;
  stamped.set_event_time_ms(5);
  logger->logEvent(stamped, kSource);
  logger->logEvent(usage_log::LogEvent(), kSource);
  logger->drainForTesting();
  // Both events are small and far below the 1 MiB cap, so they share one file.
  auto files = FilesIn(SourceDir());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).filename(), "2023.11.14.22.13.20.000") << "local time in TZ=UTC";
  auto records = RecordsIn(files[0]);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event_time_ms(), 5) << "a time the event has is kept";
  // The clock has not moved since the fixture was made, so the event without a time gets exactly
  // kStartMillis.
  EXPECT_EQ(records[1].event_time_ms(), kStartMillis);
  EXPECT_TRUE(log.contains("logging an event from source: 67"));
  EXPECT_TRUE(log.contains("opening new log file in: " + SourceDir()));
  auto pending = logger->pendingRequestsForTesting();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].logPath, files[0]);
  EXPECT_EQ(pending[0].logSource, kSource);
}

TEST_F(VellmarkLoggerTest, FilesRotateAtTheSizeCapAndAtMostThreeAreKept) {
  auto logger = Make(3, 1'048'576);
  // Ten records of about 100 kB stay under 1 MiB; the eleventh crosses it
  // and is kept whole in the same file.
  LogEvents(*logger, 11, 100'000);
  auto files = FilesIn(SourceDir());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(RecordsIn(files[0]).size(), 11u);
  EXPECT_GT(ReadFile(files[0]).size(), 1'048'576u);
  LogEvents(*logger, 1, 100'000);
  ASSERT_EQ(FilesIn(SourceDir()).size(), 2u) << "the next event opens a new file";

  // Two more full files: the fourth file displaces the oldest.
  LogEvents(*logger, 10 + 11 + 1, 100'000);
  // File two held 1 record, so the 22 new events bring it to 11, put 11 in file three and 1 in
  // file four. Four files exceed the limit of three, and the oldest, files[0], is deleted.
  auto now_files = FilesIn(SourceDir());
  ASSERT_EQ(now_files.size(), 3u);
  EXPECT_EQ(std::find(now_files.begin(), now_files.end(), files[0]), now_files.end());
  auto pending = logger->pendingRequestsForTesting();
  ASSERT_EQ(pending.size(), 3u);
  // The pending list must keep the order of the file names, since its front is what an upload pass
  // takes first.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pending[i].logPath, now_files[i]);
}

TEST_F(VellmarkLoggerTest, FilesOfTheSameMillisecondGetASuffixAndLoseNothing) {
  // Every record fills its file, and the clock stands still.
  auto logger = Make(5, 1);
  // Calls logEvent directly because LogEvents() would move the clock and give the files different
  // names.
  for (int i = 0; i < 3; ++i) logger->logEvent(EventOfSize(10), kSource);
  logger->drainForTesting();
  auto files = FilesIn(SourceDir());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(fs::path(files[0]).filename(), "2023.11.14.22.13.20.000");
  // The suffixed name sorts after "...20.000", which is its prefix, and before "...20.001", whose
  // last digit is higher. Sorting by name therefore still gives the order of creation.
  EXPECT_EQ(fs::path(files[1]).filename(), "2023.11.14.22.13.20.000-001");
  EXPECT_EQ(fs::path(files[2]).filename(), "2023.11.14.22.13.20.000-002");
  for (const auto& file : files) EXPECT_EQ(RecordsIn(file).size(), 1u);
  auto pending = logger->pendingRequestsForTesting();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[2].logPath, files[2]);
}

TEST_F(VellmarkLoggerTest, AnUploadPassPostsTheOldestFileAsOneLogRequest) {
  StartServer();
  usage_log::LogResponse response;
  response.set_next_request_wait_millis(60'000);
  server_->planLogReply(200, response.SerializeAsString());
  auto logger = Make(3, 1 << 20, server_->url("/log"));
  logger->setApplicationVersion("4.5");
  LogEvents(*logger, 2);
  // Read before the pass, because an accepted file is deleted.
  std::string file_bytes = ReadFile(FilesIn(SourceDir())[0]);
  // Sets the clock for the request stamp; the next line fires the timer. The scheduler alone would
  // leave request_time_ms at the time of the last event.
  now_ms_ = kStartMillis + 900'000;
  scheduler_.advance(900'000ms);
  WaitForUpload(*logger);

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/log");
  ASSERT_NE(requests[0].header("Cache-Control"), nullptr);
  EXPECT_EQ(*requests[0].header("Cache-Control"), "no-cache");
  EXPECT_EQ(requests[0].header("Content-Type"), nullptr);
  EXPECT_EQ(requests[0].header("Expect"), nullptr);
  usage_log::LogRequest request;
  ASSERT_TRUE(request.ParseFromString(Unhex(requests[0].bodyHex)));
  EXPECT_EQ(request.log_source(), usage_log::LogSource_LyraSdk);
  EXPECT_EQ(request.request_time_ms(), kStartMillis + 900'000);
  EXPECT_EQ(request.client_info().client_type(), usage_log::ClientType_Ios);
  const auto& ios = request.client_info().ios_client_info();
  EXPECT_EQ(ios.os_full_version(), LYRSenderInfo().systemVersion().value_or(""));
  EXPECT_EQ(ios.application_build(), "4.5");
  EXPECT_FALSE(ios.has_logging_id()) << "an empty install identifier is not written";
  ASSERT_EQ(request.serialized_log_events_size(), 1);
  // The file goes out byte for byte as one element, so the two records do not become two entries.
  EXPECT_EQ(request.serialized_log_events(0), file_bytes);

  EXPECT_TRUE(FilesIn(SourceDir()).empty()) << "accepted: deleted";
  EXPECT_TRUE(logger->pendingRequestsForTesting().empty());
  // The reply's 60,000 ms is positive and below the one-day maximum, so it replaces the default
  // 900,000 both as the stored delay and in the newly armed timer.
  EXPECT_EQ(logger->uploadDelayMillisForTesting(), 60'000);
  EXPECT_EQ(scheduler_.armedMillis(), std::vector<int64_t>{60'000});
}

// The file is deleted on 200, whatever the body holds, and on 400 and 403; it stays queued on 404,
// 500 and 503 for a later pass.
TEST_F(VellmarkLoggerTest, EachReplyStatusKeepsOrDeletesTheFile) {
  StartServer();
  usage_log::LogResponse huge;
  // 2^50 ms is far beyond kMaxUploadDelayMillis, so the delay is cut to 86,400,000 ms, one day.
  huge.set_next_request_wait_millis(int64_t{1} << 50);
  usage_log::LogResponse missing;
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool kept;
    int64_t delay;
  } cases[] = {
      {"200 without a wait", 200, missing.SerializeAsString(), false, 900'000},
      {"200 with an empty body", 200, "", false, 900'000},
      {"200 with garbage", 200, "\xff\xff\xff", false, 900'000},
      {"200 with a wait beyond the maximum", 200, huge.SerializeAsString(), false, 86'400'000},
      {"404", 404, "", true, 900'000},
      {"500", 500, "", true, 900'000},
      {"503", 503, "", true, 900'000},
      {"400", 400, "", false, 900'000},
      {"403", 403, "", false, 900'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->planLogReply(c.status, c.body);
    // A fresh logger empties the folder, so a file kept by the previous case is not counted in
    // this one, and the delay starts at its default again.
    auto logger = Make(3, 1 << 20, server_->url("/log"));
    LogEvents(*logger, 1);
    // Posting the notification also covers the observer that the logger registers; other tests
    // call applicationDidEnterBackground() directly.
    platform::dispatch::AppNotifications::post(
        platform::dispatch::AppNotification::kDidEnterBackground);
    WaitForUpload(*logger);
    auto pending = logger->pendingRequestsForTesting();
    EXPECT_EQ(pending.size(), c.kept ? 1u : 0u);
    EXPECT_EQ(FilesIn(SourceDir()).size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_FALSE(pending[0].active);
    }
    EXPECT_EQ(logger->uploadDelayMillisForTesting(), c.delay);
    EXPECT_TRUE(logger->isUploadScheduledForTesting());
  }
}

TEST_F(VellmarkLoggerTest, AKeptFileIsRetriedByTheNextPass) {
  StartServer();
  // The replies are used in order: the first pass gets 503 and keeps the file, the second gets 200
  // and deletes it.
  server_->planLogReply(503);
  server_->planLogReply(200);
  auto logger = Make(3, 1 << 20, server_->url("/log"));
  LogEvents(*logger, 1);
  scheduler_.advance(900'000ms);
  WaitForUpload(*logger);
  ASSERT_EQ(logger->pendingRequestsForTesting().size(), 1u);
  // Has an effect because the failed upload armed a new timer; without one, no second request
  // would be sent.
  scheduler_.advance(900'000ms);
  WaitForUpload(*logger);
  EXPECT_TRUE(logger->pendingRequestsForTesting().empty());
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The clock stands still between the passes, so the request stamp does not change and the same
  // file gives a body of the same length.
  EXPECT_EQ(requests[0].bodyHex.size(), requests[1].bodyHex.size()) << "the same file again";
}

TEST_F(VellmarkLoggerTest, ATransportFailureKeepsTheFileAndDoesNotBlockLaterPasses) {
  LogCapture log;
  // Nobody listens on port 1.
  auto logger = Make();
  LogEvents(*logger, 1);
  scheduler_.advance(900'000ms);
  WaitForUpload(*logger);
  EXPECT_TRUE(log.contains("http request failed with error: ")) << log.joined();
  auto pending = logger->pendingRequestsForTesting();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].active);
  EXPECT_EQ(logger->uploadDelayMillisForTesting(), 900'000);
  scheduler_.advance(900'000ms);
  WaitForUpload(*logger);
  // This message would mean that the failed request was still held as the one in flight, which
  // would stop later uploads.
  EXPECT_FALSE(log.contains("An upload is already in progress.")) << log.joined();
  EXPECT_EQ(logger->pendingRequestsForTesting().size(), 1u);
}

TEST_F(VellmarkLoggerTest, ATransportFailureResetsTheDelayTheServiceAskedFor) {
  StartServer();
  usage_log::LogResponse response;
  response.set_next_request_wait_millis(60'000);
  server_->planLogReply(200, response.SerializeAsString());
  auto logger = Make(3, 1 << 20, server_->url("/log"));
  LogEvents(*logger, 1);
  scheduler_.advance(900'000ms);
  WaitForUpload(*logger);
  ASSERT_EQ(logger->uploadDelayMillisForTesting(), 60'000);
  ASSERT_EQ(scheduler_.armedMillis(), std::vector<int64_t>{60'000});

  server_.reset();  // nobody listens any more
  LogEvents(*logger, 1);
  // The timer armed by the accepted upload is due after 60,000 ms, so this shorter step is enough
  // to start the second pass.
  scheduler_.advance(60'000ms);
  WaitForUpload(*logger);
  EXPECT_EQ(logger->pendingRequestsForTesting().size(), 1u);
  // The 60,000 ms belonged to the earlier reply; a failure brings back the default instead of
  // going on at the service's shorter pace.
  EXPECT_EQ(logger->uploadDelayMillisForTesting(), 900'000);
  EXPECT_EQ(scheduler_.armedMillis(), std::vector<int64_t>{900'000});
}

TEST_F(VellmarkLoggerTest, ARedirectFailsTheUploadKeepsTheFileAndIsNeverFollowed) {
  StartServer();
  // 307 and 308 ask a client to repeat the POST with its body, while 301 and 302 are commonly
  // followed with a GET. The cases also cover a target on the same HTTPS endpoint, which must be
  // refused like the clear-text ones.
  struct Case {
    const char* name;
    int status;
    std::string location;
  } cases[] = {
      {"307 to clear text", 307, server_->plainURL("/log")},
      {"308 to clear text", 308, server_->plainURL("/log")},
      {"302 to clear text", 302, server_->plainURL("/log")},
      {"302 to the same https endpoint", 302, server_->url("/log")},
      {"301 to a relative path", 301, "/reply?status=200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by the cases and its request list keeps growing, so each case counts
    // from here.
    size_t before = server_->requests().size();
    server_->planLogReply(c.status, "", c.location);
    auto logger = Make(3, 1 << 20, server_->url("/log"));
    LogEvents(*logger, 1);
    logger->applicationDidEnterBackground();
    WaitForUpload(*logger);
    auto pending = logger->pendingRequestsForTesting();
    ASSERT_EQ(pending.size(), 1u) << "the file stays queued";
    EXPECT_FALSE(pending[0].active);
    EXPECT_EQ(FilesIn(SourceDir()).size(), 1u);
    EXPECT_EQ(logger->uploadDelayMillisForTesting(), 900'000);
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), before + 1) << "only the endpoint itself was asked";
    EXPECT_EQ(requests.back().scheme, "https");
    EXPECT_EQ(requests.back().method, "POST");
  }
}

TEST_F(VellmarkLoggerTest, AnUploadThatTricklesIsCutOffAndTheNextPassGoesOn) {
  StartServer();
  // One byte every 200 ms keeps the 5 s idle timeout from ever firing.
  server_->planLogTrickle(0.2);
  // With a 1-second deadline, about five bytes arrive before the cut. The idle timeout starts
  // again with each byte, so the overall deadline is what has to end this upload.
  auto logger = Make(3, 1 << 20, server_->url("/log"), /*uploadDeadlineSeconds=*/1);
  LogEvents(*logger, 1);
  logger->applicationDidEnterBackground();
  logger->drainForTesting();
  ASSERT_TRUE(platform::runLoopUntil([&] { return !logger->isUploadingForTesting(); }, 10))
      << "the upload is still held open";
  auto pending = logger->pendingRequestsForTesting();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_FALSE(pending[0].active);
  // The trickle was planned for one request. Nothing is planned for this pass, so it relies on the
  // server's default answer being one that lets the file be deleted.
  scheduler_.advance(900'000ms);
  WaitForUpload(*logger);
  EXPECT_TRUE(logger->pendingRequestsForTesting().empty()) << "the next pass was accepted";
}

TEST_F(VellmarkLoggerTest, TheLogFolderIsPrivateAndEmptyingItFollowsNoLink) {
  // Another folder's files, and links to them planted as the log folder
  // and inside it.
  const std::string victim = folder_.path() + "/victim";
  fs::create_directories(victim + "/inner");
  std::ofstream(victim + "/keep") << "mine";
  std::ofstream(victim + "/inner/keep") << "mine";
  fs::create_directory_symlink(victim, LogDir());
  auto logger = Make();
  EXPECT_TRUE(fs::exists(victim + "/keep"));
  EXPECT_TRUE(fs::exists(victim + "/inner/keep"));
  EXPECT_FALSE(fs::is_symlink(LogDir())) << "the planted link itself is gone";
  // The links below have to be in place before the next logger is created, because creation is
  // what empties the folder.
  logger.reset();

  fs::create_directories(SourceDir());
  fs::create_directory_symlink(victim, SourceDir() + "/link");
  // A link in the place of a source folder, beside the one planted inside a source folder above:
  // emptying must remove both and enter neither.
  fs::create_directory_symlink(victim, LogDir() + "/68");
  std::ofstream(SourceDir() + "/old") << "old";
  // Under mask 022 a folder made with the usual mode 0777 would end up as 0755, so the 0700
  // checked below has to come from the logger asking for it.
  mode_t old_mask = umask(022);
  logger = Make();
  EXPECT_TRUE(fs::exists(victim + "/keep"));
  EXPECT_TRUE(fs::exists(victim + "/inner/keep"));
  EXPECT_TRUE(FilesIn(LogDir()).empty());
  EXPECT_TRUE(fs::is_empty(LogDir()));

  // Removes the log folder under a live logger, so the next event has to create both it and the
  // source folder again.
  fs::remove_all(LogDir());
  LogEvents(*logger, 1);
  // The mask belongs to the whole process; it is put back before the assertions below, which could
  // leave the test early.
  umask(old_mask);
  for (const std::string& dir : {LogDir(), SourceDir()}) {
    SCOPED_TRACE(dir);
    struct stat info {};
    // lstat reports on the entry itself, so a link to a private folder would not pass for one.
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
  EXPECT_EQ(FilesIn(SourceDir()).size(), 1u);

  // A link put in place of the source folder later is not written through.
  logger.reset();
  logger = Make();
  // Planted after creation has emptied the folder, so the check made when the source folder is
  // needed must catch it. The event is dropped and the problem logged.
  fs::create_directory_symlink(victim, SourceDir());
  LogCapture log;
  LogEvents(*logger, 1);
  EXPECT_TRUE(log.contains("is not a folder")) << log.joined();
  EXPECT_EQ(FilesIn(victim).size(), 2u) << "nothing was added to the other folder";
}

TEST_F(VellmarkLoggerTest, ACorruptFileIsDeletedAndTheNextOneSentAtOnce) {
  StartServer();
  // A cap of 1 byte gives each event its own file, so the two events make one file to damage and
  // one to send.
  auto logger = Make(3, 1, server_->url("/log"));
  LogEvents(*logger, 2);
  auto files = FilesIn(SourceDir());
  ASSERT_EQ(files.size(), 2u);
  std::string second = ReadFile(files[1]);
  std::ofstream(files[0], std::ios::binary | std::ios::trunc) << "\x05garb";
  LogCapture log;
  // One pass handles both files: it deletes the damaged one and goes straight on to the next, with
  // no timer advanced in between.
  logger->applicationDidEnterBackground();
  WaitForUpload(*logger);
  EXPECT_TRUE(log.contains("corrupted log file: " + files[0])) << log.joined();
  EXPECT_TRUE(FilesIn(SourceDir()).empty());
  auto requests = server_->requests();
  // A single request shows that nothing was sent for the damaged file.
  ASSERT_EQ(requests.size(), 1u);
  usage_log::LogRequest request;
  ASSERT_TRUE(request.ParseFromString(Unhex(requests[0].bodyHex)));
  EXPECT_EQ(request.serialized_log_events(0), second) << "the second file";
}

TEST_F(VellmarkLoggerTest, EveryEmptyPassBeginsAndEndsOneBackgroundTask) {
  auto logger = Make();
  for (int pass = 1; pass <= 3; ++pass) {
    scheduler_.advance(900'000ms);
    logger->drainForTesting();
    // The counts grow together, to 3 begun and 3 ended after the third pass, so a pass that finds
    // nothing to send still closes the task it opened.
    EXPECT_EQ(logger->backgroundTasksForTesting(), std::make_pair(pass, pass));
    EXPECT_EQ(scheduler_.armedMillis(), std::vector<int64_t>{900'000});
  }
}

TEST_F(VellmarkLoggerTest, TheOldestFileGivesWayOnlyWhenItIsNotUploading) {
  StartServer();
  // The upload never gets an answer while the test runs.
  auto logger = Make(3, 1, server_->url("/stall"));
  LogEvents(*logger, 3);
  auto files = FilesIn(SourceDir());
  ASSERT_EQ(files.size(), 3u);
  logger->applicationDidEnterBackground();
  logger->drainForTesting();
  ASSERT_TRUE(logger->isUploadingForTesting());
  ASSERT_TRUE(logger->pendingRequestsForTesting()[0].active);
  // The fourth file needs room. The oldest is active and is passed over, so files[1] is deleted
  // and the list becomes files[0], files[2] and the new file.
  LogEvents(*logger, 1);
  auto pending = logger->pendingRequestsForTesting();
  ASSERT_EQ(pending.size(), 3u);
  EXPECT_EQ(pending[0].logPath, files[0]) << "the file being uploaded stays";
  EXPECT_EQ(pending[1].logPath, files[2]) << "the second oldest went instead";
  EXPECT_FALSE(fs::exists(files[1]));
  // Destroying the logger with its upload in flight cancels it.
  std::weak_ptr<LYRVellmarkLogger> weak = logger;
  logger.reset();
  // The armed timer and the request in flight must not own the logger; a strong reference from
  // either would keep it alive past the reset.
  EXPECT_TRUE(weak.expired());
}

TEST_F(VellmarkLoggerTest, AFileStillBeingWrittenIsNeverDisplaced) {
  // Two files, each with its writer open, fill the list of two.
  auto logger = Make(2, 1 << 20);
  logger->logEvent(EventOfSize(10), 67);
  logger->logEvent(EventOfSize(10), 68);
  now_ms_ += 1;
  logger->logEvent(EventOfSize(10), 69);
  logger->logEvent(EventOfSize(10), 67);  // goes on in its open file
  logger->drainForTesting();
  auto pending = logger->pendingRequestsForTesting();
  // The list may go over its limit of 2: with both older files still open for writing, the logger
  // keeps a third rather than delete one that can still receive records.
  ASSERT_EQ(pending.size(), 3u) << "nothing could give way";
  EXPECT_EQ(pending[0].logSource, 67);
  // The second event of source 67 came after the file of source 69 was opened, so finding both
  // records here shows that the first file was left alone.
  EXPECT_EQ(RecordsIn(pending[0].logPath).size(), 2u) << "no record went into a deleted file";
  EXPECT_EQ(RecordsIn(pending[2].logPath).size(), 1u);
}

// A wait of 5,000 ms is used as it is, a negative one or a body that ends early gives the default
// 900,000, and one beyond a day is cut to 86,400,000.
TEST_F(VellmarkLoggerTest, UploadDelayForResponseTrustsNoReply) {
  struct Case {
    const char* name;
    std::string body;
    int64_t delay;
  } cases[] = {
      {"positive wait", "\x08\x88\x27", 5000},
      {"zero", "\x08\x00", 900'000},
      {"negative", "\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 900'000},
      {"empty", "", 900'000},
      {"truncated varint", "\x08\x88", 900'000},
      {"beyond the maximum", "\x08\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 86'400'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The function is static and depends on the body alone, so the cases need no logger or server.
    EXPECT_EQ(LYRVellmarkLogger::uploadDelayForResponse(
                  std::vector<uint8_t>(c.body.begin(), c.body.end())),
              c.delay);
  }
}

}  // namespace
