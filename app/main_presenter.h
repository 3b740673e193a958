#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/alerts.h"
#include "app/broadcast_launcher.h"
#include "app/broadcast_monitor.h"
#include "app/local_network.h"
#include "app/main_view.h"
#include "app/network_policy_probe.h"
#include "app/receiver_scanner.h"
#include "app/scheduler.h"
#include "kit/discovery/device_scanner.h"
#include "platform/foundation/look_alike_names.h"

namespace app {

class AppDelegate;

// The main screen's logic: a splash until receivers are known, then the
// receiver list, the no-receiver view or the broadcast picker for the chosen
// receiver; the choice goes into the shared store for the broadcast host.
// Runs the local-network permission probe when the app becomes active and
// answers its results; hosts the menu's actions.
//
// Main thread. Owned by the app's main() through the shared_ptr; the view,
// scanner, probe and timers hold it weakly.
class MainPresenter : public LYRDeviceScannerListener,
                      public std::enable_shared_from_this<MainPresenter> {
 public:
  static constexpr double kSplashLimitSeconds = 10.0;
  static constexpr double kShowIntroDelaySeconds = 0.3;
  static constexpr double kSplashAnimationSeconds = 1.5;
  static constexpr double kSplashAnimationUnderIntroSeconds = 0.1;
  static constexpr double kReviewDelaySeconds = 1.0;
  static constexpr double kReachabilityTimeoutSeconds = 1.0;
  // How often the DNS-SD daemon's presence is looked at.
  static constexpr double kDnsSdCheckSeconds = 2.0;

  enum class Content { kNone, kDevices, kNotFound, kPicker, kGuide };

  struct Services {
    std::shared_ptr<ReceiverScanner> scanner;
    std::shared_ptr<platform::DnsSd> probeDnsSd;  // the permission probe's browser
    Scheduler* scheduler = nullptr;
    Alerts* alerts = nullptr;
    UrlOpener* urls = nullptr;
    LocalNetwork* network = nullptr;
    BroadcastLauncher* launcher = nullptr;
    AppDelegate* appDelegate = nullptr;
    std::string version;  // the app's short version
    // The broadcast host's status file; empty: none is read.
    std::string broadcastStatusPath;
    // Why receivers cannot be searched for now (no DNS-SD daemon), or
    // nullopt when they can; unset: always nullopt.
    std::function<std::optional<std::string>()> dnsSdProblem;
    std::function<void(const std::string&)> print;  // diagnostics; stdout
  };

  static std::shared_ptr<MainPresenter> create(Services services);

  void setView(MainView* view);

  // --- The window's life.
  void viewDidLoad();
  void viewDidAppear();
  void applicationDidBecomeActive();
  void applicationWillEnterForeground();

  // --- From the content views.
  void didSelectDevice(const std::optional<std::string>& deviceID,
                       const std::optional<std::string>& friendlyName,
                       const std::optional<std::string>& modelName);
  void openSetupApp();
  void disconnectClicked();
  // The picker's button: one sheet and one delayed rating request per press.
  void pickerButtonPressed();
  // The sheet's and the indicator's buttons; a failure is shown as an alert.
  void startBroadcast();
  void stopBroadcast();
  bool broadcastRunning() const;
  // As the view shows it.
  const BroadcastState& broadcastState() const { return shown_broadcast_; }
  // The window's close button (`quitting` false) or Quit: while a broadcast
  // runs, asks whether to stop it; keeping it hides the window to the
  // status area where there is one (closing) or ends the app (quitting, or
  // no status area), the broadcast going on.
  void closeRequested(bool quitting);
  // The setup guide in place of the picker. Nothing in the app opens it
  // yet; it is kept for a guide button.
  void showGuideView();

  // --- The menu.
  void settingsClicked();
  void questionClicked();
  void rateClicked();
  void facebookClicked();
  void twitterClicked();
  void youtubeClicked();
  void instagramClicked();
  void compareMirrorCast();
  std::string aboutVersionText() const;

  // --- From the onboarding.
  void startScan();
  void introClosed();

  // --- The permission probe's results.
  void networkPolicyDenied();
  void networkPolicyOK();
  void checkNetworkPolicy();

  // --- Receivers.
  void deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) override;
  void deviceDidGoOffline(const std::shared_ptr<LYRDevice>& device) override;
  void deviceDidChange(const std::shared_ptr<LYRDevice>& device) override;

  Content content() const { return content_; }
  bool splashEnded() const { return move_done_; }
  const std::optional<std::string>& chosenDeviceID() const { return device_id_; }
  const std::optional<std::string>& chosenModelName() const { return model_name_; }
  NetworkPolicyProbe& probe() { return *probe_; }
  bool showingPermissionAlert() const { return showing_denied_alert_; }
  bool showingNetworkErrorAlert() const { return showing_not_ok_alert_; }

 private:
  explicit MainPresenter(Services services);

  void check();
  void showIntro();
  void moveTitleView();
  void updateUI();
  void showDevicesView();
  void showNotFoundView();
  void showPickerView();
  void showListOrNotFound();
  // The receivers in view changed: names that look alike now, or no more,
  // are shown again.
  void receiversChanged();
  // `choice` as shown among the receivers in view other than `itself`.
  std::string shownAmong(const platform::NamedChoice& choice, const LYRDevice* itself) const;
  // The chosen receiver's name as the picker, the guide and the sheet show it.
  std::string chosenName() const;
  // The host's state with its receiver's name as shown.
  BroadcastState shownBroadcast(BroadcastState state) const;
  void showBroadcast();
  void checkDnsSd();
  std::string networkLabel() const;
  void print(const std::string& line) const;
  std::shared_ptr<OpenAlert> showAlert(const Alert& alert,
                                       std::function<void(int)> finished = nullptr);
  // An open stop question follows the broadcast: its words say what the
  // broadcast does now, and it is withdrawn once the broadcast is over.
  void updateStopQuestion(const BroadcastState& state);
  void openPage(const std::string& url);
  std::string urlForPage(const std::string& page) const;
  void sendFeedback();
  // "Share this app on <network>" and a follow action titled with the
  // maker's handle there.
  void shareAlert(const std::string& shareTitle, const std::string& handle,
                  const std::string& shareUrl, const std::string& pageUrl);
  template <typename F>
  std::function<void()> weakly(F f);

  Services services_;
  MainView* view_ = nullptr;
  std::shared_ptr<NetworkPolicyProbe> probe_;
  std::shared_ptr<BroadcastMonitor> monitor_;
  std::optional<std::string> dns_sd_problem_;
  Content content_ = Content::kNone;
  std::optional<std::string> device_id_, friendly_name_, model_name_;
  // What the view shows now: the chosen name, the broadcast's state.
  std::string shown_chosen_name_;
  BroadcastState shown_broadcast_;
  bool move_done_ = false;
  // The receiver search has started (at launch, or from the onboarding).
  bool scan_started_ = false;
  // The splash animation has finished: the content area is on screen.
  bool menu_shown_ = false;
  bool showing_denied_alert_ = false;
  bool showing_not_ok_alert_ = false;
  // The question asked on closing while a broadcast runs, while it is open.
  std::shared_ptr<OpenAlert> stop_question_;
};

}  // namespace app
