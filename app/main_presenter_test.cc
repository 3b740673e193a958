/*
 * Drives MainPresenter through its public calls and checks what it told the view, the alerts, the
 * opened pages, the shared store and the launcher. Nothing here waits for real time: a test moves
 * the scheduler by hand, and completes the splash animation, an alert or a reachability probe
 * itself, so the state between a request and its answer can be checked as well. Most tests begin
 * with loadWithList, which leaves the receiver list on screen with "a" as its first row; those
 * about the splash and the onboarding load the screen themselves.
 */
#include "app/main_presenter.h"

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/shared_settings.h"
#include "app/testing/fakes.h"
#include "kit/discovery/testing/fake_dns_sd.h"
#include "platform/analytics/analytics.h"
#include "platform/foundation/user_defaults.h"
#include "platform/runloop/run_loop.h"

namespace app {
namespace {

using namespace app::testing;

// Records what the presenter shows. The splash animation completes when the
// test says (finishAnimation), like a real one does later.
class FakeMainView final : public MainView {
 public:
  void setTitle(const std::string& t) override { title = t; }
  // Only keeps `done`, so a test can look at the state in which the splash has ended but the
  // content area is not yet up.
  void animateSplashEnd(double seconds, std::function<void()> done) override {
    animations.push_back(seconds);
    animation_done = std::move(done);
  }
  // The callback is moved out before it runs, so one that starts another animation can store its
  // own `done` without replacing the function being executed. Calling this before any animation
  // was requested throws std::bad_function_call.
  void finishAnimation() {
    auto done = std::move(animation_done);
    done();
  }
  void showMenu() override { menu = true; }
  void showDevices(const std::vector<ReceiverRow>& d, const std::string& l) override {
    shown.push_back("devices");
    devices = d;
    label = l;
  }
  void showNotFound(const std::string& l) override {
    shown.push_back("notfound");
    label = l;
  }
  void showPicker(const std::string& name) override { shown.push_back("picker " + name); }
  void showGuide(const std::string& name) override { shown.push_back("guide " + name); }
  void showChosenName(const std::string& name) override { shown.push_back("chosen " + name); }
  void setDisconnectEnabled(bool e) override { disconnect = e; }
  void setSearchVisible(bool) override {}
  void setSocialVisible(bool) override {}
  // Sets `intro_up` before running `presented`, so the callback already finds the onboarding on
  // screen. Nothing in the fake takes it down again: a test that goes on past the onboarding
  // clears `intro_up` itself.
  void presentIntro(std::function<void()> presented) override {
    ++intros;
    intro_up = true;
    presented();
  }
  bool isIntroPresented() const override { return intro_up; }
  void openSettings() override { ++settings; }
  void showBroadcastSheet(const std::string& name) override { sheets.push_back(name); }
  void requestReview() override { ++reviews; }
  void showBroadcastState(const BroadcastState& s) override { broadcast.push_back(s); }
  void setSearchMessage(const std::string& m) override { search = m; }
  bool hasStatusArea() const override { return status_area; }
  void hideToStatusArea() override { hidden = true; }
  void quit() override { quitted = true; }

  std::string title, label;
  std::vector<double> animations;
  std::function<void()> animation_done;
  bool menu = false, disconnect = false, intro_up = false;
  // One log for the list, not-found, picker, guide and chosen-name calls, in the order they came.
  // Tests use back() for the latest call and the whole vector to prove that nothing else was
  // shown.
  std::vector<std::string> shown;
  std::vector<ReceiverRow> devices;
  std::vector<std::string> sheets;
  int intros = 0, settings = 0, reviews = 0;
  std::vector<BroadcastState> broadcast;
  // Starts with a text the presenter does not send, because an empty message has a meaning of its
  // own: the usual search hint.
  std::string search = "unset";
  bool status_area = true, hidden = false, quitted = false;
};

class MainPresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The country is read through `this` at each call and not copied here, so a test may change
    // `country_` after the set-up and the next page address follows it.
    delegate_ = std::make_unique<AppDelegate>(
        analytics_, AppDelegate::Environment{[this] { return country_; }, [] { return "x86_64"; },
                                             [] { return "Linux"; }, nullptr});
    // Needs the delegate to exist already, since the services refer to it. The presenter also gets
    // references into this fixture, which therefore has to outlive it.
    presenter_ = MainPresenter::create(fakes_.services(
        alerts_, *delegate_, [this](const std::string& line) { printed_.push_back(line); }));
    presenter_->setView(&view_);
  }
  // Lets go of the presenter while the view, alerts and delegate it points to are still alive.
  void TearDown() override { presenter_.reset(); }

