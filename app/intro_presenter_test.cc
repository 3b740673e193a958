/*
 * Plays the onboarding through a fake view and counting hooks, with and without the setup step,
 * inside and outside the EEA. The tests call layoutPass, buttonClicked and pageScrolled by hand,
 * then check the button title, the scans and the probes.
 */
#include "app/intro_presenter.h"

#include <map>

#include <gtest/gtest.h>

namespace app {
namespace {

// Records what the presenter asks for but reports nothing back: scrollToPage only notes the page,
// so a test must call pageScrolled itself. dismiss runs `closed` at once, so its effects show
// right after the press.
class FakeIntroView final : public IntroView {
 public:
  void setButtonTitle(const std::string& t, bool) override { title = t; }
  void setSwipeEnabled(bool e) override { swipe = e; }
  void scrollToPage(int page) override { scrolled.push_back(page); }
  void setDetail(int page, const std::string& d) override { details[page] = d; }
  std::map<int, std::string> details;
  void dismiss(std::function<void()> closed) override {
    ++dismissals;
    closed();
  }
  // Starts as "Next", which layoutPass leaves alone in the EEA flow without a setup step.
  std::string title = "Next";
  bool swipe = true;
  std::vector<int> scrolled;
  int dismissals = 0;
};

// The hooks capture `this`, so a Flow must outlive the presenter that uses them.
struct Flow {
  int scans = 0, probes = 0;
  IntroPresenter::Hooks hooks() {
    return {[this] { ++scans; }, [this] { ++probes; }};
  }
};

TEST(IntroPresenterTest, OutsideTheEEASetupThenClose) {
  FakeIntroView view;
  Flow flow;
  IntroPresenter intro(view, false, true, flow.hooks());
  ASSERT_EQ(intro.numberOfPages(), 1);
  EXPECT_EQ(intro.slides()[0].detail,
            "Please click 'Setup' to start looking for your Skylet on your local "
            "network.");
  intro.layoutPass();
  EXPECT_EQ(view.title, "Setup");
  EXPECT_FALSE(view.swipe);
  intro.buttonClicked();
  EXPECT_EQ(flow.scans, 1);
  EXPECT_EQ(view.title, "Close");
  // The text follows the button: it no longer asks for "Setup".
  EXPECT_EQ(view.details[0],
            "Beamtide+ is looking for your Skylet on your local network. Please click 'Close' "
            "to continue.");
  EXPECT_TRUE(view.swipe);
  EXPECT_EQ(view.dismissals, 0);
  // A later layout pass must not bring "Setup" back.
  intro.layoutPass();
  EXPECT_EQ(view.title, "Close");
  intro.buttonClicked();
  EXPECT_EQ(view.dismissals, 1);
  EXPECT_EQ(flow.probes, 1);
  EXPECT_EQ(flow.scans, 1);
}

TEST(IntroPresenterTest, InsideTheEEASetupNextThenIAgree) {
  for (bool swipe : {false, true}) {
    SCOPED_TRACE(swipe ? "swiping" : "pressing Next");
    FakeIntroView view;
    Flow flow;
    IntroPresenter intro(view, true, true, flow.hooks());
    ASSERT_EQ(intro.numberOfPages(), 2);
    EXPECT_EQ(intro.slides()[1].title, "Privacy");
    EXPECT_TRUE(intro.slides()[1].selectable);
    intro.layoutPass();
    intro.buttonClicked();
    EXPECT_EQ(view.title, "Next");
    if (!swipe) {
      intro.buttonClicked();
      EXPECT_EQ(view.scrolled, std::vector<int>{1});
    }
    intro.pageScrolled(1);
    EXPECT_EQ(view.title, "I agree");
    intro.buttonClicked();
    EXPECT_EQ(view.dismissals, 1);
    EXPECT_EQ(flow.probes, 1);
  }
}

TEST(IntroPresenterTest, WithoutTheSetupStepOneTapCloses) {
  FakeIntroView view;
  Flow flow;
  IntroPresenter intro(view, false, false, flow.hooks());
  // rfind from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(intro.slides()[0].detail.rfind("Welcome to Beamtide+ for Skylet.", 0), 0u);
  intro.layoutPass();
  EXPECT_EQ(view.title, "Close");
  intro.buttonClicked();
  EXPECT_EQ(view.dismissals, 1);
  EXPECT_EQ(flow.scans, 0);
  // The view was dismissed, yet no probe ran: the presenter calls `closed` only when there was a
  // setup step.
  EXPECT_EQ(flow.probes, 0);

  FakeIntroView eeaView;
  IntroPresenter eea(eeaView, true, false, flow.hooks());
  eea.layoutPass();
  EXPECT_EQ(eeaView.title, "Next");
  eea.pageScrolled(1);
  EXPECT_EQ(eeaView.title, "I agree");
  eea.pageScrolled(7);  // beyond the slides: ignored
  EXPECT_EQ(eea.currentPage(), 1);
}

}  // namespace
}  // namespace app
