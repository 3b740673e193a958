#ifndef PLATFORM_REPLAYKIT_TESTING_XVFB_DISPLAY_H_
#define PLATFORM_REPLAYKIT_TESTING_XVFB_DISPLAY_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform::replaykit::testing {

// A private X display for one test: Xvfb on a free display number with a
// black root window, and a white override-redirect window placed on it.
// Stopped when destroyed.
class XvfbDisplay {
 public:
  // nullptr when Xvfb is missing or does not start.
  static std::unique_ptr<XvfbDisplay> start(int width, int height) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return nullptr;
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
            "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::unique_ptr<XvfbDisplay> display(new XvfbDisplay(pid));
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') number.push_back(ch);
    close(fds[0]);
    if (number.empty()) return nullptr;
    display->name_ = ":" + number;
    int screen_number = 0;
    display->connection_ = xcb_connect(display->name_.c_str(), &screen_number);
    if (xcb_connection_has_error(display->connection_)) return nullptr;
    return display;
  }

  ~XvfbDisplay() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  const std::string& name() const { return name_; }

  // Maps a white window at (x, y) of w × h and waits until the server has
  // done it.
  void showWhiteWindow(int x, int y, int w, int h) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_window_t window = xcb_generate_id(connection_);
    uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen->root,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  explicit XvfbDisplay(pid_t pid) : pid_(pid) {}

  pid_t pid_;
  std::string name_;
  xcb_connection_t* connection_ = nullptr;
};

}  // namespace platform::replaykit::testing

#endif  // PLATFORM_REPLAYKIT_TESTING_XVFB_DISPLAY_H_
