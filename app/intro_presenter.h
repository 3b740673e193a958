#pragma once

#include <functional>
#include <string>
#include <vector>

namespace app {

// What the onboarding shows; the Qt dialog implements it.
class IntroView {
 public:
  virtual ~IntroView() = default;
  // `highlighted`: black with white text, once the pager has moved.
  virtual void setButtonTitle(const std::string& title, bool highlighted) = 0;
  virtual void setSwipeEnabled(bool enabled) = 0;
  virtual void scrollToPage(int page) = 0;
  // Replaces the text under page `page`'s title.
  virtual void setDetail(int page, const std::string& detail) = 0;
  // Closes the onboarding; `closed` runs once it is gone.
  virtual void dismiss(std::function<void()> closed) = 0;
};

// The onboarding's logic: one slide that explains why the app browses the
// local network, plus a privacy slide for people in the countries that need
// one. The first press of "Setup" starts the receiver scan (so any question
// about network access comes right after the explanation); the last press
// closes the screen and runs one permission probe.
//
// `setupStep` is false on systems that ask nothing about local-network
// access: "Close" from the start (or the privacy slide's flow).
// Main thread; owned by the onboarding dialog.
class IntroPresenter {
 public:
  struct Slide {
    std::string nib;  // "Intro" or "Privacy"
    std::string title;
    std::string detail;
    std::string image;
    bool selectable = false;
  };
  struct Hooks {
    std::function<void()> startScan;
    std::function<void()> closed;  // after the dismissal: one probe
  };

  IntroPresenter(IntroView& view, bool isEEA, bool setupStep, Hooks hooks);

  const std::vector<Slide>& slides() const { return slides_; }
  int numberOfPages() const { return static_cast<int>(slides_.size()); }
  int currentPage() const { return current_page_; }
  bool setupDone() const { return setup_done_; }

  // After every layout pass of the view.
  void layoutPass();
  void buttonClicked();
  // The pager moved; `page` is its offset over its width, rounded.
  void pageScrolled(int page);

  static std::string PrivacyText();
  // The first slide's text once the search has started: it no longer asks
  // for the button that has become `button`.
  static std::string SearchingText(const std::string& button);

 private:
  IntroView& view_;
  bool is_eea_;
  bool setup_step_;
  Hooks hooks_;
  std::vector<Slide> slides_;
  int current_page_ = 0;
  bool setup_done_ = false;
};

}  // namespace app
