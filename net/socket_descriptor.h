// Socket creation helpers: a process-wide factory hook (none is installed in
// this program) and non-blocking mode. Any thread.
#ifndef NET_SOCKET_DESCRIPTOR_H_
#define NET_SOCKET_DESCRIPTOR_H_

#include <memory>

namespace net {

using SocketDescriptor = int;
constexpr SocketDescriptor kInvalidSocket = -1;

// Makes sockets in place of the system call, for tests.
class PlatformSocketFactory {
 public:
  virtual ~PlatformSocketFactory() = default;
  virtual SocketDescriptor CreateSocket(int family, int type, int protocol) = 0;
  // Installs `factory` (not owned; null removes it).
  static void SetInstance(PlatformSocketFactory* factory);
};

// Calls the installed factory, else socket(2).
SocketDescriptor CreatePlatformSocket(int family, int type, int protocol);

// 0, or -1 with errno set.
int SetNonBlocking(int fd);

// Wi-Fi options a platform may apply while streaming (bit 1: no background
// scans; bit 2: media streaming mode). This platform has none, so the
// holder is never made.
class ScopedWifiOptions {
 public:
  virtual ~ScopedWifiOptions() = default;
};
std::unique_ptr<ScopedWifiOptions> SetWifiOptions(int options);

}  // namespace net

#endif  // NET_SOCKET_DESCRIPTOR_H_
