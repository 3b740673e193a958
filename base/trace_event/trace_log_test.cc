/*
 * Drives the process-wide trace log from configuration to output. Most tests switch it on with a
 * category filter, record through the trace macros, flush to a JSON string and compare what a
 * Python child process prints about it with literal text. The log is a singleton shared by the
 * tests in this process, so the fixture resets it after each test, and tests that use up a fixed
 * table do so in a child process. Events recorded on a thread with a message loop and on one
 * without take different routes to the output, so both kinds appear. Buffers and synthetic delays
 * are also tested directly.
 */
#include "base/trace_event/trace_log.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/bind.h"
#include "base/files/file_path.h"
#include "base/logging.h"
#include "base/message_loop/message_loop.h"
#include "base/run_loop.h"
#include "base/strings/stringprintf.h"
#include "base/synchronization/waitable_event.h"
#include "base/test/log_capture.h"
#include "base/thread_task_runner_handle.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "base/trace_event/memory_dump_manager.h"
#include "base/trace_event/process_memory_dump.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/trace_event_synthetic_delay.h"
#include "base/trace_event/trace_sampling_thread.h"
#include "base/trace_event/traced_value.h"
#include "base/values.h"
#include "tests/support/run_command.h"

namespace base::trace_event {
namespace {

// The trace log is one per process: each test switches it on, and the
// fixture switches it off and empties it again.
class TraceLogTest : public ::testing::Test {
 protected:
  // Stopping adds metadata events to the log, so the flush has to come last or they would turn up
  // in the next test's output.
  void TearDown() override {
    TraceLog::GetInstance()->SetEventCallbackDisabled();
    TraceLog::GetInstance()->SetDisabled();
    Flush();
  }

  // Calling this while the log is already running adds `filter` to the active one instead of
  // replacing it; several tests depend on that.
  static void Enable(const std::string& filter, const std::string& options = "record-until-full") {
    TraceLog::GetInstance()->SetEnabled(TraceConfig(filter, options), TraceLog::RECORDING_MODE);
  }