  // Has to run before viewDidLoad: without the flag the presenter takes this for a first launch
  // and holds the receiver search back.
  void markIntroDone() {
    platform::UserDefaults::Open(settings::kAppSuite)->setBool(settings::kShowIntroDone, true);
  }
  // Loads the screen and lets a receiver end the splash.
  void loadWithList() {
    markIntroDone();
    presenter_->viewDidLoad();
    // The arriving receiver is what starts the splash animation, so finishAnimation must come
    // after it; only then does the list appear.
    scanner_->online("a", "Living room");
    view_.finishAnimation();
  }
  void runLoop() { platform::RunLoop::current().runOnce(); }
  // Opens the suite anew at each call, so a test reads the choice through an object of its own and
  // not through one the presenter holds.
  std::unique_ptr<platform::UserDefaults> store() {
    return platform::UserDefaults::Open(settings::kSharedSuite);
  }

  // Declared first, so it is constructed before and destroyed after the other members.
  TempConfigHome home_;
  MainScreenFakes fakes_;
  // These references are short names for members of `fakes_`, which must stay declared above them.
  // What a test changes through them is what the presenter sees.
  std::shared_ptr<FakeDnsSd>& dns_ = fakes_.dns;
  std::shared_ptr<FakeScanner>& scanner_ = fakes_.scanner;
  ManualScheduler& scheduler_ = fakes_.scheduler;
  FakeUrls& urls_ = fakes_.urls;
  FakeNetwork& network_ = fakes_.network;
  FakeLauncher& launcher_ = fakes_.launcher;
  platform::analytics::Analytics analytics_{"vantaro"};
  std::optional<std::string> country_ = "US";
  std::unique_ptr<AppDelegate> delegate_;
  FakeAlerts alerts_;
  FakeMainView view_;
  std::vector<std::string> printed_;
  std::shared_ptr<MainPresenter> presenter_;
};

TEST_F(MainPresenterTest, WithoutReceiversTheSplashEndsAfterTenSecondsOnTheNotFoundView) {
  markIntroDone();
  presenter_->viewDidLoad();
  EXPECT_EQ(view_.title, "Beamtide+");
  EXPECT_EQ(scanner_->scans_started, 1);
  // 9.9 and then 0.1 seconds add up to kSplashLimitSeconds, which pins the limit from both sides.
  scheduler_.advance(9.9);
  EXPECT_FALSE(presenter_->splashEnded());
  scheduler_.advance(0.1);
  ASSERT_TRUE(presenter_->splashEnded());
  EXPECT_EQ(view_.animations, std::vector<double>{1.5});
  // The splash counts as ended once its animation begins, but content is chosen only when the
  // animation reports that it is done.
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kNone);
  view_.finishAnimation();
  EXPECT_TRUE(view_.menu);
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kNotFound);
  // The label while the test has given the network no name; further down, with a name set, the
  // list shows that name instead.
  EXPECT_EQ(view_.label, "Connected");

  // A receiver that comes later switches to the list.
  network_.name = "home";
  scanner_->online("a", "Living room");
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kDevices);
  ASSERT_EQ(view_.devices.size(), 1u);
  EXPECT_EQ(view_.label, "home");
}

TEST_F(MainPresenterTest, TheFirstReceiverEndsTheSplashOnceAndTheListFollows) {
  loadWithList();
  EXPECT_EQ(view_.animations, std::vector<double>{1.5});
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kDevices);
  // The ten-second bound finds the splash ended and does nothing more.
  scheduler_.advance(10);
  // Still one animation: the first receiver used up the splash's only ending.
  EXPECT_EQ(view_.animations.size(), 1u);
}

