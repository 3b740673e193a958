/*
 * Keeps a set of (interface, protocol) pairs per name and reports only the changes between an
 * empty and a non-empty set.
 */
#include "platform/dnssd/service_coalescer.h"

namespace platform {

bool ServiceCoalescer::add(const std::string& name, int interface, int protocol) {
  auto& where = sightings_[name];
  const bool first = where.empty();
  where.emplace(interface, protocol);
  return first;
}

bool ServiceCoalescer::remove(const std::string& name, int interface, int protocol) {
  auto found = sightings_.find(name);
  if (found == sightings_.end()) return false;
  if (found->second.erase({interface, protocol}) == 0) return false;
  if (!found->second.empty()) return false;
  // Dropping the emptied entry makes contains() false and lets the next add() report the name as
  // new.
  sightings_.erase(found);
  return true;
}

}  // namespace platform
