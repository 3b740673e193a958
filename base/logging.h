// The runtime's line logger. Every line reads
//   [MMDD/HHMMSS:SEVERITY:file.cc(123)] text
// and goes to standard error (and to a log file when configured). FATAL lines
// and failed CHECKs ("Check failed: " and the condition) stop the process
// through a breakpoint trap.
#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

#include "base/debug/debugger.h"

namespace logging {

using LogSeverity = int;
constexpr LogSeverity LOG_VERBOSE = -1;
constexpr LogSeverity LOG_INFO = 0;
constexpr LogSeverity LOG_WARNING = 1;
constexpr LogSeverity LOG_ERROR = 2;
constexpr LogSeverity LOG_FATAL = 3;
constexpr LogSeverity LOG_NUM_SEVERITIES = 4;
#ifdef NDEBUG
constexpr LogSeverity LOG_DFATAL = LOG_ERROR;
#else
constexpr LogSeverity LOG_DFATAL = LOG_FATAL;
#endif

enum LoggingDestination : uint32_t {
  LOG_NONE = 0,
  LOG_TO_FILE = 1 << 0,
  LOG_TO_SYSTEM_DEBUG_LOG = 1 << 1,  // standard error here
  LOG_TO_ALL = LOG_TO_FILE | LOG_TO_SYSTEM_DEBUG_LOG,
  LOG_DEFAULT = LOG_TO_SYSTEM_DEBUG_LOG,
};

// How the log file is guarded: a process-wide mutex, or a lock made on
// demand.
enum LogLockingState : uint32_t { LOCK_LOG_FILE = 0, DONT_LOCK_LOG_FILE = 1 };
enum OldFileDeletionState : uint32_t { DELETE_OLD_LOG_FILE = 0, APPEND_TO_OLD_LOG_FILE = 1 };

struct LoggingSettings {
  uint32_t logging_dest = LOG_DEFAULT;
  const char* log_file = nullptr;
  LogLockingState lock_log = LOCK_LOG_FILE;
  OldFileDeletionState delete_old = APPEND_TO_OLD_LOG_FILE;
};

// The logging start-up; reads "v" and "vmodule" from the process command
// line. Returns whether the configured destinations are usable.
bool BaseInitLoggingImpl_built_with_NDEBUG(const LoggingSettings& settings);
inline bool InitLogging(const LoggingSettings& settings) {
  return BaseInitLoggingImpl_built_with_NDEBUG(settings);
}
// Closes the log file, if one is open.
void CloseLogFile();

void SetMinLogLevel(int level);
int GetMinLogLevel();
// The verbose level in force for a source file (size: of its literal,
// terminating NUL included).
int GetVlogLevelHelper(const char* file, size_t n);
template <size_t N>
int GetVlogLevel(const char (&file)[N]) {
  return GetVlogLevelHelper(file, N);
}

// Which prefix items appear (the time stamp only, by default).
void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_timestamp,
                 bool enable_tickcount);

// Receives every line first; returning true consumes it.
using LogMessageHandlerFunction = bool (*)(int severity, const char* file, int line,
                                           size_t message_start, const std::string& str);
void SetLogMessageHandler(LogMessageHandlerFunction handler);
LogMessageHandlerFunction GetLogMessageHandler();
// Receives the text of a FATAL line in place of the stop.
using LogAssertHandlerFunction = void (*)(const std::string& str);
void SetLogAssertHandler(LogAssertHandlerFunction handler);

using SystemErrorCode = int;
SystemErrorCode GetLastSystemErrorCode();
std::string SystemErrorCodeToString(SystemErrorCode error_code);

// One log line: the constructor writes the prefix, the caller streams the
// text, the destructor emits the line.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  // A failed check: severity FATAL, text "Check failed: " + condition.
  LogMessage(const char* file, int line, const char* condition);
  // A failed comparison check; takes ownership of the text.
  LogMessage(const char* file, int line, std::string* result);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  void Init(const char* file, int line);

  LogSeverity severity_;
  std::ostringstream stream_;
  size_t message_start_ = 0;  // length of the prefix
  const char* file_;
  int line_;
};

// A log line that ends with ": " and the text of an error number.
class ErrnoLogMessage {
 public:
  ErrnoLogMessage(const char* file, int line, LogSeverity severity, SystemErrorCode err);
  ~ErrnoLogMessage();
  std::ostream& stream() { return log_message_.stream(); }

 private:
  SystemErrorCode err_;
  LogMessage log_message_;
};

// Swallows a stream expression so that `cond ? (void)0 : voidify & stream`
// has type void.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

// Builds "Check failed: a == b (1 vs. 2)" when a comparison check fails.
template <class T1, class T2>
std::string* MakeCheckOpString(const T1& v1, const T2& v2, const char* names) {
  std::ostringstream ss;
  ss << names << " (";
  if constexpr (requires(std::ostream& o, const T1& a) { o << a; }) ss << v1; else ss << "?";
  ss << " vs. ";
  if constexpr (requires(std::ostream& o, const T2& b) { o << b; }) ss << v2; else ss << "?";
  ss << ")";
  return new std::string(ss.str());
}

#define BT_DEFINE_CHECK_OP_IMPL(name, op)                                              \
  template <class T1, class T2>                                                        \
  inline std::string* Check##name##Impl(const T1& v1, const T2& v2, const char* names) { \
    if (v1 op v2) return nullptr;                                                      \
    return MakeCheckOpString(v1, v2, names);                                           \
  }