TEST_F(MainPresenterTest, ChoosingAReceiverStoresItForTheBroadcastHostBeforeThePicker) {
  loadWithList();
  presenter_->didSelectDevice("a", "Living room", "Skylet 3");
  // The keys are spelled out here on purpose of the check: the broadcast host reads the same
  // store, so a renamed key must fail this test.
  EXPECT_EQ(store()->stringForKey("deviceID"), "a");
  EXPECT_EQ(store()->stringForKey("friendlyName"), "Living room");
  EXPECT_EQ(view_.shown.back(), "picker Living room");
  EXPECT_TRUE(view_.disconnect);
  EXPECT_EQ(presenter_->chosenModelName(), "Skylet 3");

  // A second choice overwrites both; a receiver without a name leaves none
  // behind from the first.
  presenter_->disconnectClicked();
  presenter_->didSelectDevice("b", std::nullopt, std::nullopt);
  EXPECT_EQ(store()->stringForKey("deviceID"), "b");
  EXPECT_EQ(store()->stringForKey("friendlyName"), std::nullopt);
}

// Every text from the network reaches the views through the one gate:
// the list's names and models, the network's name, the picker, the sheet
// and the guide; the store keeps the name as it came.
TEST_F(MainPresenterTest, TextsFromTheNetworkReachTheViewsPrintable) {
  const std::string name = "Den\xe2\x80\xae\n";
  // Set before loading, because the label is handed over together with the list.
  network_.name = "home\x1b[2J\xe2\x81\xa7";
  loadWithList();
  // The literal is split before the 3 because a hex escape takes in every hex digit that follows:
  // unsplit, the compiler would read \x8f3 as one escape.
  scanner_->online("b", name, "M\xe2\x80\x8f" "3");
  ASSERT_EQ(view_.devices.size(), 2u);
  // The equality covers all five fields: the first three must be the raw values, since they are
  // handed back when the row is chosen, and the last two their printable forms. The newline, for
  // example, turns into the four characters \x0a.
  EXPECT_EQ(view_.devices[1], (ReceiverRow{"b", name, "M\xe2\x80\x8f" "3", "Den\\u202e\\x0a",
                                           "M\\u200f3"}));
  EXPECT_EQ(view_.label, "home\\x1b[2J\\u2067");
  presenter_->didSelectDevice("b", name, "M");
  EXPECT_EQ(store()->stringForKey("friendlyName"), name);
  EXPECT_EQ(view_.shown.back(), "picker Den\\u202e\\x0a");
  presenter_->pickerButtonPressed();
  EXPECT_EQ(view_.sheets.back(), "Den\\u202e\\x0a");
  presenter_->showGuideView();
  EXPECT_EQ(view_.shown.back(), "guide Den\\u202e\\x0a");
}

TEST_F(MainPresenterTest, ViewSwitchingAsReceiversComeAndGo) {
  loadWithList();
  scanner_->online("b", "Kitchen", std::nullopt);
  ASSERT_EQ(view_.devices.size(), 2u);
  // A missing model stays missing in the raw field and becomes an empty text in the shown one.
  EXPECT_EQ(view_.devices[1], (ReceiverRow{"b", "Kitchen", std::nullopt, "Kitchen", ""}));

  // While the picker shows, another receiver leaving changes nothing; the
  // chosen one leaving returns to the list.
  presenter_->didSelectDevice("a", "Living room", "Skylet 3");
  scanner_->offline("b");
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kPicker);
  scanner_->online("b", "Kitchen");
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kPicker);
  // "b" is back in view by now, so there is a list to return to; without it the next check would
  // not find kDevices.
  scanner_->offline("a");
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kDevices);

  // The last one leaving the list gives the not-found view.
  scanner_->offline("b");
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kNotFound);
  // Leaving while not found changes nothing.
  scanner_->online("c", "Den");
  presenter_->didSelectDevice("c", "Den", "");
  presenter_->disconnectClicked();
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kDevices);
}

