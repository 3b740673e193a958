#include "app/qt/main_window.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app_delegate.h"
#include "app/qt/broadcast_sheet.h"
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
#include "platform/foundation/user_defaults.h"
#include "platform/runloop/run_loop.h"

namespace app::qt {
namespace {

using namespace app::testing;

// The real window over a presenter with scripted receivers, time, network
// and broadcast host.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    presenter_ = MainPresenter::create(fakes_.services(alerts_, delegate_, [](const std::string&) {}));
    MainWindow::Context c;
    c.presenter = presenter_;
    c.scheduler = &scheduler_;
    c.alerts = &alerts_;
    c.launcher = &launcher_;
    c.analytics = &analytics_;
    c.animationScale = 0;
    window_ = std::make_unique<MainWindow>(c);
    alerts_.setParentWidget(window_.get());
    presenter_->setView(window_.get());
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w != window_.get()) w->close();
    }
    presenter_->setView(nullptr);
    window_.reset();
    presenter_.reset();
    QApplication::processEvents();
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
  AppDelegate delegate_{analytics_, {[] { return std::optional<std::string>("US"); }, nullptr, nullptr}};
  QtAlerts alerts_;
  std::shared_ptr<MainPresenter> presenter_;
  std::unique_ptr<MainWindow> window_;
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
  EXPECT_TRUE(sheet->statusLabel()->text().contains("4242"));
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

}  // namespace
}  // namespace app::qt
