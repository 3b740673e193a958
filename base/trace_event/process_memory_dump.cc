/*
 * Builds the named nodes of a process memory dump and writes their scalars into a traced value as
 * nested dictionaries. The process dump owns its nodes through a list, while the name map holds
 * plain pointers to them, so a node found by name lives as long as the process dump.
 */
#include "base/trace_event/process_memory_dump.h"

#include <cstring>

#include "base/sha1.h"
#include "base/strings/stringprintf.h"
#include "base/trace_event/trace_log.h"

namespace base::trace_event {

namespace {
uint64_t GuidFor(const std::string& absolute_name) {
  // The process id in the text sets equal names in two processes apart.
  const std::string text = StringPrintf("%d:%s", TraceLog::GetInstance()->process_id(), absolute_name.c_str());
  unsigned char digest[20];
  SHA1HashBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  uint64_t guid = 0;
  std::memcpy(&guid, digest, sizeof(guid));
  return guid;
}
}  // namespace

MemoryAllocatorDump::MemoryAllocatorDump(const std::string& absolute_name, ProcessMemoryDump* process_memory_dump)
    : absolute_name_(absolute_name),
      process_memory_dump_(process_memory_dump),
      attributes_(new TracedValue),
      guid_(GuidFor(absolute_name)) {}

MemoryAllocatorDump::~MemoryAllocatorDump() = default;

void MemoryAllocatorDump::AddScalar(const char* name, const char* units, uint64_t value) {
  // Hex digits without prefix or padding: 255 becomes "ff".
  SStringPrintf(&string_conversion_buffer_, "%llx", static_cast<unsigned long long>(value));
  attributes_->BeginDictionaryWithCopiedName(name);
  attributes_->SetString("type", "scalar");
  attributes_->SetString("units", units);
  attributes_->SetString("value", string_conversion_buffer_);
  attributes_->EndDictionary();
}

ProcessMemoryDump::ProcessMemoryDump() = default;

ProcessMemoryDump::~ProcessMemoryDump() = default;

MemoryAllocatorDump* ProcessMemoryDump::CreateAllocatorDump(const std::string& absolute_name) {
  // Each node is its own allocation, so the pointer returned below survives growth of the list.
  allocator_dumps_.push_back(std::make_unique<MemoryAllocatorDump>(absolute_name, this));
  MemoryAllocatorDump* dump = allocator_dumps_.back().get();
  allocator_dumps_by_name_[absolute_name] = dump;
  return dump;
}

MemoryAllocatorDump* ProcessMemoryDump::GetAllocatorDump(const std::string& absolute_name) const {
  auto it = allocator_dumps_by_name_.find(absolute_name);
  return it == allocator_dumps_by_name_.end() ? nullptr : it->second;
}

}  // namespace base::trace_event
