#ifndef BASE_TRACE_EVENT_TRACE_CONFIG_H_
#define BASE_TRACE_EVENT_TRACE_CONFIG_H_

#include <string>
#include <vector>

namespace base::trace_event {

enum TraceRecordMode {
  RECORD_UNTIL_FULL = 0,
  RECORD_CONTINUOUSLY = 1,
  RECORD_AS_MUCH_AS_POSSIBLE = 2,
  ECHO_TO_CONSOLE = 3,
};

// Which category groups are traced, how events are kept, and which synthetic
// delays apply. Built from a category filter ("a,-b,disabled-by-default-c,
// DELAY(d;0.1)") and an options string ("record-continuously,
// enable-sampling"). A value type; any thread may use its own copy.
class TraceConfig {
 public:
  using StringList = std::vector<std::string>;

  // Mode 0, no options, "*Debug" and "*Test" excluded.
  TraceConfig();
  TraceConfig(const std::string& category_filter, const std::string& trace_options);
  // The record mode is turned into its option word.
  TraceConfig(const std::string& category_filter, TraceRecordMode record_mode);
  TraceConfig(const TraceConfig& other);
  TraceConfig& operator=(const TraceConfig& other);
  ~TraceConfig();

  TraceRecordMode GetTraceRecordMode() const { return record_mode_; }
  bool IsSamplingEnabled() const { return enable_sampling_; }
  bool IsSystraceEnabled() const { return enable_systrace_; }
  bool IsArgumentFilterEnabled() const { return enable_argument_filter_; }

  // The filter and options written back as text, in the forms the
  // constructor parses.
  std::string ToCategoryFilterString() const;
  std::string ToTraceOptionsString() const;

  const StringList& GetSyntheticDelayValues() const { return synthetic_delays_; }
  const StringList& included_categories() const { return included_categories_; }
  const StringList& disabled_categories() const { return disabled_categories_; }
  const StringList& excluded_categories() const { return excluded_categories_; }

  // One category: the disabled list enables it; otherwise a
  // "disabled-by-default-" category is off; otherwise an included pattern
  // enables it.
  bool IsCategoryEnabled(const char* category_name) const;
  // A comma-separated group (see the source for the rules).
  bool IsCategoryGroupEnabled(const char* category_group) const;

  // Included patterns survive only if both sides have some (the broader
  // filter wins); the other lists are concatenated.
  void Merge(const TraceConfig& config);
  void Clear();

 private:
  void InitializeFromStrings(const std::string& category_filter, const std::string& trace_options);
  void SetOptionsFromString(const std::string& trace_options);

  TraceRecordMode record_mode_ = RECORD_UNTIL_FULL;
  bool enable_sampling_ = false;
  bool enable_systrace_ = false;
  bool enable_argument_filter_ = false;
  StringList included_categories_;
  StringList disabled_categories_;
  StringList excluded_categories_;
  StringList synthetic_delays_;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_CONFIG_H_
