/*
 * Replays scripted time lines against a FeedbackWatch and checks what it answers at each step. The
 * times are computed rather than waited for, so the three-second silence is tested to the
 * millisecond (2999 is no loss, 3000 is one). A row runs on a watch of its own, and the watch
 * keeps state between events, so a row's later answers depend on its earlier ones.
 */
#include "extension/feedback_watch.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

// Events on a time line from a session's start, in milliseconds.
struct Event {
  int at;
  char what;  // 's' frame sent, 'a' acknowledgement, 'c' check
  bool want;  // for 'a': ends a reported silence; for 'c': reports one
};

TEST(FeedbackWatchTest, SilenceAfterFramesWentOutIsALossAndTheNextAckItsEnd) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    // The outage runs from the first frame left unacknowledged, not from the check that noticed
    // it: sent at 0, reported at 3500, acknowledged at 6500 gives 6500.
    int outage_ms;  // after the last event; -1: not checked
  } cases[] = {
      {"acknowledged in time", {{0, 's', false}, {300, 'a', false}, {5000, 'c', false}}, -1},
      {"nothing sent, nothing owed", {{0, 'a', false}, {10000, 'c', false}}, -1},
      {"not armed before the first acknowledgement", {{0, 's', false}, {10000, 'c', false}}, -1},
      {"a pause in the source owes nothing",
       {{0, 's', false}, {100, 'a', false}, {9000, 's', false}, {11000, 'c', false}}, -1},
      {"silence just short", {{0, 'a', false}, {0, 's', false}, {2999, 'c', false}}, -1},
      {"silence",
       {{0, 'a', false}, {0, 's', false}, {3000, 'c', true}, {4000, 'c', false}}, -1},
      {"frames keep going out, still silent",
       {{1000, 'a', false}, {1100, 's', false}, {2000, 's', false}, {4100, 'c', true}}, -1},
      {"back after the outage",
       {{0, 'a', false}, {0, 's', false}, {3500, 'c', true}, {6500, 'a', true}, {6600, 'a', false}},
       6500},
      {"lost twice",
       {{0, 'a', false}, {0, 's', false}, {3000, 'c', true}, {4000, 'a', true}, {4100, 's', false},
        {7100, 'c', true}},
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeedbackWatch watch;
    // The watch only compares and subtracts time points, so the start is arbitrary.
    const platform::TimePoint t0{std::chrono::hours(1)};
    watch.start(t0);
    for (const Event& e : c.events) {
      SCOPED_TRACE(e.at);
      const platform::TimePoint now = t0 + milliseconds(e.at);
      switch (e.what) {
        case 's':
          // Returns nothing, so `want` is not looked at for an 's' event.
          watch.frameSent(now);
          break;
        case 'a':
          EXPECT_EQ(watch.acknowledged(now), e.want);
          break;
        case 'c':
          EXPECT_EQ(watch.lost(now), e.want);
          break;
      }
    }
    if (c.outage_ms >= 0) {
      EXPECT_EQ(watch.outage(), milliseconds(c.outage_ms));
    }
  }
}

}  // namespace
