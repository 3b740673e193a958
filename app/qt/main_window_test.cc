#include "app/qt/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/qt/broadcast_indicator.h"
#include "app/qt/broadcast_sheet.h"
#include "app/qt/run_loop_host.h"
#include "app/qt/settings_dialog.h"
#include "app/run_loop_scheduler.h"
#include "app/qt/devices_view.h"
#include "app/qt/guide_view.h"
#include "app/qt/intro_dialog.h"
#include "app/qt/not_found_view.h"
#include "app/qt/picker_view.h"
#include "app/qt/qt_alerts.h"
#include "app/shared_settings.h"
#include "app/testing/fakes.h"
#include "kit/discovery/testing/fake_dns_sd.h"
#include "platform/analytics/analytics.h"
#include "platform/dispatch/app_notifications.h"
#include "platform/foundation/broadcast_status.h"
#include "platform/foundation/printable_text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/runloop/run_loop.h"

namespace app::qt {
namespace {

using namespace app::testing;

// The real window over a presenter with scripted receivers, time, network
// and broadcast host.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  // The window over a presenter; `adjust` changes its services and context.
  void make(const std::function<void(MainPresenter::Services&, MainWindow::Context&)>& adjust = nullptr) {
    MainPresenter::Services services = fakes_.services(alerts_, delegate_, [](const std::string&) {});
    services.broadcastStatusPath = statusPath();
    MainWindow::Context c;
    c.statusArea = [this] { return status_area_; };
    c.quitApp = [this] { ++quits_; };
    c.scheduler = &scheduler_;
    c.alerts = &alerts_;
    c.launcher = &launcher_;
    c.analytics = &analytics_;
    c.animationScale = 0;
    if (adjust) adjust(services, c);
    if (window_) {
      presenter_->setView(nullptr);
      window_.reset();
    }
    presenter_ = MainPresenter::create(std::move(services));
    c.presenter = presenter_;
    window_ = std::make_unique<MainWindow>(c);
    alerts_.setParentWidget(window_.get());
    presenter_->setView(window_.get());
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w != window_.get()) w->close();
    }
    if (presenter_) presenter_->setView(nullptr);
    window_.reset();
    presenter_.reset();
    QApplication::processEvents();
  }
  std::string statusPath() const { return home_.root() + "/beamtide/tidelink.status"; }
  // Writes the host's state as tidelink does, for the fake host's pid.
  void hostSays(platform::BroadcastStatus::Step step, const std::string& name,
                const std::string& reason = "", bool sound = false, const std::string& id = "",
                const std::string& address = "") {
    std::filesystem::create_directories(home_.root() + "/beamtide");
    platform::BroadcastStatus status;
    status.pid = launcher_.started.value_or(0);
    status.step = step;
    status.receiver_name = name;
    status.receiver_id = id;
    status.receiver_address = address;
    status.reason = reason;
    status.sound = sound;
    std::string error;
    ASSERT_TRUE(platform::WriteBroadcastStatus(statusPath(), status, &error)) << error;
    scheduler_.advance(BroadcastMonitor::kPollSeconds);
  }
  void introDone() {
    platform::UserDefaults::Open(settings::kAppSuite)->setBool(settings::kShowIntroDone, true);
  }
  // Loads and shows the window, then lets receivers end the splash.
  void showWithReceivers(int count) {
    introDone();
    presenter_->viewDidLoad();
    window_->show();
    for (int i = 0; i < count; ++i) {
      scanner_->online("id" + std::to_string(i), "Room " + std::to_string(i), "Model " + std::to_string(i));
    }
    if (count == 0) scheduler_.advance(MainPresenter::kSplashLimitSeconds);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->currentView() != nullptr; }));
  }
  // The tooltip as Qt shows it: its label, once shown at the screen's
  // centre.
  QLabel* shownToolTip(const QString& text) {
    QToolTip::showText(window_->screen()->geometry().center(), text);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "qtooltip_label" && w->isVisible()) return qobject_cast<QLabel*>(w);
    }
    return nullptr;
  }
  // Whether Qt draws `label`'s text as the words it is: its format plain,
  // or automatic over a text that does not look like markup to Qt.
  static bool drawnPlain(const QLabel* label) {
    return label->textFormat() == Qt::PlainText ||
           (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
  }
  // The open question's text labels (its title line and its body).
  static QList<QLabel*> questionLabels(QMessageBox* box) {
    QList<QLabel*> out;
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (label->pixmap().isNull() && !label->text().isEmpty()) out.push_back(label);
    }
    return out;
  }
  template <typename T>
  T* current() {
    return qobject_cast<T*>(window_->currentView());
  }

  TempConfigHome home_;
  MainScreenFakes fakes_;
  std::shared_ptr<FakeScanner>& scanner_ = fakes_.scanner;
  ManualScheduler& scheduler_ = fakes_.scheduler;
  FakeUrls& urls_ = fakes_.urls;
  FakeLauncher& launcher_ = fakes_.launcher;
  platform::analytics::Analytics analytics_{"vantaro"};
  AppDelegate delegate_{analytics_, {[] { return std::optional<std::string>("US"); }, nullptr, nullptr, nullptr}};
  QtAlerts alerts_;
  std::shared_ptr<MainPresenter> presenter_;
  std::unique_ptr<MainWindow> window_;
  int quits_ = 0;
  // What the desktop's status area answers now.
  bool status_area_ = true;
};

TEST_F(MainWindowTest, TheListShowsReceiversAsPlainTextAndAChoiceReachesTheStore) {
  showWithReceivers(0);
  EXPECT_NE(current<NotFoundView>(), nullptr);
  EXPECT_TRUE(window_->menuView()->isVisible());
  // A name with markup in it, from the network.
  scanner_->online("evil", "<b>Bold</b> &amp;", "<i>x</i>");
  auto* list = current<DevicesView>();
  ASSERT_NE(list, nullptr);
  QListWidget* table = list->table();
  ASSERT_EQ(table->count(), 2);
  EXPECT_EQ(table->item(0)->text(), "<b>Bold</b> &amp;\n<i>x</i>");
  EXPECT_TRUE(table->item(1)->text().startsWith("New Skylet"));
  EXPECT_EQ(list->ssidLabel()->textFormat(), Qt::PlainText);

  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0)).center());
  auto store = platform::UserDefaults::Open(settings::kSharedSuite);
  EXPECT_EQ(store->stringForKey("deviceID"), "evil");
  EXPECT_EQ(store->stringForKey("friendlyName"), "<b>Bold</b> &amp;");
  auto* picker = current<PickerView>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->friendlyNameLabel()->text(), "<b>Bold</b> &amp;");
  EXPECT_EQ(picker->friendlyNameLabel()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(window_->disconnectButton()->isEnabled());

  QTest::mouseClick(window_->disconnectButton(), Qt::LeftButton);
  EXPECT_NE(current<DevicesView>(), nullptr);
}

TEST_F(MainWindowTest, TheSetupRowAndButtonOpenTheSetupApp) {
  showWithReceivers(1);
  QListWidget* table = current<DevicesView>()->table();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(1)).center());
  EXPECT_EQ(urls_.opened.size(), 1u);
  scanner_->offline("id0");
  auto* notFound = current<NotFoundView>();
  ASSERT_NE(notFound, nullptr);
  QTest::mouseClick(notFound->setupButton(), Qt::LeftButton);
  EXPECT_EQ(urls_.opened.size(), 2u);
}

