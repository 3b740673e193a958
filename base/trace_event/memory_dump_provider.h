#ifndef BASE_TRACE_EVENT_MEMORY_DUMP_PROVIDER_H_
#define BASE_TRACE_EVENT_MEMORY_DUMP_PROVIDER_H_

namespace base::trace_event {

class ProcessMemoryDump;

// Something that reports its memory into a process dump when asked.
class MemoryDumpProvider {
 public:
  // Fills `pmd`; false when the dump failed.
  virtual bool OnMemoryDump(ProcessMemoryDump* pmd) = 0;

 protected:
  MemoryDumpProvider() = default;
  virtual ~MemoryDumpProvider() = default;
};

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_MEMORY_DUMP_PROVIDER_H_