// The picker's sheet is the only stop control: it must not vanish while the
// broadcast it started runs, even when its receiver went offline.
TEST_F(MainPresenterTest, ThePickerStaysWhileABroadcastRunsAfterItsReceiverLeft) {
  loadWithList();
  presenter_->didSelectDevice("a", "Living room", "Skylet 3");
  presenter_->pickerButtonPressed();
  presenter_->startBroadcast();
  ASSERT_TRUE(presenter_->broadcastRunning());
  // With no broadcast running, the same departure would bring back the list, as the view-switching
  // test shows.
  scanner_->offline("a");
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kPicker);
  presenter_->stopBroadcast();
  EXPECT_EQ(launcher_.stops, 1);
  EXPECT_FALSE(presenter_->broadcastRunning());
}

// Closing the window or quitting while a broadcast runs asks; what the
// person answers decides. Without a broadcast both simply end the app.
TEST_F(MainPresenterTest, LeavingWhileABroadcastRunsAsksWhetherToStopIt) {
  loadWithList();
  // Sets `quitted` without a question. The fake keeps that flag, which is why each row below
  // clears it first.
  presenter_->closeRequested(false);
  EXPECT_TRUE(view_.quitted);
  EXPECT_TRUE(alerts_.shown.empty());

  // `answer` is the index of the pressed action: 0 stops, 1 keeps, 2 cancels, and kDismissed has
  // to act like cancel. `keepTitle` tells what keeping means: the window can hide only when it is
  // being closed and a status area exists, so "quit, keep" promises to quit although its row has a
  // status area.
  struct Row {
    const char* name;
    bool quitting;
    bool statusArea;
    int answer;
    const char* keepTitle;
    bool stopped, hidden, quitted;
  } rows[] = {
      {"close, stop", false, true, 0, "Keep Broadcasting", true, false, true},
      {"close, keep", false, true, 1, "Keep Broadcasting", false, true, false},
      {"close, cancel", false, true, 2, "Keep Broadcasting", false, false, false},
      {"close, Escape", false, true, Alerts::kDismissed, "Keep Broadcasting", false, false, false},
      {"close without a status area, keep", false, false, 1, "Quit and Keep Broadcasting", false,
       false, true},
      {"quit, keep", true, true, 1, "Quit and Keep Broadcasting", false, false, true},
      {"quit, stop", true, true, 0, "Quit and Keep Broadcasting", true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows share one launcher. The first row stops its broadcast, so the second starts another,
    // which the rows after it reuse until the last one stops it.
    if (!launcher_.pid) presenter_->startBroadcast();
    view_.status_area = row.statusArea;
    view_.hidden = view_.quitted = false;
    // The launcher counts stops over all rows, so each row compares with the count it started
    // from.
    int stops = launcher_.stops;
    presenter_->closeRequested(row.quitting);
    // Exactly one open question also proves that the answer to the previous row closed its own.
    ASSERT_EQ(alerts_.open.size(), 1u);
    ASSERT_EQ(alerts_.shown.back().actions.size(), 3u);
    EXPECT_EQ(alerts_.shown.back().actions[1].title, row.keepTitle);
    alerts_.finish(row.answer);
    EXPECT_EQ(launcher_.stops - stops, row.stopped ? 1 : 0);
    EXPECT_EQ(view_.hidden, row.hidden);
    EXPECT_EQ(view_.quitted, row.quitted);
  }
}

// The host's own words reach the view at every change, and a failed start
// shows no broadcast at all.
TEST_F(MainPresenterTest, TheViewHearsTheBroadcastStateFromTheHost) {
  loadWithList();
  // Holds before any broadcast was started: the view is told the state when it is set, in SetUp.
  ASSERT_FALSE(view_.broadcast.empty());
  EXPECT_EQ(view_.broadcast.back().phase, BroadcastState::Phase::kNone);
  launcher_.failStart = true;
  presenter_->startBroadcast();
  // A failed start must not leave kStarting behind as the last state shown.
  EXPECT_EQ(view_.broadcast.back().phase, BroadcastState::Phase::kNone);
  launcher_.failStart = false;
  presenter_->startBroadcast();
  EXPECT_EQ(view_.broadcast.back().phase, BroadcastState::Phase::kStarting);
  presenter_->stopBroadcast();
  EXPECT_EQ(view_.broadcast.back().phase, BroadcastState::Phase::kEnded);
  EXPECT_FALSE(view_.broadcast.back().hostRunning);
}

// A missing DNS-SD daemon is said where the search hint is, and the hint
// comes back once the daemon does.
TEST_F(MainPresenterTest, AMissingDnsSdDaemonIsExplainedInPlaceOfTheSearchHint) {
  std::optional<std::string> problem = "the DNS-SD service is not running";
  // Captures `problem` by reference, so resetting it later changes the next answer. The function
  // goes into the services when they are built, hence the second presenter, which replaces the one
  // from SetUp and needs the view set again.
  fakes_.dnsSdProblem = [&] { return problem; };
  presenter_ = MainPresenter::create(fakes_.services(alerts_, *delegate_, nullptr));
  presenter_->setView(&view_);
  loadWithList();
  EXPECT_EQ(view_.search, "the DNS-SD service is not running");
  problem.reset();
  // One full interval, so the periodic check runs again and finds the problem gone.
  scheduler_.advance(MainPresenter::kDnsSdCheckSeconds);
  EXPECT_EQ(view_.search, "");
}

TEST_F(MainPresenterTest, EachPickerPressOpensOneSheetAndOneDelayedRatingRequest) {
  loadWithList();
  presenter_->didSelectDevice("a", "Living room", "Skylet 3");
  presenter_->pickerButtonPressed();
  EXPECT_EQ(view_.sheets, std::vector<std::string>{"Living room"});
  // 0.9 and then 0.1 seconds make up kReviewDelaySeconds; the sheet itself opened without any
  // delay.
  scheduler_.advance(0.9);
  EXPECT_EQ(view_.reviews, 0);
  scheduler_.advance(0.1);
  EXPECT_EQ(view_.reviews, 1);
  presenter_->pickerButtonPressed();
  scheduler_.advance(1);
  EXPECT_EQ(view_.sheets.size(), 2u);
  // The counts go from one to two: the second press is neither merged with the first nor ignored.
  EXPECT_EQ(view_.reviews, 2);
}

TEST_F(MainPresenterTest, BroadcastFailuresAreShownNotSwallowed) {
  loadWithList();
  launcher_.failStart = true;
  presenter_->startBroadcast();
  // The start failed, so there is nothing to stop and this call fails too. Each alert joins the
  // presenter's own sentence with the reason given by the launcher.
  presenter_->stopBroadcast();
  ASSERT_EQ(alerts_.shown.size(), 2u);
  EXPECT_EQ(alerts_.shown[0].message, "The broadcast could not be started: cannot start");
  EXPECT_EQ(alerts_.shown[1].message, "The broadcast could not be stopped: no broadcast is running");
}

TEST_F(MainPresenterTest, TheFirstLaunchPresentsTheIntroAndWaitsWithTheScan) {
  // The flag is deliberately not set here, so this is a first launch and the search waits for the
  // onboarding.
  presenter_->viewDidLoad();
  EXPECT_EQ(scanner_->scans_started, 0);
  presenter_->viewDidAppear();
  scheduler_.advance(0.3);
  EXPECT_EQ(view_.intros, 1);
  // The flag is stored as soon as the onboarding has been presented, not when it is closed.
  EXPECT_TRUE(platform::UserDefaults::Open(settings::kAppSuite)->boolForKey("showIntroDone"));
  // Under the onboarding the splash animation is quick and no probe starts.
  scheduler_.advance(10);
  EXPECT_EQ(view_.animations, std::vector<double>{0.1});
  presenter_->applicationDidBecomeActive();
  EXPECT_FALSE(presenter_->probe().isChecking());
  // However long the onboarding stays up, nothing is said about receivers
  // before the search starts; once it starts, it gets the splash's time.
  view_.finishAnimation();
  // Coming to the foreground without a network normally shows the not-found view; before the
  // search has started it must show nothing.
  network_.local.reset();
  presenter_->applicationWillEnterForeground();
  EXPECT_TRUE(view_.shown.empty()) << ::testing::PrintToString(view_.shown);
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kNone);
  network_.local = LocalAddress{"10.0.0.7", 8};
  // Starts a fresh limit of its own: the time already spent under the onboarding does not count,
  // so "notfound" comes a full ten seconds from here.
  presenter_->startScan();
  scheduler_.advance(MainPresenter::kSplashLimitSeconds - 0.1);
  EXPECT_TRUE(view_.shown.empty());
  scheduler_.advance(0.1);
  EXPECT_EQ(view_.shown, std::vector<std::string>{"notfound"});

  // A later launch shows no onboarding.
  view_.intro_up = false;
  presenter_->viewDidAppear();
  scheduler_.advance(0.3);
  EXPECT_EQ(view_.intros, 1);
}