TEST_F(MainWindowTest, ThePickerOpensOneSheetPerPressWhoseButtonsStartAndStop) {
  showWithReceivers(1);
  QListWidget* table = current<DevicesView>()->table();
  table->setCurrentRow(0);
  QTest::keyClick(table, Qt::Key_Return);
  auto* picker = current<PickerView>();
  ASSERT_NE(picker, nullptr);
  QTest::mouseClick(picker->pickerButton(), Qt::LeftButton);
  BroadcastSheet* sheet = window_->sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->startButton()->isEnabled());
  EXPECT_FALSE(sheet->stopButton()->isEnabled());
  QTest::mouseClick(sheet->startButton(), Qt::LeftButton);
  EXPECT_EQ(launcher_.starts, 1);
  EXPECT_TRUE(sheet->stopButton()->isEnabled());
  EXPECT_TRUE(sheet->stopButton()->isDefault());
  EXPECT_EQ(sheet->statusLabel()->text(), "Starting the broadcast…");
  QTest::mouseClick(sheet->stopButton(), Qt::LeftButton);
  EXPECT_EQ(launcher_.stops, 1);
  EXPECT_TRUE(sheet->startButton()->isEnabled());

  // A second press replaces the sheet rather than stacking another.
  QTest::mouseClick(picker->pickerButton(), Qt::LeftButton);
  QApplication::processEvents();
  int sheets = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "broadcastSheet" && w->isVisible()) ++sheets;
  }
  EXPECT_EQ(sheets, 1);
  QTest::mouseClick(picker->settingsButton(), Qt::LeftButton);
  EXPECT_NE(window_->settingsDialog(), nullptr);
}

TEST_F(MainWindowTest, TheGuidePagesFollowTheScrolling) {
  showWithReceivers(1);
  presenter_->didSelectDevice("id0", "Room <0>", "Model");
  presenter_->showGuideView();
  auto* guide = current<GuideView>();
  ASSERT_NE(guide, nullptr);
  EXPECT_EQ(guide->friendlyNameLabel()->text(), "Room <0>");
  EXPECT_EQ(guide->currentPage(), 0);
  QApplication::processEvents();
  int width = guide->scrollView()->viewport()->width();
  ASSERT_GT(width, 0);
  EXPECT_EQ(guide->scrollView()->widget()->width(), width * GuideView::kPages);
  guide->scrollView()->horizontalScrollBar()->setValue(width * 2 + width / 3);
  EXPECT_EQ(guide->currentPage(), 2);
  guide->scrollView()->horizontalScrollBar()->setValue(width * 3 + width * 2 / 3);
  EXPECT_EQ(guide->currentPage(), 4);
}

TEST_F(MainWindowTest, AlertsReportTheirButtonOnce) {
  window_->show();
  std::vector<int> results;
  alerts_.show({"Title", "<b>message</b>", {{"One"}, {"Two"}}}, [&](int i) { results.push_back(i); });
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  auto* box = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  QTest::mouseClick(box->buttons()[1], Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(results, std::vector<int>{1});
  EXPECT_TRUE(QtAlerts::openAlerts().isEmpty());
}

// An alert's window has the alert's own title, and is wide enough for its
// title and for its text to wrap at a readable width.
TEST_F(MainWindowTest, AlertsAreTitledAloneAndWideEnoughToRead) {
  window_->show();
  const Alert alert{"Before Contacting Support",
                    "Please watch the video tutorial and read the F.A.Q. first: most questions "
                    "are answered there.",
                    {{"OK"}}};
  alerts_.show(alert, [](int) {});
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  auto* box = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_EQ(box->windowTitle(), "Before Contacting Support");
  auto* body = box->findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(body, nullptr);
  const int chars = body->width() / body->fontMetrics().averageCharWidth();
  EXPECT_GE(chars, 40) << "the body wraps at about " << chars << " characters";
  EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle()) + 50);
  box->close();
  QApplication::processEvents();
}

// Escape and the window's close button end every alert, as a dismissal or
// through its cancel action, never as a press of another button.
TEST_F(MainWindowTest, EscapeAndCloseEndEveryAlert) {
  window_->show();
  struct Row {
    const char* name;
    Alert alert;
    int expected;
  } rows[] = {
      {"two links, no cancel", {"", "", {{"Share"}, {"Follow"}}}, Alerts::kDismissed},
      {"one button", {"Local network permission", "m", {{"Settings"}}}, Alerts::kDismissed},
      {"with a cancel action",
       {"Support", "m", {{"Page"}, {"Cancel", AlertAction::Style::kCancel}}},
       1},
  };
  for (const Row& row : rows) {
    for (bool escape : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (escape ? ", Escape" : ", close button"));
      std::vector<int> results;
      alerts_.show(row.alert, [&](int i) { results.push_back(i); });
      ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
      QWidget* box = QtAlerts::openAlerts()[0];
      if (escape) {
        QTest::keyClick(box, Qt::Key_Escape);
      } else {
        box->close();
      }
      QApplication::processEvents();
      EXPECT_TRUE(QtAlerts::openAlerts().isEmpty());
      EXPECT_EQ(results, std::vector<int>{row.expected});
      for (QWidget* w : QtAlerts::openAlerts()) w->deleteLater();
      QApplication::processEvents();
    }
  }
}

TEST_F(MainWindowTest, TheFirstLaunchShowsTheOnboardingWhoseButtonsScanAndProbe) {
  presenter_->viewDidLoad();
  window_->show();
  presenter_->viewDidAppear();
  scheduler_.advance(0.3);
  IntroDialog* intro = window_->intro();
  ASSERT_NE(intro, nullptr);
  EXPECT_TRUE(window_->isIntroPresented());
  EXPECT_EQ(intro->button()->text(), "Setup");
  EXPECT_FALSE(intro->pageDot(0)->isEnabled());
  QTest::mouseClick(intro->button(), Qt::LeftButton);
  EXPECT_EQ(scanner_->scans_started, 1);
  EXPECT_EQ(intro->button()->text(), "Close");
  QTest::mouseClick(intro->button(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->intro() == nullptr; }));
  EXPECT_TRUE(presenter_->probe().isChecking());
}

TEST_F(MainWindowTest, MinimisingAndRestoringPostTheLifeCycleNotifications) {
  showWithReceivers(1);
  std::vector<std::string> seen;
  using platform::dispatch::AppNotification;
  using platform::dispatch::AppNotifications;
  auto a = AppNotifications::addObserver(AppNotification::kDidEnterBackground, [&] { seen.push_back("background"); });
  auto b = AppNotifications::addObserver(AppNotification::kWillEnterForeground, [&] { seen.push_back("foreground"); });
  window_->setWindowState(Qt::WindowMinimized);
  QApplication::processEvents();
  window_->setWindowState(Qt::WindowNoState);
  QApplication::processEvents();
  // Focus moving away is not a life-cycle change.
  window_->activateWindow();
  QApplication::processEvents();
  AppNotifications::removeObserver(a);
  AppNotifications::removeObserver(b);
  EXPECT_EQ(seen, (std::vector<std::string>{"background", "foreground"}));
  // Coming back ran the permission probe.
  EXPECT_TRUE(presenter_->probe().isChecking());
}