  // The recorded events as one JSON array.
  static std::string Flush() {
    std::string json = "[";
    bool first = true;
    // The callback gets bare pointers to the two locals, which works because the pieces are
    // delivered before Flush returns. Pieces A and B give "[A,B]"; an empty log gives "[]".
    TraceLog::GetInstance()->Flush(Bind(
        [](std::string* out, bool* first_piece, const std::string& piece, bool) {
          // An empty piece would otherwise leave a stray comma, which the JSON reader rejects.
          if (piece.empty()) return;
          if (!*first_piece) out->push_back(',');
          out->append(piece);
          *first_piece = false;
        },
        &json, &first));
    json.push_back(']');
    return json;
  }

};

// Runs `task` on `thread`'s loop and waits for it.
void RunOn(Thread* thread, const Closure& task) {
  // Auto-reset and initially unsignalled, so the wait below ends only through the task's own
  // signal.
  WaitableEvent done(false, false);
  // `done` lives on this stack frame. Passing its address is valid because this function doesn't
  // return before the signal. Calling it from `thread` itself would deadlock, as the loop could
  // never reach the task.
  thread->task_runner()->PostTask(FROM_HERE, Bind(
                                                 [](const Closure& t, WaitableEvent* event) {
                                                   t.Run();
                                                   event->Signal();
                                                 },
                                                 task, &done));
  done.Wait();
}

// Named threads with running loops: each records into a chunk of its own.
std::vector<std::unique_ptr<Thread>> StartThreads(int count, const std::string& prefix) {
  // Names are the prefix plus a number from 0, such as "trace.own0". The threads are held by
  // pointer, so each stays at its address while the vector grows or is moved to the caller.
  std::vector<std::unique_ptr<Thread>> threads;
  for (int t = 0; t < count; ++t) {
    threads.push_back(std::make_unique<Thread>(prefix + std::to_string(t)));
    // EXPECT is used because the ASSERT macros can't appear in a function that returns a value.
    EXPECT_TRUE(threads.back()->Start());
    EXPECT_TRUE(threads.back()->WaitUntilThreadStarted());
  }
  return threads;
}

// How often `text` occurs in `json`.
size_t CountOccurrences(const std::string& json, const std::string& text) {
  size_t count = 0;
  // The search resumes behind each match, so overlapping matches count once: "aa" occurs twice in
  // "aaaa". `text` must not be empty, or the position would never advance.
  for (size_t at = json.find(text); at != std::string::npos; at = json.find(text, at + text.size())) ++count;
  return count;
}

// Parses `json` with Python's json module (an independent reader) and runs
// `script` on it as `events`; returns what the script prints.
std::string RunPythonOnJson(const std::string& json, const std::string& script) {
  // A writable array, because mkstemp replaces the six X characters in place with the name it
  // picked.
  char path[] = "/tmp/trace_log_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Only the unique, already created file is needed; the stream below opens it again by name.
  close(fd);
  {
    // The inner block closes the stream, and so writes out its buffer, before Python opens the
    // file.
    std::ofstream out(path);
    out << json;
  }
  // The program stands between single quotes on the command line, so `script` may hold double
  // quotes and newlines but no single quote. The path follows as the first argument, sys.argv[1].
  const std::string command = std::string(BEAMTIDE_PYTHON) + " -c 'import json,sys\nevents=json.load(open(sys.argv[1]))\n" +
                              script + "' " + path;
  std::string output = test_support::RunCommand(command);
  std::remove(path);
  return output;
}

// A group is identified by its text, not its address: the copied string yields the same pointer.
// The byte behind it is updated in place as tracing starts and stops, so a pointer fetched once
// stays useful, going from 0 to the recording flag and back here.
TEST_F(TraceLogTest, CategoryGroupsAreRegisteredOnce) {
  const unsigned char* a = TraceLog::GetCategoryGroupEnabled("test.once");
  std::string copy = "test.once";
  EXPECT_EQ(TraceLog::GetCategoryGroupEnabled(copy.c_str()), a);
  EXPECT_STREQ(TraceLog::GetCategoryGroupName(a), "test.once");
  EXPECT_EQ(*a, 0);
  Enable("test.once");
  EXPECT_EQ(*a, TraceLog::ENABLED_FOR_RECORDING);
  // Registered while tracing runs: enabled at once.
  EXPECT_EQ(*TraceLog::GetCategoryGroupEnabled("test.late,test.once"), TraceLog::ENABLED_FOR_RECORDING);
  // The filter names only "test.once". The combined group above is on because one of its two names
  // matches, while this one matches nothing.
  EXPECT_EQ(*TraceLog::GetCategoryGroupEnabled("test.other"), 0);
  TraceLog::GetInstance()->SetDisabled();
  EXPECT_EQ(*a, 0);
}

// Once the table is full, a new group gets the byte of a reserved entry. The test recognises it by
// its name, which differs from the one asked for, and checks that a further new name gets the same
// byte.
TEST_F(TraceLogTest, CategoryTableExhaustionSharesOneByte) {
  // In a child process: the table fills up for good.
  EXPECT_EXIT(
      {
        const unsigned char* exhausted = nullptr;
        int added = 0;
        for (int i = 0; i < 200 && !exhausted; ++i) {
          const std::string name = "test.fill." + std::to_string(i);
          const unsigned char* byte = TraceLog::GetCategoryGroupEnabled(name.c_str());
          if (std::string(TraceLog::GetCategoryGroupName(byte)) != name) {
            exhausted = byte;
          } else {
            // Counts real entries only. The loop offers 200 names, well beyond the 95 that may
            // succeed, so it is bound to reach the shared entry if the limit holds.
            ++added;
          }
        }
        const bool ok = exhausted && added <= 95 &&
                        std::string(TraceLog::GetCategoryGroupName(exhausted)) ==
                            "tracing categories exhausted; must increase MAX_CATEGORY_GROUPS" &&
                        TraceLog::GetCategoryGroupEnabled("test.fill.more") == exhausted;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// One event per argument type or output rule. The log is still running when it is flushed, so no
// metadata events join the expected lines.
TEST_F(TraceLogTest, RecordedEventsFlushAsJson) {
  Enable("test.json");
  {
    // The scope is one complete event, written when it opens and given its duration when the block
    // closes. It therefore comes before the instant event inside it, and the block must end before
    // the flush for "dur" to be present.
    TRACE_EVENT2("test.json", "scope", "count", 3, "text", "quote\" and \\ back");
    TRACE_EVENT_INSTANT2("test.json", "instant", TRACE_EVENT_SCOPE_THREAD, "ratio", 0.5, "flag", true);
  }
  // The temporary string is destroyed at the end of this statement, long before the flush, so the
  // event has to hold its own copy of the text.
  TRACE_EVENT_INSTANT1("test.json", "copied", TRACE_EVENT_SCOPE_GLOBAL, "name", std::string("temporary"));
  // This group isn't in the filter, so the event has no line in the expected summary.
  TRACE_EVENT_INSTANT1("test.other", "filtered", TRACE_EVENT_SCOPE_THREAD, "x", 1);
  TRACE_EVENT_FLOW_BEGIN0("test.json", "flow", 0x1234);
  // JSON has no literal for not-a-number, so the value is expected as the string "NaN".
  TRACE_EVENT_INSTANT1("test.json", "doubles", TRACE_EVENT_SCOPE_THREAD, "nan", 0.0 / 0.0);
  TRACE_EVENT_INSTANT1("test.json", "negative", TRACE_EVENT_SCOPE_THREAD, "value", -0.25);
  const std::string json = Flush();
  // Prints one line per event: name, phase, category, arguments with sorted keys, scope or "-",
  // whether a duration exists, and id or "-". Sorting the keys puts "flag" before "ratio" although
  // they were recorded the other way round.
  const std::string summary = RunPythonOnJson(
      json,
      "for e in events: print(e[\"name\"], e[\"ph\"], e[\"cat\"], json.dumps(e[\"args\"], sort_keys=True), "
      "e.get(\"s\",\"-\"), \"dur\" in e, e[\"id\"] if \"id\" in e else \"-\")");
  // Flow ids are mangled before output, so the expected text asks the log for the mangled form
  // instead of using 0x1234.
  const std::string mangled = StringPrintf("0x%llx", TraceLog::GetInstance()->MangleEventId(0x1234));
  EXPECT_EQ(summary,
            "scope X test.json {\"count\": 3, \"text\": \"quote\\\" and \\\\ back\"} - True -\n"
            "instant I test.json {\"flag\": true, \"ratio\": 0.5} t False -\n"
            "copied I test.json {\"name\": \"temporary\"} g False -\n"
            "flow s test.json {} - False " + mangled + "\n"
            "doubles I test.json {\"nan\": \"NaN\"} t False -\n"
            "negative I test.json {\"value\": -0.25} t False -\n")
      << json;
}

// Performs by hand the two steps of a scoped event: adding it yields a handle, and the handle
// later locates it so the duration can be filled in. A chunk sequence of 0 marks a null handle,
// which is why a real one must differ from it.
TEST_F(TraceLogTest, CompleteEventGetsItsDuration) {
  Enable("test.duration");
  const unsigned char* category = TraceLog::GetCategoryGroupEnabled("test.duration");
  const TraceEventHandle handle = internal::AddTraceEvent(TRACE_EVENT_PHASE_COMPLETE, category, "work", 0, 0);
  EXPECT_NE(handle.chunk_seq, 0u);
  TraceLog::GetInstance()->UpdateTraceEventDuration(category, "work", handle);
  // A null handle finds nothing and changes nothing.
  TraceLog::GetInstance()->UpdateTraceEventDuration(category, "work", TraceEventHandle());
  // The list has one entry because flushing a running log brings no metadata, which would have no
  // "dur" to look up.
  const std::string summary = RunPythonOnJson(Flush(), "print([e[\"dur\"] >= 0 for e in events])");
  EXPECT_EQ(summary, "[True]\n");
}

// With console output, a scope logs one line when it opens and one when it closes, so a scope
// around one instant event gives three messages.
TEST_F(TraceLogTest, EchoToConsoleWritesNestedLines) {
  base::test::ScopedLogCapture capture;
  PlatformThread::SetName("EchoThread");
  Enable("test.echo", "trace-to-console");
  // The option string turns on console output alone, without a recording mode alongside it.
  EXPECT_EQ(TraceLog::GetInstance()->trace_options(), TraceLog::kInternalEchoToConsole);
  {
    TRACE_EVENT0("test.echo", "outer");
    TRACE_EVENT_INSTANT1("test.echo", "inner", TRACE_EVENT_SCOPE_THREAD, "rtp_timestamp", 90000u);
  }
  ASSERT_EQ(capture.messages().size(), 3u);
  // The colour code may be any of 31 to 36, and the newline is optional; neither matters to the
  // test.
  EXPECT_THAT(capture.messages()[0], ::testing::MatchesRegex("EchoThread: \x1b\\[0;3[1-6]mouter\\[test.echo\\]\x1b\\[0;m\n?"));
  // The "| " marks one level of nesting, as "outer" is still open at this point.
  EXPECT_THAT(capture.messages()[1],
              ::testing::HasSubstr("m| inner[test.echo], {rtp_timestamp:90000}\x1b[0;m"));
  // Only the closing line carries a duration, in milliseconds with three decimals.
  EXPECT_THAT(capture.messages()[2], ::testing::MatchesRegex(".*mouter\\[test.echo\\] \\([0-9]+\\.[0-9]{3} ms\\)\x1b\\[0;m\n?"));
  EXPECT_EQ(TraceLog::GetInstance()->GetThreadName(static_cast<int>(PlatformThread::CurrentId())), "EchoThread");
}

// An end with no matching begin on this thread has no start time to subtract. The colour reset
// must then follow the "]" directly, where a duration such as " (0.012 ms)" would otherwise stand
// between them.
TEST_F(TraceLogTest, EndWithoutBeginPrintsNoDuration) {
  base::test::ScopedLogCapture capture;
  Enable("test.unbalanced", "trace-to-console");
  const unsigned char* category = TraceLog::GetCategoryGroupEnabled("test.unbalanced");
  TraceLog::GetInstance()->UpdateTraceEventDuration(category, "orphan", TraceEventHandle());
  ASSERT_EQ(capture.messages().size(), 1u);
  EXPECT_THAT(capture.messages()[0], ::testing::HasSubstr("orphan[test.unbalanced]\x1b[0;m"));
}

// The two exclusions are there in both cases; a non-empty switch value is put in front of them
// with a comma.
TEST_F(TraceLogTest, ConsoleFilterFromSwitchValue) {
  EXPECT_EQ(TraceLog::ConsoleCategoryFilter(""), "-ipc,-task");
  EXPECT_EQ(TraceLog::ConsoleCategoryFilter("cast_perf_test"), "cast_perf_test,-ipc,-task");
}

// Observers hear of the change from off to on, not of each SetEnabled call. The three calls made
// here, one of them from inside the notification, therefore count as one.
TEST_F(TraceLogTest, EnablingAgainMergesAndObserversMayQuery) {
  class Observer : public TraceLog::EnabledStateObserver {
   public:
    void OnTraceLogEnabled() override {
      ++enabled;
      // Re-entering the log from a notification must not deadlock.
      was_enabled = TraceLog::GetInstance()->IsEnabled();
      // This call finds the log already on and only merges its filter. If it notified again, it
      // would call this method without end.
      TraceLog::GetInstance()->SetEnabled(TraceConfig("ignored", ""), TraceLog::RECORDING_MODE);
    }
    void OnTraceLogDisabled() override { ++disabled; }
    int enabled = 0;
    int disabled = 0;
    bool was_enabled = false;
  } observer;
  TraceLog* log = TraceLog::GetInstance();
  log->AddEnabledStateObserver(&observer);
  Enable("test.a");
  // Merges with the running filter, so both groups are on afterwards and the observer isn't called
  // a second time.
  Enable("test.b");
  EXPECT_EQ(observer.enabled, 1);
  EXPECT_TRUE(observer.was_enabled);
  EXPECT_NE(*TraceLog::GetCategoryGroupEnabled("test.a"), 0);
  EXPECT_NE(*TraceLog::GetCategoryGroupEnabled("test.b"), 0);
  log->SetDisabled();
  EXPECT_EQ(observer.disabled, 1);
  // The log was given the address of a local object, so it has to be taken off the list before the
  // function returns.
  log->RemoveEnabledStateObserver(&observer);
  EXPECT_FALSE(log->HasEnabledStateObserver(&observer));
}

TEST_F(TraceLogTest, EventCallbackSeesCompleteAsBeginAndEnd) {
  // Static because the callback is a lambda without captures, which can name a static variable but
  // not an ordinary local. Cleared first so that repeated runs in one process start empty.
  static std::vector<char> phases;
  phases.clear();
  TraceLog::GetInstance()->SetEventCallbackEnabled(
      TraceConfig("test.callback", ""),
      [](TraceTicks, char phase, const unsigned char*, const char*, unsigned long long, int, const char* const[],
         const unsigned char[], const unsigned long long[], unsigned char) { phases.push_back(phase); });
  { TRACE_EVENT0("test.callback", "scope"); }
  // A recorded scope would be one event with phase 'X'; the callback instead gets one call when it
  // opens and one when it closes.
  EXPECT_EQ(phases, (std::vector<char>{'B', 'E'}));
}

// A buffer that records until full switches tracing off by itself when its last chunk is taken.
TEST_F(TraceLogTest, VectorBufferFullStopsTracingWithOverflowMetadata) {
  Enable("test.full");
  // 4,000 chunks of 64 events. Handing out the 4,000th chunk fills the
  // buffer, and the event that took it is the last one recorded: tracing
  // stops, and the metadata notes when.
  const size_t limit = 3999 * TraceBufferChunk::kTraceBufferChunkSize + 1;
  // The limit is 3999 * 64 + 1 = 255,937 events. The 100 attempts beyond it come after tracing has
  // stopped and must leave no trace in the count.
  for (size_t i = 0; i < limit + 100; ++i) TRACE_EVENT_INSTANT0("test.full", "e", TRACE_EVENT_SCOPE_THREAD);
  EXPECT_FALSE(TraceLog::GetInstance()->IsEnabled());
  const std::string summary = RunPythonOnJson(
      Flush(), "print(len([e for e in events if e[\"ph\"] == \"I\"]), [e[\"name\"] for e in events if e[\"ph\"] == \"M\"])");
  EXPECT_THAT(summary, ::testing::StartsWith(std::to_string(limit) + " ['num_cpus'"));
  EXPECT_THAT(summary, ::testing::HasSubstr("'trace_buffer_overflowed'"));
}

// Four threads without message loops record while categories are being registered and the
// configuration changes. No event may be lost or left without a duration.
TEST_F(TraceLogTest, ConcurrentRecordingLosesNothing) {
  Enable("test.threads", "record-as-much-as-possible");
  constexpr int kThreads = 4;
  constexpr int kEvents = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i) {
        // The event opened here closes at the end of each pass, so the group registration below
        // happens inside its duration.
        TRACE_EVENT1("test.threads", "work", "thread", t);
        // New category groups registered while others record.
        const std::string group = "test.threads.new" + std::to_string(i % 8);
        TraceLog::GetCategoryGroupEnabled(group.c_str());
      }
    });
  }
  // Configuration changes race the recording threads.
  for (int i = 0; i < 20; ++i) Enable("test.threads.new1");
  // Joining first guarantees that every scope has closed, so each of the 4 * 500 = 2,000 events
  // has its duration by the time of the flush.
  for (auto& thread : threads) thread.join();
  const std::string summary =
      RunPythonOnJson(Flush(), "print(len([e for e in events if e[\"name\"] == \"work\" and e[\"dur\"] >= 0]))");
  EXPECT_EQ(summary, std::to_string(kThreads * kEvents) + "\n");
}

// A posted task leaves a flow start ('s') where it was posted, a flow end ('f') where it ran, and
// a complete event ('X') for the run itself, whose arguments name the posting file.
TEST_F(TraceLogTest, TaskRunsAreRecordedWithTheirPostingPlace) {
  // Groups that are disabled by default must be named in the filter; "toplevel" alone wouldn't
  // bring the flow events.
  Enable("toplevel,disabled-by-default-toplevel.flow");
  MessageLoop loop;
  RunLoop run_loop;
  // The closure that ends the run loop doubles as the task whose records are examined.
  loop.task_runner()->PostTask(FROM_HERE, run_loop.QuitClosure());
  run_loop.Run();
  const std::string summary = RunPythonOnJson(
      Flush(),
      "print(sorted(set(e[\"ph\"] + \":\" + e[\"name\"] for e in events if e[\"ph\"] != \"M\")), "
      "[e[\"args\"][\"src_file\"].endswith(\"trace_log_test.cc\") for e in events if e[\"ph\"] == \"X\"][:1])");
  EXPECT_EQ(summary, "['X:MessageLoop::RunTask', 'f:MessageLoop::PostTask', 's:MessageLoop::PostTask'] [True]\n");
}

TEST_F(TraceLogTest, SamplingThreadRecordsWhatTheBucketsHold) {
  // Two strings back to back: the category, a NUL, then the event name "sampled". The array is
  // static because the bucket stores only its address, which the sampling thread reads later.
  static const char kState[] = "test.sampling\0sampled";
  GetTraceSamplingBucket(1)->store(kState);
  Enable("test.sampling", "record-until-full,enable-sampling");
  TraceLog::GetInstance()->WaitSamplingEventForTesting();
  TraceLog::GetInstance()->WaitSamplingEventForTesting();
  // Joined here, with the log's lock released while it finishes.
  TraceLog::GetInstance()->SetDisabled();
  // Cleared once the sampling thread is gone, because the buckets are shared by the whole process
  // and would carry the state into later tests.
  GetTraceSamplingBucket(1)->store(nullptr);
  // The number of samples depends on timing, so the check asks for at least one.
  const std::string summary = RunPythonOnJson(
      Flush(), "print(len([e for e in events if e[\"ph\"] == \"P\" and e[\"name\"] == \"sampled\"]) >= 1)");
  EXPECT_EQ(summary, "True\n");
}

// Slots come back out in the order they were returned, whatever their index, and each hand-out
// gets a new sequence number. Together, slot and sequence let a handle detect that its chunk has
// been reused.
TEST(TraceBufferTest, RingRecyclesInReturnOrderAndNeverFills) {
  auto ring = TraceBuffer::CreateTraceBufferRingBuffer(3);
  std::vector<std::unique_ptr<TraceBufferChunk>> out;
  std::vector<size_t> indices;
  for (int i = 0; i < 3; ++i) {
    // 99 is no valid slot, so a call that failed to set the index would show.
    size_t index = 99;
    out.push_back(ring->GetChunk(&index));
    ASSERT_TRUE(out.back());
    indices.push_back(index);
    // Sequences start at 1, which leaves 0 free for the null handle.
    EXPECT_EQ(out.back()->seq(), static_cast<uint32_t>(i + 1));
  }
  EXPECT_EQ(indices, (std::vector<size_t>{0, 1, 2}));
  // Every slot is out: nothing to hand out rather than a slot twice.
  size_t index = 99;
  EXPECT_FALSE(ring->GetChunk(&index));
  size_t event_index = 0;
  out[2]->AddTraceEvent(&event_index);
  // The fields are sequence, slot and event index: sequence 3 in slot 2, first event.
  const TraceEventHandle old_handle{out[2]->seq(), 2, 0};
  // Slot 2 goes back before slot 0, so it is the next one handed out even though 0 is the lower
  // index.
  ring->ReturnChunk(2, std::move(out[2]));
  ring->ReturnChunk(0, std::move(out[0]));
  // A returned chunk keeps its events until the slot is handed out again, so the handle still
  // works here.
  EXPECT_TRUE(ring->GetEventByHandle(old_handle));
  EXPECT_FALSE(ring->IsFull());
  // The fourth hand-out since the start: slot 2 again, now with sequence 4, which no longer
  // matches the 3 in the old handle.
  auto again = ring->GetChunk(&index);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(again->seq(), 4u);
  // The recycled chunk has a new sequence: the old handle finds nothing.
  ring->ReturnChunk(2, std::move(again));
  EXPECT_FALSE(ring->GetEventByHandle(old_handle));
  auto clone = ring->CloneForIteration();
  int chunks = 0;
  while (clone->NextChunk()) ++chunks;
  // Slots 0 and 2 are back, while slot 1 is still held in `out`, so the iteration sees two chunks.
  EXPECT_EQ(chunks, 2);
}

// Unlike the ring, the vector doesn't reuse slots: returning a chunk frees no room, and after the
// 4,000th hand-out it is full.
TEST(TraceBufferTest, VectorFillsAtItsMaximum) {
  auto vector = TraceBuffer::CreateTraceBufferVectorOfSize(4000);
  for (uint32_t i = 1; i <= 4000; ++i) {
    EXPECT_FALSE(vector->IsFull());
    size_t index = 0;
    auto chunk = vector->GetChunk(&index);
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->seq(), i);
    vector->ReturnChunk(index, std::move(chunk));
  }
  EXPECT_TRUE(vector->IsFull());
  // Capacity is counted in events, not chunks: 4,000 * 64 = 256,000.
  EXPECT_EQ(vector->Capacity(), 4000u * 64u);
  EXPECT_FALSE(vector->CloneForIteration());
  EXPECT_FALSE(vector->GetEventByHandle(TraceEventHandle{1, 0, 0}));  // the chunk holds no event
  // Valid slots run from 0 to 3999, so 4000 is the first index out of range and must give null.
  EXPECT_FALSE(vector->GetEventByHandle(TraceEventHandle{7, 4000, 0}));
}