TEST_F(MainPresenterTest, ComingBackWithoutANetworkShowsNotFound) {
  loadWithList();
  // Receiver "a" is never reported offline, so the not-found view comes from the missing address
  // alone, and the list returns without a new arrival.
  network_.local.reset();
  presenter_->applicationWillEnterForeground();
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kNotFound);
  network_.local = LocalAddress{"10.0.0.7", 8};
  presenter_->applicationWillEnterForeground();
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kDevices);
}

TEST_F(MainPresenterTest, APermissionDenialShowsOneAlertUntilItEndsHoweverItCloses) {
  loadWithList();
  presenter_->networkPolicyDenied();
  // Repeated while the first alert is still open, so it must not stack a second one.
  presenter_->networkPolicyDenied();
  ASSERT_EQ(alerts_.shown.size(), 1u);
  EXPECT_EQ(alerts_.shown[0].title, "Local network permission");
  // Closed with Escape, not its button: it may come back next time.
  alerts_.finish(Alerts::kDismissed);
  EXPECT_FALSE(presenter_->showingPermissionAlert());
  presenter_->networkPolicyDenied();
  EXPECT_EQ(alerts_.shown.size(), 2u);
}

TEST_F(MainPresenterTest, TheReachabilityTestAlertsOnlyWhenThereIsNoNetwork) {
  loadWithList();
  // The probe goes to a neighbouring address, not to this machine's own: an address ending in 254
  // asks the one ending in 253.
  network_.local = LocalAddress{"192.168.1.254", 24};
  presenter_->networkPolicyOK();
  ASSERT_EQ(network_.probed, std::vector<std::string>{"192.168.1.253"});
  // Only kNotConnected means there is no network. Another error, such as a neighbour that does not
  // answer, must not raise the alert.
  network_.pendingProbes[0](LocalNetwork::ProbeResult::kOtherError);
  EXPECT_TRUE(alerts_.shown.empty());

  // Two probes are under way at once, at indexes 1 and 2 after the one answered above. Both report
  // no connection, yet the second result finds the alert open and adds none.
  presenter_->networkPolicyOK();
  presenter_->networkPolicyOK();
  network_.pendingProbes[1](LocalNetwork::ProbeResult::kNotConnected);
  network_.pendingProbes[2](LocalNetwork::ProbeResult::kNotConnected);
  ASSERT_EQ(alerts_.shown.size(), 1u);
  EXPECT_EQ(alerts_.shown[0].title, "Network Error");
  alerts_.finish(Alerts::kDismissed);
  EXPECT_FALSE(presenter_->showingNetworkErrorAlert());

  network_.local.reset();
  presenter_->networkPolicyOK();
  // Without a local address there is no neighbour to ask, so the count stays at the three probes
  // made before.
  EXPECT_EQ(network_.probed.size(), 3u);
}