// Wherever the window speaks of the broadcast (its own line, the sheet, the
// status-area indicator) it says what the host said, naming the host's
// receiver, not the one chosen in the list since.
TEST_F(MainWindowTest, TheBroadcastIsShownAsTheHostDescribesIt) {
  showWithReceivers(2);
  EXPECT_FALSE(window_->broadcastLabel()->isVisible());
  presenter_->didSelectDevice("id0", "Room 0", "Model 0");
  presenter_->startBroadcast();
  BroadcastIndicator* indicator = window_->indicator();
  EXPECT_TRUE(indicator->shown());
  using Step = platform::BroadcastStatus::Step;
  hostSays(Step::kConnecting, "Room 0");
  EXPECT_EQ(window_->broadcastLabel()->text(), "Connecting to Room 0…");
  // The person looks at another receiver; the host still works with the first.
  presenter_->disconnectClicked();
  presenter_->didSelectDevice("id1", "Room 1", "Model 1");
  presenter_->pickerButtonPressed();
  BroadcastSheet* sheet = window_->sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->nameLabel()->text(), "Room 0");
  EXPECT_EQ(sheet->statusLabel()->text(), "Connecting to Room 0…");
  hostSays(Step::kStreaming, "Room 0", "", true);
  EXPECT_EQ(sheet->statusLabel()->text(), "Streaming to Room 0 with sound");
  EXPECT_EQ(indicator->toolTip(), "Beamtide+\nStreaming to Room 0 with sound");
  EXPECT_EQ(indicator->receiverAction()->text(), "Screen broadcast to Room 0");
  hostSays(Step::kWaiting, "Room 0", "the receiver was lost");
  EXPECT_EQ(window_->broadcastLabel()->text(), "Waiting for Room 0: the receiver was lost");
  EXPECT_TRUE(sheet->stopButton()->isEnabled());

  // Stop from the indicator: the host's final words stay, the mark goes.
  // (The host writes them before its lock goes; the fake's stop drops the
  // lock at once.)
  hostSays(Step::kStopped, "Room 0", "stopped");
  indicator->stopAction()->trigger();
  EXPECT_EQ(launcher_.stops, 1);
  EXPECT_EQ(sheet->statusLabel()->text(), "Broadcast ended: stopped");
  EXPECT_FALSE(indicator->shown());
  EXPECT_TRUE(sheet->startButton()->isEnabled());
  EXPECT_FALSE(window_->statusAreaNote()->isVisible());
}

// The sheet's state line wraps: a long one (a store error) makes the sheet
// taller, never wider than its screen, and the sheet stays on the screen
// whole, Stop included, even where it grew from the screen's right edge; a
// short one brings it back to the size it had.
TEST_F(MainWindowTest, TheSheetWrapsALongStateAndStaysOnItsScreen) {
  using Step = platform::BroadcastStatus::Step;
  showWithReceivers(1);
  presenter_->didSelectDevice("id0", "Room 0", "Model 0");
  presenter_->pickerButtonPressed();
  BroadcastSheet* sheet = window_->sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  const QRect screen = sheet->screen()->availableGeometry();
  presenter_->startBroadcast();
  hostSays(Step::kConnecting, "Room 0");
  QApplication::processEvents();
  const QSize natural = sheet->size();
  // Where a window manager may put it: against the screen's right edge.
  sheet->move(screen.right() - sheet->frameGeometry().width(), screen.top() + 20);
  QApplication::processEvents();

  const std::string error =
      "the shared settings cannot be read: /home/someone/.config/beamtide/group.beamtide.json: "
      "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
      "parsing value - invalid literal; last read: 'x'; choose the receiver again in Vantaro "
      "once the file has been repaired or removed";
  hostSays(Step::kStopped, "Room 0", error);
  QApplication::processEvents();
  ASSERT_EQ(sheet->statusLabel()->text().toStdString(), "Broadcast ended: " + error);
  const QRect outer = sheet->frameGeometry();
  EXPECT_LE(outer.width(), screen.width());
  EXPECT_TRUE(screen.contains(outer)) << "the sheet at " << outer.x() << "," << outer.y() << " "
                                      << outer.width() << "x" << outer.height();
  const QRect start(sheet->startButton()->mapToGlobal(QPoint(0, 0)), sheet->startButton()->size());
  EXPECT_TRUE(screen.contains(start)) << "Start can be reached";
  EXPECT_GE(sheet->statusLabel()->height(), 2 * sheet->statusLabel()->fontMetrics().lineSpacing())
      << "the line wraps";

  // The next broadcast, short texts again: the sheet is back to its size,
  // its Stop on the screen.
  presenter_->startBroadcast();
  hostSays(Step::kConnecting, "Room 0");
  QApplication::processEvents();
  EXPECT_EQ(sheet->size(), natural);
  const QRect stop(sheet->stopButton()->mapToGlobal(QPoint(0, 0)), sheet->stopButton()->size());
  EXPECT_TRUE(screen.contains(stop));
  EXPECT_TRUE(sheet->stopButton()->isEnabled());
}

// A receiver announcing a name built to turn the app's own words around
// (a right-to-left override) or to break its rows (control characters, a
// line break) is shown harmless wherever the app shows it: the list row
// stays one name over one model, the picker, the sheet, the window's line,
// the indicator's tooltip and menu and the quit question read in order.
// The store keeps the name as it came.
TEST_F(MainWindowTest, AHostileReceiverNameIsShownHarmlessEverywhere) {
  const std::string name = "Gone \xe2\x80\xae Stick\n\x1b[2J\xe2\x81\xa6";
  const std::string model = "Model\xe2\x80\xae 3\r";
  auto harmless = [](const QString& text) {
    for (QChar c : text) {
      const char16_t u = c.unicode();
      if (u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x200e || u == 0x200f || u == 0x2028 ||
          u == 0x2029 || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069) ||
          u == 0x061c) {
        return false;
      }
    }
    return true;
  };
  showWithReceivers(0);
  scanner_->online("hostile", name, model);
  auto* list = current<DevicesView>();
  ASSERT_NE(list, nullptr);
  const QStringList row = list->table()->item(0)->text().split('\n');
  ASSERT_EQ(row.size(), 2) << "one name over one model";
  EXPECT_TRUE(harmless(row[0])) << row[0].toStdString();
  EXPECT_TRUE(harmless(row[1])) << row[1].toStdString();
  EXPECT_EQ(row[0].toStdString(), "Gone \\u202e Stick\\x0a\\x1b[2J\\u2066");

  QListWidget* table = list->table();
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0)).center());
  EXPECT_EQ(platform::UserDefaults::Open(settings::kSharedSuite)->stringForKey("friendlyName"), name);
  auto* picker = current<PickerView>();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->friendlyNameLabel()->text(), row[0]);
  presenter_->pickerButtonPressed();
  BroadcastSheet* sheet = window_->sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->nameLabel()->text(), row[0]);

  // While it runs, what the host wrote (its receiver's name through the
  // same gate) is shown as it is.
  presenter_->startBroadcast();
  hostSays(platform::BroadcastStatus::Step::kIdle, row[0].toStdString(), "the receiver was lost");
  // The tooltip's own line breaks (after its heading, and where a long
  // line wraps) are the only ones.
  for (const QString& text : {sheet->nameLabel()->text(), sheet->statusLabel()->text(),
                              window_->broadcastLabel()->text(),
                              QString(window_->indicator()->toolTip()).replace('\n', ' '),
                              window_->indicator()->receiverAction()->text(),
                              window_->indicator()->stateAction()->text()}) {
    EXPECT_TRUE(harmless(text)) << text.toStdString();
    EXPECT_TRUE(text.contains(row[0].left(10))) << text.toStdString();
  }
  window_->close();
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
  EXPECT_TRUE(harmless(question->text() + question->informativeText()));
  // And says what is true: the broadcast idles, it does not stream.
  EXPECT_TRUE((question->text() + question->informativeText())
                  .contains("no longer streams, but it has not been stopped. Stop it?"))
      << (question->text() + question->informativeText()).toStdString();
}

