#pragma once

#include "app/alerts.h"

namespace app::qt {

// Opens addresses through the desktop (QDesktopServices). A scheme counts
// as openable when it is a web address or the desktop names a handler for
// it (xdg-mime).
class QtUrlOpener final : public UrlOpener {
 public:
  bool open(const std::string& url) override;
  bool canOpen(const std::string& url) override;
};

}  // namespace app::qt