BT_DEFINE_CHECK_OP_IMPL(EQ, ==)
BT_DEFINE_CHECK_OP_IMPL(NE, !=)
BT_DEFINE_CHECK_OP_IMPL(LE, <=)
BT_DEFINE_CHECK_OP_IMPL(LT, <)
BT_DEFINE_CHECK_OP_IMPL(GE, >=)
BT_DEFINE_CHECK_OP_IMPL(GT, >)
#undef BT_DEFINE_CHECK_OP_IMPL

}  // namespace logging

namespace base {
// strerror_r that never fails silently: on failure the buffer reads
// "Error <failure> while retrieving error <err>". errno is preserved.
void safe_strerror_r(int err, char* buf, size_t len);
std::string safe_strerror(int err);
}  // namespace base

#define BT_LOG_STREAM(severity) ::logging::LogMessage(__FILE__, __LINE__, ::logging::LOG_##severity).stream()

#define LOG_IS_ON(severity) (::logging::LOG_##severity >= ::logging::GetMinLogLevel())
#define VLOG_IS_ON(verbose_level) ((verbose_level) <= ::logging::GetVlogLevel(__FILE__))

#define LAZY_STREAM(stream, condition) \
  !(condition) ? (void)0 : ::logging::LogMessageVoidify() & (stream)

#define LOG(severity) LAZY_STREAM(BT_LOG_STREAM(severity), LOG_IS_ON(severity))
#define LOG_IF(severity, condition) LAZY_STREAM(BT_LOG_STREAM(severity), LOG_IS_ON(severity) && (condition))
#define VLOG(verbose_level) \
  LAZY_STREAM(::logging::LogMessage(__FILE__, __LINE__, -(verbose_level)).stream(), VLOG_IS_ON(verbose_level))
#define PLOG(severity)                                                                               \
  LAZY_STREAM(::logging::ErrnoLogMessage(__FILE__, __LINE__, ::logging::LOG_##severity,             \
                                         ::logging::GetLastSystemErrorCode()).stream(),              \
              LOG_IS_ON(severity))

#define CHECK(condition)                                                                  \
  LAZY_STREAM(::logging::LogMessage(__FILE__, __LINE__, #condition).stream(), !(condition)) \
      << ""
#define PCHECK(condition)                                                                    \
  LAZY_STREAM(::logging::ErrnoLogMessage(__FILE__, __LINE__, ::logging::LOG_FATAL,          \
                                         ::logging::GetLastSystemErrorCode()).stream()       \
                  << "Check failed: " #condition ". ",                                      \
              !(condition))

#define CHECK_OP(name, op, val1, val2)                                                    \
  if (std::string* _result = ::logging::Check##name##Impl((val1), (val2), #val1 " " #op " " #val2)) \
  ::logging::LogMessage(__FILE__, __LINE__, _result).stream()

#define CHECK_EQ(val1, val2) CHECK_OP(EQ, ==, val1, val2)
#define CHECK_NE(val1, val2) CHECK_OP(NE, !=, val1, val2)
#define CHECK_LE(val1, val2) CHECK_OP(LE, <=, val1, val2)
#define CHECK_LT(val1, val2) CHECK_OP(LT, <, val1, val2)
#define CHECK_GE(val1, val2) CHECK_OP(GE, >=, val1, val2)
#define CHECK_GT(val1, val2) CHECK_OP(GT, >, val1, val2)

#if defined(NDEBUG) && !defined(BT_DCHECK_ALWAYS_ON)
#define DCHECK_IS_ON() 0
#else
#define DCHECK_IS_ON() 1
#endif

#if DCHECK_IS_ON()
#define DLOG(severity) LOG(severity)
#define DVLOG(verbose_level) VLOG(verbose_level)
#define DPLOG(severity) PLOG(severity)
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(a, b) CHECK_EQ(a, b)
#define DCHECK_NE(a, b) CHECK_NE(a, b)
#define DCHECK_LE(a, b) CHECK_LE(a, b)
#define DCHECK_LT(a, b) CHECK_LT(a, b)
#define DCHECK_GE(a, b) CHECK_GE(a, b)
#define DCHECK_GT(a, b) CHECK_GT(a, b)
#else
// Compiled but never evaluated, so the operands stay checked for syntax.
#define BT_EAT_STREAM(cond) LAZY_STREAM(::logging::LogMessage(__FILE__, __LINE__, ::logging::LOG_INFO).stream(), false && (cond))
#define DLOG(severity) BT_EAT_STREAM(true)
#define DVLOG(verbose_level) BT_EAT_STREAM((verbose_level) == 0)
#define DPLOG(severity) BT_EAT_STREAM(true)
#define DCHECK(condition) BT_EAT_STREAM(!(condition))
#define DCHECK_EQ(a, b) BT_EAT_STREAM((a) == (b))
#define DCHECK_NE(a, b) BT_EAT_STREAM((a) != (b))
#define DCHECK_LE(a, b) BT_EAT_STREAM((a) <= (b))
#define DCHECK_LT(a, b) BT_EAT_STREAM((a) < (b))
#define DCHECK_GE(a, b) BT_EAT_STREAM((a) >= (b))
#define DCHECK_GT(a, b) BT_EAT_STREAM((a) > (b))
#endif

#define NOTREACHED() LOG(ERROR) << "NOTREACHED() hit in " << __func__ << ". "
#define NOTIMPLEMENTED() LOG(ERROR) << "Not implemented reached in " << __PRETTY_FUNCTION__

#endif  // BASE_LOGGING_H_