// A name from the network is words: markup in it (tags, a link, an entity,
// a comment that would hide the app's own words) shows as written in the
// list, the picker, the sheet, the window's line, the tooltip, the menu
// and the quit question, and invisible characters show escaped, so two
// different names never look the same.
TEST_F(MainWindowTest, MarkupAndInvisibleCharactersInANameShowAsWritten) {
  struct Row {
    const char* name;
    std::string receiver;
    // As shown wherever it is shown.
    QString shown;
  } rows[] = {
      {"a comment hiding the question", "Den<i></i> is not streaming: it stopped. Quit anyway?<!--",
       "Den<i></i> is not streaming: it stopped. Quit anyway?<!--"},
      {"bold", "<b>Bold</b> TV", "<b>Bold</b> TV"},
      {"a link", "<a href=\"http://10.0.0.9/\">Den</a>", "<a href=\"http://10.0.0.9/\">Den</a>"},
      {"an entity", "&lt;i&gt;", "&lt;i&gt;"},
      {"a zero-width space", "Living\xe2\x80\x8b Room", "Living\\u200b Room"},
      {"a soft hyphen and a byte-order mark", "\xef\xbb\xbfLiv\xc2\xad" "ing Room",
       "\\ufeffLiv\\u00ading Room"},
  };
  showWithReceivers(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    scanner_->online("r", row.receiver, "Model");
    auto* list = current<DevicesView>();
    ASSERT_NE(list, nullptr);
    QListWidget* table = list->table();
    ASSERT_EQ(table->item(0)->text(), row.shown + "\nModel");
    EXPECT_NE(table->item(0)->text(), "Living Room\nModel");
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0)).center());
    auto* picker = current<PickerView>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->friendlyNameLabel()->text(), row.shown);
    EXPECT_TRUE(drawnPlain(picker->friendlyNameLabel()));
    presenter_->pickerButtonPressed();
    BroadcastSheet* sheet = window_->sheet();
    ASSERT_NE(sheet, nullptr);
    presenter_->startBroadcast();
    // Tidelink writes the name through the same gate.
    hostSays(platform::BroadcastStatus::Step::kStreaming, platform::PrintableText(row.receiver));
    const QString line = "Streaming to " + row.shown + " without sound";
    for (QLabel* label : {sheet->nameLabel(), sheet->statusLabel(), window_->broadcastLabel()}) {
      EXPECT_TRUE(label->text() == row.shown || label->text() == line) << label->text().toStdString();
      EXPECT_TRUE(drawnPlain(label)) << label->text().toStdString();
    }
    const QString tip = window_->indicator()->toolTip();
    EXPECT_EQ(QString(tip).replace('\n', ' '), "Beamtide+ " + line);
    QLabel* shown = shownToolTip(tip);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(drawnPlain(shown)) << tip.toStdString();
    QToolTip::hideText();
    // The menu's entry may be elided in the middle; its start is the name.
    EXPECT_TRUE(window_->indicator()->receiverAction()->text().startsWith(
        "Screen broadcast to " + QString(row.shown).replace('&', "&&").left(6)))
        << window_->indicator()->receiverAction()->text().toStdString();

    window_->close();
    ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
    auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
    EXPECT_EQ(question->informativeText(), "A broadcast to " + row.shown + " is streaming. Stop it?");
    const QList<QLabel*> labels = questionLabels(question);
    EXPECT_EQ(labels.size(), 2) << "the title line and the body";
    for (QLabel* label : labels) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
      EXPECT_FALSE(label->openExternalLinks());
    }
    QTest::keyClick(question, Qt::Key_Escape);
    QApplication::processEvents();
    ASSERT_TRUE(QtAlerts::openAlerts().isEmpty());

    presenter_->stopBroadcast();
    hostSays(platform::BroadcastStatus::Step::kStopped, platform::PrintableText(row.receiver), "stopped");
    launcher_.end({});
    scheduler_.advance(BroadcastMonitor::kPollSeconds);
    sheet->close();
    scanner_->offline("r");
    presenter_->disconnectClicked();
    QApplication::processEvents();
  }
}

// Names through the real widgets: real names show as written (joiners and
// selectors where they belong), hostile ones escaped; where two receivers
// in view look the same, every place a person sees or picks one (the
// list, the picker, the sheet, the window's line, the tray's menu and
// tooltip, the quit question) shows its address, and a name beside an
// unlike one stays as it is.
TEST_F(MainWindowTest, NamesShowAsWrittenAndLookAlikeReceiversAreToldApart) {
  struct Row {
    const char* what;
    std::string name;
    // Another receiver in view (at 10.0.0.7), "" for none.
    std::string other;
    // The chosen receiver (at 10.0.0.9) as every place shows it.
    QString shown;
  } rows[] = {
      {"a family emoji", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 Den", "",
       QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 Den")},
      {"a Hindi half form", "\xe0\xa4\x95\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7", "",
       QString::fromUtf8("\xe0\xa4\x95\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7")},
      {"a Persian non-joiner",
       "\xd8\xa7\xd8\xaa\xd8\xa7\xd9\x82\xe2\x80\x8c\xd9\x86\xd8\xb4\xdb\x8c\xd9\x85\xd9\x86", "",
       QString::fromUtf8("\xd8\xa7\xd8\xaa\xd8\xa7\xd9\x82\xe2\x80\x8c\xd9\x86\xd8\xb4\xdb\x8c\xd9\x85\xd9\x86")},
      {"an emoji presentation", "\xe2\x9d\xa4\xef\xb8\x8f Lounge", "",
       QString::fromUtf8("\xe2\x9d\xa4\xef\xb8\x8f Lounge")},
      {"markup", "<img src=x>", "", "<img src=x>"},
      {"a link", "<a href=\"http://10.0.0.9/\">Stop</a>", "", "<a href=\"http://10.0.0.9/\">Stop</a>"},
      {"placeholders", "%1 %2 %L1", "", "%1 %2 %L1"},
      {"an entity", "&#x202e;", "", "&#x202e;"},
      {"an escaped entity", "&lt;b&gt;", "", "&lt;b&gt;"},
      {"a joiner between Latin letters", "Liv\xe2\x80\x8ding", "", "Liv\\u200ding"},
      {"Latin beside Cyrillic", "Family Room", "F\xd0\xb0mily R\xd0\xbe\xd0\xbem", "Family Room (10.0.0.9)"},
      {"Latin beside Greek", "Bedroom", "Bedr\xce\xbf\xce\xbfm", "Bedroom (10.0.0.9)"},
      {"a space beside a no-break space", "Living Room", "Living\xc2\xa0Room", "Living Room (10.0.0.9)"},
      {"the same name", "Den", "Den", "Den (10.0.0.9)"},
      {"beside an unlike name", "Family Room", "Kitchen", "Family Room"},
  };
  showWithReceivers(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    scanner_->online("chosen", row.name, "Model", "10.0.0.9");
    if (!row.other.empty()) scanner_->online("other", row.other, "Model", "10.0.0.7");
    auto* list = current<DevicesView>();
    ASSERT_NE(list, nullptr);
    QListWidget* table = list->table();
    ASSERT_EQ(table->item(0)->text(), row.shown + "\nModel");
    if (!row.other.empty()) {
      const bool alike = row.shown.endsWith(")");
      EXPECT_EQ(table->item(1)->text().endsWith(" (10.0.0.7)\nModel"), alike)
          << table->item(1)->text().toStdString();
      EXPECT_NE(table->item(0)->text(), table->item(1)->text());
    }
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0)).center());
    auto* picker = current<PickerView>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->friendlyNameLabel()->text(), row.shown);
    presenter_->pickerButtonPressed();
    BroadcastSheet* sheet = window_->sheet();
    ASSERT_NE(sheet, nullptr);

    presenter_->startBroadcast();
    // Tidelink names its receiver through the same gate, with its id and
    // address.
    hostSays(platform::BroadcastStatus::Step::kStreaming, platform::PrintableText(row.name), "", false,
             "chosen", "10.0.0.9");
    const QString line = "Streaming to " + row.shown + " without sound";
    EXPECT_EQ(sheet->nameLabel()->text(), row.shown);
    EXPECT_EQ(sheet->statusLabel()->text(), line);
    EXPECT_EQ(window_->broadcastLabel()->text(), line);
    EXPECT_EQ(QString(window_->indicator()->toolTip()).replace('\n', ' '), "Beamtide+ " + line);
    EXPECT_EQ(window_->indicator()->receiverAction()->text(),
              "Screen broadcast to " + QString(row.shown).replace('&', "&&"));
    window_->close();
    ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
    auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
    EXPECT_EQ(question->informativeText(), "A broadcast to " + row.shown + " is streaming. Stop it?");
    QTest::keyClick(question, Qt::Key_Escape);
    QApplication::processEvents();

    presenter_->stopBroadcast();
    hostSays(platform::BroadcastStatus::Step::kStopped, platform::PrintableText(row.name), "stopped");
    launcher_.end({});
    scheduler_.advance(BroadcastMonitor::kPollSeconds);
    sheet->close();
    scanner_->offline("chosen");
    scanner_->offline("other");
    presenter_->disconnectClicked();
    QApplication::processEvents();
  }
}

