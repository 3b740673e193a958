// The widget tests' main: one QApplication for every test (gtest_main's
// main is not used, since this object file comes first).
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Widgets are tested without a display, the listing for CTest included,
  // on the offscreen platform's own 800x800 screen, or on the screen that
  // BEAMTIDE_TEST_SCREEN names ("800x600"): windows are fitted to screens
  // of several sizes. BEAMTIDE_TEST_SCREEN=x11 asks for the X display in
  // DISPLAY instead, where a window manager frames the windows and the
  // screen changes size (x11_session.py).
  QTemporaryDir configuration;
  const QByteArray size = qgetenv("BEAMTIDE_TEST_SCREEN");
  const int x = size.indexOf('x');
  if (size == "x11") {
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else if (x > 0 && configuration.isValid()) {
    const QString path = configuration.filePath("screens.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " + size.left(x) +
               ", \"height\": " + size.mid(x + 1) + ", \"logicalDpi\": 96, \"logicalBpi\": 96, \"dpr\": 1}]}");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  Q_INIT_RESOURCE(vantaro);
  QApplication qapp(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
