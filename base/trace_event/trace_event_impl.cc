/*
 * Fills trace events, copies them and writes them as JSON. Initialize sets up an event,
 * UpdateDuration adds the elapsed times of a complete one, and AppendAsJSON writes it, leaving
 * plain argument values to AppendValueAsJSON. Strings are either borrowed from the caller or held
 * in one buffer owned by the event, and the event's pointers then lead into that buffer. The
 * memory estimate is computed on demand and cached until Initialize, CopyFrom or Reset drops it.
 */
#include "base/trace_event/trace_event_impl.h"

#include <cmath>
#include <cstring>

#include "base/json/string_escape.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/stringprintf.h"
#include "base/trace_event/trace_event_memory_overhead.h"
#include "base/trace_event/trace_log.h"

namespace base::trace_event {

void ConvertableToTraceFormat::EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead) {
  // In this function sizeof gives the size of the base class whatever the object really is, so a
  // subclass's own data is not counted.
  overhead->Add("ConvertableToTraceFormat(Unknown)", sizeof(*this));
}

TraceEvent::TraceEvent() = default;

TraceEvent::~TraceEvent() = default;

void TraceEvent::CopyFrom(const TraceEvent& other) {
  timestamp_ = other.timestamp_;
  thread_timestamp_ = other.thread_timestamp_;
  duration_ = other.duration_;
  thread_duration_ = other.thread_duration_;
  id_ = other.id_;
  category_group_enabled_ = other.category_group_enabled_;
  thread_id_ = other.thread_id_;
  phase_ = other.phase_;
  flags_ = other.flags_;
  // The cached estimate described the old contents.
  cached_memory_overhead_estimate_.reset();
  // Copied strings are re-pointed into this event's own storage.
  parameter_copy_storage_.reset();
  const char* base_other = nullptr;
  size_t storage_size = 0;
  if (other.parameter_copy_storage_) {
    // The copy has the same layout as the original, so an offset into one buffer is valid in the
    // other.
    parameter_copy_storage_ = std::make_unique<std::string>(*other.parameter_copy_storage_);
    base_other = other.parameter_copy_storage_->data();
    storage_size = other.parameter_copy_storage_->size();
  }
  // Moves a pointer from the other event's buffer to the same offset here: one 6 bytes into the
  // old buffer ends up 6 bytes into the new. Null and borrowed pointers, such as literals, come
  // back unchanged. Without this the copy would point into memory that goes away with the other
  // event.
  auto rebase = [&](const char* p) -> const char* {
    if (p && base_other && p >= base_other && p < base_other + storage_size) {
      return parameter_copy_storage_->data() + (p - base_other);
    }
    return p;
  };
  name_ = rebase(other.name_);
  for (int i = 0; i < kMaxArgs; ++i) {
    arg_names_[i] = rebase(other.arg_names_[i]);
    arg_types_[i] = other.arg_types_[i];
    arg_values_[i] = other.arg_values_[i];
    // The type is checked first because for other types the union holds numbers or borrowed
    // pointers.
    if (arg_types_[i] == TRACE_VALUE_TYPE_COPY_STRING) arg_values_[i].as_string = rebase(other.arg_values_[i].as_string);
    // The structured value is shared by reference, not duplicated.
    convertable_values_[i] = other.convertable_values_[i];
  }
}