// A look-alike that comes into view after the choice is told apart from
// then on in the picker, the sheet and what the broadcast shows, and the
// address goes again when it leaves.
TEST_F(MainWindowTest, ALookAlikeComingIntoViewLaterIsToldApart) {
  showWithReceivers(0);
  scanner_->online("chosen", "Family Room", "Model", "10.0.0.9");
  presenter_->didSelectDevice("chosen", "Family Room", "Model");
  auto* picker = current<PickerView>();
  ASSERT_NE(picker, nullptr);
  presenter_->pickerButtonPressed();
  BroadcastSheet* sheet = window_->sheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(picker->friendlyNameLabel()->text(), "Family Room");
  EXPECT_EQ(sheet->nameLabel()->text(), "Family Room");

  scanner_->online("other", "F\xd0\xb0mily R\xd0\xbe\xd0\xbem", "Model", "10.0.0.7");
  EXPECT_EQ(picker->friendlyNameLabel()->text(), "Family Room (10.0.0.9)");
  EXPECT_EQ(sheet->nameLabel()->text(), "Family Room (10.0.0.9)");
  presenter_->startBroadcast();
  hostSays(platform::BroadcastStatus::Step::kConnecting, "Family Room", "", false, "chosen", "10.0.0.9");
  EXPECT_EQ(window_->indicator()->receiverAction()->text(), "Screen broadcast to Family Room (10.0.0.9)");

  scanner_->offline("other");
  EXPECT_EQ(picker->friendlyNameLabel()->text(), "Family Room");
  EXPECT_EQ(sheet->nameLabel()->text(), "Family Room");
  EXPECT_EQ(window_->indicator()->receiverAction()->text(), "Screen broadcast to Family Room");
}

