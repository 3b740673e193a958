/*
 * Checks TraceConfig through its public interface, from the text it parses to the decisions it
 * gives. Tables of rows feed filter and option strings to the constructor and compare the
 * resulting lists, mode and switches, or the answer for a category group. Further tests write a
 * config out and parse it again, and follow one config through two merges and a clear. The configs
 * are local to their tests, so no state passes from one test to another.
 */
#include "base/trace_event/trace_config.h"

#include <gtest/gtest.h>

namespace base::trace_event {
namespace {

using List = TraceConfig::StringList;

TEST(TraceConfigTest, FilterParsing) {
  struct Case {
    const char* name;
    const char* filter;
    List included, disabled, excluded, delays;
  };
  // Fields are filled by position: included, disabled, excluded, delays. All four have the same
  // type, so swapped lists would still compile and merely test the wrong thing.
  const Case cases[] = {
      {"every kind", "a,-b,disabled-by-default-c,DELAY(d;0.1)", {"a"}, {"disabled-by-default-c"}, {"b"}, {"d;0.1"}},
      {"malformed delays dropped", "DELAY(d),DELAY(;x),DELAY(d;),x", {"x"}, {}, {}, {}},
      {"whitespace trimmed, empty pieces skipped", " a , ,-b,, ", {"a"}, {}, {"b"}, {}},
      {"delay without closing bracket is a category", "DELAY(d;1", {"DELAY(d;1"}, {}, {}, {}},
      {"patterns kept as written", "cat*,-*Debug,disabled-by-default-x.*", {"cat*"}, {"disabled-by-default-x.*"},
       {"*Debug"}, {}},
      {"empty filter", "", {}, {}, {}, {}},
      {"lone dash excludes the empty name", "-", {}, {}, {""}, {}},
  };
  for (const Case& c : cases) {
    // Puts the row's name into failure messages. The EXPECT checks let the loop go on, so one run
    // can report several bad rows.
    SCOPED_TRACE(c.name);
    TraceConfig config(c.filter, "");
    EXPECT_EQ(config.included_categories(), c.included);
    EXPECT_EQ(config.disabled_categories(), c.disabled);
    EXPECT_EQ(config.excluded_categories(), c.excluded);
    EXPECT_EQ(config.GetSyntheticDelayValues(), c.delays);
  }
}

TEST(TraceConfigTest, OptionsAndDefaults) {
  struct Case {
    const char* name;
    const char* options;
    TraceRecordMode mode;
    bool sampling, systrace, argument_filter;
  };
  // Words take effect from left to right: in "trace-to-console,record-continuously" the second
  // mode replaces the first. Mode and switches are independent, which the row with all options
  // checks.
  const Case cases[] = {
      {"empty", "", RECORD_UNTIL_FULL, false, false, false},
      {"last mode wins", "trace-to-console,record-continuously", RECORD_CONTINUOUSLY, false, false, false},
      {"all options", "record-as-much-as-possible,enable-sampling,enable-systrace,enable-argument-filter",
       RECORD_AS_MUCH_AS_POSSIBLE, true, true, true},
      {"unknown words ignored", "fast,trace-to-console,,", ECHO_TO_CONSOLE, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceConfig config("", c.options);
    EXPECT_EQ(config.GetTraceRecordMode(), c.mode);
    EXPECT_EQ(config.IsSamplingEnabled(), c.sampling);
    EXPECT_EQ(config.IsSystraceEnabled(), c.systrace);
    EXPECT_EQ(config.IsArgumentFilterEnabled(), c.argument_filter);
  }
  // ECHO_TO_CONSOLE is not the default, so a mode lost on its way through the option word would
  // show up here as RECORD_UNTIL_FULL.
  TraceConfig by_mode("x", ECHO_TO_CONSOLE);
  EXPECT_EQ(by_mode.GetTraceRecordMode(), ECHO_TO_CONSOLE);

  // With no included patterns an ordinary group is on unless excluded: "toplevel" matches neither
  // default pattern, while "CategoryTest" matches "*Test".
  TraceConfig defaults;
  EXPECT_EQ(defaults.excluded_categories(), (List{"*Debug", "*Test"}));
  EXPECT_TRUE(defaults.IsCategoryGroupEnabled("toplevel"));
  EXPECT_FALSE(defaults.IsCategoryGroupEnabled("CategoryTest"));
}

TEST(TraceConfigTest, CategoryGroupFilter) {
  struct Case {
    const char* name;
    const char* filter;
    const char* group;
    bool enabled;
  };
  // A group is off by exclusion only if all its tokens are excluded: with "-*Debug", "FooDebug" is
  // off but "FooDebug,bar" stays on through "bar". A match in the included list is decided first,
  // so "-foo,foo" enables "foo".
  const Case cases[] = {
      {"star enables everything ordinary", "*", "foo", true},
      {"star does not reach disabled-by-default", "*", "disabled-by-default-foo", false},
      {"disabled list enables its category", "disabled-by-default-foo", "disabled-by-default-foo", true},
      {"disabled list, group with other category", "disabled-by-default-foo", "bar,disabled-by-default-foo", true},
      {"only disabled-by-default tokens, empty filter", "", "disabled-by-default-a,disabled-by-default-b", false},
      {"empty filter enables ordinary groups", "", "foo", true},
      {"excluded pattern", "-*Debug", "FooDebug", false},
      {"one token not excluded keeps the group", "-*Debug", "FooDebug,bar", true},
      {"excluded list is not consulted when included", "-foo,foo", "foo", true},
      {"included list without a match", "a", "b", false},
      {"question-mark pattern", "ca?", "cat", true},
      {"group matched through a second token", "net", "toplevel,net", true},
      {"exclusion of a single token", "-ipc,-task", "ipc", false},
      {"exclusion filter keeps others", "-ipc,-task", "cast_perf_test", true},
      {"exclusion filter does not reach flow events", "-ipc,-task", "disabled-by-default-toplevel.flow", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceConfig config(c.filter, "");
    EXPECT_EQ(config.IsCategoryGroupEnabled(c.group), c.enabled);
  }
}

TEST(TraceConfigTest, TextRoundTrips) {
  const char* const filters[] = {
      "a,b*,disabled-by-default-c,-d,-e*,DELAY(f;0.5;oneshot),DELAY(g;1)",
      "",
      "-ipc,-task",
      "disabled-by-default-memory-infra",
  };
  // These strings are compared with the written text, so they must be in the form the writer uses:
  // mode word first, then the switches. An empty string would not do, since it sets the default
  // mode, which is written as "record-until-full".
  const char* const options[] = {"record-until-full", "record-continuously,enable-sampling",
                                 "trace-to-console,enable-systrace,enable-argument-filter",
                                 "record-as-much-as-possible"};
  for (const char* filter : filters) {
    for (const char* option : options) {
      SCOPED_TRACE(std::string(filter) + " / " + option);
      TraceConfig config(filter, option);
      TraceConfig again(config.ToCategoryFilterString(), config.ToTraceOptionsString());
      // Compared with the first written form and not with the filter itself, so the test does not
      // tie the writer to the input's order.
      EXPECT_EQ(again.ToCategoryFilterString(), config.ToCategoryFilterString());
      EXPECT_EQ(again.ToTraceOptionsString(), option);
      EXPECT_EQ(again.included_categories(), config.included_categories());
      EXPECT_EQ(again.disabled_categories(), config.disabled_categories());
      EXPECT_EQ(again.excluded_categories(), config.excluded_categories());
      EXPECT_EQ(again.GetSyntheticDelayValues(), config.GetSyntheticDelayValues());
    }
  }
}

TEST(TraceConfigTest, MergeAndClear) {
  TraceConfig narrow("a,-x,DELAY(d;1)", "record-continuously");
  TraceConfig other("b,disabled-by-default-c", "");
  narrow.Merge(other);
  EXPECT_EQ(narrow.included_categories(), (List{"a", "b"}));
  EXPECT_EQ(narrow.disabled_categories(), (List{"disabled-by-default-c"}));
  EXPECT_EQ(narrow.excluded_categories(), (List{"x"}));
  // The options of the merged-in config are not taken over: its mode is RECORD_UNTIL_FULL, yet the
  // receiver keeps its own.
  EXPECT_EQ(narrow.GetTraceRecordMode(), RECORD_CONTINUOUSLY);

  // One side without included patterns: the broader filter wins.
  TraceConfig broad("-y", "");
  narrow.Merge(broad);
  EXPECT_TRUE(narrow.included_categories().empty());
  EXPECT_EQ(narrow.excluded_categories(), (List{"x", "y"}));
  // The included list is now empty and "anything" matches neither "x" nor "y", so the group is on.
  EXPECT_TRUE(narrow.IsCategoryGroupEnabled("anything"));

  narrow.Clear();
  EXPECT_EQ(narrow.GetTraceRecordMode(), RECORD_UNTIL_FULL);
  // Clear leaves the excluded list empty; it does not bring back the "*Debug" and "*Test" patterns
  // of the default constructor.
  EXPECT_TRUE(narrow.excluded_categories().empty());
  EXPECT_TRUE(narrow.GetSyntheticDelayValues().empty());
}

}  // namespace
}  // namespace base::trace_event
