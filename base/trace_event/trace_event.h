// Instrumentation macros. Each names a category group and asks the trace
// log once for its enabled byte (kept in a static of the call site); every
// time the point runs, it costs one byte test while the group is off.
#ifndef BASE_TRACE_EVENT_TRACE_EVENT_H_
#define BASE_TRACE_EVENT_TRACE_EVENT_H_

#include <atomic>
#include <string>
#include <type_traits>
#include <utility>

#include "base/trace_event/trace_log.h"

// Complete event covering the rest of the scope.
#define TRACE_EVENT0(category_group, name) INTERNAL_TRACE_EVENT_ADD_SCOPED(category_group, name)
// The value expression is evaluated only while the group is recorded, so it must have no side
// effects the program relies on. The event keeps the pointers to the name and argument name,
// because no copy flag is passed; string literals meet that need.
#define TRACE_EVENT1(category_group, name, arg1_name, arg1_val) \
  INTERNAL_TRACE_EVENT_ADD_SCOPED(category_group, name, arg1_name, arg1_val)
#define TRACE_EVENT2(category_group, name, arg1_name, arg1_val, arg2_name, arg2_val) \
  INTERNAL_TRACE_EVENT_ADD_SCOPED(category_group, name, arg1_name, arg1_val, arg2_name, arg2_val)

// Instant events; scope is TRACE_EVENT_SCOPE_GLOBAL, _PROCESS or _THREAD.
#define TRACE_EVENT_SCOPE_GLOBAL ::base::trace_event::TRACE_EVENT_FLAG_NONE
// The scope travels in the event's flags and picks the letter AppendAsJSON writes: this one gives
// "p", the thread flag "t", and no flag "g" for global.
#define TRACE_EVENT_SCOPE_PROCESS ::base::trace_event::TRACE_EVENT_FLAG_SCOPE_EXTRA
#define TRACE_EVENT_SCOPE_THREAD ::base::trace_event::TRACE_EVENT_FLAG_SCOPE_THREAD
#define TRACE_EVENT_INSTANT0(category_group, name, scope) \
  INTERNAL_TRACE_EVENT_ADD(::base::trace_event::TRACE_EVENT_PHASE_INSTANT, category_group, name, 0, scope)
#define TRACE_EVENT_INSTANT1(category_group, name, scope, arg1_name, arg1_val) \
  INTERNAL_TRACE_EVENT_ADD(::base::trace_event::TRACE_EVENT_PHASE_INSTANT, category_group, name, 0, scope, arg1_name, arg1_val)
#define TRACE_EVENT_INSTANT2(category_group, name, scope, arg1_name, arg1_val, arg2_name, arg2_val)                  \
  INTERNAL_TRACE_EVENT_ADD(::base::trace_event::TRACE_EVENT_PHASE_INSTANT, category_group, name, 0, scope, arg1_name, \
                           arg1_val, arg2_name, arg2_val)

// Begin and end of a flow joining two points (for example a post and the
// run of a task); the id is mangled with the process id.
#define TRACE_EVENT_FLOW_BEGIN0(category_group, name, id)                                                    \
  INTERNAL_TRACE_EVENT_ADD(::base::trace_event::TRACE_EVENT_PHASE_FLOW_BEGIN, category_group, name, id, \
                           ::base::trace_event::TRACE_EVENT_FLAG_HAS_ID | ::base::trace_event::TRACE_EVENT_FLAG_MANGLE_ID)
// Must be given the same id as the matching begin, as the id is what joins the two points.
// TRACE_EVENT_FLAG_HAS_ID makes the event's id appear in the output; without it the id would be
// left out.
#define TRACE_EVENT_FLOW_END1(category_group, name, id, arg1_name, arg1_val)                                       \
  INTERNAL_TRACE_EVENT_ADD(::base::trace_event::TRACE_EVENT_PHASE_FLOW_END, category_group, name, id,           \
                           ::base::trace_event::TRACE_EVENT_FLAG_HAS_ID | ::base::trace_event::TRACE_EVENT_FLAG_MANGLE_ID, \
                           arg1_name, arg1_val)