void TraceEvent::Initialize(int thread_id, TraceTicks timestamp, TimeDelta thread_timestamp, char phase,
                            const unsigned char* category_group_enabled, const char* name, unsigned long long id,
                            int num_args, const char* const* arg_names, const unsigned char* arg_types,
                            const unsigned long long* arg_values,
                            const scoped_refptr<ConvertableToTraceFormat>* convertable_values,
                            unsigned char flags) {
  timestamp_ = timestamp;
  thread_timestamp_ = thread_timestamp;
  // -1 marks a duration not yet known; UpdateDuration replaces it.
  duration_ = TimeDelta::FromMicroseconds(-1);
  thread_duration_ = TimeDelta::FromMicroseconds(-1);
  id_ = id;
  category_group_enabled_ = category_group_enabled;
  name_ = name;
  thread_id_ = thread_id;
  phase_ = phase;
  flags_ = flags;
  cached_memory_overhead_estimate_.reset();

  // The count is forced into 0 to kMaxArgs, so surplus arguments are dropped without notice.
  if (num_args > kMaxArgs) num_args = kMaxArgs;
  if (num_args < 0) num_args = 0;
  int i = 0;
  for (; i < num_args; ++i) {
    arg_names_[i] = arg_names[i];
    arg_types_[i] = arg_types[i];
    if (arg_types_[i] == TRACE_VALUE_TYPE_CONVERTABLE) {
      // A missing array leaves a null value, which AppendAsJSON writes as null.
      convertable_values_[i] = convertable_values ? convertable_values[i] : nullptr;
      arg_values_[i].as_uint = 0;
    } else {
      convertable_values_[i] = nullptr;
      arg_values_[i].as_uint = arg_values[i];
    }
  }
  for (; i < kMaxArgs; ++i) {
    // The null name ends the argument list for AppendAsJSON. Clearing the unused slots also
    // releases structured values left from an earlier use of the event.
    arg_names_[i] = nullptr;
    arg_values_[i].as_uint = 0;
    convertable_values_[i] = nullptr;
    arg_types_[i] = TRACE_VALUE_TYPE_UINT;
  }

  const bool copy = (flags & TRACE_EVENT_FLAG_COPY) != 0;
  if (copy) {
    for (i = 0; i < num_args; ++i) {
      // Borrowed strings become owned ones, so that the passes below copy them and CopyFrom later
      // re-points them.
      if (arg_types_[i] == TRACE_VALUE_TYPE_STRING) arg_types_[i] = TRACE_VALUE_TYPE_COPY_STRING;
    }
  }
  // One allocation holds every copied string, each with its NUL: sized
  // first, then filled, so the pointers into it stay valid.
  size_t alloc_size = 0;
  auto measure = [&alloc_size](const char* text) {
    if (text) alloc_size += std::strlen(text) + 1;
  };
  // With the copy flag, name "Run", argument name "n" and value "abc" need 4 + 2 + 4 = 10 bytes.
  // Without the flag just a value of the copied string type counts, here 4 bytes.
  if (copy) {
    measure(name_);
    for (i = 0; i < num_args; ++i) measure(arg_names_[i]);
  }
  for (i = 0; i < num_args; ++i) {
    if (arg_types_[i] == TRACE_VALUE_TYPE_COPY_STRING) measure(arg_values_[i].as_string);
  }
  parameter_copy_storage_.reset();
  // Nothing to copy, so the event has no buffer.
  if (alloc_size == 0) return;
  parameter_copy_storage_ = std::make_unique<std::string>(alloc_size, '\0');
  char* cursor = parameter_copy_storage_->data();
  // Copies the text with its NUL, points the member at the copy and moves on. The calls below must
  // cover the same strings as the measuring pass, or the cursor would run past the buffer.
  auto copy_string = [&cursor](const char** member) {
    if (!*member) return;
    const size_t length = std::strlen(*member) + 1;
    std::memcpy(cursor, *member, length);
    *member = cursor;
    cursor += length;
  };
  if (copy) {
    copy_string(&name_);
    for (i = 0; i < num_args; ++i) copy_string(&arg_names_[i]);
  }
  for (i = 0; i < num_args; ++i) {
    if (arg_types_[i] == TRACE_VALUE_TYPE_COPY_STRING) copy_string(&arg_values_[i].as_string);
  }
}

// Frees what the event owns but leaves its other fields alone, including pointers into the freed
// buffer. Initialize or CopyFrom must fill the event before it is read again.
void TraceEvent::Reset() {
  parameter_copy_storage_.reset();
  for (auto& convertable : convertable_values_) convertable = nullptr;
  cached_memory_overhead_estimate_.reset();
}

void TraceEvent::UpdateDuration(TraceTicks now, TimeDelta thread_now) {
  // Both clocks are measured from the start values set by Initialize: a start at 100 and an end at
  // 130 give 30.
  duration_ = now - timestamp_;
  thread_duration_ = thread_now - thread_timestamp_;
}

void TraceEvent::EstimateTraceMemoryOverhead(TraceEventMemoryOverhead* overhead) {
  // Structured values are measured on the first call; growth after that is not seen while the
  // cache lasts.
  if (!cached_memory_overhead_estimate_) {
    cached_memory_overhead_estimate_ = std::make_unique<TraceEventMemoryOverhead>();
    cached_memory_overhead_estimate_->Add("TraceEvent", sizeof(*this));
    if (parameter_copy_storage_) cached_memory_overhead_estimate_->AddString(*parameter_copy_storage_);
    for (auto& convertable : convertable_values_) {
      if (convertable) convertable->EstimateTraceMemoryOverhead(cached_memory_overhead_estimate_.get());
    }
    cached_memory_overhead_estimate_->AddSelf();
  }
  overhead->Update(*cached_memory_overhead_estimate_);
}

