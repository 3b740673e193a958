/*
 * Shows what the presenter asks for and passes clicks, shortcuts and close requests back to it.
 * One content view at a time sits in content_ and is swapped through setCurrentView(), while the
 * intro, the settings and the broadcast sheet open as dialogs over the window.
 * showBroadcastState() stores the latest state in broadcast_state_, which the periodic status area
 * check and a newly opened sheet read later. hidden_to_status_area_ connects hiding the window
 * with comeBack(), and quitting_ tells closeEvent() that a close is final.
 */
#include "app/qt/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QSystemTrayIcon>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QScreen>
#include <QShortcut>
#include <QWindow>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

#include "app/qt/broadcast_indicator.h"
#include "app/qt/broadcast_sheet.h"
#include "app/qt/devices_view.h"
#include "app/qt/guide_view.h"
#include "app/qt/intro_dialog.h"
#include "app/qt/not_found_view.h"
#include "app/qt/picker_view.h"
#include "app/qt/settings_dialog.h"
#include "platform/dispatch/app_notifications.h"

namespace app::qt {

MainWindow::MainWindow(Context context)
    : context_(std::move(context)),
      title_(new PlainLabel(this)),
      subtitle_(new QLabel(tr("Mirror your screen to a Skylet"), this)),
      logo_(new QLabel(this)),
      menu_(new QWidget(this)),
      search_(new PlainLabel(tr("Searching for Skylet devices on your network..."), this)),
      content_(new QFrame(this)),
      disconnect_(new QPushButton(tr("Disconnect"), this)),
      social_(new QWidget(this)),
      broadcast_(new PlainLabel(this)),
      status_area_note_(new PlainLabel(this)) {
  setWindowTitle("Beamtide+");
  setWindowIcon(QIcon(":/images/vantaro.png"));
  resize(420, 680);

  title_->setObjectName("titleLabel");
  title_->setAlignment(Qt::AlignCenter);
  QFont big = title_->font();
  big.setPointSize(big.pointSize() + 10);
  big.setBold(true);
  title_->setFont(big);
  subtitle_->setAlignment(Qt::AlignCenter);
  logo_->setPixmap(QPixmap(":/images/logo.png").scaled(160, 160, Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation));
  logo_->setAlignment(Qt::AlignCenter);
  logo_->setAccessibleName(tr("Beamtide+ logo"));
  search_->setObjectName("searchLabel");
  search_->setAlignment(Qt::AlignCenter);
  search_->hide();

  auto* menuLayout = new QHBoxLayout(menu_);
  menuLayout->setContentsMargins(0, 0, 0, 0);
  menuLayout->addWidget(menuButton(tr("Support"), &MainPresenter::questionClicked));
  menuLayout->addWidget(menuButton(tr("Rate"), &MainPresenter::rateClicked));
  menuLayout->addWidget(menuButton(tr("Settings"), &MainPresenter::settingsClicked));
  // menuButton() takes presenter methods without arguments; this button shows an alert itself, so
  // it is connected by hand.
  auto* about = new QPushButton(tr("About"), menu_);
  connect(about, &QPushButton::clicked, this, [this] {
    context_.alerts->show(
        {"About Beamtide+", "Beamtide+ " + context_.presenter->aboutVersionText(), {{"OK"}}},
        [](int) {});
  });
  menuLayout->addWidget(about);
  menu_->hide();
  // The desktop's usual key for a program's settings.
  auto* preferences = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
  connect(preferences, &QShortcut::activated, this, [this] {
    // The menu stays hidden until showMenu(), so the shortcut does nothing during the splash.
    if (menu_->isVisible()) context_.presenter->settingsClicked();
  });
  addQuitShortcut(this);

  broadcast_->setObjectName("broadcastStatus");
  broadcast_->setAlignment(Qt::AlignCenter);
  // Read as its text, described as what it is.
  broadcast_->setAccessibleDescription(tr("Broadcast state"));
  broadcast_->hide();
  status_area_note_->setObjectName("statusAreaNote");
  status_area_note_->setAlignment(Qt::AlignCenter);
  status_area_note_->setText(
      tr("This desktop has no status area, so the broadcast is shown only in this window: "
         "keep Beamtide+ open to see and stop it."));
  status_area_note_->hide();
  BroadcastIndicator::Actions indicatorActions;
  indicatorActions.stop = [this] { context_.presenter->stopBroadcast(); };
  indicatorActions.showWindow = [this] { comeBack(); };
  // A caller may supply its own check. The default has to be in place before the indicator is
  // built and before checkStatusArea() runs, as both call it without testing for null.
  if (!context_.statusArea) context_.statusArea = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  indicator_ = new BroadcastIndicator(context_.statusArea(), QIcon(":/images/vantaro.png"),
                                      std::move(indicatorActions), this);
  // Starts the repeating check. It uses the indicator and the note, so both must exist by now.
  checkStatusArea();

  content_->setObjectName("contentView");
  content_->setStyleSheet("#contentView { border: 1px solid #c8c8c8; border-radius: 10px; }");
  content_->setLayout(new QVBoxLayout);
  content_->setMinimumHeight(300);
  content_->hide();

  disconnect_->setEnabled(false);
  disconnect_->hide();
  connect(disconnect_, &QPushButton::clicked, this,
          [this] { context_.presenter->disconnectClicked(); });

  auto* socialLayout = new QHBoxLayout(social_);
  socialLayout->setContentsMargins(0, 0, 0, 0);
  socialLayout->addWidget(menuButton(tr("Facebook"), &MainPresenter::facebookClicked));
  socialLayout->addWidget(menuButton(tr("Twitter"), &MainPresenter::twitterClicked));
  socialLayout->addWidget(menuButton(tr("YouTube"), &MainPresenter::youtubeClicked));
  socialLayout->addWidget(menuButton(tr("Instagram"), &MainPresenter::instagramClicked));
  social_->hide();

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->addStretch(1);
  layout->addWidget(title_);
  layout->addWidget(logo_);
  layout->addWidget(subtitle_);
  layout->addWidget(menu_);
  layout->addWidget(search_);
  layout->addWidget(content_, 4);
  layout->addWidget(broadcast_);
  layout->addWidget(status_area_note_);
  layout->addWidget(disconnect_);
  layout->addWidget(social_);
  layout->addStretch(1);
  setCentralWidget(central);
}

MainWindow::~MainWindow() = default;

// The shortcut works only in the window it is given, so the dialogs opened from here get one of
// their own. It passes true to closeRequested(), where closing the window by its frame passes
// false.
void MainWindow::addQuitShortcut(QWidget* window) {
  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
  quit->setContext(Qt::WindowShortcut);
  connect(quit, &QShortcut::activated, this, [this] { context_.presenter->closeRequested(true); });
}

// Compares the status area with what the indicator last knew, then schedules itself again, so one
// call from the constructor keeps the check going for the window's lifetime. The indicator and the
// trace are touched only on a change, while the note is refreshed on every pass.
void MainWindow::checkStatusArea() {
  const bool available = context_.statusArea();
  if (available != indicator_->available()) {
    indicator_->setAvailable(available);
    trace(available ? "status area available" : "status area gone");
    // A window kept in the status area that is gone now (its panel crashed
    // or restarts): nothing else on screen shows or stops the broadcast.
    if (!available && hidden_to_status_area_) comeBack();
  }
  // The note needs both conditions: a running host and no status area to show it in.
  status_area_note_->setVisible(broadcast_state_.hostRunning && !available);
  // The scheduler may still hold the callback when the window is gone; the guarded pointer then
  // reads null and the chain of checks ends.
  QPointer<MainWindow> self(this);
  context_.scheduler->after(kStatusAreaCheckSeconds, [self] {
    if (self) self->checkStatusArea();
  });
}

void MainWindow::comeBack() {
  // Cleared first, so that later state reports do not pull the window to the front again until it
  // is hidden once more.
  hidden_to_status_area_ = false;
  showNormal();
  raise();
  activateWindow();
  // Where the person left off: the picker's Broadcast button.
  if (auto* picker = qobject_cast<PickerView*>(current_)) picker->pickerButton()->setFocus();
  trace("window shown again");
}

QPushButton* MainWindow::menuButton(const QString& text, void (MainPresenter::*action)()) {
  auto* button = new QPushButton(text, this);
  // The presenter is looked up at the time of the click, and the member pointer picks which of its
  // methods to call.
  connect(button, &QPushButton::clicked, this, [this, action] { (context_.presenter.get()->*action)(); });
  return button;
}

void MainWindow::trace(const QString& line) const {
  // Lines go to standard output only when tracing is on, and are flushed one by one so that a
  // reader on a pipe sees them at once.
  if (!context_.trace) return;
  std::printf("[vantaro] %s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

void MainWindow::setTitle(const std::string& title) { title_->setText(QString::fromStdString(title)); }

void MainWindow::animateSplashEnd(double seconds, std::function<void()> done) {
  // The logo takes ownership of the effect when it is set.
  auto* effect = new QGraphicsOpacityEffect(logo_);
  logo_->setGraphicsEffect(effect);
  auto* fade = new QPropertyAnimation(effect, "opacity", this);
  // The scale stretches or shortens the fade: 0.5 seconds at a scale of 0.5 gives 250 ms.
  fade->setDuration(static_cast<int>(seconds * 1000 * context_.animationScale));
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  // Connected before start(), so that even a fade of no length reports its end and done still
  // runs.
  connect(fade, &QPropertyAnimation::finished, this, [this, done] {
    trace("splash ended");
    if (done) done();
  });
  fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MainWindow::showMenu() {
  logo_->hide();
  subtitle_->hide();
  menu_->show();
  content_->show();
  disconnect_->show();
}

// Puts a new view in the content frame in place of the current one. Callers test current_ with
// qobject_cast to learn which kind of view is showing, so content views must be swapped through
// here.
void MainWindow::setCurrentView(QWidget* view) {
  if (current_ != nullptr) {
    current_->hide();
    // Deletion waits for the event loop because the switch may come from a signal the old view is
    // still emitting, such as a chosen device leading to the picker. Hiding it first takes it off
    // the screen at once.
    current_->deleteLater();
  }
  current_ = view;
  content_->layout()->addWidget(view);
  view->show();
}

void MainWindow::showDevices(const std::vector<ReceiverRow>& devices,
                             const std::string& networkLabel) {
  // A list that is already showing is refilled rather than replaced, so its signals are connected
  // once and a refresh does not take the focus.
  auto* list = qobject_cast<DevicesView*>(current_);
  if (list == nullptr) {
    list = new DevicesView(content_);
    MainPresenter* p = context_.presenter.get();
    connect(list, &DevicesView::deviceChosen, this,
            [p](std::optional<std::string> id, std::optional<std::string> name,
                std::optional<std::string> model) { p->didSelectDevice(id, name, model); });
    connect(list, &DevicesView::setupChosen, this, [p] { p->openSetupApp(); });
    setCurrentView(list);
    list->initialize(devices, QString::fromStdString(networkLabel));
    // Enter picks the current row; later refreshes leave the focus alone.
    list->table()->setFocus();
  } else {
    list->initialize(devices, QString::fromStdString(networkLabel));
  }
  QStringList names;
  for (const auto& d : devices) names << QString::fromStdString(d.shownName);
  trace("devices: " + names.join(", "));
}

void MainWindow::showNotFound(const std::string& networkLabel) {
  auto* view = qobject_cast<NotFoundView*>(current_);
  if (view == nullptr) {
    view = new NotFoundView(content_);
    MainPresenter* p = context_.presenter.get();
    connect(view, &NotFoundView::setupChosen, this, [p] { p->openSetupApp(); });
    setCurrentView(view);
  }
  view->initialize(QString::fromStdString(networkLabel));
  // The search may have failed while another view was showing, so a new view needs the remembered
  // state as well as the later updates from setSearchMessage().
  view->setSearchDown(search_down_);
  trace(search_down_ ? "not found: the search is down" : "not found");
}

void MainWindow::showPicker(const std::string& friendlyName) {
  // A fresh picker is made on each call, even if one is showing, so its connections are never
  // doubled.
  auto* picker = new PickerView(content_);
  MainPresenter* p = context_.presenter.get();
  connect(picker, &PickerView::pickerPressed, this, [p] { p->pickerButtonPressed(); });
  connect(picker, &PickerView::settingsPressed, this, [p] { p->settingsClicked(); });
  setCurrentView(picker);
  picker->initialize(QString::fromStdString(friendlyName));
  trace("picker: " + QString::fromStdString(friendlyName));
}

void MainWindow::showGuide(const std::string& friendlyName) {
  auto* guide = new GuideView(content_);
  setCurrentView(guide);
  guide->initialize(QString::fromStdString(friendlyName));
  trace("guide: " + QString::fromStdString(friendlyName));
}

// Renames the receiver in place wherever it is on show: in the picker or the guide, whichever is
// current, and in an open sheet. The view is not rebuilt.
void MainWindow::showChosenName(const std::string& friendlyName) {
  const QString name = QString::fromStdString(friendlyName);
  if (auto* picker = qobject_cast<PickerView*>(current_)) picker->friendlyNameLabel()->setText(name);
  if (auto* guide = qobject_cast<GuideView*>(current_)) guide->friendlyNameLabel()->setText(name);
  if (sheet_) sheet_->setChosenName(name);
  trace("chosen: " + name);
}

void MainWindow::presentIntro(std::function<void()> presented) {
  // The hooks hold the presenter weakly, so the dialog does not keep it alive, and a hook that
  // runs after it is gone skips the call.
  std::weak_ptr<MainPresenter> weak = context_.presenter;
  IntroPresenter::Hooks hooks;
  hooks.startScan = [this, weak] {
    if (auto p = weak.lock()) p->startScan();
    trace("scan started");
  };
  hooks.closed = [weak] {
    if (auto p = weak.lock()) p->introClosed();
  };
  intro_ = new IntroDialog(this, context_.isEEA, true, std::move(hooks));
  addQuitShortcut(intro_);
  intro_->setWindowModality(Qt::WindowModal);
  // open() returns without waiting for the dialog to finish, so presented runs while the intro is
  // still up. The end of the intro is reported separately through hooks.closed.
  intro_->open();
  trace("intro");
  if (presented) presented();
}

bool MainWindow::isIntroPresented() const { return intro_ != nullptr && intro_->isVisible(); }

void MainWindow::openSettings() {
  // One settings dialog at a time: a second request brings the open one to the front.
  if (settings_) {
    settings_->raise();
    return;
  }
  auto* dialog = new SettingsDialog(this, *context_.scheduler, *context_.alerts, *context_.launcher,
                                    *context_.analytics);
  addQuitShortcut(dialog);
  settings_ = dialog;
  dialog->open();
  trace("settings");
}

void MainWindow::showBroadcastSheet(const std::string& friendlyName) {
  // One sheet per press: a sheet still open from an earlier press goes.
  if (sheet_) sheet_->close();
  std::weak_ptr<MainPresenter> weak = context_.presenter;
  BroadcastSheet::Actions actions;
  actions.start = [weak] {
    if (auto p = weak.lock()) p->startBroadcast();
  };
  actions.stop = [weak] {
    if (auto p = weak.lock()) p->stopBroadcast();
  };
  actions.stateShown = [this](const QString& state) { trace("sheet: " + state); };
  sheet_ = new BroadcastSheet(this, QString::fromStdString(friendlyName), std::move(actions));
  addQuitShortcut(sheet_);
  // The sheet gets the last known state before it opens; otherwise it would wait for the next
  // change to show a broadcast that is already running.
  sheet_->setState(broadcast_state_);
  sheet_->open();
  trace("broadcast sheet");
}

void MainWindow::requestReview() {
  // No rating prompt exists on a desktop.
  std::printf("vantaro: a rating prompt would be shown now\n");
  std::fflush(stdout);
}

void MainWindow::showBroadcastState(const BroadcastState& state) {
  using Phase = BroadcastState::Phase;
  // The stream stopped flowing: lost, idle, or the host gone.
  const bool lost = broadcast_state_.phase == Phase::kStreaming && state.phase != Phase::kStreaming;
  broadcast_state_ = state;
  const QString line = QString::fromStdString(DescribeBroadcast(state));
  broadcast_->setText(line);
  broadcast_->setVisible(state.phase != Phase::kNone);
  status_area_note_->setVisible(state.hostRunning && !indicator_->available());
  indicator_->setState(state);
  if (sheet_) sheet_->setState(state);
  trace("broadcast: " + line);
  // A window hidden while the broadcast ran comes back to say that the
  // stream stopped flowing or how the broadcast ended.
  if (hidden_to_status_area_ && (lost || state.phase == Phase::kIdle || !state.hostRunning)) {
    comeBack();
  }
}

// An empty message means the search is working and restores the standard text. Any other message
// is shown as it is and marks the search as down, for the not-found view showing now or created
// later.
void MainWindow::setSearchMessage(const std::string& message) {
  search_->setText(message.empty() ? tr("Searching for Skylet devices on your network...")
                                   : QString::fromStdString(message));
  search_down_ = !message.empty();
  if (auto* view = qobject_cast<NotFoundView*>(current_)) view->setSearchDown(search_down_);
  trace("search: " + search_->text());
}

bool MainWindow::hasStatusArea() const { return indicator_->available(); }

void MainWindow::hideToStatusArea() {
  // This flag is what lets showBroadcastState() and checkStatusArea() bring the window back; a
  // window hidden without it would stay hidden.
  hidden_to_status_area_ = true;
  hide();
  trace("hidden to the status area");
}

void MainWindow::quit() {
  // Must be set before close(): closeEvent() would otherwise refuse the close and ask the
  // presenter again.
  quitting_ = true;
  trace("quit");
  close();
  // Closing the last window does not end the program, because main() turns that off, so the
  // application is told to quit explicitly. A quitApp callback, if given, replaces that step.
  if (context_.quitApp) {
    context_.quitApp();
  } else {
    QCoreApplication::quit();
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    QMainWindow::closeEvent(event);
    return;
  }
  // The presenter decides: it asks while a broadcast runs.
  event->ignore();
  context_.presenter->closeRequested(false);
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The native window handle may not exist before the first showing, so the connection is made
  // here. The flag keeps later showings from connecting a second time.
  if (!follows_screen_ && windowHandle() != nullptr) {
    follows_screen_ = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* screen) {
      followScreen(screen);
      fitToScreen();
    });
    followScreen(windowHandle()->screen());
  }
  fitToScreen();
}

void MainWindow::followScreen(QScreen* screen) {
  // Drops the connection to the previous screen, so only the screen the window is on can trigger a
  // refit. With a null screen nothing is followed until the next change.
  disconnect(screen_resized_);
  if (screen == nullptr) return;
  // The screen changed size (a monitor's mode, a panel that came or went).
  screen_resized_ = connect(screen, &QScreen::availableGeometryChanged, this, [this] { fitToScreen(); });
}

void MainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // The window manager framed the window (after its first showing, or
  // anew): it fits with that frame.
  if (isVisible() && frameGeometry().size() - size() != fitted_frame_) fitToScreen();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (isVisible() && frameGeometry().size() - size() != fitted_frame_) fitToScreen();
}

// Limits the window to the screen's available area, then shifts it so that its frame lies inside.
// Before the first showing only the size is handled, since position and frame are not yet
// meaningful. It runs again on showing, on a change of screen or of its area, and when the frame
// changes.
void MainWindow::fitToScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // What the window manager's frame takes (nothing known before the first
  // showing, nor before the window manager has framed it).
  const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
  fitted_frame_ = frame;
  // With an area of 1366 by 728 and a frame taking 2 by 30, the content may be at most 1364 by
  // 698, so a window of 420 by 720 shrinks to 420 by 698. The lower bound of 1 by 1 keeps the
  // limit positive when the frame is larger than the area.
  const QSize most = (area.size() - frame).expandedTo(QSize(1, 1));
  setMaximumSize(most);
  if (width() > most.width() || height() > most.height()) resize(size().boundedTo(most));
  if (!isVisible()) return;
  const QRect outer = frameGeometry();
  // The first term pulls the window left when it sticks out on the right, the second pushes it
  // right when it sticks out on the left. With the area ending at 1365 and the frame at 1400, dx
  // is -35. A window that already fits gives 0 and is not moved.
  const int dx = std::min(0, area.right() - outer.right()) + std::max(0, area.left() - outer.left());
  const int dy = std::min(0, area.bottom() - outer.bottom()) + std::max(0, area.top() - outer.top());
  if (dx != 0 || dy != 0) move(pos() + QPoint(dx, dy));
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  bool minimized = (windowState() & Qt::WindowMinimized) != 0;
  // Other state changes, such as maximizing, also arrive here; only a real switch between
  // minimized and not minimized goes further, so each is announced once.
  if (minimized == minimized_) return;
  minimized_ = minimized;
  using platform::dispatch::AppNotification;
  using platform::dispatch::AppNotifications;
  if (minimized) {
    trace("background");
    AppNotifications::post(AppNotification::kDidEnterBackground);
    return;
  }
  trace("foreground");
  // On return the notification goes out first, then the presenter hears that it is entering the
  // foreground, and last that it is active.
  AppNotifications::post(AppNotification::kWillEnterForeground);
  context_.presenter->applicationWillEnterForeground();
  context_.presenter->applicationDidBecomeActive();
}

}  // namespace app::qt
