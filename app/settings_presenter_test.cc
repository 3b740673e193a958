/*
 * Tests the presenter without Qt: a fake view records what it is told to show, and alerts, time
 * and the launcher are driven by hand. The store is a real file in a temporary config home, so
 * tests can write odd text into it and read back exactly what was saved. Changes are made by
 * calling the presenter directly, which leaves the fake view as it was, so a test that needs the
 * person's choice on screen sets that field itself.
 */
#include "app/settings_presenter.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/testing/fakes.h"
#include "platform/analytics/analytics.h"
#include "platform/foundation/user_defaults.h"

namespace app {
namespace {

using namespace app::testing;

class FakeSettingsView final : public SettingsView {
 public:
  void setAudio(bool on) override { audio = on; }
  void setResolutionSegment(int s) override { resolution = s; }
  void setFramerateSegment(int s) override { framerate = s; }
  void setFilterSegment(int s) override { filter = s; }
  void setDelaySegment(int s) override { delay = s; }
  void setAnalytics(bool on) override { analytics = on; }
  bool audio = false, analytics = false;
  // -9 is neither a segment nor the -1 for none, so a field that was never set can't pass for a
  // loaded one.
  int resolution = -9, framerate = -9, filter = -9, delay = -9;
};

class SettingsPresenterTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::UserDefaults> store() {
    return platform::UserDefaults::Open("group.beamtide");
  }
  // Takes raw text instead of going through UserDefaults, so malformed JSON can be stored too. The
  // directory may not exist yet. The temporary stream closes at the end of its statement, so the
  // text is in the file before anyone reads it.
  void writeStore(const std::string& json) {
    std::filesystem::create_directories(home_.root() + "/beamtide");
    std::ofstream(home_.sharedStorePath()) << json;
  }
  std::string storeText() {
    std::ifstream in(home_.sharedStorePath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TempConfigHome home_;
  FakeSettingsView view_;
  ManualScheduler scheduler_;
  FakeAlerts alerts_;
  FakeLauncher launcher_;
  platform::analytics::Analytics analytics_{"vantaro"};
  // Declared last because it takes references to the members above: they are built before it and
  // destroyed after it.
  SettingsPresenter presenter_{view_, scheduler_, alerts_, launcher_, analytics_};
};

TEST_F(SettingsPresenterTest, EverySegmentSavesItsValueAndLoadsBack) {
  // One row for each segmented control: its key, the method that saves it, the field that shows
  // it, and the values in segment order.
  struct Row {
    const char* key;
    void (SettingsPresenter::*change)(int);
    int FakeSettingsView::*shown;
    std::vector<platform::JSONValue> values;
  } rows[] = {
      {"resolution", &SettingsPresenter::resolutionChanged, &FakeSettingsView::resolution, {480, 720, 1080}},
      {"framerate", &SettingsPresenter::framerateChanged, &FakeSettingsView::framerate, {15, 24, 25, 30, 60}},
      {"filter", &SettingsPresenter::filterChanged, &FakeSettingsView::filter, {"linear", "lanczos3", "lanczos5"}},
      {"delay", &SettingsPresenter::delayChanged, &FakeSettingsView::delay, {25, 50, 100, 400}},
  };
  for (const Row& row : rows) {
    for (size_t segment = 0; segment < row.values.size(); ++segment) {
      SCOPED_TRACE(std::string(row.key) + " segment " + std::to_string(segment));
      (presenter_.*row.change)(static_cast<int>(segment));
      EXPECT_EQ(store()->objectForKey(row.key), row.values[segment]);
      // Clears what the last load showed, so the next check can only pass if viewWillAppear()
      // really set the segment.
      view_.*row.shown = -9;
      presenter_.viewWillAppear();
      EXPECT_EQ(view_.*row.shown, static_cast<int>(segment));
    }
  }
}

// Segments outside a control (none selected, or a value past its end) save
// the first-run default, and the empty filter, which the host reads as
// "linear".
TEST_F(SettingsPresenterTest, OtherSegmentsSaveTheDefaults) {
  // -1 is a control with nothing selected, and 9 lies past the end of even the longest control,
  // which has five segments.
  for (int segment : {-1, 9}) {
    SCOPED_TRACE(segment);
    presenter_.resolutionChanged(segment);
    presenter_.framerateChanged(segment);
    presenter_.filterChanged(segment);
    presenter_.delayChanged(segment);
    EXPECT_EQ(store()->integerForKey("resolution"), 720);
    EXPECT_EQ(store()->integerForKey("framerate"), 15);
    EXPECT_EQ(store()->stringForKey("filter"), "");
    EXPECT_EQ(store()->integerForKey("delay"), 25);
  }
}

// Values nobody offered (a hand edit, an older version) show what the
// broadcast host will use instead, and nothing is written by looking.
TEST_F(SettingsPresenterTest, StrangeStoredValuesShowTheFallbackAndStayUntouched) {
  struct Row {
    const char* name;
    const char* json;
  } rows[] = {
      {"outside the sets", R"({"resolution": 900, "framerate": 48, "filter": "bicubic", "delay": 7, "audio": true})"},
      {"wrong kinds", R"({"resolution": "wide", "framerate": [60], "filter": 3, "delay": null, "audio": "no"})"},
      {"not an object", R"([1, 2, 3])"},
      {"malformed", R"({"resolution": )"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeStore(row.json);
    presenter_.viewWillAppear();
    EXPECT_EQ(view_.resolution, 1);
    EXPECT_EQ(view_.framerate, 0);
    EXPECT_EQ(view_.filter, 0);
    EXPECT_EQ(view_.delay, 0);
    // Compared as text, so even the malformed file has to survive being looked at.
    EXPECT_EQ(storeText(), row.json);
  }
}

TEST_F(SettingsPresenterTest, StreamChangesAreRefusedWhileABroadcastRuns) {
  // Stores 15 while no broadcast runs, so the refused change has a known value to go back to.
  presenter_.framerateChanged(0);
  launcher_.pid = 4242;
  view_.framerate = 4;  // the person picked 60
  presenter_.framerateChanged(4);
  ASSERT_EQ(alerts_.shown.size(), 1u);
  EXPECT_EQ(alerts_.shown[0].title, "Beamtide");
  EXPECT_EQ(alerts_.shown[0].message, "Please stop Beamtide to change this setting.");
  EXPECT_EQ(store()->integerForKey("framerate"), 15);
  // Reaches the 0.1 s of kRestoreDelaySeconds: the restore reads 15 and sets the view from segment
  // 4 back to 0.
  scheduler_.advance(0.1);
  EXPECT_EQ(view_.framerate, 0);

  // The analytics switch is saved at once, broadcast or not.
  presenter_.analyticsChanged(false);
  EXPECT_FALSE(store()->boolForKey("analyticsEnabled"));
  EXPECT_FALSE(analytics_.collectionEnabled());

  presenter_.resetClicked();
  EXPECT_EQ(alerts_.shown.back().message,
            "Please stop Beamtide to reset all settings to default values.");
  // A reset would have turned this on again, so a false value shows the refusal wrote nothing
  // here.
  EXPECT_FALSE(store()->boolForKey("analyticsEnabled"));
}

TEST_F(SettingsPresenterTest, ResetWritesTheFirstRunDefaults) {
  writeStore(R"({"resolution": 1080, "framerate": 60, "filter": "lanczos5", "delay": 400,
                 "audio": false, "analyticsEnabled": false, "deviceID": "a"})");
  // Nothing changes until the person confirms; closing the question or
  // Cancel keeps every setting.
  for (int answer : {Alerts::kDismissed, 1}) {
    SCOPED_TRACE(answer);
    presenter_.resetClicked();
    // One open question per round also shows that the answer before it closed the last one.
    ASSERT_EQ(alerts_.open.size(), 1u);
    EXPECT_EQ(alerts_.shown.back().title, "Reset Settings");
    alerts_.finish(answer);
    EXPECT_EQ(store()->integerForKey("resolution"), 1080);
  }
  presenter_.resetClicked();
  alerts_.finish(0);
  auto s = store();
  EXPECT_EQ(s->integerForKey("resolution"), 720);
  EXPECT_EQ(s->integerForKey("framerate"), 15);
  EXPECT_EQ(s->stringForKey("filter"), "linear");
  EXPECT_EQ(s->integerForKey("delay"), 25);
  EXPECT_TRUE(s->boolForKey("audio"));
  EXPECT_TRUE(s->boolForKey("analyticsEnabled"));
  // deviceID is not one of the screen's settings, so a reset must leave it in the store.
  EXPECT_EQ(s->stringForKey("deviceID"), "a");
  EXPECT_EQ(view_.resolution, 1);
  EXPECT_TRUE(view_.audio);
}

// A broadcast that started while the question was up wins.
TEST_F(SettingsPresenterTest, AConfirmedResetIsRefusedOnceABroadcastRuns) {
  // The order matters: 1080 is saved and the question opened while nothing runs, and only then
  // does the broadcast start. The first check in resetClicked() therefore passes, and the second,
  // made after the answer, has to refuse.
  presenter_.resolutionChanged(2);
  presenter_.resetClicked();
  launcher_.pid = 5;
  alerts_.finish(0);
  EXPECT_EQ(store()->integerForKey("resolution"), 1080);
  EXPECT_EQ(alerts_.shown.back().message,
            "Please stop Beamtide to reset all settings to default values.");
}

TEST_F(SettingsPresenterTest, ARestoreDueAfterTheScreenClosedDoesNothing) {
  launcher_.pid = 1;
  auto presenter = std::make_unique<SettingsPresenter>(view_, scheduler_, alerts_, launcher_, analytics_);
  // Refused because the pid is already set, which leaves a restore waiting for 0.1 s.
  presenter->audioChanged(true);
  // This is the unique_ptr's reset(), which destroys the presenter, not the presenter's own
  // reset(). Advancing by 1 s then runs the waiting block, which must find alive_ gone and leave
  // the view alone.
  presenter.reset();
  scheduler_.advance(1);
  EXPECT_EQ(view_.audio, false);
}

}  // namespace
}  // namespace app
