// The widget tests' main: one QApplication for every test (gtest_main's
// main is not used, since this object file comes first).
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Widgets are tested without a display, the listing for CTest included.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  Q_INIT_RESOURCE(vantaro);
  QApplication qapp(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
