/*
 * Stores usage events in record files, one folder per log source, and posts the files to a server
 * one at a time. logEvent passes an event to a serial queue, where appendEvent writes it and lists
 * each new file in pending_requests_. An upload pass, started by a timer or by the app entering
 * the background, closes the writers and sends the file at the front of the list. The outcome
 * returns to the queue, settles that file and arms the next timer. Queue blocks do this work
 * without a lock; the version and install identifier have a mutex.
 */
#include "kit/usage_log/vellmark_logger.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/base/logger.h"
#include "kit/usage_log/program_paths.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/base_directories.h"

namespace fs = std::filesystem;

namespace {

// The client type of the kit's platform family, as the collection service
// numbers them.
constexpr usage_log::ClientType kClientType = usage_log::ClientType_Ios;
// How many suffixed names one millisecond may take before a new file gives
// up.
constexpr int kMaxSameNameFiles = 999;

int64_t SystemTimeMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "yyyy.MM.dd.HH.mm.ss.SSS" in local time.
std::string FormatFileName(int64_t millis) {
  time_t seconds = static_cast<time_t>(millis / 1000);
  int64_t fraction = millis % 1000;
  // Division truncates toward zero, so times before 1970 need a correction: -1 ms gives second 0
  // and fraction -1, which becomes second -1 and fraction 999.
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  struct tm local {};
  localtime_r(&seconds, &local);
  char text[64];
  // Fixed-width, zero-padded fields from year to millisecond make text order follow local time;
  // scanLogCache relies on this to find the oldest files.
  std::snprintf(text, sizeof text, "%04d.%02d.%02d.%02d.%02d.%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(fraction));
  return text;
}

// How deep emptying the log folder descends: the logger itself makes one
// level of folders; anything deeper was put there by someone else.
constexpr int kMaxClearDepth = 16;

// Removes every entry of the folder open as `dir_fd`, ignoring errors and
// never following a symbolic link: a link is unlinked as a link, and a
// sub-folder is entered only through openat(O_NOFOLLOW) on its parent's
// descriptor, so no path is ever resolved through a link.
void EmptyFolderAt(int dir_fd, int depth) {
  // closedir also closes the descriptor it was given, and `dir_fd` is still needed for the
  // unlinkat and openat calls below, so the listing works on a duplicate.
  int list_fd = dup(dir_fd);
  if (list_fd < 0) return;
  DIR* dir = fdopendir(list_fd);
  if (!dir) {
    close(list_fd);
    return;
  }
  // The names are collected before anything is removed, because deleting entries while readdir is
  // running leaves it open which ones are still returned.
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  for (const std::string& name : names) {
    // The failed unlink itself tells a folder (EISDIR) from other entries, so there is no separate
    // type check that could be out of date by the time of the removal.
    if (unlinkat(dir_fd, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    if (depth < kMaxClearDepth) {
      int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) {
        EmptyFolderAt(sub, depth + 1);
        close(sub);
      }
    }
    // Succeeds only on an empty folder. One at the depth limit is not entered, so it stays if it
    // has contents.
    unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
  }
}

// True when `path` is a folder itself, not a link to one.
bool IsRealFolder(const std::string& path) {
  // lstat describes the link itself where stat would follow it, so a link to a folder answers
  // false.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string> LYRVellmarkLogger::defaultLogDirectory() {
  std::optional<std::string> cache = LYRProgramCacheDirectory();
  if (!cache) return std::nullopt;
  return *cache + "/LYRVellmarkLogger";
}

// Construction has two stages: start needs weak_from_this, which works only once a shared_ptr owns
// the object, so it can't run in the constructor. The sync call means the old cache is cleared and
// the first upload armed before the caller gets the logger.
std::shared_ptr<LYRVellmarkLogger> LYRVellmarkLogger::create(uint32_t maxLogFiles,
                                                             uint64_t maxRequestSize,
                                                             Settings settings) {
  std::shared_ptr<LYRVellmarkLogger> logger(
      new LYRVellmarkLogger(maxLogFiles, maxRequestSize, std::move(settings)));
  // The observer holds a weak reference; a strong one would keep the logger alive and its
  // destructor, which removes the observer, would never run.
  std::weak_ptr<LYRVellmarkLogger> weak = logger;
  logger->background_observer_ = platform::dispatch::AppNotifications::addObserver(
      platform::dispatch::AppNotification::kDidEnterBackground, [weak] {
        if (auto strong = weak.lock()) strong->applicationDidEnterBackground();
      });
  logger->queue_->sync([&logger] { logger->start(); });
  return logger;
}

// Empty or unset settings fall back to the defaults, as does a deadline of zero or less. The log
// directory may still end up empty when no cache folder is known; makeSourceFolder then refuses
// and the events are dropped.
LYRVellmarkLogger::LYRVellmarkLogger(uint32_t maxLogFiles, uint64_t maxRequestSize,
                                     Settings settings)
    : log_directory_(settings.logDirectory.empty() ? defaultLogDirectory().value_or("")
                                                   : settings.logDirectory),
      max_log_files_(maxLogFiles),
      max_request_size_(maxRequestSize),
      server_url_(settings.serverURL.empty()
                      ? std::string("https://") + BEAMTIDE_USAGE_LOG_HOST + "/log"
                      : settings.serverURL),
      current_time_millis_(settings.currentTimeMillis ? settings.currentTimeMillis
                                                      : &SystemTimeMillis),
      dispatch_after_(settings.dispatchAfter
                          ? settings.dispatchAfter
                          : [](platform::Duration delay, std::function<void()> fire) {
                              platform::dispatch::AfterMain(delay, std::move(fire));
                            }),
      upload_deadline_seconds_(settings.uploadDeadlineSeconds > 0
                                   ? settings.uploadDeadlineSeconds
                                   : kUploadDeadlineSeconds),
      queue_(platform::dispatch::SerialQueue::create("lyr_vellmark")) {}

LYRVellmarkLogger::~LYRVellmarkLogger() {
  platform::dispatch::AppNotifications::removeObserver(background_observer_);
  // Queued blocks hold the logger, so none is left; the request is ours.
  if (http_request_) http_request_->cancel();
}

// Runs once, on the queue. Clearing comes first, so the scan lists just those files that could not
// be removed.
void LYRVellmarkLogger::start() {
  clearLogCache();
  scanLogCache();
  scheduleNextUpload();
}

std::string LYRVellmarkLogger::applicationVersion() const {
  // These properties are read on the queue while a request is built and may be set from another
  // thread, so they have a lock of their own. It is held for the copy alone.
  std::lock_guard<std::mutex> lock(properties_mutex_);
  return application_version_;
}

void LYRVellmarkLogger::setApplicationVersion(std::string version) {
  std::lock_guard<std::mutex> lock(properties_mutex_);
  application_version_ = std::move(version);
}

std::string LYRVellmarkLogger::installIdentifier() const {
  std::lock_guard<std::mutex> lock(properties_mutex_);
  return install_identifier_;
}

void LYRVellmarkLogger::setInstallIdentifier(std::string identifier) {
  std::lock_guard<std::mutex> lock(properties_mutex_);
  install_identifier_ = std::move(identifier);
}

void LYRVellmarkLogger::logEvent(usage_log::LogEvent event, int32_t logSource) {
  // Stamped on the calling thread, so the time is that of the call and not of the later write; a
  // time already set by the caller is kept.
  if (!event.has_event_time_ms()) event.set_event_time_ms(currentTimeMillis());
  LYR_LOG("logging an event from source: %d", logSource);
  auto self = shared_from_this();
  // The block owns the event and a reference to the logger, so both last until it has run. Blocks
  // run one after another, which keeps events in the order they were queued.
  queue_->async([self, event = std::move(event), logSource] {
    self->appendEvent(event, logSource);
  });
}

void LYRVellmarkLogger::applicationDidEnterBackground() {
  auto self = shared_from_this();
  queue_->async([self] { self->uploadLogs(); });
}

void LYRVellmarkLogger::deleteLogFile(const std::string& path) {
  LYR_LOG("deleting log file %s", path.c_str());
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Tries the plain time stamp, then "-001" to "-999" while the name is taken. A shorter name sorts
// before its suffixed ones, so name order still matches creation order. Any error but EEXIST ends
// the search, since another name would not help, and the closed writer is returned; null means
// that every name was taken. Callers must handle both.
std::unique_ptr<LYRVellmarkLogWriter> LYRVellmarkLogger::openNewLogFile(
    const std::string& folder) {
  const std::string base = folder + "/" + FormatFileName(currentTimeMillis());
  for (int n = 0; n <= kMaxSameNameFiles; ++n) {
    std::string path = base;
    if (n > 0) {
      char suffix[8];
      std::snprintf(suffix, sizeof suffix, "-%03d", n);
      path += suffix;
    }
    auto writer = std::make_unique<LYRVellmarkLogWriter>(path, max_request_size_);
    if (writer->open() || writer->openError() != EEXIST) return writer;
  }
  return nullptr;
}

// Writes one event through the source's open writer, or first creates a file and lists it for
// upload. The file is listed while it is still being written, which is why eviction has to skip
// open files and uploadLogs closes the writers before reading.
void LYRVellmarkLogger::appendEvent(const usage_log::LogEvent& event, int32_t logSource) {
  LYRVellmarkLogWriter* writer = nullptr;
  std::unique_ptr<LYRVellmarkLogWriter> unopened;
  auto found = log_writers_.find(logSource);
  if (found != log_writers_.end()) {
    writer = found->second.get();
  } else {
    std::optional<std::string> made = makeSourceFolder(logSource);
    if (!made) return;
    const std::string& folder = *made;
    LYR_LOG("opening new log file in: %s", folder.c_str());
    std::unique_ptr<LYRVellmarkLogWriter> created = openNewLogFile(folder);
    if (created && created->isOpen()) {
      const std::string path = created->logPath();
      writer = created.get();
      log_writers_[logSource] = std::move(created);
      // The new file is not listed yet, so a list at its limit must lose one entry: with a limit
      // of 5 and 5 listed, one goes and the new file makes 5 again. When each entry is uploading
      // or being written, nothing is removed and the list grows past the limit.
      if (pending_requests_.size() >= max_log_files_) {
        // The oldest file that is neither uploading nor still being written.
        auto victim = std::find_if(
            pending_requests_.begin(), pending_requests_.end(), [this](const PendingRequest& p) {
              if (p.active) return false;
              for (const auto& [source, open_writer] : log_writers_) {
                if (open_writer->isOpen() && open_writer->logPath() == p.logPath) return false;
              }
              return true;
            });
        if (victim != pending_requests_.end()) {
          deleteLogFile(victim->logPath);
          pending_requests_.erase(victim);
        }
      }
      // New files go to the back, and an active entry is never evicted, so the file being uploaded
      // stays at the front, where the outcome handlers look for it.
      pending_requests_.push_back(PendingRequest{logSource, path, false});
    } else {
      LYR_LOG("error opening log writer!");
      // Gives the code below a closed writer in place of null. Its writeLogEvent answers kFailed,
      // so the event is dropped, and nothing was added to the list.
      unopened = created ? std::move(created)
                         : std::make_unique<LYRVellmarkLogWriter>(folder, max_request_size_);
      writer = unopened.get();
    }
  }
  LYRVellmarkLogWriter::Result result = writer->writeLogEvent(event);
  // Covers a failure and a full file alike, as both leave the writer closed. With the entry gone,
  // the source's next event starts a new file; the old one stays listed for upload.
  if (result != LYRVellmarkLogWriter::kWritten) {
    LYR_LOG("log result was a failure: %d", static_cast<int>(result));
    log_writers_.erase(logSource);
  }
}

std::optional<std::string> LYRVellmarkLogger::makeSourceFolder(int32_t logSource) {
  if (log_directory_.empty()) {
    LYR_LOG("Failed to create log directory: %s", "no cache folder is known");
    return std::nullopt;
  }
  const std::string folder = log_directory_ + "/" + std::to_string(logSource);
  if (!platform::MakePrivateFolders(folder)) {
    LYR_LOG("Failed to create log directory: %s: %s", folder.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  // A link in place of either folder would send the files elsewhere.
  for (const std::string& path : {log_directory_, folder}) {
    if (!IsRealFolder(path)) {
      LYR_LOG("Failed to create log directory: %s is not a folder", path.c_str());
      return std::nullopt;
    }
  }
  return folder;
}

void LYRVellmarkLogger::clearLogCache() {
  if (log_directory_.empty()) return;
  // O_NOFOLLOW applies to the last path component, so a link at this name fails to open and is
  // dealt with below. A folder that does not exist fails too, and there is nothing to clear.
  int fd = open(log_directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A link where the folder belongs is removed itself (the cache is ours
    // to empty); what it points at is left alone. Anything else that is
    // not a folder is left as it is, and no file is written there.
    struct stat info {};
    if (lstat(log_directory_.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      unlink(log_directory_.c_str());
    }
    return;
  }
  EmptyFolderAt(fd, 0);
  close(fd);
}

void LYRVellmarkLogger::scanLogCache() {
  std::vector<PendingRequest> found;
  std::error_code error;
  for (fs::directory_iterator dir(log_directory_, error), end; !error && dir != end;
       dir.increment(error)) {
    std::error_code inner_error;
    if (!dir->is_directory(inner_error)) continue;
    // A folder name that does not start with a number gives source 0.
    int32_t source = static_cast<int32_t>(std::atoi(dir->path().filename().c_str()));
    for (fs::directory_iterator file(dir->path(), inner_error);
         !inner_error && file != end; file.increment(inner_error)) {
      found.push_back(PendingRequest{source, file->path().string(), false});
    }
  }
  // Compares file names without their folders; whole paths would group the files by source instead
  // of ordering them by time.
  std::sort(found.begin(), found.end(), [](const PendingRequest& a, const PendingRequest& b) {
    return fs::path(a.logPath).filename().string() < fs::path(b.logPath).filename().string();
  });
  // With 5 files found and a limit of 3, the excess is 2, so the two oldest are deleted and the
  // other three are listed. The comparison comes first because the unsigned subtraction would wrap
  // for a shorter list.
  size_t excess = found.size() > max_log_files_ ? found.size() - max_log_files_ : 0;
  for (size_t i = 0; i < found.size(); ++i) {
    if (i < excess) {
      LYR_LOG("deleting excess log file: %s", found[i].logPath.c_str());
      std::error_code ignored;
      fs::remove(found[i].logPath, ignored);
    } else {
      LYR_LOG("enqueuing request for log file: %s", found[i].logPath.c_str());
      pending_requests_.push_back(found[i]);
    }
  }
}

// At most one timer is armed at a time. A call while one is pending does nothing, so a delay
// changed in the meantime takes effect from the next arming.
void LYRVellmarkLogger::scheduleNextUpload() {
  if (upload_scheduled_) return;
  upload_scheduled_ = true;
  // The timer does not keep the logger alive; if the logger is gone when it fires, nothing
  // happens.
  std::weak_ptr<LYRVellmarkLogger> weak = weak_from_this();
  dispatch_after_(std::chrono::milliseconds(upload_delay_millis_), [weak] {
    auto self = weak.lock();
    if (!self) return;
    // The timer fires outside the queue, so the flag and the upload pass are handed back to it.
    // The flag is cleared first, or the pass could not arm its successor.
    self->queue_->async([self] {
      self->upload_scheduled_ = false;
      self->uploadLogs();
    });
  });
}

// A nonzero id means a task is open. Repeated begins share that task and repeated ends are
// ignored, so begun and ended counts differ by one at most. A task ends when a pass finds no
// pending file.
void LYRVellmarkLogger::beginBackgroundTask() {
  if (upload_task_id_ != 0) return;
  upload_task_id_ = ++last_task_id_;
  ++tasks_begun_;
}

void LYRVellmarkLogger::endBackgroundTask() {
  if (upload_task_id_ == 0) return;
  upload_task_id_ = 0;
  ++tasks_ended_;
}

void LYRVellmarkLogger::uploadLogs() {
  beginBackgroundTask();
  // Must precede processNextRequest: the file is read whole and deleted after a successful post,
  // so no writer may still be adding to it. Later events open new files.
  closeLogWriters();
  processNextRequest();
}

void LYRVellmarkLogger::closeLogWriters() {
  LYR_LOG("closeLogWriters");
  for (auto& [source, writer] : log_writers_) writer->close();
  log_writers_.clear();
}

// Sends the front file, if no upload is running. Each pass posts a single file; the next one waits
// for the timer armed by the outcome or for the app entering the background.
void LYRVellmarkLogger::processNextRequest() {
  if (http_request_) {
    LYR_LOG("An upload is already in progress.");
    return;
  }
  if (pending_requests_.empty()) {
    scheduleNextUpload();
    endBackgroundTask();
    return;
  }
  PendingRequest& head = pending_requests_.front();
  std::optional<usage_log::LogRequest> request = buildLogRequest(head.logSource, head.logPath);
  if (!request) {
    // Copied because `head` refers into the list and is invalid after the erase.
    std::string path = head.logPath;
    pending_requests_.erase(pending_requests_.begin());
    LYR_LOG("corrupted log file: %s", path.c_str());
    deleteLogFile(path);
    auto self = shared_from_this();
    // The next file is tried in a new block, so a run of damaged files neither nests calls nor
    // holds up events already queued.
    queue_->async([self] { self->processNextRequest(); });
    return;
  }
  // Shields the file from eviction in appendEvent and tells the outcome handlers that the front
  // entry is the one they are about.
  head.active = true;
  request->set_request_time_ms(currentTimeMillis());
  std::string serialized = request->SerializeAsString();
  LYR_LOG("uploading %d bytes to log server", static_cast<int>(serialized.size()));
  http_request_ = LYRSimpleHTTPRequest::create();
  http_request_->setValueForHTTPHeaderField("no-cache", "Cache-Control");
  // The logger owns the request, so a weak reference avoids the two keeping each other alive.
  http_request_->setDelegate(weak_from_this());
  http_request_->setTimeout(kUploadTimeoutSeconds);
  http_request_->setDeadline(upload_deadline_seconds_);
  // The file goes to the endpoint named here or nowhere: a redirect could
  // send it elsewhere (or in clear text), so it fails the upload instead.
  http_request_->setFollowsRedirects(false);
  http_request_->setMaxResponseSize(kMaxResponseSize);
  http_request_->startPostRequest(server_url_,
                                  std::vector<uint8_t>(serialized.begin(), serialized.end()),
                                  std::nullopt);
}

std::optional<usage_log::LogRequest> LYRVellmarkLogger::buildLogRequest(
    int32_t logSource, const std::string& logFile) {
  LYR_LOG("buildLogRequestForSource:logFile: %s", logFile.c_str());
  std::ifstream in(logFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  // A file whose records do not read back (cut short or damaged on disk)
  // would only be rejected by the service: it counts as unreadable.
  if (!LYRReadLogRecords(reinterpret_cast<const uint8_t*>(content.data()), content.size())) {
    return std::nullopt;
  }
  usage_log::LogRequest request;
  // A source number outside the enum is sent as unknown, not refused, so its file still leaves the
  // disk.
  request.set_log_source(usage_log::LogSource_IsValid(logSource)
                             ? static_cast<usage_log::LogSource>(logSource)
                             : usage_log::LogSource_Unknown);
  // The validated file goes in unchanged, length prefixes included, as one entry; the parsed
  // records served for the check alone.
  request.add_serialized_log_events(std::move(content));
  usage_log::ClientInfo* client = request.mutable_client_info();
  client->set_client_type(kClientType);
  usage_log::IosClientInfo* info = client->mutable_ios_client_info();
  info->set_os_full_version(sender_info_.systemVersion().value_or(""));
  std::string version = applicationVersion();
  // An empty version or identifier is left out of the message instead of being sent as an empty
  // field.
  if (!version.empty()) info->set_application_build(version);
  std::string install = installIdentifier();
  if (!install.empty()) info->set_logging_id(install);
  return request;
}

// The service's wait from a reply body: -1 when the field is missing, 0 when
// the body is not a LogResponse.
static int64_t ResponseWaitMillis(const std::vector<uint8_t>& body) {
  usage_log::LogResponse response;
  // The size check comes first, so the cast to int below can't overflow.
  if (body.size() > static_cast<size_t>(LYRVellmarkLogger::kMaxResponseSize) ||
      !response.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    return 0;
  }
  return response.next_request_wait_millis();
}

int64_t LYRVellmarkLogger::uploadDelayForResponse(const std::vector<uint8_t>& body) {
  int64_t wait = ResponseWaitMillis(body);
  // Covers a missing field (-1), an unreadable body (0) and a wait of zero, none of which may lead
  // to immediate uploads. Longer waits are cut to the maximum.
  if (wait <= 0) return kDefaultUploadDelayMillis;
  return std::min(wait, kMaxUploadDelayMillis);
}

void LYRVellmarkLogger::httpRequestDidCompleteWithStatusCode(
    const std::shared_ptr<LYRSimpleHTTPRequest>& request, int64_t status, const std::string&,
    const std::map<std::string, std::string>&, const std::vector<uint8_t>& data,
    const std::optional<std::string>&) {
  auto self = shared_from_this();
  // Upload state is changed on the queue, so the callback just passes on copies. `request` travels
  // along so that handleCompletion can tell whether it is still the current one.
  queue_->async([self, request, status, data] { self->handleCompletion(request, status, data); });
}

void LYRVellmarkLogger::httpRequestDidFailWithError(
    const std::shared_ptr<LYRSimpleHTTPRequest>& request, const platform::http::URLError& error) {
  LYR_LOG("http request failed with error: %s (%s %lld)", error.description.c_str(),
          error.domain.c_str(), static_cast<long long>(error.code));
  auto self = shared_from_this();
  queue_->async([self, request] { self->handleFailure(request); });
}

// Settles the front file. Status 200 deletes it and takes the next delay from the reply; 404, 500
// and 503 keep it for another try; any other status deletes it, so that a file the server keeps
// refusing can't hold up those behind it.
void LYRVellmarkLogger::handleCompletion(const std::shared_ptr<LYRSimpleHTTPRequest>& request,
                                         int64_t status, const std::vector<uint8_t>& body) {
  if (request != http_request_) return;  // an outcome of a request we gave up
  if (!pending_requests_.empty() && pending_requests_.front().active) {
    PendingRequest& head = pending_requests_.front();
    if (status == 200) {
      LYR_LOG("Vellmark POST completed successfully. Next request time: %lld",
              static_cast<long long>(ResponseWaitMillis(body)));
      upload_delay_millis_ = uploadDelayForResponse(body);
      // The file is deleted before its entry is erased, since `head` is no longer valid
      // afterwards.
      deleteLogFile(head.logPath);
      pending_requests_.erase(pending_requests_.begin());
    } else {
      LYR_LOG("Vellmark POST failed with status %d", static_cast<int>(status));
      // A kept file stays at the front and is sent again in a later pass; while inactive it may be
      // evicted. The delay keeps its earlier value.
      head.active = false;
      if (status != 404 && status != 500 && status != 503) {
        deleteLogFile(head.logPath);
        pending_requests_.erase(pending_requests_.begin());
      }
    }
  }
  // Dropped whatever the head's state: a request left behind would block
  // every later pass.
  http_request_.reset();
  scheduleNextUpload();
}

// With no HTTP status to judge by, the file is kept and retried after the default delay, replacing
// any longer wait an earlier reply had asked for.
void LYRVellmarkLogger::handleFailure(const std::shared_ptr<LYRSimpleHTTPRequest>& request) {
  if (request != http_request_) return;
  if (!pending_requests_.empty() && pending_requests_.front().active) {
    pending_requests_.front().active = false;
    upload_delay_millis_ = kDefaultUploadDelayMillis;
  }
  // processNextRequest returns early while a request is set, so this has to happen before the next
  // pass.
  http_request_.reset();
  scheduleNextUpload();
}

// Reads through the queue, so the copy is taken after the blocks queued earlier and never while
// one is changing the list. The other accessors below work the same way.
std::vector<LYRVellmarkLogger::PendingRequest> LYRVellmarkLogger::pendingRequestsForTesting() {
  std::vector<PendingRequest> out;
  queue_->sync([&] { out = pending_requests_; });
  return out;
}

int64_t LYRVellmarkLogger::uploadDelayMillisForTesting() {
  int64_t out = 0;
  queue_->sync([&] { out = upload_delay_millis_; });
  return out;
}

bool LYRVellmarkLogger::isUploadingForTesting() {
  bool out = false;
  queue_->sync([&] { out = http_request_ != nullptr; });
  return out;
}

bool LYRVellmarkLogger::isUploadScheduledForTesting() {
  bool out = false;
  queue_->sync([&] { out = upload_scheduled_; });
  return out;
}

std::pair<int, int> LYRVellmarkLogger::backgroundTasksForTesting() {
  std::pair<int, int> out;
  queue_->sync([&] { out = {tasks_begun_, tasks_ended_}; });
  return out;
}
