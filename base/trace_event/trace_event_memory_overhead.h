#ifndef BASE_TRACE_EVENT_TRACE_EVENT_MEMORY_OVERHEAD_H_
#define BASE_TRACE_EVENT_TRACE_EVENT_MEMORY_OVERHEAD_H_

#include <cstdint>
#include <string>
#include <unordered_map>

namespace base {
class RefCountedString;
}

namespace base::trace_event {

class ProcessMemoryDump;

// What the trace log's storage costs, by object type. Type names are static
// strings, compared by address. Used by one thread at a time.
class TraceEventMemoryOverhead {
 public:
  TraceEventMemoryOverhead();
  TraceEventMemoryOverhead(const TraceEventMemoryOverhead&) = delete;
  TraceEventMemoryOverhead& operator=(const TraceEventMemoryOverhead&) = delete;
  ~TraceEventMemoryOverhead();

  void Add(const char* object_type, size_t allocated_size_in_bytes);
  void Add(const char* object_type, size_t allocated_size_in_bytes, size_t resident_size_in_bytes);
  void AddString(const std::string& str);
  void AddRefCountedString(const RefCountedString& str);
  // The table itself.
  void AddSelf();
  void Update(const TraceEventMemoryOverhead& other);
  // One allocator dump "<base_name>/<type>" per type, with "size",
  // "resident_size" (bytes) and "objects_count" (objects).
  void DumpInto(const char* base_name, ProcessMemoryDump* pmd) const;

  struct ObjectCountAndSize {
    uint64_t count = 0;
    uint64_t allocated_size_in_bytes = 0;
    uint64_t resident_size_in_bytes = 0;
  };
  const ObjectCountAndSize* Find(const char* object_type) const;

 private:
  std::unordered_map<const char*, ObjectCountAndSize> allocated_objects_;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_EVENT_MEMORY_OVERHEAD_H_
