// Vantaro: finds receivers on the local network, keeps the person's choice
// and stream settings in the store shared with the broadcast host, and
// starts and stops the broadcast host (`tidelink`).
#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/app_delegate.h"
#include "app/broadcast_launcher.h"
#include "app/local_network.h"
#include "app/main_presenter.h"
#include "app/qt/broadcast_sheet.h"
#include "app/qt/intro_dialog.h"
#include "app/qt/main_window.h"
#include "app/qt/qt_alerts.h"
#include "app/qt/qt_url_opener.h"
#include "app/qt/run_loop_host.h"
#include "app/receiver_scanner.h"
#include "app/run_loop_scheduler.h"
#include "kit/discovery/device_scanner.h"
#include "platform/analytics/analytics.h"
#include "platform/dnssd/avahi_dns_sd.h"
#include "platform/foundation/broadcast_status.h"
#include "platform/runloop/run_loop.h"

namespace {

std::optional<std::string> LocaleCountry() {
  QLocale::Territory territory = QLocale::system().territory();
  if (territory == QLocale::AnyTerritory) return std::nullopt;
  QString code = QLocale::territoryToCode(territory);
  if (code.isEmpty()) return std::nullopt;
  return code.toStdString();
}

// The broadcast host installed beside this program, else the one on PATH.
QString TidelinkProgram() {
  QString sibling = QCoreApplication::applicationDirPath() + "/" + app::TidelinkLauncher::kProgram;
  if (QFileInfo(sibling).isExecutable()) return sibling;
  return QStandardPaths::findExecutable(app::TidelinkLauncher::kProgram);
}

}  // namespace

int main(int argc, char** argv) {
  // The images live in the app_qt library's resources.
  Q_INIT_RESOURCE(vantaro);
  QApplication qapp(argc, argv);
  QApplication::setApplicationName("vantaro");
  // No display name: the desktop would append it to every window title, so
  // an alert titled "Beamtide" read "Beamtide — Beamtide+". Each window
  // says its own title; the main window's is the product's name.
  // Closing the window is the presenter's decision (it asks while a
  // broadcast runs, and may keep the app in the status area).
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationVersion(BEAMTIDE_VERSION);
  QApplication::setWindowIcon(QIcon(":/images/vantaro.png"));

  // The kit's objects live on this thread's run loop, which Qt hosts.
  platform::RunLoop& loop = platform::RunLoop::main();
  app::qt::RunLoopHost host(loop);

  platform::analytics::Analytics analytics("vantaro");
  app::AppDelegate delegate(analytics, {LocaleCountry, nullptr, nullptr, nullptr});
  delegate.didFinishLaunching();

  app::RunLoopScheduler scheduler;
  app::HostLocalNetwork network;
  app::qt::QtAlerts alerts;
  app::qt::QtUrlOpener urls;
  app::TidelinkLauncher launcher([](std::string* error, pid_t* pid) {
    QString program = TidelinkProgram();
    if (program.isEmpty()) {
      *error = "tidelink is not installed";
      return false;
    }
    // Without arguments: it takes everything from the store.
    return app::TidelinkLauncher::SpawnHost(program.toStdString(), error, pid);
  });

  auto dnsSd = platform::AvahiDnsSd::create(loop);
  LYRDeviceScanner::Environment environment;
  environment.dnsSd = dnsSd;
  auto scanner = std::make_shared<app::LyraReceiverScanner>(LYRDeviceScanner::create(environment));

  app::MainPresenter::Services services;
  services.scanner = scanner;
  services.probeDnsSd = dnsSd;
  services.scheduler = &scheduler;
  services.alerts = &alerts;
  services.urls = &urls;
  services.network = &network;
  services.launcher = &launcher;
  services.appDelegate = &delegate;
  services.version = BEAMTIDE_VERSION;
  services.broadcastStatusPath =
      platform::BroadcastStatusPath(app::TidelinkLauncher::kProgram).value_or("");
  services.dnsSdProblem = [dnsSd]() -> std::optional<std::string> {
    platform::DnsSdError error;
    if (dnsSd->client(&error) != nullptr || error.code != platform::DnsSdErrorCode::kNoDaemon) {
      return std::nullopt;
    }
    return "Cannot search for Skylet devices: the DNS-SD service (avahi-daemon) is not running "
           "on this computer. Once it runs, Beamtide+ searches again.";
  };
  auto presenter = app::MainPresenter::create(std::move(services));

  app::qt::MainWindow::Context context;
  context.presenter = presenter;
  context.scheduler = &scheduler;
  context.alerts = &alerts;
  context.launcher = &launcher;
  context.analytics = &analytics;
  context.isEEA = delegate.isEEA();
  const char* trace = std::getenv("VANTARO_TRACE");
  context.trace = trace != nullptr && trace[0] == '1';
  if (context.trace) {
    // Which broadcast host a Start would run: the install check reads it.
    QString program = TidelinkProgram();
    std::printf("[vantaro] broadcast host: %s\n",
                program.isEmpty() ? "not found" : program.toUtf8().constData());
    std::fflush(stdout);
  }
  auto window = std::make_unique<app::qt::MainWindow>(context);
  alerts.setParentWidget(window.get());
  presenter->setView(window.get());
  presenter->viewDidLoad();
  window->show();
  QTimer::singleShot(0, window.get(), [presenter] {
    presenter->viewDidAppear();
    presenter->applicationDidBecomeActive();
  });

  int result = QApplication::exec();
  presenter->setView(nullptr);
  window.reset();
  return result;
}
