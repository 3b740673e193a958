// The process command line: the program, switches ("--name=value" or
// "-name=value", parsing ends at "--") and plain arguments. Written once
// during start-up, read afterwards.
#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace base {

class CommandLine {
 public:
  using StringType = std::string;
  using StringVector = std::vector<StringType>;
  using SwitchMap = std::map<std::string, StringType, std::less<>>;

  enum NoProgram { NO_PROGRAM };
  explicit CommandLine(NoProgram no_program);
  explicit CommandLine(const FilePath& program);
  CommandLine(int argc, const char* const* argv);
  explicit CommandLine(const StringVector& argv);

  // Creates the process's command line once; a second call returns false
  // and changes nothing.
  static bool Init(int argc, const char* const* argv);
  // Destroys the process's command line (tests and shutdown).
  static void Reset();
  // Null before Init.
  static CommandLine* ForCurrentProcess();
  static bool InitializedForCurrentProcess();

  void InitFromArgv(int argc, const char* const* argv);
  void InitFromArgv(const StringVector& argv);

  FilePath GetProgram() const { return FilePath(argv_[0]); }
  void SetProgram(const FilePath& program);
  const StringVector& argv() const { return argv_; }
  // The plain (non-switch) arguments, in order.
  StringVector GetArgs() const;
  const SwitchMap& GetSwitches() const { return switches_; }

  // Exact name, without prefix, case sensitive.
  bool HasSwitch(std::string_view switch_string) const;
  // The value, or "" when absent or not pure ASCII.
  std::string GetSwitchValueASCII(std::string_view switch_string) const;
  // The value, or "" when absent.
  StringType GetSwitchValueNative(std::string_view switch_string) const;

  void AppendSwitch(const std::string& switch_string) { AppendSwitchNative(switch_string, ""); }
  // A repeated switch keeps the last value; the arguments keep every
  // occurrence, switches before plain arguments.
  void AppendSwitchNative(const std::string& switch_string, const StringType& value);
  void AppendSwitchASCII(const std::string& switch_string, const std::string& value) {
    AppendSwitchNative(switch_string, value);
  }
  void AppendArgNative(const StringType& value);

 private:
  StringVector argv_;
  SwitchMap switches_;
  // Index of the first plain argument in argv_.
  size_t begin_args_;
};

}  // namespace base

#endif  // BASE_COMMAND_LINE_H_