// Whether the group is recorded (for work done only to build arguments).
#define TRACE_EVENT_CATEGORY_GROUP_ENABLED(category_group, ret)             \
  do {                                                                      \
    INTERNAL_TRACE_EVENT_GET_CATEGORY_INFO(category_group);                 \
    *(ret) = INTERNAL_TRACE_EVENT_CATEGORY_GROUP_ENABLED_FOR_RECORDING_MODE(); \
  } while (0)

#define INTERNAL_TRACE_EVENT_UID3(a, b) trace_event_unique_##a##b
#define INTERNAL_TRACE_EVENT_UID2(a, b) INTERNAL_TRACE_EVENT_UID3(a, b)
// The line number keeps several trace points in one scope apart, so two of them in the same scope
// cannot share a source line.
#define INTERNAL_TRACE_EVENT_UID(name_prefix) INTERNAL_TRACE_EVENT_UID2(name_prefix, __LINE__)

// Expands to two declarations and therefore needs a block around it. The static starts as a null
// constant, so it needs no run-time initialization. The lookup happens once per call site, so
// category_group must name the same group on each pass; a name that varies would keep using the
// first one's byte.
#define INTERNAL_TRACE_EVENT_GET_CATEGORY_INFO(category_group)                                              \
  static std::atomic<const unsigned char*> INTERNAL_TRACE_EVENT_UID(atomic){nullptr};                       \
  const unsigned char* INTERNAL_TRACE_EVENT_UID(category_group_enabled) =                                   \
      ::base::trace_event::internal::GetCategoryGroupEnabledCached(&INTERNAL_TRACE_EVENT_UID(atomic), \
                                                                     category_group)

// Reads the local declared by INTERNAL_TRACE_EVENT_GET_CATEGORY_INFO, so both must be expanded in
// the same scope and on the same line.
#define INTERNAL_TRACE_EVENT_CATEGORY_GROUP_ENABLED_FOR_RECORDING_MODE() \
  ::base::trace_event::internal::IsEnabledForRecording(INTERNAL_TRACE_EVENT_UID(category_group_enabled))

