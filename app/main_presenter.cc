/*
 * Decides what the main window shows, and turns clicks, receiver events, broadcast changes and
 * timers into calls on the view and the injected services. Content appears once the splash has
 * ended and the receiver search has begun; content_ then records whether the list, the not-found
 * view, the picker or the guide is up, and most handlers branch on it. Names are worked out again
 * as receivers come, go or change, because a namesake can alter how another one must be shown.
 * Deferred callbacks hold the presenter weakly. It has to be made with create, and given a view
 * before viewDidLoad.
 */
#include "app/main_presenter.h"

#include <cstdio>

#include "app/app_delegate.h"
#include "app/maker_links.h"
#include "app/shared_settings.h"
#include "app/support.h"
#include "platform/foundation/printable_text.h"
#include "platform/foundation/user_defaults.h"

namespace app {
namespace {

// A receiver's text as the screens show it: every text from the network
// passes here before a view gets it.
std::string Shown(const std::optional<std::string>& text) {
  return platform::PrintableText(text.value_or(""));
}

// Pairs a receiver's name with the marks that can tell it from a namesake. Callers whose name
// comes from elsewhere, such as the broadcast's state, take the marks alone.
platform::NamedChoice Choice(const LYRDevice& device) {
  return platform::ReceiverChoice(device.friendlyName().value_or(""), device.ipAddress(),
                                  device.servicePort(), device.deviceID().value_or(""));
}

// The same receiver record (the scanner hands out copies).
bool Same(const LYRDevice& a, const LYRDevice& b) {
  // Address and port count besides the id, so two records that both lack an id still differ, and a
  // receiver that moved no longer equals its older record.
  return a.deviceID() == b.deviceID() && a.ipAddress() == b.ipAddress() &&
         a.servicePort() == b.servicePort();
}

bool ShowIntroDone() {
  // A store that can't be opened counts as "not done": the introduction is offered again and
  // viewDidLoad doesn't start the scan.
  auto store = platform::UserDefaults::Open(settings::kAppSuite);
  return store && store->boolForKey(settings::kShowIntroDone);
}

}  // namespace

// Construction takes two steps because the callbacks need a weak pointer, which exists only once a
// shared_ptr owns the object. The constructor therefore just stores the services, and the probe
// and the monitor are wired here.
std::shared_ptr<MainPresenter> MainPresenter::create(Services services) {
  std::shared_ptr<MainPresenter> presenter(new MainPresenter(std::move(services)));
  std::weak_ptr<MainPresenter> weak = presenter;
  NetworkPolicyProbe::Callbacks callbacks;
  callbacks.networkPolicyDenied = [weak] {
    if (auto self = weak.lock()) self->networkPolicyDenied();
  };
  callbacks.networkPolicyOK = [weak] {
    if (auto self = weak.lock()) self->networkPolicyOK();
  };
  callbacks.print = presenter->services_.print;
  presenter->probe_ = NetworkPolicyProbe::create(presenter->services_.probeDnsSd,
                                                 *presenter->services_.scheduler, callbacks);
  presenter->monitor_ = BroadcastMonitor::create(*presenter->services_.launcher,
                                                 *presenter->services_.scheduler,
                                                 presenter->services_.broadcastStatusPath);
  // The presenter holds the monitor, so a strong capture in this listener would keep both alive
  // for good.
  presenter->monitor_->setListener([weak](const BroadcastState&) {
    if (auto self = weak.lock()) self->showBroadcast();
  });
  return presenter;
}

// Null detaches the view. A new view gets the current broadcast state at once instead of waiting
// for the next change.
void MainPresenter::setView(MainView* view) {
  view_ = view;
  shown_broadcast_ = shownBroadcast(monitor_->state());
  if (view_) view_->showBroadcastState(shown_broadcast_);
}

void MainPresenter::showBroadcast() {
  // Stored before anything is told, because receiversChanged compares against this value and
  // closeRequested words its question from it.
  shown_broadcast_ = shownBroadcast(monitor_->state());
  if (view_) view_->showBroadcastState(shown_broadcast_);
  updateStopQuestion(shown_broadcast_);
}

// Returns a copy of the state in which only the receiver's name is changed, marked where needed
// against the other receivers in view. Without a name there is nothing to mark, and the state
// comes back as it was.
BroadcastState MainPresenter::shownBroadcast(BroadcastState state) const {
  if (state.receiverName.empty()) return state;
  // The host's receiver, where this app sees it too (the host wrote its id
  // through the printable gate).
  std::shared_ptr<LYRDevice> seen;
  for (const auto& device : services_.scanner->devices()) {
    // The device's id goes through Shown as well: compared raw, an id that the gate alters would
    // not match the host's copy.
    if (!state.receiverId.empty() && Shown(device->deviceID()) == state.receiverId) seen = device;
  }
  platform::NamedChoice choice{state.receiverName, {}};
  if (seen) {
    choice.marks = Choice(*seen).marks;
  } else {
    // The receiver is not in view here, so the address and id that the host reported stand in for
    // the marks of a record; empty ones are left out.
    for (const std::string& mark : {state.receiverAddress, state.receiverId}) {
      if (!mark.empty()) choice.marks.push_back(mark);
    }
  }
  state.receiverName = shownAmong(choice, seen.get());
  return state;
}

// Compares a name with those of the receivers in view and adds the mark that TellApart picks.
// `itself` is left out of the rivals, since a receiver would otherwise count as its own namesake;
// null means that the name belongs to no record in view, so all of them are rivals.
std::string MainPresenter::shownAmong(const platform::NamedChoice& choice,
                                      const LYRDevice* itself) const {
  std::vector<platform::NamedChoice> others;
  for (const auto& device : services_.scanner->devices()) {
    if (itself == nullptr || !Same(*device, *itself)) others.push_back(Choice(*device));
  }
  return platform::WithMark(choice.shown, platform::TellApart(choice, others));
}

std::string MainPresenter::chosenName() const {
  // What was chosen, told apart by the record it was chosen from while it
  // is in view, else by its id.
  std::shared_ptr<LYRDevice> chosen;
  for (const auto& device : services_.scanner->devices()) {
    // Two missing ids compare equal, so device_id_ is tested first: without a chosen id, no
    // receiver is taken for the chosen one.
    if (device_id_ && device->deviceID() == device_id_) chosen = device;
  }
  // The name is the one kept at selection, even if the receiver has been renamed since; the live
  // record lends just its marks.
  platform::NamedChoice choice{Shown(friendly_name_), {}};
  if (chosen) {
    choice.marks = Choice(*chosen).marks;
  } else if (device_id_ && !device_id_->empty()) {
    choice.marks.push_back(Shown(device_id_));
  }
  return shownAmong(choice, chosen.get());
}

// Brings the texts on screen up to date after any change among the receivers. The picker and the
// guide are the contents that carry the chosen name, and the view is called only when the text
// differs from what it last got.
void MainPresenter::receiversChanged() {
  if (view_ != nullptr && (content_ == Content::kPicker || content_ == Content::kGuide)) {
    std::string name = chosenName();
    if (name != shown_chosen_name_) {
      shown_chosen_name_ = name;
      view_->showChosenName(name);
    }
  }
  // Another receiver's arrival can change the broadcast's shown name though the monitor reports
  // nothing new. Going through showBroadcast also rewords an open stop question.
  if (shownBroadcast(monitor_->state()) != shown_broadcast_) showBroadcast();
}

MainPresenter::MainPresenter(Services services) : services_(std::move(services)) {}

template <typename F>
std::function<void()> MainPresenter::weakly(F f) {
  // Needs a shared_ptr that already owns the presenter; called from the constructor, this pointer
  // would be empty and the callback would do nothing. The lock below keeps the presenter alive
  // while f runs.
  std::weak_ptr<MainPresenter> weak = weak_from_this();
  return [weak, f] {
    if (auto self = weak.lock()) f(*self);
  };
}

void MainPresenter::print(const std::string& line) const {
  if (services_.print) {
    services_.print(line);
  } else {
    std::printf("%s\n", line.c_str());
    // Flushed line by line, since stdout is usually buffered in blocks when it goes to a pipe or a
    // file.
    std::fflush(stdout);
  }
}

// --- The window's life ---------------------------------------------------

void MainPresenter::viewDidLoad() {
  view_->setTitle("Beamtide+");
  services_.scanner->addListener(shared_from_this());
  // On a first launch the onboarding's Setup button starts the scan, so the
  // permission question follows its explanation.
  if (ShowIntroDone()) startScan();
  // The splash ends at this limit at the latest; a receiver found earlier ends it through
  // deviceDidComeOnline, and check then finds the move done.
  services_.scheduler->after(kSplashLimitSeconds, weakly([](MainPresenter& p) { p.check(); }));
  monitor_->start();
  checkDnsSd();
}

// Schedules itself again at the end, so one call keeps the check going for the presenter's life. A
// second call from elsewhere would start a second chain of timers.
void MainPresenter::checkDnsSd() {
  std::optional<std::string> problem =
      services_.dnsSdProblem ? services_.dnsSdProblem() : std::nullopt;
  // The view hears of changes only; a problem that has gone away is sent as an empty message.
  if (problem != dns_sd_problem_) {
    dns_sd_problem_ = problem;
    if (view_) view_->setSearchMessage(problem.value_or(""));
  }
  services_.scheduler->after(kDnsSdCheckSeconds, weakly([](MainPresenter& p) { p.checkDnsSd(); }));
}

void MainPresenter::viewDidAppear() {
  services_.scheduler->after(kShowIntroDelaySeconds,
                             weakly([](MainPresenter& p) { p.showIntro(); }));
}

void MainPresenter::showIntro() {
  // Asked when the delay is over rather than when it was set, so an introduction finished or
  // opened meanwhile is not presented again.
  if (ShowIntroDone() || view_->isIntroPresented()) return;
  // The callback touches the settings store and nothing of the presenter, so it works even if it
  // runs after the presenter is gone.
  view_->presentIntro([] {
    auto store = platform::UserDefaults::Open(settings::kAppSuite);
    if (store) store->setBool(settings::kShowIntroDone, true);
  });
}

void MainPresenter::check() {
  if (!move_done_) moveTitleView();
}

void MainPresenter::moveTitleView() {
  // Set before the animation rather than at its end, so that the splash timer or a receiver
  // arriving meanwhile doesn't start a second one. menu_shown_ marks the end instead.
  move_done_ = true;
  double seconds =
      view_->isIntroPresented() ? kSplashAnimationUnderIntroSeconds : kSplashAnimationSeconds;
  view_->animateSplashEnd(seconds, weakly([](MainPresenter& p) {
    p.view_->showMenu();
    p.menu_shown_ = true;
    p.showListOrNotFound();
  }));
}

void MainPresenter::showListOrNotFound() {
  // Before the search starts nothing is said about receivers: not "none
  // found", not "searching".
  if (!scan_started_) return;
  if (services_.scanner->hasDiscoveredDevices()) {
    showDevicesView();
  } else {
    showNotFoundView();
  }
}

void MainPresenter::applicationDidBecomeActive() {
  checkNetworkPolicy();
}

void MainPresenter::applicationWillEnterForeground() { updateUI(); }

void MainPresenter::updateUI() {
  // Without a local address the not-found view replaces whatever is up, picker and guide included,
  // once the splash is over and the search has begun.
  if (!services_.network->address()) {
    if (move_done_ && scan_started_) {
      showNotFoundView();
    } else {
      moveTitleView();
    }
    return;
  }
  // With a network, the list is redrawn with fresh rows and label, and the not-found view asks the
  // scanner again, as receivers may have turned up. The picker and the guide stay as they are.
  switch (content_) {
    case Content::kDevices:
      showDevicesView();
      return;
    case Content::kNotFound:
      showListOrNotFound();
      return;
    case Content::kPicker:
    case Content::kGuide:
    case Content::kNone:
      return;
  }
}

// --- Content views -------------------------------------------------------

std::string MainPresenter::networkLabel() const {
  // The network's name is whatever its access point announces.
  std::optional<std::string> name = services_.network->networkName();
  // An empty name counts as unknown and gets the fixed label.
  if (name && !name->empty()) return Shown(name);
  return "Connected";
}

void MainPresenter::showDevicesView() {
  // The controls are set on the way in from another content; the rows below are rebuilt on every
  // call, because any change among the receivers can alter the marks.
  if (content_ != Content::kDevices) {
    view_->setDisconnectEnabled(false);
    view_->setSearchVisible(true);
    view_->setSocialVisible(false);
  }
  content_ = Content::kDevices;
  std::vector<ReceiverRow> rows;
  for (const auto& device : services_.scanner->devices()) {
    // The raw id, name and model travel beside the display texts. A selection is kept in raw form
    // too, and passes through Shown when it is displayed.
    rows.push_back({device->deviceID(), device->friendlyName(), device->modelName(),
                    shownAmong(Choice(*device), device.get()), Shown(device->modelName())});
  }
  view_->showDevices(rows, networkLabel());
}

void MainPresenter::showNotFoundView() {
  if (content_ != Content::kNotFound) {
    view_->setDisconnectEnabled(false);
    view_->setSearchVisible(true);
    view_->setSocialVisible(false);
  }
  content_ = Content::kNotFound;
  // Sent even when this view is already up, so that the network label follows a change of network.
  view_->showNotFound(networkLabel());
}

void MainPresenter::showPickerView() {
  // Unlike the list, the picker is not redrawn by a repeated call; a changed name reaches it
  // through receiversChanged.
  if (content_ == Content::kPicker) return;
  view_->setDisconnectEnabled(true);
  view_->setSearchVisible(false);
  view_->setSocialVisible(true);
  content_ = Content::kPicker;
  // Remembered as well as shown, so receiversChanged can tell whether the view's text is out of
  // date.
  shown_chosen_name_ = chosenName();
  view_->showPicker(shown_chosen_name_);
}

void MainPresenter::showGuideView() {
  if (content_ == Content::kGuide) return;
  view_->setDisconnectEnabled(true);
  view_->setSearchVisible(false);
  view_->setSocialVisible(true);
  content_ = Content::kGuide;
  shown_chosen_name_ = chosenName();
  view_->showGuide(shown_chosen_name_);
}

// Only the content changes: the chosen receiver stays stored, and a running broadcast goes on.
void MainPresenter::disconnectClicked() { showListOrNotFound(); }

// --- Receivers -------------------------------------------------------------

void MainPresenter::deviceDidComeOnline(const std::shared_ptr<LYRDevice>&) {
  // The first receiver ends the splash early. Its row needs no call here, because the end of the
  // animation shows the list.
  if (!move_done_) {
    moveTitleView();
    return;
  }
  // The picker and the guide are not interrupted by a new receiver. No content with the menu shown
  // is the wait after a late startScan, which this receiver ends; without the menu the splash is
  // still moving and will show the list itself.
  if (content_ == Content::kDevices || content_ == Content::kNotFound ||
      (content_ == Content::kNone && menu_shown_)) {
    showDevicesView();
  }
  receiversChanged();
}

void MainPresenter::deviceDidGoOffline(const std::shared_ptr<LYRDevice>& device) {
  // Done before the switch, whose branches return early: names may lose their marks when a
  // namesake leaves, whatever the content.
  receiversChanged();
  switch (content_) {
    case Content::kDevices:
      showListOrNotFound();
      return;
    case Content::kPicker:
      // Another receiver going away doesn't concern the picker.
      if (device->deviceID() != device_id_) return;
      // The picker's sheet is the only way to stop a running broadcast:
      // keep it while one runs, even when its receiver went away.
      if (broadcastRunning()) return;
      showListOrNotFound();
      return;
    case Content::kNotFound:
    case Content::kGuide:
    case Content::kNone:
      return;
  }
}

void MainPresenter::deviceDidChange(const std::shared_ptr<LYRDevice>&) {
  // The list keeps the rows it shows until the next refresh; a receiver
  // renamed may look like the chosen one or the broadcast's now, or no more.
  receiversChanged();
}

void MainPresenter::didSelectDevice(const std::optional<std::string>& deviceID,
                                    const std::optional<std::string>& friendlyName,
                                    const std::optional<std::string>& modelName) {
  // Kept in memory first, since showPickerView builds its name from these members. The model is
  // not written to the store; the feedback mail uses it from here.
  device_id_ = deviceID;
  friendly_name_ = friendlyName;
  model_name_ = modelName;
  auto store = platform::UserDefaults::Open(settings::kSharedSuite);
  if (store) {
    // A missing value is removed rather than left over from the last choice.
    if (deviceID) {
      store->setString(settings::kDeviceID, *deviceID);
    } else {
      store->removeObject(settings::kDeviceID);
    }
    if (friendlyName) {
      store->setString(settings::kFriendlyName, *friendlyName);
    } else {
      store->removeObject(settings::kFriendlyName);
    }
    // A failed write is only printed: the choice still holds in memory and the picker opens all
    // the same.
    if (!store->synchronize()) print("vantaro: " + store->lastError());
  }
  showPickerView();
}

void MainPresenter::openSetupApp() {
  if (services_.urls->canOpen(maker::kSetupAppUrl)) {
    services_.urls->open(maker::kSetupAppUrl);
    return;
  }
  // No store sheet on a desktop: its page instead.
  services_.urls->open(maker::kSetupAppStorePage);
}

// --- Broadcast -------------------------------------------------------------

void MainPresenter::pickerButtonPressed() {
  services_.scheduler->after(kReviewDelaySeconds,
                             weakly([](MainPresenter& p) { p.view_->requestReview(); }));
  view_->showBroadcastSheet(chosenName());
}

bool MainPresenter::broadcastRunning() const { return services_.launcher->isRunning(); }

void MainPresenter::startBroadcast() {
  std::string error;
  if (!services_.launcher->start(&error)) {
    showAlert({"Beamtide", "The broadcast could not be started: " + error, {{"OK"}}});
    return;
  }
  // Reached after a successful start only, so a failed one leaves the monitor's state alone.
  monitor_->noteStarted();
}

void MainPresenter::stopBroadcast() {
  std::string error;
  if (!services_.launcher->stop(&error)) {
    showAlert({"Beamtide", "The broadcast could not be stopped: " + error, {{"OK"}}});
  }
  // Polled after a failure too, so the window shows what really became of the broadcast without
  // waiting for the monitor's next turn.
  monitor_->poll();
}

void MainPresenter::closeRequested(bool quitting) {
  // Either source is enough to ask: the monitor's state can lag behind the launcher, and the
  // launcher may not report a host that the monitor sees.
  if (!monitor_->state().hostRunning && !broadcastRunning()) {
    view_->quit();
    return;
  }
  // Decided once and captured below, so the second button does what its label said even if the
  // status area comes or goes while the question is open.
  const bool hide = !quitting && view_->hasStatusArea();
  std::weak_ptr<MainPresenter> weak = weak_from_this();
  // One question at a time: a second request replaces the first.
  if (stop_question_) stop_question_->withdraw();
  stop_question_ = showAlert({"Beamtide", StopQuestion(shown_broadcast_),
             {{"Stop Broadcast"},
              {hide ? "Keep Broadcasting" : "Quit and Keep Broadcasting"},
              {"Cancel", AlertAction::Style::kCancel}}},
            [weak, hide](int action) {
              auto self = weak.lock();
              if (!self) return;
              self->stop_question_.reset();
              // The view may have been detached while the question was open.
              if (!self->view_) return;
              // The number is the position in the action list above: 0 stops, 1 keeps
              // broadcasting, and anything else, such as Cancel at 2, leaves the window open.
              if (action == 0) {
                self->stopBroadcast();
                self->view_->quit();
              } else if (action == 1) {
                if (hide) {
                  self->view_->hideToStatusArea();
                } else {
                  self->view_->quit();
                }
              }
            });
}

void MainPresenter::updateStopQuestion(const BroadcastState& state) {
  if (!stop_question_) return;
  if (!state.hostRunning && !broadcastRunning()) {
    // Nothing is left to stop: the question goes, and the window (shown
    // with it) says how the broadcast ended. Closing again quits at once.
    std::shared_ptr<OpenAlert> question = stop_question_;
    // The question's callback resets stop_question_, which may be the last other owner; the local
    // copy keeps the alert alive until withdraw returns.
    question->withdraw();
    return;
  }
  // The broadcast goes on, so the open question stays and its text follows the new state.
  stop_question_->setMessage(StopQuestion(state));
}

// --- Permission probe ------------------------------------------------------

void MainPresenter::checkNetworkPolicy() {
  // Held back during the onboarding, so that a denial doesn't put its alert over the explanation.
  // introClosed starts the check that is skipped here.
  if (view_->isIntroPresented() || !ShowIntroDone()) return;
  probe_->startCheck(false);
}

void MainPresenter::introClosed() { probe_->startCheck(false); }

void MainPresenter::startScan() {
  // Later calls still reach the scanner, but the grace period below belongs to the first one.
  const bool first = !scan_started_;
  scan_started_ = true;
  services_.scanner->startScan();
  // A search that starts after the splash ended (the onboarding was up)
  // gets the splash's time to find receivers before "none found" is said.
  if (first && menu_shown_ && content_ == Content::kNone) {
    view_->setSearchVisible(true);
    services_.scheduler->after(kSplashLimitSeconds, weakly([](MainPresenter& p) {
      // Looked at again when the time is up: a receiver found meanwhile has already brought up the
      // list.
      if (p.content_ == Content::kNone) p.showListOrNotFound();
    }));
  }
}

std::shared_ptr<OpenAlert> MainPresenter::showAlert(const Alert& alert,
                                                    std::function<void(int)> finished) {
  // A caller without a callback gets one that does nothing, so the alert service receives a
  // callable either way. The returned handle matters to closeRequested alone, which later rewords
  // or withdraws its question.
  return services_.alerts->show(alert, finished ? std::move(finished) : [](int) {});
}

void MainPresenter::networkPolicyDenied() {
  // Repeated denials while the alert is up are dropped; the flag falls when the alert ends, so a
  // later denial is shown again.
  if (showing_denied_alert_) return;
  showing_denied_alert_ = true;
  std::weak_ptr<MainPresenter> weak = weak_from_this();
  showAlert({"Local network permission",
             "Please ask the administrator of this computer to let you browse the local "
             "network: the DNS-SD service (avahi-daemon) refused.\n\n"
             "This permission is needed to discover and connect to your Skylet on your local "
             "network.\n\nThank you!",
             {{"OK"}}},
            [weak](int action) {
              auto self = weak.lock();
              if (!self) return;
              // However the alert ended, it is no longer up.
              self->showing_denied_alert_ = false;
              // A desktop has no per-app permission page: the DNS-SD
              // daemon's bus policy decides, which only an administrator
              // changes.
              if (action == 0) {
                self->print("vantaro: the DNS-SD daemon refused to browse; ask the administrator "
                            "to allow this user in its D-Bus policy");
              }
            });
}

void MainPresenter::networkPolicyOK() {
  std::optional<LocalAddress> local = services_.network->address();
  if (!local) return;
  std::optional<std::string> neighbour = NeighbourAddress(*local);
  if (!neighbour) return;
  std::weak_ptr<MainPresenter> weak = weak_from_this();
  services_.network->probe(
      *neighbour, kReachabilityTimeoutSeconds, [weak](LocalNetwork::ProbeResult result) {
        auto self = weak.lock();
        // A timeout proves nothing, because the neighbour's address may simply be unused. Only the
        // system's own word that there is no network raises the alert.
        if (!self || result != LocalNetwork::ProbeResult::kNotConnected) return;
        // Tested when the result arrives, not before sending, because several probes can be in
        // flight and each may report the same failure.
        if (self->showing_not_ok_alert_) return;
        self->showing_not_ok_alert_ = true;
        self->showAlert({"Network Error",
                         "An error occurred while connecting to your local network.\n\n"
                         "Please restart your computer\nand start Beamtide again.\n\nThank you!",
                         {{"OK"}}},
                        [weak](int) {
                          if (auto p = weak.lock()) p->showing_not_ok_alert_ = false;
                        });
      });
}

// --- Menu --------------------------------------------------------------------

void MainPresenter::settingsClicked() { view_->openSettings(); }

std::string MainPresenter::urlForPage(const std::string& page) const {
  // Either scheme is enough to count the app as installed.
  bool mirrorApp = services_.urls->canOpen(maker::kMirrorAppScheme1) ||
                   services_.urls->canOpen(maker::kMirrorAppScheme2);
  std::optional<std::string> country;
  if (services_.appDelegate) country = services_.appDelegate->countryCode();
  return Support::UrlForPage(page, services_.version, country, mirrorApp);
}

void MainPresenter::openPage(const std::string& url) {
  // A link that can't be opened leaves a line in the output and no alert.
  if (!services_.urls->open(url)) print("vantaro: no handler for " + url);
}

void MainPresenter::questionClicked() {
  std::weak_ptr<MainPresenter> weak = weak_from_this();
  showAlert({"Before Contacting Support",
             "Please watch the video tutorial and read the F.A.Q. first: most questions are "
             "answered there.",
             {{"Video Tutorial"},
              {"F.A.Q."},
              {"Chat via Facebook Messenger"},
              {"Send an email"},
              {"Cancel", AlertAction::Style::kCancel}}},
            [weak](int action) {
              auto self = weak.lock();
              if (!self) return;
              // The cases follow the order of the actions above, so a button inserted there shifts
              // them; Cancel, at 4, falls to the default.
              switch (action) {
                case 0:
                  self->openPage(maker::kTutorialVideoPage);
                  return;
                case 1:
                  self->openPage(self->urlForPage(maker::kFaqPage));
                  return;
                case 2:
                  self->openPage(self->urlForPage(maker::kChatPage));
                  return;
                case 3:
                  self->sendFeedback();
                  return;
                default:
                  return;
              }
            });
}

void MainPresenter::sendFeedback() {
  std::string system = services_.appDelegate ? services_.appDelegate->systemDescription() : "";
  std::optional<std::string> model;
  // Missing until a receiver has been selected. The text came from the network, so it is gated
  // before it enters the mail.
  if (model_name_) model = Shown(model_name_);
  Support::Mail mail = Support::FeedbackMail(services_.version, system, model);
  // A mail program that takes the address stands for "can send mail"; it
  // reports no "sent", so there is no thank-you alert.
  if (services_.urls->canOpen("mailto:") && services_.urls->open(Support::MailtoUrl(mail))) return;
  // Reached both when nothing handles mail links and when opening the mail failed.
  showAlert({"Send Feedback", Support::NoMailMessage(), {{"OK"}}});
}

void MainPresenter::rateClicked() {
  if (services_.urls->canOpen(maker::kReviewPage)) services_.urls->open(maker::kReviewPage);
}

void MainPresenter::shareAlert(const std::string& shareTitle, const std::string& handle,
                               const std::string& shareUrl, const std::string& pageUrl) {
  std::weak_ptr<MainPresenter> weak = weak_from_this();
  // The two buttons are the whole content: the first opens the share link, the second the page
  // behind the handle, and any other outcome does nothing. The links are captured by value because
  // the alert outlives this call.
  showAlert({"", "", {{shareTitle}, {handle}}}, [weak, shareUrl, pageUrl](int action) {
    auto self = weak.lock();
    if (!self) return;
    if (action == 0) self->openPage(shareUrl);
    if (action == 1) self->openPage(pageUrl);
  });
}

void MainPresenter::facebookClicked() {
  shareAlert("Share this app on Facebook", maker::kFacebookHandle, maker::kFacebookShare,
             maker::kFacebookPage);
}

void MainPresenter::twitterClicked() {
  shareAlert("Share this app on Twitter", maker::kTwitterHandle, maker::kTwitterShare,
             maker::kTwitterPage);
}

void MainPresenter::youtubeClicked() { openPage(maker::kYoutubePage); }
void MainPresenter::instagramClicked() { openPage(maker::kInstagramPage); }
void MainPresenter::compareMirrorCast() { openPage(maker::kCompareVideoPage); }

std::string MainPresenter::aboutVersionText() const {
  return Support::AboutVersion(services_.version);
}

}  // namespace app
