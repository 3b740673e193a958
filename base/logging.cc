/*
 * Builds log lines and delivers them. A LogMessage writes a bracketed prefix into its stream when
 * constructed, the caller streams text after it, and the destructor offers the finished line to
 * the message handler, then writes it to stderr and the log file as configured. A fatal message
 * ends in the assert handler or the debugger break. The log file is opened on demand and used
 * under a lock, and the errno helpers at the end supply the text that ErrnoLogMessage adds.
 */
#include "base/logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/command_line.h"
#include "base/debug/alias.h"
#include "base/synchronization/lock.h"
#include "base/vlog.h"

namespace logging {

namespace {

// Indexed by severity, so the order must match the severity values counting from 0.
const char* const kLogSeverityNames[LOG_NUM_SEVERITIES] = {"INFO", "WARNING", "ERROR", "FATAL"};

// Set once at start-up (before any runtime thread exists) and read by every
// message afterwards.
int g_min_log_level = 0;
uint32_t g_logging_destination = LOG_DEFAULT;
bool g_log_process_id = false;
bool g_log_thread_id = false;
bool g_log_timestamp = true;
bool g_log_tickcount = false;
LogMessageHandlerFunction g_log_message_handler = nullptr;
LogAssertHandlerFunction g_log_assert_handler = nullptr;
VlogInfo* g_vlog_info = nullptr;
VlogInfo* g_vlog_info_prev = nullptr;

// The log file and its guard. The guard is either the process-wide mutex or
// a Lock made on demand, chosen once.
std::string* g_log_file_name = nullptr;
FILE* g_log_file = nullptr;
std::mutex g_log_file_static_mutex;
base::Lock* g_log_file_lock = nullptr;
bool g_lock_chosen = false;

// Holds whichever guard is in use. The choice must not change while an instance exists, or the
// destructor would release a different lock from the one the constructor took.
class ScopedLogFileLock {
 public:
  ScopedLogFileLock() {
    if (g_log_file_lock) g_log_file_lock->Acquire(); else g_log_file_static_mutex.lock();
  }
  ~ScopedLogFileLock() {
    if (g_log_file_lock) g_log_file_lock->Release(); else g_log_file_static_mutex.unlock();
  }
};

// Opens the log file on demand, "debug.log" unless one was configured.
// Called under the log-file lock.
bool InitializeLogFileHandle() {
  if (g_log_file) return true;
  if (!g_log_file_name) g_log_file_name = new std::string("debug.log");
  // Append mode keeps what the file already holds. If opening fails the handle stays null, so the
  // next message tries again.
  g_log_file = fopen(g_log_file_name->c_str(), "a");
  return g_log_file != nullptr;
}

void CloseLogFileUnlocked() {
  if (!g_log_file) return;
  fclose(g_log_file);
  g_log_file = nullptr;
}

std::string SeverityName(LogSeverity severity) {
  if (severity >= 0 && severity < LOG_NUM_SEVERITIES) return kLogSeverityNames[severity];
  // Negative severities are verbose levels: -2 gives VERBOSE2.
  if (severity < 0) return "VERBOSE" + std::to_string(-severity);
  return "UNKNOWN";
}

}  // namespace

bool BaseInitLoggingImpl_built_with_NDEBUG(const LoggingSettings& settings) {
  base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  if (command_line && (command_line->HasSwitch("v") || command_line->HasSwitch("vmodule"))) {
    // Verbose filtering may be set up twice in a process, not more.
    CHECK(!g_vlog_info_prev) << "verbose logging was already set up twice";
    // After the first set-up this is still null; after the second it holds the first filter, which
    // is what makes a third fail the check above.
    g_vlog_info_prev = g_vlog_info;
    g_vlog_info = new VlogInfo(command_line->GetSwitchValueASCII("v"),
                               command_line->GetSwitchValueASCII("vmodule"), &g_min_log_level);
  }

  g_logging_destination = settings.logging_dest;
  if ((g_logging_destination & LOG_TO_FILE) == 0) return true;

  // The guard must be settled before the scoped lock below uses it. Later calls keep the first
  // choice even when they pass another lock_log.
  if (!g_lock_chosen) {
    g_lock_chosen = true;
    if (settings.lock_log != LOCK_LOG_FILE) g_log_file_lock = new base::Lock();
  }
  ScopedLogFileLock lock;
  // Closing comes first because InitializeLogFileHandle returns early while a handle is open, and
  // messages would keep going to the old file.
  CloseLogFileUnlocked();
  delete g_log_file_name;
  // With a null log_file the name stays unset, so the default is used and delete_old has no effect
  // on it.
  g_log_file_name = settings.log_file ? new std::string(settings.log_file) : nullptr;
  if (settings.delete_old == DELETE_OLD_LOG_FILE && g_log_file_name) {
    unlink(g_log_file_name->c_str());
  }
  return InitializeLogFileHandle();
}

void CloseLogFile() {
  ScopedLogFileLock lock;
  CloseLogFileUnlocked();
}

void SetMinLogLevel(int level) { g_min_log_level = std::min(LOG_FATAL, level); }
int GetMinLogLevel() { return g_min_log_level; }

// n counts the terminating zero of the file name, hence n - 1, with 0 kept from wrapping. Without
// a filter the level is the negated minimum, but at least -1: a minimum of -2 gives 2, and a
// minimum of 1 or more gives -1.
int GetVlogLevelHelper(const char* file, size_t n) {
  if (g_vlog_info) return g_vlog_info->GetVlogLevel(std::string_view(file, n > 0 ? n - 1 : 0));
  return std::max(-1, -g_min_log_level);
}

void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_timestamp,
                 bool enable_tickcount) {
  g_log_process_id = enable_process_id;
  g_log_thread_id = enable_thread_id;
  g_log_timestamp = enable_timestamp;
  g_log_tickcount = enable_tickcount;
}

