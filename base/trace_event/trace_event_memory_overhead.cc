/*
 * Keeps a tally of object count, allocated bytes and resident bytes for each object type, in one
 * hash table keyed by the type string's address. The Add functions feed the table, Update merges
 * another table into it, and DumpInto writes each row to a process memory dump. Nothing here
 * locks, so a table must stay with one thread at a time.
 */
#include "base/trace_event/trace_event_memory_overhead.h"

#include "base/memory/ref_counted_memory.h"
#include "base/strings/stringprintf.h"
#include "base/trace_event/process_memory_dump.h"

namespace base::trace_event {

TraceEventMemoryOverhead::TraceEventMemoryOverhead() = default;

TraceEventMemoryOverhead::~TraceEventMemoryOverhead() = default;

void TraceEventMemoryOverhead::Add(const char* object_type, size_t allocated_size_in_bytes) {
  Add(object_type, allocated_size_in_bytes, allocated_size_in_bytes);
}

void TraceEventMemoryOverhead::Add(const char* object_type, size_t allocated_size_in_bytes,
                                   size_t resident_size_in_bytes) {
  // The first use of a type inserts a zeroed row. Only the pointer is stored, so the type string
  // must outlive the table.
  ObjectCountAndSize& entry = allocated_objects_[object_type];
  entry.count++;
  entry.allocated_size_in_bytes += allocated_size_in_bytes;
  entry.resident_size_in_bytes += resident_size_in_bytes;
}

void TraceEventMemoryOverhead::AddString(const std::string& str) {
  // The heap block of a string is at least 32 bytes and grows by 16.
  size_t capacity = (str.capacity() + 15) & ~static_cast<size_t>(15);
  // A capacity of 15 rounds to 16 and is raised to 32; a capacity of 40 becomes 48 and stays.
  if (capacity < 32) capacity = 32;
  Add("std::string", sizeof(str) + capacity);
}

void TraceEventMemoryOverhead::AddRefCountedString(const RefCountedString& str) {
  Add("RefCountedString", sizeof(RefCountedString));
  AddString(str.data());
}

void TraceEventMemoryOverhead::AddSelf() {
  // The row count is read before Add inserts this type's own row: with three types present, the
  // first call charges for three rows and leaves four. Call it after the other additions, or their
  // rows are missed.
  Add("TraceEventMemoryOverhead",
      sizeof(*this) + allocated_objects_.size() * (sizeof(const char*) + sizeof(ObjectCountAndSize)));
}

void TraceEventMemoryOverhead::Update(const TraceEventMemoryOverhead& other) {
  for (const auto& [type, entry] : other.allocated_objects_) {
    ObjectCountAndSize& mine = allocated_objects_[type];
    mine.count += entry.count;
    mine.allocated_size_in_bytes += entry.allocated_size_in_bytes;
    mine.resident_size_in_bytes += entry.resident_size_in_bytes;
  }
}

void TraceEventMemoryOverhead::DumpInto(const char* base_name, ProcessMemoryDump* pmd) const {
  for (const auto& [type, entry] : allocated_objects_) {
    MemoryAllocatorDump* dump = pmd->CreateAllocatorDump(StringPrintf("%s/%s", base_name, type));
    dump->AddScalar(MemoryAllocatorDump::kNameSize, MemoryAllocatorDump::kUnitsBytes, entry.allocated_size_in_bytes);
    dump->AddScalar("resident_size", MemoryAllocatorDump::kUnitsBytes, entry.resident_size_in_bytes);
    dump->AddScalar(MemoryAllocatorDump::kNameObjectsCount, MemoryAllocatorDump::kUnitsObjects, entry.count);
  }
}

const TraceEventMemoryOverhead::ObjectCountAndSize* TraceEventMemoryOverhead::Find(const char* object_type) const {
  auto it = allocated_objects_.find(object_type);
  return it == allocated_objects_.end() ? nullptr : &it->second;
}

}  // namespace base::trace_event
