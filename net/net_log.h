// An optional log of network events for diagnostics. Observers register with
// a capture mode; an entry reaches them only while somebody captures, so a
// log nobody watches costs one check per event. Any thread: entries are
// handed out under the log's lock.
#ifndef NET_NET_LOG_H_
#define NET_NET_LOG_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/synchronization/lock.h"
#include "base/values.h"

namespace net {

class NetLog {
 public:
  enum EventType {
    TYPE_SOCKET_ALIVE = 33,
    TYPE_UDP_CONNECT = 73,
    TYPE_UDP_BYTES_RECEIVED = 75,
    TYPE_UDP_BYTES_SENT = 76,
    TYPE_UDP_RECEIVE_ERROR = 77,
    TYPE_UDP_SEND_ERROR = 78,
  };
  enum SourceType {
    SOURCE_NONE = 0,
    SOURCE_UDP_SOCKET = 12,
  };
  enum EventPhase {
    PHASE_NONE = 0,
    PHASE_BEGIN = 1,
    PHASE_END = 2,
  };
  // Ordered: a mode includes what the lower ones capture.
  enum CaptureMode {
    CAPTURE_NONE = 0,
    CAPTURE_DEFAULT = 1,
    CAPTURE_INCLUDE_SOCKET_BYTES = 2,
  };

  struct Source {
    Source() : type(SOURCE_NONE), id(0) {}
    Source(SourceType t, uint32_t i) : type(t), id(i) {}
    bool IsValid() const { return id != 0; }
    SourceType type;
    uint32_t id;
  };

  // Builds an entry's parameters for the given mode; called only while
  // somebody captures.
  using ParametersCallback = std::function<std::unique_ptr<base::DictionaryValue>(CaptureMode)>;

  struct Entry {
    EventType type;
    Source source;
    EventPhase phase;
    std::unique_ptr<base::DictionaryValue> params;  // may be null
  };

  class ThreadSafeObserver {
   public:
    virtual void OnAddEntry(const Entry& entry) = 0;

   protected:
    virtual ~ThreadSafeObserver() = default;
  };

  NetLog();
  virtual ~NetLog();
  NetLog(const NetLog&) = delete;
  NetLog& operator=(const NetLog&) = delete;

  // Ids start at 1; 0 means "no source".
  uint32_t NextID();

  void AddObserver(ThreadSafeObserver* observer, CaptureMode mode);
  void RemoveObserver(ThreadSafeObserver* observer);

  // The highest mode of any observer.
  CaptureMode GetCaptureMode() const { return static_cast<CaptureMode>(capture_mode_.load()); }
  bool IsCapturing() const { return GetCaptureMode() != CAPTURE_NONE; }

  void AddEntry(EventType type, const Source& source, EventPhase phase, const ParametersCallback* params);

 private:
  void UpdateCaptureMode();  // under lock_

  base::Lock lock_;
  std::atomic<uint32_t> last_id_{0};
  std::atomic<int> capture_mode_{CAPTURE_NONE};
  std::vector<std::pair<ThreadSafeObserver*, CaptureMode>> observers_;  // guarded by lock_
};

// A NetLog together with one source, as one object logs under it. With no
// log every call does nothing.
class BoundNetLog {
 public:
  BoundNetLog();
  BoundNetLog(const BoundNetLog& other);
  BoundNetLog& operator=(const BoundNetLog& other);
  ~BoundNetLog();

  static BoundNetLog Make(NetLog* net_log, NetLog::SourceType source_type);

  void BeginEvent(NetLog::EventType type, const NetLog::ParametersCallback& params = nullptr) const;
  void EndEvent(NetLog::EventType type, const NetLog::ParametersCallback& params = nullptr) const;
  void AddEvent(NetLog::EventType type, const NetLog::ParametersCallback& params = nullptr) const;
  // An event with the one parameter "net_error".
  void AddEventWithNetErrorCode(NetLog::EventType type, int net_error) const;
  // An end event whose "net_error" parameter is written only for errors.
  void EndEventWithNetErrorCode(NetLog::EventType type, int net_error) const;

  bool IsCapturing() const;
  NetLog::CaptureMode GetCaptureMode() const;
  const NetLog::Source& source() const { return source_; }
  NetLog* net_log() const { return net_log_; }

 private:
  // A stamp that shows a destroyed or never-made bound log being used.
  static constexpr uint32_t kAlive = 0xCA11AB13;
  static constexpr uint32_t kDead = 0xDEADBEEF;

  BoundNetLog(const NetLog::Source& source, NetLog* net_log);
  void AddEntry(NetLog::EventType type, NetLog::EventPhase phase, const NetLog::ParametersCallback& params) const;
  void CrashIfInvalid() const;

  NetLog::Source source_;
  NetLog* net_log_ = nullptr;
  uint32_t liveness_ = kAlive;
};

}  // namespace net

#endif  // NET_NET_LOG_H_
