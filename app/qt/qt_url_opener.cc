/*
 * Hands addresses to the desktop and asks xdg-mime whether a non-web scheme has a handler.
 */
#include "app/qt/qt_url_opener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace app::qt {

bool QtUrlOpener::open(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool QtUrlOpener::canOpen(const std::string& url) {
  QUrl parsed(QString::fromStdString(url));
  QString scheme = parsed.scheme();
  if (scheme.isEmpty()) return false;
  if (scheme == "http" || scheme == "https") return true;
  QProcess query;
  query.start("xdg-mime", {"query", "default", "x-scheme-handler/" + scheme});
  // Blocks the caller for up to two seconds; a failed start also ends here.
  if (!query.waitForFinished(2000)) {
    query.kill();
    query.waitForFinished(100);
    return false;
  }
  // Output is checked as well as the exit code: blank output names no handler.
  return query.exitCode() == 0 && !query.readAllStandardOutput().trimmed().isEmpty();
}

}  // namespace app::qt
