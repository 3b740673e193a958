#ifndef PLATFORM_DNSSD_SERVICE_COALESCER_H_
#define PLATFORM_DNSSD_SERVICE_COALESCER_H_

#include <map>
#include <set>
#include <string>
#include <utility>

namespace platform {

// The daemon reports a service once for every network interface and address
// family it was seen on; callers want it once. The coalescer counts the
// (interface, protocol) pairs under which each instance name is present, so
// a service is found on its first sighting and removed only when its last
// sighting goes: losing one interface never drops a service that is still
// present on another. Lives on the thread of its browser.
class ServiceCoalescer {
 public:
  // Records a sighting. Returns true when the name was not present before.
  bool add(const std::string& name, int interface, int protocol);
  // Forgets a sighting. Returns true when it was the name's last one.
  // A removal of a sighting never recorded returns false.
  bool remove(const std::string& name, int interface, int protocol);
  bool contains(const std::string& name) const { return sightings_.count(name) != 0; }
  void clear() { sightings_.clear(); }

 private:
  std::map<std::string, std::set<std::pair<int, int>>> sightings_;
};

}  // namespace platform

#endif  // PLATFORM_DNSSD_SERVICE_COALESCER_H_
