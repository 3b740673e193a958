#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kit/base/sender_info.h"
#include "kit/usage_log/log_request.pb.h"
#include "kit/usage_log/simple_http_request.h"
#include "kit/usage_log/vellmark_log_writer.h"
#include "platform/dispatch/app_notifications.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/runloop/clock.h"

// Stores usage-log records in files, one folder per log source, and uploads
// them, the oldest file first, one file per POST to the collection service.
//
// Every file and queue operation runs on the private serial queue
// "lyr_vellmark", which alone owns the pending list, the writer map, the
// armed mark, the delay and the upload in flight; the HTTP outcomes, which
// arrive on the main thread, are handed to that queue, and an outcome of a
// request that is no longer the one in flight is dropped. Creation empties
// the log folder, so files never outlive the process.
//
// Owned by the event logger for the life of the process (tests make their
// own); queued work holds it strongly, the delayed upload pass and the
// background observer weakly, so destroying it stops both and cancels the
// upload in flight.
//
// The log folder is private (created 0700) and emptied without following a
// symbolic link anywhere inside it: a link planted as the folder or in it
// is removed, never the files it points at. An upload follows no redirect
// (a redirect fails it and the file stays queued) and has an overall
// deadline beside the idle timeout.
class LYRVellmarkLogger : public LYRSimpleHTTPRequestDelegate,
                          public std::enable_shared_from_this<LYRVellmarkLogger> {
 public:
  // The pass interval, and the delay after anything but a wait the service
  // asked for.
  static constexpr int64_t kDefaultUploadDelayMillis = 900'000;
  // The longest wait the service may ask for: a reply cannot stop uploads
  // for good.
  static constexpr int64_t kMaxUploadDelayMillis = 86'400'000;
  // Upload requests: a 5-second idle timeout and a 32 KiB reply cap.
  static constexpr double kUploadTimeoutSeconds = 5;
  // The longest one upload may take in all: a server that keeps trickling
  // bytes inside the idle timeout cannot hold the uploads up for ever. A
  // full file (1 MiB) still goes through at about 20 kB/s.
  static constexpr double kUploadDeadlineSeconds = 60;
  static constexpr int64_t kMaxResponseSize = 0x8000;

  // What tests replace; every empty member takes the default.
  struct Settings {
    // Default: $XDG_CACHE_HOME/beamtide/<program>/LYRVellmarkLogger (none
    // when no cache folder is known: every event is then dropped).
    std::string logDirectory;
    // Default: https://<the build's usage-log host>/log.
    std::string serverURL;
    // Wall time in milliseconds since 1970 (event and request stamps, file
    // names). Default: the system clock.
    std::function<int64_t()> currentTimeMillis;
    // Calls `fire` (on any thread) once `delay` has passed; the logger hops
    // to its queue itself. Default: the main run loop's postAfter.
    std::function<void(platform::Duration delay, std::function<void()> fire)> dispatchAfter;
    // Default (0): kUploadDeadlineSeconds.
    double uploadDeadlineSeconds = 0;
  };

  // One file of the pending list.
  struct PendingRequest {
    int32_t logSource = 0;
    std::string logPath;
    // True while its upload is in flight.
    bool active = false;
  };

  static std::shared_ptr<LYRVellmarkLogger> create(uint32_t maxLogFiles, uint64_t maxRequestSize,
                                                   Settings settings);
  static std::shared_ptr<LYRVellmarkLogger> create(uint32_t maxLogFiles,
                                                   uint64_t maxRequestSize) {
    return create(maxLogFiles, maxRequestSize, Settings());
  }
  ~LYRVellmarkLogger() override;
  LYRVellmarkLogger(const LYRVellmarkLogger&) = delete;
  LYRVellmarkLogger& operator=(const LYRVellmarkLogger&) = delete;

  // Any thread: stamps the event time when the event has none and appends
  // the event on the queue.
  void logEvent(usage_log::LogEvent event, int32_t logSource);
  // Runs an upload pass on the queue at once.
  void applicationDidEnterBackground();

  // Written into uploads when not empty. Any thread.
  std::string applicationVersion() const;
  void setApplicationVersion(std::string version);
  std::string installIdentifier() const;
  void setInstallIdentifier(std::string identifier);

  const std::string& logDirectory() const { return log_directory_; }
  const std::string& serverURL() const { return server_url_; }

  // The delay before the next pass for a 200 reply's body: the service's
  // wait when positive (at most kMaxUploadDelayMillis), otherwise the
  // default. The body is untrusted.
  static int64_t uploadDelayForResponse(const std::vector<uint8_t>& body);
  // nullopt when no cache folder is known.
  static std::optional<std::string> defaultLogDirectory();

  // LYRSimpleHTTPRequestDelegate (main thread).
  void httpRequestDidCompleteWithStatusCode(const std::shared_ptr<LYRSimpleHTTPRequest>& request,
                                            int64_t status, const std::string& finalURL,
                                            const std::map<std::string, std::string>& headers,
                                            const std::vector<uint8_t>& data,
                                            const std::optional<std::string>& mimeType) override;
  void httpRequestDidFailWithError(const std::shared_ptr<LYRSimpleHTTPRequest>& request,
                                   const platform::http::URLError& error) override;

  // Tests: waits for the queue, and reads its state there.
  void drainForTesting() { queue_->drain(); }
  std::vector<PendingRequest> pendingRequestsForTesting();
  int64_t uploadDelayMillisForTesting();
  bool isUploadingForTesting();
  bool isUploadScheduledForTesting();
  // Background tasks begun and ended so far.
  std::pair<int, int> backgroundTasksForTesting();

 private:
  LYRVellmarkLogger(uint32_t maxLogFiles, uint64_t maxRequestSize, Settings settings);

  // All on the queue.
  void start();
  void appendEvent(const usage_log::LogEvent& event, int32_t logSource);
  void uploadLogs();
  void scheduleNextUpload();
  void processNextRequest();
  std::optional<usage_log::LogRequest> buildLogRequest(int32_t logSource,
                                                       const std::string& logFile);
  void closeLogWriters();
  void clearLogCache();
  // Creates the folder of `logSource` (and the log folder) with mode 0700;
  // its path, or nullopt when either cannot be made or is not a real folder.
  std::optional<std::string> makeSourceFolder(int32_t logSource);
  void scanLogCache();
  void handleCompletion(const std::shared_ptr<LYRSimpleHTTPRequest>& request, int64_t status,
                        const std::vector<uint8_t>& body);
  void handleFailure(const std::shared_ptr<LYRSimpleHTTPRequest>& request);
  void beginBackgroundTask();
  void endBackgroundTask();
  // Opens a new file for `logSource` in `folder`, named after the current
  // time; a name already taken (two files in one millisecond) gets a
  // suffix "-001", "-002", ..., which sorts after it and before the next
  // millisecond.
  std::unique_ptr<LYRVellmarkLogWriter> openNewLogFile(const std::string& folder);
  int64_t currentTimeMillis() const { return current_time_millis_(); }
  static void deleteLogFile(const std::string& path);

  const std::string log_directory_;
  const uint32_t max_log_files_;
  const uint64_t max_request_size_;
  const std::string server_url_;
  const std::function<int64_t()> current_time_millis_;
  const std::function<void(platform::Duration, std::function<void()>)> dispatch_after_;
  const double upload_deadline_seconds_;
  const std::shared_ptr<platform::dispatch::SerialQueue> queue_;
  const LYRSenderInfo sender_info_;

  // Queue only.
  std::vector<PendingRequest> pending_requests_;
  std::map<int32_t, std::unique_ptr<LYRVellmarkLogWriter>> log_writers_;
  int64_t upload_delay_millis_ = kDefaultUploadDelayMillis;
  bool upload_scheduled_ = false;
  std::shared_ptr<LYRSimpleHTTPRequest> http_request_;
  // The held background task: 0 is none. Nothing suspends a process here,
  // so a task is only bookkeeping that keeps the upload pass's shape.
  uint64_t upload_task_id_ = 0;
  uint64_t last_task_id_ = 0;
  int tasks_begun_ = 0;
  int tasks_ended_ = 0;

  mutable std::mutex properties_mutex_;
  std::string application_version_;  // guarded by properties_mutex_
  std::string install_identifier_;   // guarded by properties_mutex_

  platform::dispatch::AppNotifications::Token background_observer_ = 0;
};
