/*
 * Turns a category filter string and an option string into a trace configuration, writes both back
 * as text, and decides which category groups are recorded. Parsing sorts the filter's pieces into
 * four lists: included, disabled-by-default, excluded and synthetic delays. The group test reads
 * the first three; the delays are only carried along, merged and printed. An empty included list
 * means that everything not excluded is recorded, except disabled-by-default categories, and both
 * the group test and Merge depend on that.
 */
#include "base/trace_event/trace_config.h"

#include "base/strings/string_split.h"
#include "base/strings/string_util.h"

namespace base::trace_event {

namespace {

constexpr char kRecordUntilFull[] = "record-until-full";
constexpr char kRecordContinuously[] = "record-continuously";
constexpr char kRecordAsMuchAsPossible[] = "record-as-much-as-possible";
constexpr char kTraceToConsole[] = "trace-to-console";
constexpr char kEnableSampling[] = "enable-sampling";
constexpr char kEnableSystrace[] = "enable-systrace";
constexpr char kEnableArgumentFilter[] = "enable-argument-filter";

// Kept as an array because the parser uses sizeof, which counts the terminating zero: 7 - 1 gives
// the 6 characters to strip.
constexpr char kSyntheticDelayPrefix[] = "DELAY(";
constexpr char kDisabledByDefaultPrefix[] = "disabled-by-default-";
constexpr char kDisabledByDefaultPattern[] = "disabled-by-default-*";

// With position 0, rfind can match only at the start and does not search the rest of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool MatchesAny(StringPiece name, const TraceConfig::StringList& patterns) {
  for (const std::string& pattern : patterns) {
    if (MatchPattern(name, pattern)) return true;
  }
  return false;
}

const char* ModeWord(TraceRecordMode mode) {
  switch (mode) {
    case RECORD_UNTIL_FULL:
      return kRecordUntilFull;
    case RECORD_CONTINUOUSLY:
      return kRecordContinuously;
    case RECORD_AS_MUCH_AS_POSSIBLE:
      return kRecordAsMuchAsPossible;
    case ECHO_TO_CONSOLE:
      return kTraceToConsole;
  }
  // Reached only by a value outside the four cases above.
  return kRecordUntilFull;
}

void AppendJoined(const TraceConfig::StringList& items, const char* prefix, const char* suffix,
                  std::string* out) {
  for (const std::string& item : items) {
    // Testing the output rather than the item's position lets several calls extend one string: "a"
    // and "b", then "c" with prefix "-", give "a,b,-c".
    if (!out->empty()) out->push_back(',');
    out->append(prefix);
    out->append(item);
    out->append(suffix);
  }
}

}  // namespace

// Only this constructor adds the two patterns; a configuration built from strings excludes just
// what its filter names.
TraceConfig::TraceConfig() {
  excluded_categories_.push_back("*Debug");
  excluded_categories_.push_back("*Test");
}

TraceConfig::TraceConfig(const std::string& category_filter, const std::string& trace_options) {
  InitializeFromStrings(category_filter, trace_options);
}

TraceConfig::TraceConfig(const std::string& category_filter, TraceRecordMode record_mode) {
  // Going through the mode's word keeps one parser for both constructors; the other options end up
  // off.
  InitializeFromStrings(category_filter, ModeWord(record_mode));
}

TraceConfig::TraceConfig(const TraceConfig& other) = default;

TraceConfig& TraceConfig::operator=(const TraceConfig& other) = default;

TraceConfig::~TraceConfig() = default;

void TraceConfig::InitializeFromStrings(const std::string& category_filter, const std::string& trace_options) {
  std::vector<std::string> pieces;
  SplitString(category_filter, ',', &pieces);
  for (const std::string& piece : pieces) {
    // Empty pieces, as in "a,,b", must be gone before back() and piece[0] are used.
    if (piece.empty()) continue;
    // The prefix and the closing bracket together guarantee at least 7 characters, so the length
    // computed below cannot wrap. "DELAY(d;16)" is stored as "d;16"; "DELAY(d)" and "DELAY(d;)"
    // are dropped, not taken as category names.
    if (StartsWith(piece, kSyntheticDelayPrefix) && piece.back() == ')') {
      // "DELAY(name;value;...)": kept only with a name and something after
      // the first ";".
      const std::string delay = piece.substr(sizeof(kSyntheticDelayPrefix) - 1,
                                             piece.size() - (sizeof(kSyntheticDelayPrefix) - 1) - 1);
      const size_t semicolon = delay.find(';');
      if (semicolon != std::string::npos && semicolon != 0 && semicolon != delay.size() - 1) {
        synthetic_delays_.push_back(delay);
      }
    } else if (piece[0] == '-') {
      // Tested before the disabled-by-default prefix, so "-disabled-by-default-x" is an exclusion.
      // The "-" is stripped here and put back by ToCategoryFilterString.
      excluded_categories_.push_back(piece.substr(1));
    } else if (StartsWith(piece, kDisabledByDefaultPrefix)) {
      disabled_categories_.push_back(piece);
    } else {
      included_categories_.push_back(piece);
    }
  }
  SetOptionsFromString(trace_options);
}

