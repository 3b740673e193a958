/*
 * Creates sockets through a factory pointer held in an atomic, or by the system call when it is
 * null, and switches descriptors to non-blocking mode.
 */
#include "net/socket_descriptor.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>

namespace net {

namespace {
std::atomic<PlatformSocketFactory*> g_socket_factory{nullptr};
}  // namespace

void PlatformSocketFactory::SetInstance(PlatformSocketFactory* factory) { g_socket_factory.store(factory); }

SocketDescriptor CreatePlatformSocket(int family, int type, int protocol) {
  if (PlatformSocketFactory* factory = g_socket_factory.load()) return factory->CreateSocket(family, type, protocol);
  return ::socket(family, type, protocol);
}

int SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags == -1) return -1;
  // F_SETFL replaces the flags, so the ones just read are kept.
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1 ? -1 : 0;
}

std::unique_ptr<ScopedWifiOptions> SetWifiOptions(int) { return nullptr; }

}  // namespace net