// An entry reads name;seconds;mode. Half a second becomes 500,000 microseconds, and an empty
// duration doesn't keep the mode behind it from being read.
TEST(SyntheticDelayTest, ConfiguredFromFilterEntries) {
  ApplySyntheticDelays({"test.delay;0.5;oneshot", "test.delay2;;alternating;junk", ";test.nameless"});
  TraceEventSyntheticDelay* delay = TraceEventSyntheticDelay::Lookup("test.delay");
  EXPECT_EQ(delay->target_duration().InMicroseconds(), 500000);
  EXPECT_EQ(delay->mode(), TraceEventSyntheticDelay::ONE_SHOT);
  EXPECT_EQ(TraceEventSyntheticDelay::Lookup("test.delay2")->mode(), TraceEventSyntheticDelay::ALTERNATING);
  EXPECT_EQ(TraceEventSyntheticDelay::Lookup("test.nameless")->name(), "test.nameless");
  ApplySyntheticDelays({"test.delay;1e300"});  // out of range: ignored
  // The result is 0, not the earlier 500,000: applying an entry again doesn't keep the previous
  // duration when the new one is rejected.
  EXPECT_EQ(delay->target_duration().InMicroseconds(), 0);
  // Lookups use up a fixed table for the life of the process, so this runs in a child, which
  // reports its result through its exit code.
  EXPECT_EXIT(
      {
        TraceEventSyntheticDelay* first_dummy = nullptr;
        for (int i = 0; i < 40 && !first_dummy; ++i) {
          // Looking up an unknown name creates it while there is room. After that a shared dummy
          // comes back, recognisable by a name that isn't the one asked for.
          TraceEventSyntheticDelay* d = TraceEventSyntheticDelay::Lookup("fill" + std::to_string(i));
          if (d->name() != "fill" + std::to_string(i)) first_dummy = d;
        }
        std::exit(first_dummy && TraceEventSyntheticDelay::Lookup("another") == first_dummy ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Provider with one known figure. 255 is output in hexadecimal, so the test can look for "ff" and
// tell it from a decimal value.
class RecordingProvider : public MemoryDumpProvider {
 public:
  bool OnMemoryDump(ProcessMemoryDump* pmd) override {
    // A provider may use the trace log while being dumped.
    TraceLog::GetInstance()->IsEnabled();
    pmd->CreateAllocatorDump("test/provider")->AddScalar("size", "bytes", 255);
    return true;
  }
};

// Answers each dump request at once on the calling thread, with success and the same id. The test
// can therefore read its result right after making the request, without running a loop.
class FakeDelegate : public MemoryDumpManagerDelegate {
 public:
  void RequestGlobalMemoryDump(uint64_t dump_guid, MemoryDumpType dump_type,
                               const MemoryDumpCallback& callback) override {
    types.push_back(dump_type);
    // The delegate may ask the manager again from here.
    MemoryDumpManager::GetInstance()->IsMemoryTracingEnabled();
    if (!callback.is_null()) callback.Run(dump_guid, true);
  }
  bool IsCoordinatorProcess() const override { return true; }
  std::vector<MemoryDumpType> types;
};

// Memory tracing needs both the category and a delegate. The first round has the category alone
// and must leave it off; the second adds the delegate and gets tracing, an enabled provider and
// the periodic timer.
TEST_F(TraceLogTest, MemoryDumpManagerFollowsTheMemoryInfraCategory) {
  MemoryDumpManager* manager = MemoryDumpManager::GetInstance();
  EXPECT_TRUE(manager->IsRegistered(TraceLog::GetInstance()));
  RecordingProvider provider;
  manager->RegisterDumpProvider(&provider);
  TraceLog::GetInstance()->AddEnabledStateObserver(manager);

  // No delegate: providers are disabled and dumps report failure... or
  // rather nothing, as memory tracing stays off.
  Enable("disabled-by-default-memory-infra");
  EXPECT_TRUE(manager->IsProviderDisabled(&provider));
  EXPECT_FALSE(manager->IsMemoryTracingEnabled());
  // The log must go off before the second round: enabling a running log only merges filters and
  // wouldn't notify the manager again.
  TraceLog::GetInstance()->SetDisabled();

  // The periodic timer needs a message loop on this thread, so one exists before tracing starts
  // again.
  MessageLoop loop;
  FakeDelegate delegate;
  manager->SetDelegate(&delegate);
  Enable("disabled-by-default-memory-infra");
  EXPECT_FALSE(manager->IsProviderDisabled(&provider));
  EXPECT_TRUE(manager->IsMemoryTracingEnabled());
  EXPECT_TRUE(manager->IsPeriodicDumpTimerRunning());
  uint64_t seen_guid = 0;
  manager->RequestGlobalDump(MemoryDumpType::EXPLICITLY_TRIGGERED,
                             Bind([](uint64_t* out, uint64_t guid, bool) { *out = guid; }, &seen_guid));
  // A nonzero id shows that the request passed through the delegate and back to the callback.
  EXPECT_NE(seen_guid, 0u);
  TraceLog::GetInstance()->SetDisabled();
  EXPECT_FALSE(manager->IsMemoryTracingEnabled());
  EXPECT_FALSE(manager->IsPeriodicDumpTimerRunning());

  ProcessMemoryDump pmd;
  EXPECT_TRUE(TraceLog::GetInstance()->OnMemoryDump(&pmd));
  EXPECT_TRUE(pmd.GetAllocatorDump("tracing/main_trace_log/TraceLog"));
  EXPECT_TRUE(provider.OnMemoryDump(&pmd));
  // Attributes nest by name, so the figure is read from "size" and then "value".
  const std::unique_ptr<Value> attributes = pmd.GetAllocatorDump("test/provider")->attributes()->ToBaseValue();
  const DictionaryValue* attribute_dictionary = nullptr;
  ASSERT_TRUE(attributes->GetAsDictionary(&attribute_dictionary));
  const DictionaryValue* size = nullptr;
  ASSERT_TRUE(attribute_dictionary->GetDictionary("size", &size));
  std::string value;
  EXPECT_TRUE(size->GetString("value", &value));
  EXPECT_EQ(value, "ff");

  // Delegate and provider are locals, while the manager outlives the test, so both are detached
  // before they are destroyed.
  manager->SetDelegate(nullptr);
  manager->UnregisterDumpProvider(&provider);
  EXPECT_FALSE(manager->IsRegistered(&provider));
  TraceLog::GetInstance()->RemoveEnabledStateObserver(manager);
}

}  // namespace
}  // namespace base::trace_event

namespace base::trace_event {
namespace {

// The memory-dump providers registered to be dumped on `runner`'s thread.
std::vector<MemoryDumpProvider*> ProvidersDumpedOn(const scoped_refptr<SingleThreadTaskRunner>& runner) {
  std::vector<MemoryDumpProvider*> found;
  MemoryDumpManager* manager = MemoryDumpManager::GetInstance();
  for (MemoryDumpProvider* provider : manager->GetDumpProviders()) {
    // Matches by identity of the task runner; the result is empty when nothing is registered for
    // it.
    if (manager->GetDumpProviderTaskRunner(provider) == runner) found.push_back(provider);
  }
  return found;
}

// Each thread marks its events with a tag: 0 to 3 for the looping threads, 100 for the one that
// later gives up its buffer, 200 for this thread. The output must show each tag with the right
// thread id and the full count.
TEST_F(TraceLogTest, EveryThreadsEventsReachTheFlush) {
  Enable("test.own", "record-as-much-as-possible");
  constexpr int kThreads = 4;
  // More than a chunk's worth: each thread trades full chunks on the way.
  constexpr int kEvents = 300;
  // Static so that the lambda without captures can pass it to the trace macro.
  static constexpr int kBlockingTag = 100;
  constexpr int kLoopLessTag = 200;
  auto threads = StartThreads(kThreads, "trace.own");
  for (int t = 0; t < kThreads; ++t) {
    RunOn(threads[t].get(), Bind(
                                [](int tag) {
                                  // 300 events fill four chunks of 64 and put 44 in a fifth, the
                                  // one the thread still holds when it is asked for a dump below.
                                  for (int i = 0; i < kEvents; ++i) {
    TRACE_EVENT1("test.own", "work", "tag", tag);
  }
                                },
                                t));
  }
  // This thread has no loop: its events go to the shared chunk.
  for (int i = 0; i < kEvents; ++i) {
    TRACE_EVENT1("test.own", "work", "tag", kLoopLessTag);
  }

  // Each looping thread's buffer is listed by the memory-dump manager, to
  // be dumped on that thread, where it reports the chunk it holds.
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    const std::vector<MemoryDumpProvider*> providers = ProvidersDumpedOn(threads[t]->task_runner());
    // Stops the test here if the count is wrong, since the first element is used next.
    ASSERT_EQ(providers.size(), 1u);
    ProcessMemoryDump pmd;
    RunOn(threads[t].get(), Bind([](MemoryDumpProvider* provider, ProcessMemoryDump* out) { provider->OnMemoryDump(out); },
                                 providers[0], &pmd));
    const std::string name = StringPrintf("tracing/thread_%d/TraceBufferChunk", static_cast<int>(threads[t]->GetThreadId()));
    EXPECT_TRUE(pmd.GetAllocatorDump(name)) << name;
  }

  // A thread whose loop may block gives its chunk back and records into
  // the shared chunk from then on; its buffer is no longer listed.
  RunOn(threads[0].get(), Bind([] {
          TraceLog::GetInstance()->SetCurrentThreadBlocksMessageLoop();
          for (int i = 0; i < kEvents; ++i) {
    TRACE_EVENT1("test.own", "work", "tag", kBlockingTag);
  }
        }));
  EXPECT_TRUE(ProvidersDumpedOn(threads[0]->task_runner()).empty());

  // Flushed while tracing runs and the threads live: they give their chunks
  // back on their loops.
  std::string expected;
  // One line per tag in ascending order, as the script sorts them; 100 and 200 therefore come
  // last. Thread 0 appears twice, under tags 0 and 100.
  for (int t = 0; t < kThreads; ++t) {
    expected += StringPrintf("%d %d %d True\n", t, static_cast<int>(threads[t]->GetThreadId()), kEvents);
  }
  expected += StringPrintf("%d %d %d True\n", kBlockingTag, static_cast<int>(threads[0]->GetThreadId()), kEvents);
  expected += StringPrintf("%d %d %d True\n", kLoopLessTag, static_cast<int>(PlatformThread::CurrentId()), kEvents);
  // The script joins the distinct thread ids of each tag, so an event credited to a wrong thread
  // would show up as a second id on that line.
  const std::string summary = RunPythonOnJson(
      Flush(),
      "import collections\n"
      "work=[e for e in events if e[\"name\"]==\"work\"]\n"
      "by=collections.defaultdict(list)\n"
      "[by[e[\"args\"][\"tag\"]].append(e) for e in work]\n"
      "for tag in sorted(by): print(tag, \" \".join(sorted(set(str(e[\"tid\"]) for e in by[tag]))), len(by[tag]), "
      "all(e[\"dur\"] >= 0 for e in by[tag]))");
  EXPECT_EQ(summary, expected);
  // Nothing is left in the threads: a second flush finds no work events.
  EXPECT_EQ(CountOccurrences(Flush(), "\"name\":\"work\""), 0u);
}

// Each thread records through a chain of tasks while this thread flushes
// again and again. One thread's tasks are long, so the others give their
// chunks back well before it does and go on recording while the flush
// waits (into the shared chunk): every event is in exactly one output.
TEST_F(TraceLogTest, FlushesWhileThreadsRecordLoseNothing) {
  Enable("test.race", "record-as-much-as-possible");
  constexpr int kThreads = 4;
  constexpr int kTasks = 100;
  constexpr int kSlowEventsPerTask = 300;
  constexpr int kEventsPerTask = 10;
  auto threads = StartThreads(kThreads, "trace.race");
  struct Chain {
    // A named static function, because each step has to bind itself again for the next task.
    // `left` includes the current step, so starting at 100 gives exactly 100 runs.
    static void Step(int events, int left, WaitableEvent* done) {
      for (int i = 0; i < events; ++i) TRACE_EVENT_INSTANT0("test.race", "race", TRACE_EVENT_SCOPE_THREAD);
      if (left == 1) {
        done->Signal();
        return;
      }
      // Posting the next step instead of looping returns control to the message loop, where a
      // flush's request for the thread's chunk can run in between.
      ThreadTaskRunnerHandle::Get()->PostTask(FROM_HERE, Bind(&Chain::Step, events, left - 1, done));
    }
  };
  std::vector<std::unique_ptr<WaitableEvent>> done;
  for (int t = 0; t < kThreads; ++t) {
    // Held by pointer so that the address given to the task stays valid while the vector grows.
    done.push_back(std::make_unique<WaitableEvent>(true, false));
    threads[t]->task_runner()->PostTask(
        FROM_HERE, Bind(&Chain::Step, t == 0 ? kSlowEventsPerTask : kEventsPerTask, kTasks, done.back().get()));
  }
  size_t seen = 0;
  for (int i = 0; i < 10; ++i) seen += CountOccurrences(Flush(), "\"name\":\"race\"");
  // With every chain finished, the last flush collects whatever the ten overlapping ones didn't.
  for (auto& event : done) event->Wait();
  seen += CountOccurrences(Flush(), "\"name\":\"race\"");
  // 100 * (300 + 3 * 10) = 33,000 events. A lower sum means a lost event, a higher one an event
  // that was output twice.
  EXPECT_EQ(seen, static_cast<size_t>(kTasks * (kSlowEventsPerTask + (kThreads - 1) * kEventsPerTask)));
}

// A thread's buffer measures how long recording takes. A slow event gets an overhead event of its
// own, and an average is written as metadata when the buffer goes.
TEST_F(TraceLogTest, ThreadBuffersReportTheirOverhead) {
  Enable("test.overhead,trace_event_overhead");
  Thread thread("trace.overhead");
  ASSERT_TRUE(thread.Start());
  RunOn(&thread, Bind([] {
          const unsigned char* category = TraceLog::GetCategoryGroupEnabled("test.overhead");
          // Stamped 2 ms ago: recording it looks as if it took that long.
          TraceLog::GetInstance()->AddTraceEventWithThreadIdAndTimestamp(
              TRACE_EVENT_PHASE_INSTANT, category, "slow", 0, static_cast<int>(PlatformThread::CurrentId()),
              TraceTicks::FromInternalValue(TraceTicks::Now().ToInternalValue() - 2000), 0, nullptr, nullptr, nullptr, nullptr,
              TRACE_EVENT_FLAG_NONE);
          // Too fast to earn an overhead event, so the expected list has a single 'X' entry.
          TRACE_EVENT_INSTANT0("test.overhead", "quick", TRACE_EVENT_SCOPE_THREAD);
        }));
  // Read while the thread still runs, since the checks after Stop need it.
  const int thread_id = static_cast<int>(thread.GetThreadId());
  // The loop goes away: the buffer writes the average and gives its chunk
  // back.
  thread.Stop();
  // This thread has no buffer: nothing is measured for it.
  TRACE_EVENT_INSTANT0("test.overhead", "unmeasured", TRACE_EVENT_SCOPE_THREAD);
  const std::string summary = RunPythonOnJson(
      Flush(),
      "print(sorted((e[\"ph\"], e[\"cat\"], e[\"tid\"]) for e in events if e[\"name\"] == \"overhead\"))\n"
      "print([e[\"dur\"] >= 2000 for e in events if e[\"name\"] == \"overhead\" and e[\"ph\"] == \"X\"])\n"
      "print([e[\"args\"][\"average_overhead\"] >= 1.0 for e in events if e[\"ph\"] == \"M\" and e[\"name\"] == "
      "\"overhead\"])");
  EXPECT_EQ(summary, StringPrintf("[('M', '__metadata', %d), ('X', 'trace_event_overhead', %d)]\n[True]\n[True]\n",
                                  thread_id, thread_id));
}

// A thread's loop goes away while the thread records: before (own chunk),
// from another destruction observer after the buffer has gone (a new one is
// made and goes with the loop too), and after (no loop: the shared chunk).
TEST_F(TraceLogTest, EventsAroundTheLoopsEndAreKept) {
  Enable("test.end");
  std::thread([] {
    class Late : public MessageLoop::DestructionObserver {
     public:
      void WillDestroyCurrentMessageLoop() override {
        TRACE_EVENT_INSTANT0("test.end", "during", TRACE_EVENT_SCOPE_THREAD);
      }
    } late;
    // Held by pointer so that the loop can be destroyed in the middle of the function while the
    // thread goes on.
    auto loop = std::make_unique<MessageLoop>();
    TRACE_EVENT_INSTANT0("test.end", "before", TRACE_EVENT_SCOPE_THREAD);
    // Added after the first event on purpose. That event created the thread's buffer, so the
    // buffer hears of the loop's end before this observer does and "during" is recorded with the
    // buffer already gone.
    loop->AddDestructionObserver(&late);
    loop.reset();
    TRACE_EVENT_INSTANT0("test.end", "after", TRACE_EVENT_SCOPE_THREAD);
  }).join();
  const std::string summary =
      RunPythonOnJson(Flush(), "print(sorted(e[\"name\"] for e in events if e[\"cat\"] == \"test.end\"))");
  EXPECT_EQ(summary, "['after', 'before', 'during']\n");
}

// Names are collected per thread, in order and joined by a comma. Event "c" comes under a name
// already known and adds nothing.
TEST_F(TraceLogTest, RenamedThreadKeepsEveryName) {
  Enable("test.names");
  Thread thread("trace.first");
  ASSERT_TRUE(thread.Start());
  RunOn(&thread, Bind([] {
          TRACE_EVENT_INSTANT0("test.names", "a", TRACE_EVENT_SCOPE_THREAD);
          PlatformThread::SetName("trace.second");
          TRACE_EVENT_INSTANT0("test.names", "b", TRACE_EVENT_SCOPE_THREAD);
          TRACE_EVENT_INSTANT0("test.names", "c", TRACE_EVENT_SCOPE_THREAD);
        }));
  EXPECT_EQ(TraceLog::GetInstance()->GetThreadName(static_cast<int>(thread.GetThreadId())), "trace.first,trace.second");
}

// The process's name, labels and sort indices go into the metadata that
// stopping adds, after "num_cpus" and before the thread names, each only
// while set.
TEST_F(TraceLogTest, ProcessAndThreadMetadataOnlyWhileSet) {
  TraceLog* log = TraceLog::GetInstance();
  const int thread_id = static_cast<int>(PlatformThread::CurrentId());
  // Keeps only the four kinds under test; other metadata, such as the CPU count, would vary by
  // machine.
  const std::string script =
      "names = (\"process_sort_index\", \"process_name\", \"process_labels\", \"thread_sort_index\")\n"
      "for e in events:\n"
      "  if e[\"ph\"] == \"M\" and e[\"name\"] in names: print(e[\"name\"], e[\"tid\"], json.dumps(e[\"args\"]))";

  // An enable and disable pair with no events between them is enough, because the metadata is
  // written on stopping.
  Enable("test.metadata");
  log->SetDisabled();
  EXPECT_EQ(RunPythonOnJson(Flush(), script), "") << "nothing is set";

  log->SetProcessName("mirror");
  // Labels are set in the order 2, 1, 3 but come out by id, as "first,second". Setting label 3 to
  // empty text removes it again.
  log->UpdateProcessLabel(2, "second");
  log->UpdateProcessLabel(1, "first");
  log->UpdateProcessLabel(3, "gone");
  log->UpdateProcessLabel(3, "");
  log->SetProcessSortIndex(-4);
  log->SetThreadSortIndex(thread_id, 6);
  // A sort index of 0 counts as unset, so this other thread gets no entry in the expected output.
  log->SetThreadSortIndex(thread_id + 1, 0);
  Enable("test.metadata");
  log->SetDisabled();
  const std::string json = Flush();
  const std::string tid = std::to_string(thread_id);
  EXPECT_EQ(RunPythonOnJson(json, script),
            "process_sort_index " + tid + " {\"sort_index\": -4}\n"
            "process_name " + tid + " {\"name\": \"mirror\"}\n"
            "process_labels " + tid + " {\"labels\": \"first,second\"}\n"
            "thread_sort_index " + tid + " {\"sort_index\": 6}\n")
      << json;
  EXPECT_EQ(RunPythonOnJson(json, "print([e[\"name\"] for e in events if e[\"ph\"] == \"M\"][:2])"),
            "['num_cpus', 'process_sort_index']\n");

  // Empty text and 0 are the unset values. Clearing them also keeps these settings out of later
  // tests, as the fixture's teardown doesn't reset them.
  log->SetProcessName("");
  log->RemoveProcessLabel(1);
  log->RemoveProcessLabel(2);
  log->SetProcessSortIndex(0);
  log->SetThreadSortIndex(thread_id, 0);
  Enable("test.metadata");
  log->SetDisabled();
  EXPECT_EQ(RunPythonOnJson(Flush(), script), "") << "unset again";
}

// The watch fires for its event of its group only, may cancel itself from
// inside, and ends when tracing stops.
TEST_F(TraceLogTest, WatchedEventRunsItsCallbackUntilCancelledOrStopped) {
  TraceLog* log = TraceLog::GetInstance();
  int fired = 0;
  const auto watch = [&] {
    log->SetWatchEvent("test.watch", "target", Bind([](int* count) { ++*count; }, &fired));
  };
  Enable("test.watch,test.other");
  watch();
  // Of the next four events only the first and last match both group and name, which gives 2.
  TRACE_EVENT_INSTANT0("test.watch", "target", TRACE_EVENT_SCOPE_THREAD);
  TRACE_EVENT_INSTANT0("test.watch", "bystander", TRACE_EVENT_SCOPE_THREAD);
  TRACE_EVENT_INSTANT0("test.other", "target", TRACE_EVENT_SCOPE_THREAD);
  TRACE_EVENT_INSTANT0("test.watch", "target", TRACE_EVENT_SCOPE_THREAD);
  EXPECT_EQ(fired, 2);

  // Replaces the earlier watch. The first event below raises the count to 3 and cancels, so the
  // second leaves it there; a surviving old watch would push it higher.
  log->SetWatchEvent("test.watch", "target", Bind([](TraceLog* l, int* count) {
                                                   ++*count;
                                                   l->CancelWatchEvent();
                                                 },
                                                 log, &fired));
  TRACE_EVENT_INSTANT0("test.watch", "target", TRACE_EVENT_SCOPE_THREAD);
  TRACE_EVENT_INSTANT0("test.watch", "target", TRACE_EVENT_SCOPE_THREAD);
  EXPECT_EQ(fired, 3) << "cancelled from its own callback";

  // Set again so that there is a watch for stopping to end; enabling the same group afterwards
  // must not bring it back.
  watch();
  log->SetDisabled();
  Enable("test.watch");
  TRACE_EVENT_INSTANT0("test.watch", "target", TRACE_EVENT_SCOPE_THREAD);
  EXPECT_EQ(fired, 3) << "stopping ended the watch";
}

// The value must appear in the output as real nested JSON, not as a quoted string, next to a plain
// integer argument.
TEST_F(TraceLogTest, StructuredArgumentsFlushAsNestedJson) {
  Enable("test.structured");
  scoped_refptr<TracedValue> value = new TracedValue;
  value->SetInteger("frames", 3);
  // The two numbers go into the array because it is open; it has to be closed before the value is
  // complete.
  value->BeginArray("sizes");
  value->AppendInteger(1280);
  value->AppendInteger(720);
  value->EndArray();
  TRACE_EVENT_INSTANT2("test.structured", "state", TRACE_EVENT_SCOPE_THREAD, "data", value, "plain", 7);
  // The event holds the value: dropping ours changes nothing.
  value = nullptr;
  const std::string summary =
      RunPythonOnJson(Flush(), "print([json.dumps(e[\"args\"], sort_keys=True) for e in events if e[\"name\"] == \"state\"])");
  // The outer single quotes come from Python printing a list that holds a string; they aren't part
  // of the trace output.
  EXPECT_EQ(summary, "['{\"data\": {\"frames\": 3, \"sizes\": [1280, 720]}, \"plain\": 7}']\n");
}

}  // namespace
}  // namespace base::trace_event
