// Whether a trace category is being recorded. Nothing records trace events
// yet, so every category reads as disabled; callers test the flag before
// building an event, and keep doing so once recording exists.
#ifndef BASE_TRACE_EVENT_TRACE_CATEGORY_H_
#define BASE_TRACE_EVENT_TRACE_CATEGORY_H_

namespace base::trace_event {

// The enabled flag of a category group: non-zero while it is recorded. The
// pointer stays valid for the whole process.
const unsigned char* GetCategoryGroupEnabled(const char* category_group);

inline bool IsCategoryGroupEnabled(const char* category_group) {
  return *GetCategoryGroupEnabled(category_group) != 0;
}

}  // namespace base::trace_event

#endif  // BASE_TRACE_EVENT_TRACE_CATEGORY_H_
