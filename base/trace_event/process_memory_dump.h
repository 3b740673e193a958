#ifndef BASE_TRACE_EVENT_PROCESS_MEMORY_DUMP_H_
#define BASE_TRACE_EVENT_PROCESS_MEMORY_DUMP_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/trace_event/traced_value.h"

namespace base::trace_event {

class ProcessMemoryDump;

// One named node of a process memory dump, with its scalar attributes.
// Owned by its process dump; used by one thread.
class MemoryAllocatorDump {
 public:
  static constexpr char kNameSize[] = "size";
  static constexpr char kNameObjectsCount[] = "objects_count";
  static constexpr char kUnitsBytes[] = "bytes";
  static constexpr char kUnitsObjects[] = "objects";

  MemoryAllocatorDump(const std::string& absolute_name, ProcessMemoryDump* process_memory_dump);
  MemoryAllocatorDump(const MemoryAllocatorDump&) = delete;
  MemoryAllocatorDump& operator=(const MemoryAllocatorDump&) = delete;
  ~MemoryAllocatorDump();

  // attributes[name] = {"type": "scalar", "units": units, "value": "%llx"}
  // (the name and units are copied).
  void AddScalar(const char* name, const char* units, uint64_t value);

  const std::string& absolute_name() const { return absolute_name_; }
  const scoped_refptr<TracedValue>& attributes() const { return attributes_; }
  ProcessMemoryDump* process_memory_dump() const { return process_memory_dump_; }
  // The first 8 bytes of SHA-1("<process id>:<absolute name>").
  uint64_t guid() const { return guid_; }

 private:
  const std::string absolute_name_;
  ProcessMemoryDump* const process_memory_dump_;
  scoped_refptr<TracedValue> attributes_;
  uint64_t guid_;
  // Each scalar's value text is formatted here first: one allocation serves
  // every scalar of the dump instead of one per value.
  std::string string_conversion_buffer_;
};

// The allocator dumps of one process, in creation order and by name.
class ProcessMemoryDump {
 public:
  ProcessMemoryDump();
  ProcessMemoryDump(const ProcessMemoryDump&) = delete;
  ProcessMemoryDump& operator=(const ProcessMemoryDump&) = delete;
  ~ProcessMemoryDump();

  // A new dump; a second one of the same name replaces the first in the
  // name map (both stay in the list).
  MemoryAllocatorDump* CreateAllocatorDump(const std::string& absolute_name);
  MemoryAllocatorDump* GetAllocatorDump(const std::string& absolute_name) const;
  const std::vector<std::unique_ptr<MemoryAllocatorDump>>& allocator_dumps() const { return allocator_dumps_; }

 private:
  std::vector<std::unique_ptr<MemoryAllocatorDump>> allocator_dumps_;
  std::map<std::string, MemoryAllocatorDump*> allocator_dumps_by_name_;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_PROCESS_MEMORY_DUMP_H_
