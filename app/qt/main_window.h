#pragma once

#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <memory>
#include <optional>

#include "app/main_presenter.h"
#include "app/main_view.h"
#include "app/qt/plain_text.h"

namespace platform::analytics {
class Analytics;
}

namespace app::qt {

class BroadcastIndicator;
class BroadcastSheet;
class IntroDialog;

// The main window: title, logo and subtitle during the splash, then the
// menu, the content area (receiver list, not-found view or picker) and the
// disconnect and social buttons; thin over MainPresenter. Posts the app's
// background and foreground notifications from its window state (minimised
// and restored), never from focus changes. Shows what the broadcast host
// does in a line of its own, in the broadcast sheet and in the status-area
// indicator; closing it or Ctrl+Q while a broadcast runs asks first.
//
// Main thread; owned by main(). The presenter is held strongly; it holds
// this window as a plain pointer that main() clears first.
class MainWindow : public QMainWindow, public MainView {
  Q_OBJECT
 public:
  struct Context {
    std::shared_ptr<MainPresenter> presenter;
    Scheduler* scheduler = nullptr;
    Alerts* alerts = nullptr;
    BroadcastLauncher* launcher = nullptr;
    platform::analytics::Analytics* analytics = nullptr;
    bool isEEA = false;
    // Screen changes are printed as "[vantaro] ..." lines (for the smoke
    // test, which watches them).
    bool trace = false;
    // Multiplies animation times; tests use 0.
    double animationScale = 1.0;
    // Whether the desktop shows status-area icons now, asked again every
    // kStatusAreaCheckSeconds (a panel may start or stop at any time);
    // unset: Qt's answer.
    std::function<bool()> statusArea;
    // Ends the app; unset: QCoreApplication::quit().
    std::function<void()> quitApp;
  };
  static constexpr double kStatusAreaCheckSeconds = 2.0;

  explicit MainWindow(Context context);
  ~MainWindow() override;

  // --- MainView.
  void setTitle(const std::string& title) override;
  void animateSplashEnd(double seconds, std::function<void()> done) override;
  void showMenu() override;
  void showDevices(const std::vector<ReceiverRow>& receivers,
                   const std::string& networkLabel) override;
  void showNotFound(const std::string& networkLabel) override;
  void showPicker(const std::string& friendlyName) override;
  void showGuide(const std::string& friendlyName) override;
  void showChosenName(const std::string& friendlyName) override;
  void setDisconnectEnabled(bool enabled) override { disconnect_->setEnabled(enabled); }
  void setSearchVisible(bool visible) override { search_->setVisible(visible); }
  void setSocialVisible(bool visible) override { social_->setVisible(visible); }
  void presentIntro(std::function<void()> presented) override;
  bool isIntroPresented() const override;
  void openSettings() override;
  void showBroadcastSheet(const std::string& friendlyName) override;
  void requestReview() override;
  void showBroadcastState(const BroadcastState& state) override;
  void setSearchMessage(const std::string& message) override;
  bool hasStatusArea() const override;
  void hideToStatusArea() override;
  void quit() override;

  // For tests.
  QWidget* currentView() const { return current_; }
  QWidget* menuView() const { return menu_; }
  QPushButton* disconnectButton() const { return disconnect_; }
  QLabel* titleLabel() const { return title_; }
  IntroDialog* intro() const { return intro_; }
  BroadcastSheet* sheet() const { return sheet_; }
  QWidget* settingsDialog() const { return settings_; }
  QLabel* broadcastLabel() const { return broadcast_; }
  QLabel* statusAreaNote() const { return status_area_note_; }
  QLabel* searchLabel() const { return search_; }
  BroadcastIndicator* indicator() const { return indicator_; }

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setCurrentView(QWidget* view);
  void trace(const QString& line) const;
  // Follows the status area's availability: the indicator and the note.
  void checkStatusArea();
  // The window back from the status area (or from being minimised), the
  // focus on the picker's Broadcast button when the picker shows.
  void comeBack();
  // Ctrl+Q in `window` quits (asking while a broadcast runs): a modal
  // window blocks the main window's own shortcut.
  void addQuitShortcut(QWidget* window);
  QPushButton* menuButton(const QString& text, void (MainPresenter::*action)());
  // Never larger than its screen's free area, frame included, and on it
  // whole: at each showing, whenever it moves to another screen or that
  // screen changes size, and once the window manager has framed it. Its
  // texts never widen it (they wrap), so it keeps the size it has.
  void fitToScreen();
  // Fits the window again whenever `screen` changes size.
  void followScreen(QScreen* screen);

  Context context_;
  PlainLabel* title_;
  QLabel* subtitle_;
  QLabel* logo_;
  QWidget* menu_;
  PlainLabel* search_;
  QFrame* content_;
  QPushButton* disconnect_;
  QWidget* social_;
  // What the broadcast host says it does; hidden until a broadcast is seen.
  PlainLabel* broadcast_;
  // Shown from the first broadcast on where the desktop has no status area.
  PlainLabel* status_area_note_;
  BroadcastIndicator* indicator_;
  BroadcastState broadcast_state_;
  // The search for receivers cannot run (setSearchMessage said why).
  bool search_down_ = false;
  // Hidden to the status area: shown again when the broadcast ends or
  // stops flowing, or when the status area goes.
  bool hidden_to_status_area_ = false;
  bool quitting_ = false;
  QWidget* current_ = nullptr;
  QPointer<IntroDialog> intro_;
  QPointer<BroadcastSheet> sheet_;
  QPointer<QWidget> settings_;
  bool minimized_ = false;
  bool follows_screen_ = false;
  QMetaObject::Connection screen_resized_;
  // The frame the window was last fitted with.
  QSize fitted_frame_;
};

}  // namespace app::qt
