#ifndef BASE_METRICS_HISTOGRAM_BASE_H_
#define BASE_METRICS_HISTOGRAM_BASE_H_

namespace base {

// A histogram. Callers that may count into one hold a pointer that stays
// null while no statistics recorder is active, which is always the case for
// now.
class HistogramBase;

}  // namespace base

#endif  // BASE_METRICS_HISTOGRAM_BASE_H_
