/*
 * Runs the onboarding pages: it builds one slide, or two inside the EEA, and decides what the
 * single button says and does. The view reports layout passes, presses and page moves, and the
 * answers go back through IntroView. With a setup step, the first press starts the scan and
 * unlocks swiping; until then layoutPass holds the pager at "Setup".
 */
#include "app/intro_presenter.h"

#include "app/maker_links.h"

namespace app {

std::string IntroPresenter::PrivacyText() {
  return std::string(
             "This app automatically sends anonymized diagnostic and usage data to help the "
             "developers to improve the app. You can opt-out from sending analytics data at any "
             "time in the Settings menu.\n\nBy using the app you also agree to our privacy "
             "policy:\n\n") +
         maker::kPrivacyPolicyPage;
}

std::string IntroPresenter::SearchingText(const std::string& button) {
  return "Beamtide+ is looking for your Skylet on your local network. Please click '" + button +
         "' to continue.";
}

IntroPresenter::IntroPresenter(IntroView& view, bool isEEA, bool setupStep, Hooks hooks)
    : view_(view), is_eea_(isEEA), setup_step_(setupStep), hooks_(std::move(hooks)) {
  std::string detail =
      setup_step_ ? "Please click 'Setup' to start looking for your Skylet on your local network."
                  : "Welcome to Beamtide+ for Skylet. Please watch the video tutorials or visit "
                    "the FAQ for help.";
  slides_.push_back({"Intro", "Beamtide+", detail, "Logo", false});
  if (is_eea_) slides_.push_back({"Privacy", "Privacy", PrivacyText(), "privacy", true});
}

void IntroPresenter::layoutPass() {
  if (!setup_step_) {
    if (!is_eea_ && current_page_ == 0) view_.setButtonTitle("Close", false);
    return;
  }
  // This runs after each layout pass, so it must go quiet once setup is done, or it would
  // overwrite "Next" or "Close".
  if (!setup_done_) {
    view_.setButtonTitle("Setup", false);
    view_.setSwipeEnabled(false);
  }
}

void IntroPresenter::buttonClicked() {
  if (setup_step_ && current_page_ == 0 && !setup_done_) {
    setup_done_ = true;
    view_.setSwipeEnabled(true);
    if (hooks_.startScan) hooks_.startScan();
    const std::string next = is_eea_ ? "Next" : "Close";
    slides_[0].detail = SearchingText(next);
    view_.setDetail(0, slides_[0].detail);
    view_.setButtonTitle(next, false);
    return;
  }
  if (current_page_ >= numberOfPages() - 1) {
    // The callback is copied and the lambda holds no `this`, so it can run after the presenter is
    // gone.
    auto closed = hooks_.closed;
    view_.dismiss([setup = setup_step_, closed] {
      if (setup && closed) closed();
    });
    return;
  }
  // current_page_ stays as it is until the view reports the move through pageScrolled.
  view_.scrollToPage(current_page_ + 1);
}

void IntroPresenter::pageScrolled(int page) {
  if (page == current_page_ || page < 0 || page >= numberOfPages()) return;
  current_page_ = page;
  bool last = page == numberOfPages() - 1;
  view_.setButtonTitle(last ? (is_eea_ ? "I agree" : "Close") : "Next", true);
}

}  // namespace app