void SetLogMessageHandler(LogMessageHandlerFunction handler) { g_log_message_handler = handler; }
LogMessageHandlerFunction GetLogMessageHandler() { return g_log_message_handler; }
void SetLogAssertHandler(LogAssertHandlerFunction handler) { g_log_assert_handler = handler; }

SystemErrorCode GetLastSystemErrorCode() { return errno; }
std::string SystemErrorCodeToString(SystemErrorCode error_code) { return base::safe_strerror(error_code); }

// Init prints severity_, so it has to be set in the initialiser list before the body runs.
LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : severity_(severity), file_(file), line_(line) {
  Init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const char* condition)
    : severity_(LOG_FATAL), file_(file), line_(line) {
  Init(file, line);
  stream_ << "Check failed: " << condition << ". ";
}

LogMessage::LogMessage(const char* file, int line, std::string* result)
    : severity_(LOG_FATAL), file_(file), line_(line) {
  Init(file, line);
  stream_ << "Check failed: " << *result;
  // The constructor takes ownership of result, and its text is already in the stream.
  delete result;
}

void LogMessage::Init(const char* file, int line) {
  std::string_view filename(file);
  // Either kind of slash ends the directory part, so "a/b.cc" is logged as "b.cc".
  size_t last_slash = filename.find_last_of("\\/");
  if (last_slash != std::string_view::npos) filename.remove_prefix(last_slash + 1);

  stream_ << '[';
  if (g_log_process_id) stream_ << getpid() << ':';
  if (g_log_thread_id) stream_ << static_cast<int>(syscall(SYS_gettid)) << ':';
  if (g_log_timestamp) {
    time_t t = time(nullptr);
    struct tm local_time;
    localtime_r(&t, &local_time);
    char stamp[32];
    // tm_mon counts from 0, hence the added 1: 5 March at 14:07:09 gives "0305/140709:".
    snprintf(stamp, sizeof(stamp), "%02d%02d/%02d%02d%02d:", 1 + local_time.tm_mon, local_time.tm_mday,
             local_time.tm_hour, local_time.tm_min, local_time.tm_sec);
    stream_ << stamp;
  }
  if (g_log_tickcount) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before multiplying, as the total is in nanoseconds.
    stream_ << (static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec) << ':';
  }
  stream_ << SeverityName(severity_) << ':' << filename << '(' << line << ")] ";
  // Marks where the prefix ends, so that a handler can tell it from the message. It must follow
  // the last prefix item; "Check failed" text comes later and counts as message.
  message_start_ = stream_.str().size();
}

LogMessage::~LogMessage() {
  stream_ << std::endl;
  std::string str_newline(stream_.str());

  // A handler that returns true takes the message over completely: nothing below runs, not even
  // the fatal branch.
  if (g_log_message_handler &&
      g_log_message_handler(severity_, file_, line_, message_start_, str_newline)) {
    return;
  }

  // Errors and worse reach stderr whatever destination is configured.
  if ((g_logging_destination & LOG_TO_SYSTEM_DEBUG_LOG) != 0 || severity_ >= LOG_ERROR) {
    fwrite(str_newline.data(), 1, str_newline.size(), stderr);
    fflush(stderr);
  }

  if ((g_logging_destination & LOG_TO_FILE) != 0) {
    // The lock ends with this block, before the fatal branch, so an assert handler that logs again
    // does not block on it.
    ScopedLogFileLock lock;
    if (InitializeLogFileHandle()) {
      fwrite(str_newline.data(), 1, str_newline.size(), g_log_file);
      // Flushed per message, so the line has left the process's buffer before a fatal message
      // stops it.
      fflush(g_log_file);
    }
  }

  if (severity_ == LOG_FATAL) {
    // Keep the text on the stack so that a crash dump contains it.
    char str_stack[1024];
    snprintf(str_stack, sizeof(str_stack), "%s", str_newline.c_str());
    // Keeps the compiler from dropping an array that nothing else reads. Text beyond 1023
    // characters is cut.
    base::debug::Alias(str_stack);
    if (g_log_assert_handler) {
      g_log_assert_handler(str_newline);
    } else {
      base::debug::BreakDebugger();
    }
  }
}

ErrnoLogMessage::ErrnoLogMessage(const char* file, int line, LogSeverity severity, SystemErrorCode err)
    : err_(err), log_message_(file, line, severity) {}

// Members are destroyed after this body has run, so the error text is in the stream by the time
// log_message_ writes the line.
ErrnoLogMessage::~ErrnoLogMessage() { stream() << ": " << base::safe_strerror(err_); }

}  // namespace logging

namespace base {

void safe_strerror_r(int err, char* buf, size_t len) {
  if (buf == nullptr || len == 0) return;
  // Saved and put back at the end, so that describing an error does not disturb the errno the
  // caller may still read.
  int old_errno = errno;
  // The GNU variant may return a static text instead of filling buf.
  errno = 0;
  const char* result = strerror_r(err, buf, len);
  int new_errno = errno;
  if (result == nullptr) {
    snprintf(buf, len, "Error %d while retrieving error %d", new_errno, err);
  } else if (result != buf) {
    snprintf(buf, len, "%s", result);
  }
  // The early return ensures len is at least 1, so the index cannot wrap.
  buf[len - 1] = '\0';
  errno = old_errno;
}

std::string safe_strerror(int err) {
  char buf[256];
  safe_strerror_r(err, buf, sizeof(buf));
  return std::string(buf);
}

}  // namespace base
