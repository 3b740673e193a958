// The trace configuration's text forms on arbitrary bytes: the category
// filter (before the first newline) and the options (after it). Parsing
// and matching must never crash, and a configuration written back as text
// must parse to the same lists.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/trace_event/trace_config.h"
#include "base/trace_event/trace_event_synthetic_delay.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string filter = input.substr(0, newline);
  const std::string options = newline == std::string::npos ? std::string() : input.substr(newline + 1);

  base::trace_event::TraceConfig config(filter, options);
  base::trace_event::TraceConfig again(config.ToCategoryFilterString(), config.ToTraceOptionsString());
  Require(again.included_categories() == config.included_categories());
  Require(again.disabled_categories() == config.disabled_categories());
  Require(again.excluded_categories() == config.excluded_categories());
  Require(again.GetSyntheticDelayValues() == config.GetSyntheticDelayValues());
  Require(again.GetTraceRecordMode() == config.GetTraceRecordMode());

  // The filter text also serves as a category group against itself and
  // against the default configuration.
  const std::string group = filter.substr(0, filter.find('\0'));
  config.IsCategoryGroupEnabled(group.c_str());
  base::trace_event::TraceConfig().IsCategoryGroupEnabled(group.c_str());
  config.Merge(again);
  base::trace_event::ApplySyntheticDelays(config.GetSyntheticDelayValues());
  return 0;
}