// A name never draws outside its own row: sixty combining accents piled
// above or below one letter, in a font that stacks them, leave the list's
// other rows and the model under the name as they are, and the picker's
// wrapped name its other lines.
TEST_F(MainWindowTest, ANameNeverDrawsOutsideItsRow) {
  const QFont stacking("Noto Mono", 10);
  ASSERT_EQ(QFontInfo(stacking).family(), "Noto Mono") << "a font that stacks combining marks";
  std::string above = "e";
  std::string below = "e";
  for (int i = 0; i < 60; ++i) {
    above += "\xcc\x81";
    below += "\xcc\xa3";
  }
  showWithReceivers(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  // Pixels of `a` and `b` that differ outside `keep` (rows of the image).
  auto changedOutside = [](const QImage& a, const QImage& b, int keepTop, int keepBottom) {
    const QSize common = a.size().boundedTo(b.size());
    int changed = 0;
    for (int y = 0; y < common.height(); ++y) {
      if (y >= keepTop && y <= keepBottom) continue;
      for (int x = 0; x < common.width(); ++x) changed += a.pixel(x, y) != b.pixel(x, y);
    }
    return changed;
  };

  // The list with `name` between two plain rows, as drawn; and the box of
  // the name's own line.
  auto listed = [&](const std::string& name) {
    scanner_->online("a", "Kitchen", "Model");
    scanner_->online("b", name, "Model");
    scanner_->online("c", "Hall", "Model");
    QListWidget* table = current<DevicesView>()->table();
    table->setFont(stacking);
    table->clearSelection();
    table->setCurrentRow(-1);
    QApplication::processEvents();
    QImage image = table->viewport()->grab().toImage();
    const QRect row = table->visualItemRect(table->item(1));
    const int spacing = QFontMetrics(stacking).lineSpacing();
    const int top = row.top() + (row.height() - 2 * spacing) / 2;
    for (const char* id : {"a", "b", "c"}) scanner_->offline(id);
    return std::tuple{image, top, top + spacing - 1};
  };
  const auto [plain, top, bottom] = listed("e");
  for (const std::string& name : {above, below}) {
    const auto [image, same_top, same_bottom] = listed(name);
    ASSERT_EQ(same_top, top);
    EXPECT_EQ(changedOutside(image, plain, top, bottom), 0) << "pixels changed outside the name's line";
  }

  // The picker's name wraps in a narrow window: each of its lines stays in
  // its own line.
  auto picked = [&](const std::string& name) {
    presenter_->didSelectDevice("b", name + " " + std::string(40, 'w'), "Model");
    QLabel* label = current<PickerView>()->friendlyNameLabel();
    label->setFont(stacking);
    label->setFixedWidth(200);
    QApplication::processEvents();
    QImage image = label->grab().toImage();
    presenter_->disconnectClicked();
    QApplication::processEvents();
    return image;
  };
  const QImage plainName = picked("e");
  const int spacing = QFontMetrics(stacking).lineSpacing();
  // As many marks as the name keeps (past those they show as escapes).
  for (const std::string& name : {above.substr(0, 13), below.substr(0, 13)}) {
    const QImage image = picked(name);
    ASSERT_EQ(image.size(), plainName.size());
    // The first line holds the letter and its marks; the last line, the
    // w's, is as it was.
    EXPECT_EQ(changedOutside(image.copy(0, image.height() - spacing, image.width(), spacing),
                             plainName.copy(0, plainName.height() - spacing, plainName.width(), spacing),
                             -1, -1),
              0)
        << "pixels changed in the last line";
  }
}

// A receiver may announce a name of up to 252 bytes, and a state line can
// be long: neither makes the main window, the sheet, the indicator's menu
// or its tooltip larger than the screen, on the offscreen platform's own
// 800x800 screen, and on the 800x600 and 1280x900 screens CTest asks for
// again (BEAMTIDE_TEST_SCREEN), and each is back to its size once the name
// is short again.
TEST_F(MainWindowTest, ALongNameNeverMakesAWindowLargerThanItsScreen) {
  const QByteArray asked = qgetenv("BEAMTIDE_TEST_SCREEN");
  showWithReceivers(1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  const QRect screen = window_->screen()->availableGeometry();
  if (!asked.isEmpty()) {
    EXPECT_EQ(QString("%1x%2").arg(window_->screen()->size().width()).arg(window_->screen()->size().height()),
              QString(asked));
  }
  auto onScreen = [&](QWidget* w, const char* what) {
    QApplication::processEvents();
    const QRect outer = w->frameGeometry();
    EXPECT_TRUE(screen.contains(outer)) << what << " at " << outer.x() << "," << outer.y() << " "
                                        << outer.width() << "x" << outer.height() << " on "
                                        << screen.width() << "x" << screen.height();
  };
  onScreen(window_.get(), "the window with the list");
  const QSize natural = window_->size();

  // 252 bytes, one word and then words.
  const std::string word(126, 'W');
  const std::string longName = word + std::string(42, ' ') + std::string("Kitchen Display ") + std::string(68, 'k');
  ASSERT_EQ(longName.size(), 252u);
  const std::string reason = "the receiver refused the session: " + std::string(200, 'r');
  scanner_->online("long", longName, "Model");
  onScreen(window_.get(), "the window with a long name in the list");
  presenter_->didSelectDevice("long", longName, "Model");
  onScreen(window_.get(), "the window with a long name in the picker");
  presenter_->pickerButtonPressed();
  BroadcastSheet* sheet = window_->sheet();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
  presenter_->startBroadcast();
  hostSays(platform::BroadcastStatus::Step::kConnecting, "Room 0");
  QApplication::processEvents();
  const QSize sheetNatural = sheet->size();
  hostSays(platform::BroadcastStatus::Step::kIdle, platform::PrintableText(longName), reason);
  onScreen(window_.get(), "the window with a long state line");
  onScreen(sheet, "the sheet with a long state line");
  EXPECT_TRUE(window_->broadcastLabel()->isVisible());
  EXPECT_TRUE(window_->rect().contains(QRect(window_->broadcastLabel()->mapTo(window_.get(), QPoint(0, 0)),
                                             window_->broadcastLabel()->size())))
      << "the state line is inside the window";
  QLabel* stateLine = window_->broadcastLabel();
  EXPECT_GE(stateLine->height(), stateLine->heightForWidth(stateLine->width()))
      << "every line of the state shows";
  QMenu* menu = window_->indicator()->menu();
  menu->adjustSize();
  EXPECT_LE(menu->sizeHint().width(), screen.width());
  QLabel* tip = shownToolTip(window_->indicator()->toolTip());
  ASSERT_NE(tip, nullptr);
  onScreen(tip, "the tooltip");
  QToolTip::hideText();

  // Short again: everything back to its size.
  hostSays(platform::BroadcastStatus::Step::kStopped, platform::PrintableText(longName), "stopped");
  launcher_.end({});
  scheduler_.advance(BroadcastMonitor::kPollSeconds);
  presenter_->didSelectDevice("id0", "Room 0", "Model 0");
  presenter_->startBroadcast();
  hostSays(platform::BroadcastStatus::Step::kConnecting, "Room 0");
  QApplication::processEvents();
  EXPECT_EQ(window_->size(), natural);
  EXPECT_EQ(sheet->size(), sheetNatural);
  EXPECT_LE(menu->sizeHint().width(), screen.width() / 2 + 100);
}

// In a real X session (x11_session.py: a screen that changes size through
// RandR, a window manager that frames the windows) the main window's frame
// stays on its screen whole: when the screen shrinks under it, and when it
// starts on a small screen, where its frame comes only once the window
// manager has framed it.
class MainWindowScreenTest : public MainWindowTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "runs in an X session only";
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    if (QGuiApplication::platformName() != "xcb") return;
    MainWindowTest::TearDown();
    setScreen(QSize(1280, 900));
  }
  // Switches the screen's mode as a person would in the display settings.
  static void setScreen(QSize size) {
    const QString mode = QString("%1x%2").arg(size.width()).arg(size.height());
    ASSERT_EQ(QProcess::execute("xrandr", {"-s", mode}), 0) << mode.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::primaryScreen()->size() == size; }, 20000))
        << mode.toStdString();
  }
  // The window manager has framed the window and placed it.
  bool framed() const {
    return window_->isVisible() && window_->frameGeometry().size() != window_->size();
  }
  bool onItsScreen() const {
    return window_->screen()->availableGeometry().contains(window_->frameGeometry());
  }
  std::string where() const {
    const QRect f = window_->frameGeometry();
    const QRect a = window_->screen()->availableGeometry();
    return QString("frame %1,%2 %3x%4 on %5x%6")
        .arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height()).arg(a.width()).arg(a.height())
        .toStdString();
  }
};

TEST_F(MainWindowScreenTest, TheWindowRefitsWhenItsScreenShrinks) {
  setScreen(QSize(1280, 900));
  showWithReceivers(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return framed(); }, 20000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return onItsScreen(); }, 20000)) << where();
  const QSize natural = window_->size();
  setScreen(QSize(800, 600));
  EXPECT_TRUE(QTest::qWaitFor([&] { return onItsScreen(); }, 20000)) << where();
  EXPECT_LE(window_->frameGeometry().height(), 600) << where();
  // Back on the large screen it may take its size again.
  setScreen(QSize(1280, 900));
  window_->resize(natural);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->size() == natural && onItsScreen(); }, 20000))
      << where();
}

TEST_F(MainWindowScreenTest, OnASmallScreenTheFramedWindowFitsFromTheStart) {
  setScreen(QSize(800, 600));
  showWithReceivers(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return framed(); }, 20000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return onItsScreen(); }, 20000)) << where();
  EXPECT_LE(window_->frameGeometry().height(), 600) << where();
}

// With a real status area (a panel's system tray), the broadcast's icon
// shows, and its menu and tooltip tell a receiver from its look-alike.
TEST_F(MainWindowScreenTest, TheStatusAreaTellsALookAlikeApart) {
  make([](MainPresenter::Services&, MainWindow::Context& c) { c.statusArea = nullptr; });
  ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
  showWithReceivers(0);
  scanner_->online("chosen", "Family Room", "Model", "10.0.0.9");
  scanner_->online("other", "F\xd0\xb0mily R\xd0\xbe\xd0\xbem", "Model", "10.0.0.7");
  presenter_->didSelectDevice("chosen", "Family Room", "Model");
  presenter_->startBroadcast();
  hostSays(platform::BroadcastStatus::Step::kStreaming, "Family Room", "", false, "chosen", "10.0.0.9");
  BroadcastIndicator* indicator = window_->indicator();
  ASSERT_TRUE(QTest::qWaitFor([&] { return indicator->shown(); }, 20000));
  EXPECT_EQ(indicator->receiverAction()->text(), "Screen broadcast to Family Room (10.0.0.9)");
  EXPECT_EQ(indicator->stateAction()->text(), "Streaming to Family Room (10.0.0.9) without sound");
  EXPECT_EQ(QString(indicator->toolTip()).replace('\n', ' '),
            "Beamtide+ Streaming to Family Room (10.0.0.9) without sound");
  // The menu as the panel opens it, on the screen.
  QMenu* menu = indicator->menu();
  menu->popup(window_->screen()->availableGeometry().topRight());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  EXPECT_TRUE(window_->screen()->availableGeometry().contains(menu->geometry()));
  menu->hide();
}

