/*
 * Parses a command line into a program, switches and plain arguments, kept both as an ordered list
 * and as a map for lookup. In the list, argv_[0] is the program, switches fill the slots below
 * begin_args_, and arguments follow. Parsing adds entries through the append methods, which keep
 * list, map and boundary in step. One heap-allocated instance serves the process: Init creates it,
 * Reset deletes it, and ForCurrentProcess returns null outside that span.
 */
#include "base/command_line.h"

#include "base/logging.h"

namespace base {

namespace {

CommandLine* g_current_process_commandline = nullptr;

constexpr std::string_view kSwitchTerminator = "--";
constexpr std::string_view kSwitchValueSeparator = "=";
// "--" is tried before "-".
constexpr std::string_view kSwitchPrefixes[] = {"--", "-"};

size_t GetSwitchPrefixLength(std::string_view string) {
  for (std::string_view prefix : kSwitchPrefixes) {
    if (string.substr(0, prefix.size()) == prefix) return prefix.size();
  }
  return 0;
}

// A switch begins with a prefix and is longer than it.
bool IsSwitch(const std::string& string, std::string* switch_string, std::string* switch_value) {
  switch_string->clear();
  switch_value->clear();
  size_t prefix_length = GetSwitchPrefixLength(string);
  if (prefix_length == 0 || prefix_length == string.size()) return false;
  // Splits at the first "=", so "--a=b=c" gives "--a" and "b=c". Without one, npos makes substr
  // take the whole string.
  size_t equals_position = string.find(kSwitchValueSeparator);
  *switch_string = string.substr(0, equals_position);
  if (equals_position != std::string::npos) *switch_value = string.substr(equals_position + 1);
  return true;
}

std::string TrimWhitespace(const std::string& s) {
  constexpr const char* kWhitespace = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(kWhitespace);
  if (first == std::string::npos) return std::string();
  size_t last = s.find_last_not_of(kWhitespace);
  return s.substr(first, last - first + 1);
}

bool IsStringASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

CommandLine::CommandLine(NoProgram) : argv_(1), begin_args_(1) {}

CommandLine::CommandLine(const FilePath& program) : argv_(1), begin_args_(1) { SetProgram(program); }

CommandLine::CommandLine(int argc, const char* const* argv) : argv_(1), begin_args_(1) {
  InitFromArgv(argc, argv);
}

CommandLine::CommandLine(const StringVector& argv) : argv_(1), begin_args_(1) { InitFromArgv(argv); }

bool CommandLine::Init(int argc, const char* const* argv) {
  if (g_current_process_commandline) return false;
  g_current_process_commandline = new CommandLine(NO_PROGRAM);
  g_current_process_commandline->InitFromArgv(argc, argv);
  return true;
}

// Pointers obtained from ForCurrentProcess dangle after this; Init can then succeed again.
void CommandLine::Reset() {
  delete g_current_process_commandline;
  g_current_process_commandline = nullptr;
}

CommandLine* CommandLine::ForCurrentProcess() { return g_current_process_commandline; }

bool CommandLine::InitializedForCurrentProcess() { return g_current_process_commandline != nullptr; }

void CommandLine::InitFromArgv(int argc, const char* const* argv) {
  StringVector new_argv;
  // A null entry becomes an empty string, since std::string cannot be built from null.
  for (int i = 0; i < argc; ++i) new_argv.push_back(argv[i] ? argv[i] : "");
  InitFromArgv(new_argv);
}

void CommandLine::InitFromArgv(const StringVector& argv) {
  // SetProgram writes argv_[0], so one slot must exist first.
  argv_ = StringVector(1);
  switches_.clear();
  begin_args_ = 1;
  SetProgram(argv.empty() ? FilePath() : FilePath(argv[0]));

  bool parse_switches = true;
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string arg = TrimWhitespace(argv[i]);
    std::string switch_string;
    std::string switch_value;
    // Once "--" is met the flag stays false: the terminator itself and all that follows, even
    // "--x", become arguments.
    parse_switches &= (arg != kSwitchTerminator);
    if (parse_switches && IsSwitch(arg, &switch_string, &switch_value)) {
      AppendSwitchNative(switch_string, switch_value);
    } else {
      AppendArgNative(arg);
    }
  }
}

void CommandLine::SetProgram(const FilePath& program) { argv_[0] = TrimWhitespace(program.value()); }

CommandLine::StringVector CommandLine::GetArgs() const {
  return StringVector(argv_.begin() + static_cast<ptrdiff_t>(begin_args_), argv_.end());
}

bool CommandLine::HasSwitch(std::string_view switch_string) const {
  return switches_.find(switch_string) != switches_.end();
}

std::string CommandLine::GetSwitchValueASCII(std::string_view switch_string) const {
  StringType value = GetSwitchValueNative(switch_string);
  // A non-ASCII value reads as empty, just like a missing switch or one without a value; HasSwitch
  // tells whether it is present.
  if (!IsStringASCII(value)) return std::string();
  return value;
}

CommandLine::StringType CommandLine::GetSwitchValueNative(std::string_view switch_string) const {
  auto result = switches_.find(switch_string);
  return result == switches_.end() ? StringType() : result->second;
}

void CommandLine::AppendSwitchNative(const std::string& switch_string, const StringType& value) {
  const size_t prefix_length = GetSwitchPrefixLength(switch_string);
  std::string switch_key = switch_string.substr(prefix_length);
  // A repeated switch overwrites its value here, while argv_ keeps both occurrences.
  switches_[switch_key] = value;
  StringType combined_switch_string(switch_string);
  // "x" with value "1" is listed as "--x=1"; "-x" keeps its single dash, yet both share the key
  // "x".
  if (prefix_length == 0) combined_switch_string = std::string(kSwitchPrefixes[0]) + combined_switch_string;
  if (!value.empty()) combined_switch_string += std::string(kSwitchValueSeparator) + value;
  // Inserting at the boundary puts a late switch ahead of existing arguments: {prog, a} with
  // begin_args_ 1 becomes {prog, --x, a} with 2.
  argv_.insert(argv_.begin() + static_cast<ptrdiff_t>(begin_args_++), combined_switch_string);
}

void CommandLine::AppendArgNative(const StringType& value) { argv_.push_back(value); }

}  // namespace base