TEST_F(MainPresenterTest, BecomingActiveRunsTheProbeWhoseDenialReachesTheAlert) {
  loadWithList();
  presenter_->applicationDidBecomeActive();
  ASSERT_TRUE(presenter_->probe().isChecking());
  dns_->failSearches({platform::DnsSdErrorCode::kAccessDenied, -12, "Access denied"});
  // The failure reaches the probe, and through it the alert, only when the loop runs.
  runLoop();
  ASSERT_EQ(alerts_.shown.size(), 1u);
  EXPECT_EQ(alerts_.shown[0].title, "Local network permission");
  // Gives a reachability test time to start; after a denial none may.
  scheduler_.advance(1);
  EXPECT_TRUE(network_.probed.empty());
}

TEST_F(MainPresenterTest, SupportSheetOpensPagesWithTheQueryAndTheFeedbackMail) {
  loadWithList();
  presenter_->didSelectDevice("a", "Living room", "Skylet 3");
  // Changed after the delegate was built, and still expected as r=DE in the page address.
  country_ = "DE";
  // Lists the schemes the fake can open. The mail path depends on "mailto:" being among them, as
  // the end of this test shows.
  urls_.openable = {"https:", "beamtide-mirror-pro:", "mailto:"};
  presenter_->questionClicked();
  ASSERT_EQ(alerts_.shown.back().title, "Before Contacting Support");
  ASSERT_EQ(alerts_.shown.back().actions.size(), 5u);
  alerts_.finish(1);
  EXPECT_EQ(urls_.opened.back(),
            "https://beamtide.invalid/faq?e=skylet-ios&s=skylet&v=p1.2&r=DE&m=1");
  presenter_->questionClicked();
  alerts_.finish(3);
  // rfind with position 0 matches only at the start, so a result of 0 means the address begins
  // with this text. The + of the title has to be escaped as %2B to survive in the subject.
  EXPECT_EQ(urls_.opened.back().rfind("mailto:support%40beamtide.invalid?subject=Beamtide%2B", 0),
            0u);
  // The chosen receiver's model is in the mail, its space written as %20 and followed by two line
  // breaks.
  EXPECT_NE(urls_.opened.back().find("Skylet%203%0A%0A"), std::string::npos);

  // No mail program: the set-up hint instead.
  urls_.openable = {"https:"};
  presenter_->questionClicked();
  alerts_.finish(3);
  EXPECT_EQ(alerts_.shown.back().title, "Send Feedback");
}

