/*
 * Checks how an argument vector is split into a switch map and an ordered argument list, and how
 * strict the lookups are. The earlier tests each build their own CommandLine from a vector and
 * compare both views of it. The last test works on the process-wide instance instead, so it resets
 * that instance before and after to leave no state for other tests.
 */
#include "base/command_line.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// In the first row "-vmodule=foo=1" splits at the first "=", giving the value "foo=1". The "--"
// itself stays among the arguments, and "--bar" after it is no longer a switch.
TEST(CommandLineTest, ParsesSwitchesAndArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> switches;
    std::vector<std::string> args;
  } cases[] = {
      {"switches before the terminator",
       {"", "--v=2", "-vmodule=foo=1", "--", "--bar", "baz"},
       {{"v", "2"}, {"vmodule", "foo=1"}},
       {"--", "--bar", "baz"}},
      {"lone prefixes are arguments", {"prog", "--", "-"}, {}, {"--", "-"}},
      {"lone single dash", {"prog", "-"}, {}, {"-"}},
      {"empty switch name", {"prog", "--=x"}, {{"", "x"}}, {}},
      {"last value wins", {"prog", "--a=1", "--a=2"}, {{"a", "2"}}, {}},
      {"white space is trimmed", {" prog ", "  --k=v  ", " arg "}, {{"k", "v"}}, {"arg"}},
      {"switch without value", {"prog", "-flag", "x"}, {{"flag", ""}}, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine cl(c.argv);
    // Copied because SwitchMap orders with std::less<> and so is a different type, which has no
    // comparison with the expected map.
    std::map<std::string, std::string> switches(cl.GetSwitches().begin(), cl.GetSwitches().end());
    EXPECT_EQ(c.switches, switches);
    EXPECT_EQ(c.args, cl.GetArgs());
  }
}

TEST(CommandLineTest, ArgumentsKeepEveryOccurrenceSwitchesFirst) {
  CommandLine cl(std::vector<std::string>{"prog", "--a=1", "plain", "--a=2"});
  std::vector<std::string> want = {"prog", "--a=1", "--a=2", "plain"};
  EXPECT_EQ(want, cl.argv());
  // The name gets its "--" on appending. The entry lands at index 3, after the two switches, and
  // moves "plain" to index 4.
  cl.AppendSwitchNative("noprefix", "v");
  EXPECT_EQ("--noprefix=v", cl.argv()[3]);
  EXPECT_EQ("plain", cl.argv().back());
}

TEST(CommandLineTest, LookupsAreExactAndAsciiOnly) {
  CommandLine cl(std::vector<std::string>{"prog", "--v=2", "--name=caf\xC3\xA9"});
  EXPECT_TRUE(cl.HasSwitch("v"));
  EXPECT_FALSE(cl.HasSwitch("V"));
  EXPECT_FALSE(cl.HasSwitch("--v"));
  EXPECT_EQ("", cl.GetSwitchValueNative("absent"));
  EXPECT_EQ("caf\xC3\xA9", cl.GetSwitchValueNative("name"));
  // The bytes C3 A9 are outside ASCII, so this getter gives "" for a switch that is present.
  EXPECT_EQ("", cl.GetSwitchValueASCII("name"));
  EXPECT_EQ("2", cl.GetSwitchValueASCII("v"));
}

TEST(CommandLineTest, ProcessInstanceIsMadeOnce) {
  CommandLine::Reset();
  EXPECT_EQ(nullptr, CommandLine::ForCurrentProcess());
  const char* argv1[] = {"first", "--x=1"};
  const char* argv2[] = {"second"};
  EXPECT_TRUE(CommandLine::Init(2, argv1));
  // The refused call leaves the first program and its switch in place, as the lines below check.
  EXPECT_FALSE(CommandLine::Init(1, argv2));
  EXPECT_TRUE(CommandLine::InitializedForCurrentProcess());
  EXPECT_EQ("first", CommandLine::ForCurrentProcess()->GetProgram().value());
  EXPECT_TRUE(CommandLine::ForCurrentProcess()->HasSwitch("x"));
  CommandLine::Reset();
}

}  // namespace
}  // namespace base
