#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/device.h"
#include "platform/dnssd/net_service.h"
#include "platform/runloop/clock.h"

// The device scanner's state for one DNS-SD service instance. A plain record
// owned by the scanner on the main thread; it does no I/O itself.
class LYRDeviceScannerEntry {
 public:
  enum ResolveState : int64_t { kUnresolved = 0, kResolving = 1, kResolved = 2 };
  enum FilterState : int64_t { kNotFiltering = 0, kWaitingForFilter = 1, kFiltering = 2 };

  explicit LYRDeviceScannerEntry(std::shared_ptr<platform::NetService> service)
      : service_instance_name(service->name()), net_service(std::move(service)) {}

  const std::string service_instance_name;
  // The service to resolve; dropped at every browse stop.
  std::shared_ptr<platform::NetService> net_service;
  int64_t resolve_state = kUnresolved;
  int64_t filter_state = kNotFiltering;
  // nullptr until the first valid resolution.
  std::shared_ptr<LYRDevice> device;
  bool filtered = false;
  bool notified_online = false;
  bool changed_during_filtering = false;
  bool supports_subtype_queries = false;
  // Monotonic times (the scanner's time source), never wall time.
  // The last sign of life: the first find, a browse answer (never a find
  // from the daemon's cache), a resolution result or a filter result. The
  // entry expires 60 s after it.
  platform::TimePoint last_discovered_timestamp{};
  platform::TimePoint last_filter_or_resolve_timestamp{};
  // When the last legacy-filter run ended, and how long to wait after it
  // before the housekeeping pass filters the receiver again: 15 s after a run
  // that changed something, doubling up to the scanner's maximum
  // while runs keep finding nothing new.
  platform::TimePoint last_filter_result_timestamp{};
  double refilter_interval_seconds = 0;
  std::optional<std::string> filter_application_id;
  std::optional<std::vector<std::string>> filter_namespaces;

  // Records when `subtype` was seen; true when it is new.
  bool addSubtype(const std::string& subtype, platform::TimePoint timestamp) {
    auto [it, inserted] = subtypes.insert_or_assign(subtype, timestamp);
    (void)it;
    return inserted;
  }
  bool hasSubtypes() const { return !subtypes.empty(); }
  // Drops subtypes last seen strictly before `timestamp`; true when any went.
  bool removeSubtypesOlderThan(platform::TimePoint timestamp) {
    return std::erase_if(subtypes, [&](const auto& item) { return item.second < timestamp; }) > 0;
  }
  void removeAllSubtypes() { subtypes.clear(); }

  // Subtype to when it was last seen.
  std::map<std::string, platform::TimePoint> subtypes;
};
