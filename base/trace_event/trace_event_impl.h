#ifndef BASE_TRACE_EVENT_TRACE_EVENT_IMPL_H_
#define BASE_TRACE_EVENT_TRACE_EVENT_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/memory/ref_counted.h"
#include "base/time/time.h"

namespace base::trace_event {

class TraceEventMemoryOverhead;

// Phases and flags of recorded events.
inline constexpr char TRACE_EVENT_PHASE_BEGIN = 'B';
inline constexpr char TRACE_EVENT_PHASE_END = 'E';
inline constexpr char TRACE_EVENT_PHASE_COMPLETE = 'X';
inline constexpr char TRACE_EVENT_PHASE_INSTANT = 'I';
inline constexpr char TRACE_EVENT_PHASE_FLOW_BEGIN = 's';
inline constexpr char TRACE_EVENT_PHASE_FLOW_END = 'f';
inline constexpr char TRACE_EVENT_PHASE_METADATA = 'M';
inline constexpr char TRACE_EVENT_PHASE_SAMPLE = 'P';

inline constexpr unsigned char TRACE_EVENT_FLAG_NONE = 0;
inline constexpr unsigned char TRACE_EVENT_FLAG_COPY = 1 << 0;
inline constexpr unsigned char TRACE_EVENT_FLAG_HAS_ID = 1 << 1;
inline constexpr unsigned char TRACE_EVENT_FLAG_MANGLE_ID = 1 << 2;
inline constexpr unsigned char TRACE_EVENT_FLAG_SCOPE_EXTRA = 1 << 3;  // process scope
inline constexpr unsigned char TRACE_EVENT_FLAG_SCOPE_THREAD = 1 << 4;
inline constexpr unsigned char TRACE_EVENT_FLAG_EXPLICIT_TIMESTAMP = 1 << 5;

inline constexpr unsigned char TRACE_VALUE_TYPE_BOOL = 1;
inline constexpr unsigned char TRACE_VALUE_TYPE_UINT = 2;
inline constexpr unsigned char TRACE_VALUE_TYPE_INT = 3;
inline constexpr unsigned char TRACE_VALUE_TYPE_DOUBLE = 4;
inline constexpr unsigned char TRACE_VALUE_TYPE_POINTER = 5;
inline constexpr unsigned char TRACE_VALUE_TYPE_STRING = 6;
inline constexpr unsigned char TRACE_VALUE_TYPE_COPY_STRING = 7;
inline constexpr unsigned char TRACE_VALUE_TYPE_CONVERTABLE = 8;

// An argument value that writes its own trace text.
class ConvertableToTraceFormat : public RefCountedThreadSafe<ConvertableToTraceFormat> {
 public:
  ConvertableToTraceFormat() = default;
  ConvertableToTraceFormat(const ConvertableToTraceFormat&) = delete;
  ConvertableToTraceFormat& operator=(const ConvertableToTraceFormat&) = delete;
  // Appends this value as JSON.
  virtual void AppendAsTraceFormat(std::string* out) const = 0;
  virtual void EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead);

 protected:
  virtual ~ConvertableToTraceFormat() = default;

 private:
  friend class RefCountedThreadSafe<ConvertableToTraceFormat>;
};

// Where a recorded event lives: chunk sequence (0: no event), chunk index
// and event index within the chunk.
struct TraceEventHandle {
  uint32_t chunk_seq = 0;
  uint16_t chunk_index = 0;
  uint16_t event_index = 0;
};

// One recorded event, stored in a slot of a trace-buffer chunk. Owned by
// the chunk; touched only by whoever holds the chunk (one thread, or the
// trace log under its lock).
class TraceEvent {
 public:
  union TraceValue {
    bool as_bool;
    unsigned long long as_uint;
    long long as_int;
    double as_double;
    const void* as_pointer;
    const char* as_string;
  };

  static constexpr int kMaxArgs = 2;

  TraceEvent();
  TraceEvent(const TraceEvent&) = delete;
  TraceEvent& operator=(const TraceEvent&) = delete;
  ~TraceEvent();

  // Copies another event (used when a buffer is cloned for reading).
  void CopyFrom(const TraceEvent& other);

  // Keeps at most kMaxArgs arguments. With TRACE_EVENT_FLAG_COPY the name,
  // the argument names and string values are copied into the event.
  void Initialize(int thread_id, TraceTicks timestamp, TimeDelta thread_timestamp, char phase,
                  const unsigned char* category_group_enabled, const char* name, unsigned long long id,
                  int num_args, const char* const* arg_names, const unsigned char* arg_types,
                  const unsigned long long* arg_values,
                  const scoped_refptr<ConvertableToTraceFormat>* convertable_values, unsigned char flags);
  void Reset();
  void UpdateDuration(TraceTicks now, TimeDelta thread_now);

  void EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead);

  // {"pid":..,"tid":..,"ts":..,"ph":..,"cat":..,"name":..,"args":{..}} plus
  // "dur" for complete events, "id" when the event has one and "s" for
  // the scope of instant events.
  void AppendAsJSON(std::string* out, int process_id) const;
  // An argument value as JSON text (strings escaped and quoted).
  static void AppendValueAsJSON(unsigned char type, TraceValue value, std::string* out);

  TraceTicks timestamp() const { return timestamp_; }
  TimeDelta duration() const { return duration_; }
  char phase() const { return phase_; }
  unsigned char flags() const { return flags_; }
  int thread_id() const { return thread_id_; }
  unsigned long long id() const { return id_; }
  const char* name() const { return name_; }
  const unsigned char* category_group_enabled() const { return category_group_enabled_; }
  const char* arg_name(int i) const { return arg_names_[i]; }
  unsigned char arg_type(int i) const { return arg_types_[i]; }
  TraceValue arg_value(int i) const { return arg_values_[i]; }
  const scoped_refptr<ConvertableToTraceFormat>& convertable_value(int i) const { return convertable_values_[i]; }

 private:
  TraceTicks timestamp_;
  TimeDelta thread_timestamp_;
  TimeDelta duration_ = TimeDelta::FromMicroseconds(-1);
  TimeDelta thread_duration_ = TimeDelta::FromMicroseconds(-1);
  unsigned long long id_ = 0;
  std::unique_ptr<TraceEventMemoryOverhead> cached_memory_overhead_estimate_;
  TraceValue arg_values_[kMaxArgs] = {};
  const char* arg_names_[kMaxArgs] = {};
  scoped_refptr<ConvertableToTraceFormat> convertable_values_[kMaxArgs];
  const unsigned char* category_group_enabled_ = nullptr;
  const char* name_ = nullptr;
  // Copied strings; the event's pointers point into it.
  std::unique_ptr<std::string> parameter_copy_storage_;
  int thread_id_ = 0;
  char phase_ = TRACE_EVENT_PHASE_BEGIN;
  unsigned char flags_ = 0;
  unsigned char arg_types_[kMaxArgs] = {};
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_EVENT_IMPL_H_
