/*
 * Keeps two byte totals and two times behind one lock, in a single object shared by the whole
 * process. An increment updates a total and its time together, but each getter locks on its own,
 * so two getter calls may see different moments.
 */
#include "net/network_activity_monitor.h"

namespace net {

NetworkActivityMonitor::NetworkActivityMonitor() = default;
NetworkActivityMonitor::~NetworkActivityMonitor() = default;

NetworkActivityMonitor* NetworkActivityMonitor::GetInstance() {
  // Made on first use, never destroyed: sockets may count during exit.
  static NetworkActivityMonitor* const instance = new NetworkActivityMonitor();
  return instance;
}

void NetworkActivityMonitor::IncrementBytesReceived(uint64_t bytes_received) {
  base::TimeTicks now = base::TimeTicks::Now();
  base::AutoLock lock(lock_);
  bytes_received_ += bytes_received;
  last_received_ticks_ = now;
}

void NetworkActivityMonitor::IncrementBytesSent(uint64_t bytes_sent) {
  base::TimeTicks now = base::TimeTicks::Now();
  base::AutoLock lock(lock_);
  bytes_sent_ += bytes_sent;
  last_sent_ticks_ = now;
}

uint64_t NetworkActivityMonitor::GetBytesReceived() const {
  base::AutoLock lock(lock_);
  return bytes_received_;
}

uint64_t NetworkActivityMonitor::GetBytesSent() const {
  base::AutoLock lock(lock_);
  return bytes_sent_;
}

// Null TimeTicks until the first receive is counted; a count of 0 bytes also moves the time.
base::TimeTicks NetworkActivityMonitor::GetLastReceived() const {
  base::AutoLock lock(lock_);
  return last_received_ticks_;
}

base::TimeTicks NetworkActivityMonitor::GetLastSent() const {
  base::AutoLock lock(lock_);
  return last_sent_ticks_;
}

}  // namespace net
