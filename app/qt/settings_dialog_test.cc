/*
 * Drives the real dialog with simulated clicks and keys against a store in a temporary config
 * home, with time and the broadcast launcher faked. Each test fills the store before open(), since
 * showing the dialog is what loads it, then compares the controls with what a newly opened store
 * holds. Alerts are real message boxes, found through QtAlerts::openAlerts().
 */
#include "app/qt/settings_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <fstream>

#include <gtest/gtest.h>

#include "app/qt/qt_alerts.h"
#include "app/testing/fakes.h"
#include "platform/analytics/analytics.h"
#include "platform/foundation/user_defaults.h"

namespace app::qt {
namespace {

using namespace app::testing;

class SettingsDialogTest : public ::testing::Test {
 protected:
  // Closes the dialogs and message boxes a test left open, so the next one starts with none. This
  // runs before the fixture's members are destroyed, which matters because the dialog's presenter
  // holds references to them.
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
  }
  SettingsDialog* open() {
    // No parent and no delete: the dialog sets WA_DeleteOnClose. show() delivers the show event
    // that reads the store, so later writes to the store don't reach the controls.
    auto* dialog = new SettingsDialog(nullptr, scheduler_, alerts_, launcher_, analytics_);
    dialog->show();
    return dialog;
  }
  std::unique_ptr<platform::UserDefaults> store() {
    return platform::UserDefaults::Open("group.beamtide");
  }

  TempConfigHome home_;
  ManualScheduler scheduler_;
  QtAlerts alerts_;
  FakeLauncher launcher_;
  platform::analytics::Analytics analytics_{"vantaro"};
};

TEST_F(SettingsDialogTest, ShowsTheStoreAndWritesClicks) {
  auto s = store();
  s->setInteger("resolution", 1080);
  s->setInteger("framerate", 30);
  s->setString("filter", "lanczos3");
  s->setInteger("delay", 400);
  s->setBool("audio", false);
  s->setBool("analyticsEnabled", true);
  SettingsDialog* dialog = open();
  // Segments are positions in the lists of titles: 1080 is the third resolution, so 2, and 30 the
  // fourth frame rate, so 3.
  EXPECT_EQ(dialog->resolutionControl()->segment(), 2);
  EXPECT_EQ(dialog->framerateControl()->segment(), 3);
  EXPECT_EQ(dialog->filterControl()->segment(), 1);
  EXPECT_EQ(dialog->delayControl()->segment(), 3);
  EXPECT_FALSE(dialog->audioSwitch()->isChecked());
  EXPECT_TRUE(dialog->analyticsSwitch()->isChecked());

  QTest::mouseClick(dialog->framerateControl()->button(4), Qt::LeftButton);
  QTest::mouseClick(dialog->filterControl()->button(2), Qt::LeftButton);
  QTest::mouseClick(dialog->audioSwitch(), Qt::LeftButton);
  QTest::mouseClick(dialog->analyticsSwitch(), Qt::LeftButton);
  EXPECT_EQ(store()->integerForKey("framerate"), 60);
  EXPECT_EQ(store()->stringForKey("filter"), "lanczos5");
  EXPECT_TRUE(store()->boolForKey("audio"));
  EXPECT_FALSE(store()->boolForKey("analyticsEnabled"));

  // Reset only asks. The defaults are written by the click on the question's first button, which
  // takes 1080 back to 720 and turns the analytics switch on again.
  QTest::mouseClick(dialog->resetButton(), Qt::LeftButton);
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  auto* question = qobject_cast<QMessageBox*>(QtAlerts::openAlerts()[0]);
  QTest::mouseClick(question->buttons()[0], Qt::LeftButton);
  EXPECT_EQ(store()->integerForKey("resolution"), 720);
  EXPECT_EQ(dialog->resolutionControl()->segment(), 1);
  EXPECT_TRUE(dialog->analyticsSwitch()->isChecked());
}

TEST_F(SettingsDialogTest, ARefusedChangeShowsTheAlertAndPutsTheControlBack) {
  store()->setInteger("delay", 50);
  SettingsDialog* dialog = open();
  // Setting a pid makes the fake launcher report a running broadcast. It is set after open(), as
  // loading isn't affected by it.
  launcher_.pid = 77;
  QTest::mouseClick(dialog->delayControl()->button(3), Qt::LeftButton);
  // The click has already moved the control to 400 ms. It stays there until the restore, due after
  // 0.1 s, reads 50 from the store and selects segment 1.
  EXPECT_EQ(dialog->delayControl()->segment(), 3);
  EXPECT_EQ(QtAlerts::openAlerts().size(), 1);
  scheduler_.advance(0.1);
  EXPECT_EQ(dialog->delayControl()->segment(), 1);
  EXPECT_EQ(store()->integerForKey("delay"), 50);
}

// Enter is never destructive: in the screen it closes it, in the reset
// question it cancels.
TEST_F(SettingsDialogTest, EnterNeverResets) {
  store()->setInteger("resolution", 1080);
  SettingsDialog* dialog = open();
  // With the focus on Reset itself, Enter goes to the screen's default.
  dialog->resetButton()->setFocus();
  QTest::keyClick(dialog->resetButton(), Qt::Key_Return);
  // WA_DeleteOnClose deletes through deleteLater(), so the dialog can still be asked here, before
  // events are processed.
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(store()->integerForKey("resolution"), 1080);
  EXPECT_TRUE(QtAlerts::openAlerts().isEmpty());

  dialog = open();
  QTest::mouseClick(dialog->resetButton(), Qt::LeftButton);
  ASSERT_EQ(QtAlerts::openAlerts().size(), 1);
  QTest::keyClick(QtAlerts::openAlerts()[0], Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_TRUE(QtAlerts::openAlerts().isEmpty());
  EXPECT_EQ(store()->integerForKey("resolution"), 1080);
}

// Opening the screen on values nobody offered writes nothing.
TEST_F(SettingsDialogTest, LookingChangesNothing) {
  store()->setInteger("resolution", 900);
  std::string before;
  {
    // The whole file is compared as text, so a corrected value or an added key would show as well
    // as a changed one.
    std::ifstream in(home_.sharedStorePath());
    before.assign(std::istreambuf_iterator<char>(in), {});
  }
  SettingsDialog* dialog = open();
  EXPECT_EQ(dialog->resolutionControl()->segment(), 1);
  std::ifstream in(home_.sharedStorePath());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

}  // namespace
}  // namespace app::qt