// A quit question left open says what the broadcast does now, not what it
// did when it was asked, and goes once there is no broadcast left to stop
// (the window, shown, says how it ended).
TEST_F(MainWindowTest, AnOpenQuitQuestionFollowsTheBroadcast) {
  using Step = platform::BroadcastStatus::Step;
  showWithReceivers(1);
  presenter_->startBroadcast();
  hostSays(Step::kWaiting, "Gone Stick");
  window_->close();
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
  EXPECT_EQ(question->informativeText(), "A broadcast is waiting for Gone Stick. Stop it?");
  hostSays(Step::kStreaming, "Gone Stick");
  EXPECT_EQ(question->informativeText(), "A broadcast to Gone Stick is streaming. Stop it?");
  hostSays(Step::kIdle, "Gone Stick", "the receiver was lost");
  EXPECT_EQ(question->informativeText(),
            "The broadcast to Gone Stick no longer streams, but it has not been stopped. Stop it?");
  for (QLabel* label : questionLabels(question)) EXPECT_EQ(label->textFormat(), Qt::PlainText);

  hostSays(Step::kStopped, "Gone Stick", "the set duration has passed");
  launcher_.end({});
  scheduler_.advance(BroadcastMonitor::kPollSeconds);
  QApplication::processEvents();
  EXPECT_TRUE(QtAlerts::openAlerts().isEmpty()) << "nothing is left to stop";
  EXPECT_EQ(quits_, 0);
  EXPECT_EQ(launcher_.stops, 0);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->broadcastLabel()->text(), "Broadcast ended: the set duration has passed");
  window_->close();
  EXPECT_EQ(quits_, 1) << "closing again, with no broadcast, quits at once";
}

// A second close, or Ctrl+Q, while the quit question is open replaces it:
// one question at a time, and its answer is the only one acted on.
TEST_F(MainWindowTest, ASecondCloseReplacesAnOpenQuitQuestion) {
  showWithReceivers(1);
  presenter_->startBroadcast();
  hostSays(platform::BroadcastStatus::Step::kStreaming, "Den");
  window_->close();
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  QPointer<QWidget> first = QtAlerts::openAlerts()[0];
  window_->close();
  QApplication::processEvents();
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1) << "one question at a time";
  EXPECT_NE(QtAlerts::openAlerts()[0], first.data()) << "the second replaced the first";
  EXPECT_TRUE(first.isNull() || !first->isVisible());
  QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
  QApplication::processEvents();
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1) << "Ctrl+Q replaces it too";

  // Its Cancel keeps the broadcast and the window, and nothing else answers.
  QTest::keyClick(QtAlerts::openAlerts()[0], Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(QtAlerts::openAlerts().isEmpty());
  EXPECT_EQ(launcher_.stops, 0);
  EXPECT_EQ(quits_, 0);
  EXPECT_TRUE(window_->isVisible());
}

// The main window is never larger than its screen's free area, whatever
// asks it to grow (a person dragging its edge, a program resizing it),
// not only because its texts wrap.
TEST_F(MainWindowTest, TheMainWindowIsNeverLargerThanItsScreen) {
  showWithReceivers(1);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  const QRect area = window_->screen()->availableGeometry();
  EXPECT_LE(window_->maximumWidth(), area.width());
  EXPECT_LE(window_->maximumHeight(), area.height());
  window_->resize(area.width() * 3, area.height() * 3);
  QApplication::processEvents();
  EXPECT_LE(window_->frameGeometry().width(), area.width());
  EXPECT_LE(window_->frameGeometry().height(), area.height());
}

// Closing the window while a broadcast runs asks; keeping it hides the
// window to the status area, and the end of the broadcast brings it back.
// Where there is no status area, the window says so once.
TEST_F(MainWindowTest, ClosingWhileABroadcastRunsKeepsTheIndicator) {
  showWithReceivers(1);
  presenter_->startBroadcast();
  window_->close();
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
  EXPECT_EQ(question->buttons()[1]->text(), "Keep Broadcasting");
  QTest::mouseClick(question->buttons()[1], Qt::LeftButton);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(window_->indicator()->shown());
  EXPECT_EQ(quits_, 0);
  launcher_.end({});
  scheduler_.advance(BroadcastMonitor::kPollSeconds);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->broadcastLabel()->text(), "Broadcast ended without saying why");

  // Without a broadcast, closing ends the app at once.
  window_->close();
  EXPECT_EQ(quits_, 1);
  EXPECT_TRUE(QtAlerts::openAlerts().isEmpty());

  status_area_ = false;
  make();
  showWithReceivers(1);
  EXPECT_FALSE(window_->statusAreaNote()->isVisible());
  presenter_->startBroadcast();
  EXPECT_TRUE(window_->statusAreaNote()->isVisible());
  EXPECT_FALSE(window_->indicator()->shown());
}

// A status area that comes after the app started gets the broadcast's
// icon, and one that goes takes it (the window's note says so instead).
TEST_F(MainWindowTest, TheIndicatorFollowsTheStatusArea) {
  status_area_ = false;
  make();
  showWithReceivers(1);
  presenter_->startBroadcast();
  EXPECT_FALSE(window_->indicator()->shown());
  EXPECT_TRUE(window_->statusAreaNote()->isVisible());
  status_area_ = true;
  scheduler_.advance(MainWindow::kStatusAreaCheckSeconds);
  EXPECT_TRUE(window_->indicator()->shown());
  EXPECT_FALSE(window_->statusAreaNote()->isVisible());
  EXPECT_TRUE(window_->hasStatusArea()) << "closing may keep the broadcast in it now";
  status_area_ = false;
  scheduler_.advance(MainWindow::kStatusAreaCheckSeconds);
  EXPECT_FALSE(window_->indicator()->shown());
  EXPECT_TRUE(window_->statusAreaNote()->isVisible());
}

// A window kept in the status area ("Keep Broadcasting") comes back when
// the status area goes (its panel crashed or restarts) while the broadcast
// runs: otherwise nothing on screen would show or stop it.
TEST_F(MainWindowTest, AHiddenWindowComesBackWhenTheStatusAreaGoes) {
  showWithReceivers(1);
  presenter_->didSelectDevice("id0", "Room 0", "Model 0");
  presenter_->startBroadcast();
  hostSays(platform::BroadcastStatus::Step::kStreaming, "Room 0", "", true);
  window_->close();
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
  QTest::mouseClick(question->buttons()[1], Qt::LeftButton);
  ASSERT_FALSE(window_->isVisible());
  scheduler_.advance(MainWindow::kStatusAreaCheckSeconds);
  EXPECT_FALSE(window_->isVisible()) << "the status area is still there";
  status_area_ = false;
  scheduler_.advance(MainWindow::kStatusAreaCheckSeconds);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->statusAreaNote()->isVisible());
  EXPECT_EQ(window_->broadcastLabel()->text(), "Streaming to Room 0 with sound");
}

// A stream that stops flowing is noticed: the icon is greyed whenever the
// broadcast does not stream, and a window kept in the status area comes
// back, its focus on the Broadcast button, as it does from the indicator.
TEST_F(MainWindowTest, AStreamThatStopsFlowingIsNoticed) {
  using Step = platform::BroadcastStatus::Step;
  showWithReceivers(1);
  presenter_->didSelectDevice("id0", "Room 0", "Model 0");
  auto* picker = current<PickerView>();
  ASSERT_NE(picker, nullptr);
  presenter_->startBroadcast();
  BroadcastIndicator* indicator = window_->indicator();
  hostSays(Step::kConnecting, "Room 0");
  EXPECT_FALSE(indicator->streamingLook());
  const qint64 greyed = indicator->icon().cacheKey();
  hostSays(Step::kStreaming, "Room 0", "", true);
  EXPECT_TRUE(indicator->streamingLook());
  EXPECT_NE(indicator->icon().cacheKey(), greyed);

  struct Row {
    const char* name;
    Step step;
    const char* reason;
  } rows[] = {
      {"lost", Step::kWaiting, "the receiver was lost"},
      {"idle", Step::kIdle, "the receiver refused the session"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hostSays(Step::kStreaming, "Room 0", "", true);
    window_->close();
    ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
    auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
    QTest::mouseClick(question->buttons()[1], Qt::LeftButton);
    ASSERT_FALSE(window_->isVisible());
    picker->settingsButton()->setFocus();
    hostSays(row.step, "Room 0", row.reason);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->focusWidget(), picker->pickerButton());
    EXPECT_FALSE(indicator->streamingLook());
    EXPECT_EQ(indicator->icon().cacheKey(), greyed);
    EXPECT_TRUE(indicator->shown()) << "the broadcast still runs";
  }
  // Back from the indicator by hand, the same.
  window_->hide();
  picker->settingsButton()->setFocus();
  indicator->menu()->actions().last()->trigger();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(window_->focusWidget(), picker->pickerButton());
}

