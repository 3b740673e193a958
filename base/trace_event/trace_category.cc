#include "base/trace_event/trace_category.h"

namespace base::trace_event {

namespace {
// Shared by every category until recording exists; never set.
const unsigned char kDisabled = 0;
}  // namespace

const unsigned char* GetCategoryGroupEnabled(const char* /*category_group*/) { return &kDisabled; }

}  // namespace base::trace_event