// static
void TraceEvent::AppendValueAsJSON(unsigned char type, TraceValue value, std::string* out) {
  switch (type) {
    case TRACE_VALUE_TYPE_BOOL:
      out->append(value.as_bool ? "true" : "false");
      break;
    case TRACE_VALUE_TYPE_UINT:
      StringAppendF(out, "%llu", value.as_uint);
      break;
    case TRACE_VALUE_TYPE_INT:
      StringAppendF(out, "%lld", value.as_int);
      break;
    case TRACE_VALUE_TYPE_DOUBLE: {
      const double d = value.as_double;
      // JSON has no literals for NaN or infinity, so they are written as quoted strings.
      if (std::isnan(d)) {
        out->append("\"NaN\"");
      } else if (std::isinf(d)) {
        out->append(d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
      } else {
        std::string text = DoubleToString(d);
        // JSON needs a digit before the point and a fraction or exponent
        // to read the number back as a double.
        if (text.find_first_of(".eE") == std::string::npos) text.append(".0");
        // A text of ".5" becomes "0.5"; in "-.5" the zero goes after the sign, giving "-0.5". A
        // text of "3" has already become "3.0" above.
        if (!text.empty() && text[0] == '.') {
          text.insert(0, "0");
        } else if (text.size() > 1 && text[0] == '-' && text[1] == '.') {
          text.insert(1, "0");
        }
        out->append(text);
      }
      break;
    }
    case TRACE_VALUE_TYPE_POINTER:
      // Quoted, because JSON has no hexadecimal numbers.
      StringAppendF(out, "\"0x%llx\"",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value.as_pointer)));
      break;
    case TRACE_VALUE_TYPE_STRING:
    case TRACE_VALUE_TYPE_COPY_STRING:
      // A null pointer is written as the string "NULL", not as the JSON value null.
      EscapeJSONString(value.as_string ? value.as_string : "NULL", true, out);
      break;
    default:
      // Keeps the output valid JSON for a type not handled above. Structured values do not come
      // this way, as AppendAsJSON writes them itself.
      out->append("null");
      break;
  }
}

void TraceEvent::AppendAsJSON(std::string* out, int process_id) const {
  // The event stores no category name, just the address of the group's enabled byte, from which
  // the log finds the name.
  const char* category = TraceLog::GetCategoryGroupName(category_group_enabled_);
  StringAppendF(out, "{\"pid\":%d,\"tid\":%d,\"ts\":%lld,\"ph\":\"%c\",\"cat\":", process_id, thread_id_,
                static_cast<long long>(timestamp_.ToInternalValue()), phase_);
  EscapeJSONString(category, true, out);
  out->append(",\"name\":");
  EscapeJSONString(name_ ? name_ : "", true, out);
  out->append(",\"args\":{");
  // Stops at the first null name, so arguments must fill the slots from the front.
  for (int i = 0; i < kMaxArgs && arg_names_[i]; ++i) {
    if (i > 0) out->push_back(',');
    EscapeJSONString(arg_names_[i], true, out);
    out->push_back(':');
    if (arg_types_[i] == TRACE_VALUE_TYPE_CONVERTABLE) {
      if (convertable_values_[i]) {
        // The object writes its own text straight into the output and has to produce one complete
        // JSON value.
        convertable_values_[i]->AppendAsTraceFormat(out);
      } else {
        out->append("null");
      }
    } else {
      AppendValueAsJSON(arg_types_[i], arg_values_[i], out);
    }
  }
  out->push_back('}');
  if (phase_ == TRACE_EVENT_PHASE_COMPLETE) {
    StringAppendF(out, ",\"dur\":%lld", static_cast<long long>(duration_.InMicroseconds()));
    // A thread timestamp of 0 is taken to mean that no thread time was recorded, so both thread
    // fields are left out.
    if (thread_timestamp_.InMicroseconds() != 0) {
      StringAppendF(out, ",\"tdur\":%lld", static_cast<long long>(thread_duration_.InMicroseconds()));
    }
  }
  if (thread_timestamp_.InMicroseconds() != 0) {
    StringAppendF(out, ",\"tts\":%lld", static_cast<long long>(thread_timestamp_.InMicroseconds()));
  }
  // Written as a hexadecimal string, so 255 gives "0xff". Many JSON readers hold numbers as
  // doubles and would round large 64-bit ids.
  if (flags_ & TRACE_EVENT_FLAG_HAS_ID) StringAppendF(out, ",\"id\":\"0x%llx\"", id_);
  if (phase_ == TRACE_EVENT_PHASE_INSTANT) {
    // The thread flag wins if both flags are set, and no flag means global.
    const char scope = (flags_ & TRACE_EVENT_FLAG_SCOPE_THREAD) ? 't'
                       : (flags_ & TRACE_EVENT_FLAG_SCOPE_EXTRA) ? 'p'
                                                                   : 'g';
    StringAppendF(out, ",\"s\":\"%c\"", scope);
  }
  out->push_back('}');
}

}  // namespace base::trace_event