// The do-while makes the macro a single statement, usable under an if without braces, and keeps
// its variables out of the caller's scope. The ## before __VA_ARGS__ removes the comma when there
// are no arguments.
#define INTERNAL_TRACE_EVENT_ADD(phase, category_group, name, id, flags, ...)                                       \
  do {                                                                                                            \
    INTERNAL_TRACE_EVENT_GET_CATEGORY_INFO(category_group);                                                      \
    if (INTERNAL_TRACE_EVENT_CATEGORY_GROUP_ENABLED_FOR_RECORDING_MODE()) {                                     \
      ::base::trace_event::internal::AddTraceEvent(phase, INTERNAL_TRACE_EVENT_UID(category_group_enabled), name, \
                                                   static_cast<unsigned long long>(id),                          \
                                                   static_cast<unsigned char>(flags), ##__VA_ARGS__);            \
    }                                                                                                             \
  } while (0)

// Not wrapped in a do-while, because the tracer has to live until the caller's scope ends; a block
// here would close the event at once. It is declared outside the if for the same reason and stays
// idle when the group is off. Being several statements, the macro needs braces when used under an
// if.
#define INTERNAL_TRACE_EVENT_ADD_SCOPED(category_group, name, ...)                                                 \
  INTERNAL_TRACE_EVENT_GET_CATEGORY_INFO(category_group);                                                         \
  ::base::trace_event::internal::ScopedTracer INTERNAL_TRACE_EVENT_UID(tracer);                                  \
  if (INTERNAL_TRACE_EVENT_CATEGORY_GROUP_ENABLED_FOR_RECORDING_MODE()) {                                        \
    ::base::trace_event::TraceEventHandle h = ::base::trace_event::internal::AddTraceEvent(                      \
        ::base::trace_event::TRACE_EVENT_PHASE_COMPLETE, INTERNAL_TRACE_EVENT_UID(category_group_enabled), name, \
        0ull, ::base::trace_event::TRACE_EVENT_FLAG_NONE, ##__VA_ARGS__);                                       \
    INTERNAL_TRACE_EVENT_UID(tracer).Initialize(INTERNAL_TRACE_EVENT_UID(category_group_enabled), name, h);     \
  }

namespace base::trace_event::internal {

// Recording, monitoring-free event callback or platform export.
inline constexpr unsigned char kEnabledForRecordingMask =
    TraceLog::ENABLED_FOR_RECORDING | TraceLog::ENABLED_FOR_EVENT_CALLBACK | TraceLog::ENABLED_FOR_ETW_EXPORT;

inline bool IsEnabledForRecording(const unsigned char* category_group_enabled) {
  // The byte is a plain unsigned char, hence the builtin for an atomic read. Relaxed order is
  // enough for a test that depends on no other memory. Bits outside the mask do not turn recording
  // on.
  return (__atomic_load_n(category_group_enabled, __ATOMIC_RELAXED) & kEnabledForRecordingMask) != 0;
}

// Caches the address of the byte and not its value, so a later change of the byte is seen without
// a new lookup. Threads that arrive together may each find null and do the lookup themselves; the
// last store stays.
inline const unsigned char* GetCategoryGroupEnabledCached(std::atomic<const unsigned char*>* cache,
                                                           const char* category_group) {
  const unsigned char* enabled = cache->load(std::memory_order_relaxed);
  if (!enabled) {
    enabled = TraceLog::GetCategoryGroupEnabled(category_group);
    cache->store(enabled, std::memory_order_relaxed);
  }
  return enabled;
}

// Argument values and their types; a structured value (TracedValue) is
// held by reference and written out when the events are.
struct TraceArg {
  // Left non-explicit so that the MakeTraceArg overloads can return a braced type and value;
  // convertable stays null.
  TraceArg(unsigned char arg_type, unsigned long long arg_value) : type(arg_type), value(arg_value) {}
  explicit TraceArg(scoped_refptr<ConvertableToTraceFormat> arg_convertable)
      : type(TRACE_VALUE_TYPE_CONVERTABLE), value(0), convertable(std::move(arg_convertable)) {}

  // Tells which member of TraceValue the bits in value belong to.
  unsigned char type;
  // The raw bits of the value, or 0 when convertable carries it.
  unsigned long long value;
  scoped_refptr<ConvertableToTraceFormat> convertable;
};

// Accepts a reference to a derived class as well, which deduction for the base type alone would
// not. The condition keeps out pointers to unrelated classes.
template <typename T, typename = std::enable_if_t<std::is_base_of_v<ConvertableToTraceFormat, T>>>
TraceArg MakeTraceArg(const scoped_refptr<T>& value) {
  // Takes a reference of its own, so the object outlives the caller's pointer for as long as the
  // event holds it.
  return TraceArg(scoped_refptr<ConvertableToTraceFormat>(value.get()));
}

inline TraceArg MakeTraceArg(bool value) { return {TRACE_VALUE_TYPE_BOOL, value ? 1ull : 0ull}; }
// Carries the bits of the double through the union. A cast to an integer would turn 1.5 into 1.
inline TraceArg MakeTraceArg(double value) {
  TraceEvent::TraceValue v;
  v.as_double = value;
  return {TRACE_VALUE_TYPE_DOUBLE, v.as_uint};
}
inline TraceArg MakeTraceArg(float value) { return MakeTraceArg(static_cast<double>(value)); }
// Stores just the pointer, so the text must outlive the event unless the copy flag is set. String
// literals land here too, as arrays decay to this type.
inline TraceArg MakeTraceArg(const char* value) {
  TraceEvent::TraceValue v;
  v.as_string = value;
  return {TRACE_VALUE_TYPE_STRING, v.as_uint};
}
// The text is copied into the event.
inline TraceArg MakeTraceArg(const std::string& value) {
  TraceEvent::TraceValue v;
  v.as_string = value.c_str();
  // The pointer belongs to the caller's string and has to last only until TraceEvent::Initialize
  // copies it. That copy is measured with strlen, so text after an embedded NUL is lost.
  return {TRACE_VALUE_TYPE_COPY_STRING, v.as_uint};
}
// Takes pointers that have no closer overload and records the address, not what it points to.
// Without it such pointers would silently convert to bool and be stored as true.
inline TraceArg MakeTraceArg(const void* value) {
  TraceEvent::TraceValue v;
  v.as_pointer = value;
  return {TRACE_VALUE_TYPE_POINTER, v.as_uint};
}
// A template, so that each integer type matches exactly; a plain int would otherwise be ambiguous
// between the bool, float and double overloads.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>>
TraceArg MakeTraceArg(T value) {
  // Enums need their own branch because std::is_signed_v is false for them. In the unsigned branch
  // an enumerator of -1 would be written as 18446744073709551615.
  if constexpr (std::is_enum_v<T>) {
    return {TRACE_VALUE_TYPE_INT, static_cast<unsigned long long>(static_cast<long long>(value))};
  } else if constexpr (std::is_signed_v<T>) {
    // Widening to signed first keeps the sign: an int of -1 becomes 64 one bits, which
    // AppendValueAsJSON prints as -1.
    return {TRACE_VALUE_TYPE_INT, static_cast<unsigned long long>(static_cast<long long>(value))};
  } else {
    return {TRACE_VALUE_TYPE_UINT, static_cast<unsigned long long>(value)};
  }
}

inline TraceEventHandle AddTraceEvent(char phase, const unsigned char* category_group_enabled, const char* name,
                                      unsigned long long id, unsigned char flags) {
  // With a count of 0 Initialize does not read the argument arrays, so they may be null.
  return TraceLog::GetInstance()->AddTraceEvent(phase, category_group_enabled, name, id, 0, nullptr, nullptr,
                                                nullptr, nullptr, flags);
}

template <typename A1>
TraceEventHandle AddTraceEvent(char phase, const unsigned char* category_group_enabled, const char* name,
                               unsigned long long id, unsigned char flags, const char* arg1_name, const A1& arg1_val) {
  // A named local, since the call below takes the addresses of its fields as arrays of length one.
  const TraceArg arg = MakeTraceArg(arg1_val);
  return TraceLog::GetInstance()->AddTraceEvent(phase, category_group_enabled, name, id, 1, &arg1_name, &arg.type,
                                                &arg.value, &arg.convertable, flags);
}

template <typename A1, typename A2>
TraceEventHandle AddTraceEvent(char phase, const unsigned char* category_group_enabled, const char* name,
                               unsigned long long id, unsigned char flags, const char* arg1_name, const A1& arg1_val,
                               const char* arg2_name, const A2& arg2_val) {
  // The log takes parallel arrays, so the two arguments are built first and then split field by
  // field. Index i must mean the same argument in all four arrays.
  const TraceArg args[2] = {MakeTraceArg(arg1_val), MakeTraceArg(arg2_val)};
  const char* names[2] = {arg1_name, arg2_name};
  const unsigned char types[2] = {args[0].type, args[1].type};
  const unsigned long long values[2] = {args[0].value, args[1].value};
  const scoped_refptr<ConvertableToTraceFormat> convertables[2] = {args[0].convertable, args[1].convertable};
  return TraceLog::GetInstance()->AddTraceEvent(phase, category_group_enabled, name, id, 2, names, types, values,
                                                convertables, flags);
}

// Closes the complete event of a scope when the scope ends.
class ScopedTracer {
 public:
  ScopedTracer() = default;
  // A copy would close the same event a second time when it went out of scope.
  ScopedTracer(const ScopedTracer&) = delete;
  ScopedTracer& operator=(const ScopedTracer&) = delete;
  ~ScopedTracer() {
    // A null pointer means the event was not recorded. If the byte has dropped to 0 during the
    // scope the update is skipped, and the event keeps the duration of -1 it got from Initialize.
    if (category_group_enabled_ && __atomic_load_n(category_group_enabled_, __ATOMIC_RELAXED)) {
      TraceLog::GetInstance()->UpdateTraceEventDuration(category_group_enabled_, name_, event_handle_);
    }
  }

  // Called after the event has been added, because it needs the event's handle. The name is kept
  // as a pointer and must stay valid until the scope ends.
  void Initialize(const unsigned char* category_group_enabled, const char* name, TraceEventHandle event_handle) {
    category_group_enabled_ = category_group_enabled;
    name_ = name;
    event_handle_ = event_handle;
  }

 private:
  // Doubles as the mark that there is an event to close.
  const unsigned char* category_group_enabled_ = nullptr;
  const char* name_ = nullptr;
  TraceEventHandle event_handle_;
};

}  // namespace base::trace_event::internal

#endif  // BASE_TRACE_EVENT_TRACE_EVENT_H_