void TraceConfig::SetOptionsFromString(const std::string& trace_options) {
  // Everything is reset first, so an option left out of the string ends up off. Of several mode
  // words the last one wins, and unknown words are ignored.
  record_mode_ = RECORD_UNTIL_FULL;
  enable_sampling_ = false;
  enable_systrace_ = false;
  enable_argument_filter_ = false;
  std::vector<std::string> words;
  SplitString(trace_options, ',', &words);
  for (const std::string& word : words) {
    if (word == kRecordUntilFull) {
      record_mode_ = RECORD_UNTIL_FULL;
    } else if (word == kRecordContinuously) {
      record_mode_ = RECORD_CONTINUOUSLY;
    } else if (word == kTraceToConsole) {
      record_mode_ = ECHO_TO_CONSOLE;
    } else if (word == kRecordAsMuchAsPossible) {
      record_mode_ = RECORD_AS_MUCH_AS_POSSIBLE;
    } else if (word == kEnableSampling) {
      enable_sampling_ = true;
    } else if (word == kEnableSystrace) {
      enable_systrace_ = true;
    } else if (word == kEnableArgumentFilter) {
      enable_argument_filter_ = true;
    }
  }
}

// Pieces come out grouped by list, not in the order they were given: "-b,a" is written as "a,-b".
std::string TraceConfig::ToCategoryFilterString() const {
  std::string filter;
  AppendJoined(included_categories_, "", "", &filter);
  AppendJoined(disabled_categories_, "", "", &filter);
  AppendJoined(excluded_categories_, "-", "", &filter);
  AppendJoined(synthetic_delays_, kSyntheticDelayPrefix, ")", &filter);
  return filter;
}

std::string TraceConfig::ToTraceOptionsString() const {
  std::string options = ModeWord(record_mode_);
  if (enable_sampling_) options.append(",").append(kEnableSampling);
  if (enable_systrace_) options.append(",").append(kEnableSystrace);
  if (enable_argument_filter_) options.append(",").append(kEnableArgumentFilter);
  return options;
}

bool TraceConfig::IsCategoryEnabled(const char* category_name) const {
  // This must precede the general refusal below: a disabled-by-default category is on only when a
  // pattern in this list matches it, and an included "*" does not reach it.
  if (MatchesAny(category_name, disabled_categories_)) return true;
  if (MatchPattern(category_name, kDisabledByDefaultPattern)) return false;
  return MatchesAny(category_name, included_categories_);
}

bool TraceConfig::IsCategoryGroupEnabled(const char* category_group) const {
  std::vector<StringPiece> tokens;
  const StringPiece group(category_group);
  size_t start = 0;
  // The tokens are the runs between commas (an empty run is a token too).
  for (size_t i = 0; i <= group.size(); ++i) {
    // The end of the string closes the last token, so "a,b" gives two tokens and an empty group
    // gives one empty token.
    if (i == group.size() || group[i] == ',') {
      tokens.push_back(group.substr(start, i - start));
      start = i + 1;
    }
  }
  bool had_enabled_by_default = false;
  for (StringPiece token : tokens) {
    // A token is a view into the group without a terminating zero, so it is copied before being
    // passed as a C string.
    const std::string category(token.data(), token.size());
    // One enabled token records the whole group, before exclusions are looked at: with "a"
    // included and "b" excluded, "a,b" is recorded.
    if (IsCategoryEnabled(category.c_str())) return true;
    // A group made up solely of disabled-by-default categories must not be switched on by an empty
    // included list.
    if (!MatchPattern(token, kDisabledByDefaultPattern)) had_enabled_by_default = true;
  }
  // Excluded only when every token matches an excluded pattern.
  bool category_group_disabled = false;
  for (StringPiece token : tokens) {
    // With "*Test" excluded, "fooTest,barTest" is excluded but "fooTest,bar" is not: the first
    // token without a match ends the loop.
    if (MatchesAny(token, excluded_categories_)) {
      category_group_disabled = true;
    } else {
      category_group_disabled = false;
      break;
    }
  }
  // With a non-empty included list, a group that reaches this point matched nothing and is not
  // recorded.
  return !category_group_disabled && included_categories_.empty() && had_enabled_by_default;
}

// Combines the filter lists only; the record mode and the option flags of this object stay as they
// are.
void TraceConfig::Merge(const TraceConfig& config) {
  if (!included_categories_.empty() && !config.included_categories_.empty()) {
    included_categories_.insert(included_categories_.end(), config.included_categories_.begin(),
                                config.included_categories_.end());
  } else {
    // An empty included list already admits every ordinary category, so the merged list must be
    // empty too. Keeping "a" when the other side has no list would narrow what that side records.
    included_categories_.clear();
  }
  disabled_categories_.insert(disabled_categories_.end(), config.disabled_categories_.begin(),
                              config.disabled_categories_.end());
  excluded_categories_.insert(excluded_categories_.end(), config.excluded_categories_.begin(),
                              config.excluded_categories_.end());
  synthetic_delays_.insert(synthetic_delays_.end(), config.synthetic_delays_.begin(),
                           config.synthetic_delays_.end());
}

void TraceConfig::Clear() {
  record_mode_ = RECORD_UNTIL_FULL;
  enable_sampling_ = false;
  enable_systrace_ = false;
  enable_argument_filter_ = false;
  included_categories_.clear();
  disabled_categories_.clear();
  // Unlike a default-constructed configuration, a cleared one has no "*Debug" or "*Test"
  // exclusion.
  excluded_categories_.clear();
  synthetic_delays_.clear();
}

}  // namespace base::trace_event
