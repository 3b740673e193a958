#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/broadcast_monitor.h"

namespace app {

// One receiver as the list shows it: what the presenter took from the
// kit's record, as it came (handed back when the row is chosen), and the
// name and model as the row shows them. Values come from the network and
// may be missing.
struct ReceiverRow {
  std::optional<std::string> deviceID;
  std::optional<std::string> friendlyName;
  std::optional<std::string> modelName;
  // platform::PrintableText of the name and the model ("" when missing);
  // the name followed by what tells it apart ("Den (10.0.0.9)") where
  // another receiver in view has a name that looks the same.
  std::string shownName;
  std::string shownModel;
  bool operator==(const ReceiverRow&) const = default;
};

// What the main screen shows; the Qt window implements it. Every call
// returns at once. Main thread.
class MainView {
 public:
  virtual ~MainView() = default;

  virtual void setTitle(const std::string& title) = 0;
  // Ends the splash: fades the logo out and moves the title to its resting
  // place over `seconds`; `done` runs when the movement has finished.
  virtual void animateSplashEnd(double seconds, std::function<void()> done) = 0;
  // After the splash: logo hidden, menu shown, subtitle hidden.
  virtual void showMenu() = 0;

  // The content area. Each call replaces what it shows (or refreshes the
  // same kind of view in place).
  virtual void showDevices(const std::vector<ReceiverRow>& receivers,
                           const std::string& networkLabel) = 0;
  virtual void showNotFound(const std::string& networkLabel) = 0;
  // Names here and below are shown as they are given: the presenter made
  // them printable.
  virtual void showPicker(const std::string& friendlyName) = 0;
  // The five-step setup guide for the chosen receiver.
  virtual void showGuide(const std::string& friendlyName) = 0;
  // The chosen receiver's name as it is to be shown now (a receiver whose
  // name looks like it came or went): the picker, the guide, and a sheet
  // that does not show a broadcast's receiver, show this.
  virtual void showChosenName(const std::string& friendlyName) = 0;
  virtual void setDisconnectEnabled(bool enabled) = 0;
  virtual void setSearchVisible(bool visible) = 0;
  virtual void setSocialVisible(bool visible) = 0;

  // Presents the onboarding over the window; `presented` runs once it is
  // on screen.
  virtual void presentIntro(std::function<void()> presented) = 0;
  virtual bool isIntroPresented() const = 0;
  virtual void openSettings() = 0;
  // The broadcast sheet for the chosen receiver: Start and Stop.
  virtual void showBroadcastSheet(const std::string& friendlyName) = 0;
  // The platform's rating prompt; there is none on a desktop, so a log line.
  virtual void requestReview() = 0;

  // What the broadcast host does; called at every change, and once when
  // the view is set. Its receiver's name is followed by what tells it
  // apart where another receiver in view has a name that looks the same.
  virtual void showBroadcastState(const BroadcastState& state) = 0;
  // The search hint above the content; empty: the usual "Searching..." text.
  virtual void setSearchMessage(const std::string& message) = 0;
  // Whether the desktop shows status-area icons (the broadcast indicator).
  virtual bool hasStatusArea() const = 0;
  // Hides the window; the app and its broadcast indicator stay.
  virtual void hideToStatusArea() = 0;
  // Ends the app (the broadcast host, in its own session, is not ended).
  virtual void quit() = 0;
};

}  // namespace app