// Screen readers read what the broadcast lines say: the text is the
// accessible name, what the label is goes in its description.
TEST_F(MainWindowTest, ScreenReadersReadTheBroadcastStateAndTheReceiver) {
  showWithReceivers(1);
  presenter_->didSelectDevice("id0", "Room 0", "Model 0");
  presenter_->startBroadcast();
  hostSays(platform::BroadcastStatus::Step::kConnecting, "Room 0");
  presenter_->pickerButtonPressed();
  BroadcastSheet* sheet = window_->sheet();
  ASSERT_NE(sheet, nullptr);
  struct Row {
    const char* name;
    QWidget* widget;
    QString text;
    QString what;
  } rows[] = {
      {"the window's line", window_->broadcastLabel(), "Connecting to Room 0…", "Broadcast state"},
      {"the sheet's line", sheet->statusLabel(), "Connecting to Room 0…", "Broadcast state"},
      {"the sheet's receiver", sheet->nameLabel(), "Room 0", "Receiver"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row.widget);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), row.text);
    EXPECT_EQ(a->text(QAccessible::Description), row.what);
  }
}

// Ctrl+Q quits from every window, the modal ones included, asking first
// while a broadcast runs.
TEST_F(MainWindowTest, CtrlQQuitsFromTheSheetTheSettingsAndTheOnboarding) {
  showWithReceivers(1);
  presenter_->didSelectDevice("id0", "Room 0", "Model 0");
  auto press = [](QWidget* window) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
  };
  presenter_->pickerButtonPressed();
  ASSERT_NE(window_->sheet(), nullptr);
  press(window_->sheet());
  EXPECT_EQ(quits_, 1);
  window_->sheet()->close();
  presenter_->settingsClicked();
  ASSERT_NE(window_->settingsDialog(), nullptr);
  press(window_->settingsDialog());
  EXPECT_EQ(quits_, 2);
  window_->settingsDialog()->close();
  window_->presentIntro(nullptr);
  ASSERT_NE(window_->intro(), nullptr);
  presenter_->startBroadcast();
  press(window_->intro());
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1) << "asks while a broadcast runs";
  EXPECT_EQ(quits_, 2);
}

// Ctrl+Q quits, asking first while a broadcast runs.
TEST_F(MainWindowTest, CtrlQQuits) {
  showWithReceivers(1);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  presenter_->startBroadcast();
  QTest::keyClick(window_->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  EXPECT_EQ(quits_, 0);
  auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
  EXPECT_EQ(question->buttons()[1]->text(), "Quit and Keep Broadcasting");
  QTest::mouseClick(question->buttons()[0], Qt::LeftButton);
  EXPECT_EQ(launcher_.stops, 1);
  EXPECT_EQ(quits_, 1);
}

// The search hint says why nothing can be found when the DNS-SD daemon is
// not running, rather than "Searching..." for ever.
TEST_F(MainWindowTest, AMissingDnsSdDaemonReplacesTheSearchHint) {
  std::optional<std::string> problem = "no daemon";
  fakes_.dnsSdProblem = [&] { return problem; };
  make();
  showWithReceivers(0);
  EXPECT_EQ(window_->searchLabel()->text(), "no daemon");
  EXPECT_TRUE(window_->searchLabel()->isVisible());
  // The list says the search is down, not that no receiver exists.
  auto* notFound = current<NotFoundView>();
  ASSERT_NE(notFound, nullptr);
  EXPECT_EQ(notFound->messageLabel()->text(),
            "The search for Skylet devices is not running, so none can be found now.");
  problem.reset();
  scheduler_.advance(MainPresenter::kDnsSdCheckSeconds);
  EXPECT_EQ(notFound->messageLabel()->text(), "No Skylet found on your network.");
}

// Every control in every window has a name a screen reader can say.
TEST_F(MainWindowTest, EveryControlHasAnAccessibleName) {
  auto unnamed = [](QWidget* root) {
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
      const bool control = qobject_cast<QAbstractButton*>(w) != nullptr ||
                           (w->focusPolicy() != Qt::NoFocus && !w->inherits("QScrollBar"));
      if (!control) continue;
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
      if (a == nullptr || a->text(QAccessible::Name).trimmed().isEmpty()) {
        out << QString(w->metaObject()->className()) + " " + w->objectName();
      }
    }
    return out.join(", ").toStdString();
  };
  fakes_.launcher.pid.reset();
  presenter_->viewDidLoad();
  window_->show();
  presenter_->viewDidAppear();
  scheduler_.advance(0.3);
  ASSERT_NE(window_->intro(), nullptr);
  EXPECT_EQ(unnamed(window_->intro()), "");
  presenter_->startScan();
  scanner_->online("a", "Room", "Model");
  scheduler_.advance(10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->currentView() != nullptr; }));
  EXPECT_EQ(unnamed(window_.get()), "") << "with the list";
  presenter_->didSelectDevice("a", "Room", "Model");
  EXPECT_EQ(unnamed(window_.get()), "") << "with the picker";
  presenter_->pickerButtonPressed();
  EXPECT_EQ(unnamed(window_->sheet()), "");
  presenter_->settingsClicked();
  ASSERT_NE(window_->settingsDialog(), nullptr);
  EXPECT_EQ(unnamed(window_->settingsDialog()), "");
  scanner_->offline("a");
  presenter_->disconnectClicked();
  EXPECT_EQ(unnamed(window_.get()), "") << "with the not-found view";
}

// On a first start, with the real run-loop timers under Qt: the splash, the
// onboarding 0.3 s after the window (not at the splash's 10 s limit), and
// the search only once Setup is pressed.
TEST_F(MainWindowTest, TheFirstStartOrderIsSplashOnboardingThenSearch) {
  RunLoopHost host(platform::RunLoop::main());
  RunLoopScheduler realTime;
  make([&](MainPresenter::Services& s, MainWindow::Context& c) {
    s.scheduler = &realTime;
    c.scheduler = &realTime;
  });
  QElapsedTimer clock;
  clock.start();
  presenter_->viewDidLoad();
  window_->show();
  QTimer::singleShot(0, window_.get(), [this] { presenter_->viewDidAppear(); });
  EXPECT_EQ(scanner_->scans_started, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->isIntroPresented(); }, 3000))
      << "no onboarding after " << clock.elapsed() << " ms";
  EXPECT_GE(clock.elapsed(), 250);
  EXPECT_FALSE(presenter_->splashEnded());
  EXPECT_EQ(window_->currentView(), nullptr);
  EXPECT_EQ(scanner_->scans_started, 0);
  QTest::mouseClick(window_->intro()->button(), Qt::LeftButton);
  EXPECT_EQ(scanner_->scans_started, 1);
  window_->intro()->close();
  presenter_->setView(nullptr);
  window_.reset();
  presenter_.reset();
}

}  // namespace
}  // namespace app::qt