TEST_F(MainPresenterTest, TheGuideShowsOnceAndKeepsThroughReceiverChanges) {
  loadWithList();
  presenter_->didSelectDevice("a", "Living room", "Skylet 3");
  presenter_->showGuideView();
  presenter_->showGuideView();
  EXPECT_EQ(view_.shown.back(), "guide Living room");
  // The second call found the guide already showing and did not send it to the view again.
  EXPECT_EQ(std::count(view_.shown.begin(), view_.shown.end(), "guide Living room"), 1);
  // The chosen receiver leaves, another arrives and the app returns to the foreground: each can
  // switch the other views, but only disconnecting leaves the guide.
  scanner_->offline("a");
  scanner_->online("b", "Kitchen");
  presenter_->applicationWillEnterForeground();
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kGuide);
  presenter_->disconnectClicked();
  EXPECT_EQ(presenter_->content(), MainPresenter::Content::kDevices);
}

TEST_F(MainPresenterTest, ShareAlertsOfferSharingAndFollowing) {
  loadWithList();
  presenter_->twitterClicked();
  ASSERT_EQ(alerts_.shown.back().actions.size(), 2u);
  EXPECT_EQ(alerts_.shown.back().actions[0].title, "Share this app on Twitter");
  // Index 1 is the follow action, which opens the page; index 0 is the sharing one.
  alerts_.finish(1);
  EXPECT_EQ(urls_.opened.back(), "https://beamtide.invalid/twitter");
  presenter_->facebookClicked();
  alerts_.finish(Alerts::kDismissed);
  // Still the one page from the follow action: dismissing the alert opens nothing.
  EXPECT_EQ(urls_.opened.size(), 1u);
}

TEST_F(MainPresenterTest, OpenSetupAppFallsBackToItsPage) {
  loadWithList();
  presenter_->openSetupApp();
  EXPECT_EQ(urls_.opened.back(), "https://beamtide.invalid/setup-app/900000001");
  // Once the app's own scheme can be opened, it is preferred to the page.
  urls_.openable.push_back("skylet:");
  presenter_->openSetupApp();
  EXPECT_EQ(urls_.opened.back(), "skylet://");
}

}  // namespace
}  // namespace app
