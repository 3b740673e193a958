// The process-wide count of bytes the sockets sent and received, with the
// times of the last of each. Any thread.
#ifndef NET_NETWORK_ACTIVITY_MONITOR_H_
#define NET_NETWORK_ACTIVITY_MONITOR_H_

#include <cstdint>

#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace net {

class NetworkActivityMonitor {
 public:
  static NetworkActivityMonitor* GetInstance();

  void IncrementBytesReceived(uint64_t bytes_received);
  void IncrementBytesSent(uint64_t bytes_sent);
  uint64_t GetBytesReceived() const;
  uint64_t GetBytesSent() const;
  base::TimeTicks GetLastReceived() const;
  base::TimeTicks GetLastSent() const;

 private:
  NetworkActivityMonitor();
  ~NetworkActivityMonitor();

  mutable base::Lock lock_;
  uint64_t bytes_received_ = 0;
  uint64_t bytes_sent_ = 0;
  base::TimeTicks last_received_ticks_;
  base::TimeTicks last_sent_ticks_;
};

}  // namespace net

#endif  // NET_NETWORK_ACTIVITY_MONITOR_H_
