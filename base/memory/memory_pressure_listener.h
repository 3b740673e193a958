// Memory-pressure broadcasts. Objects that can give memory back hold a
// listener; the memory-pressure monitor (or anyone) broadcasts a level, and
// every listener's callback runs on the thread that made the listener, as a
// posted task. A listener made on a thread without a message loop is never
// called.
#ifndef BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_
#define BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_

#include "base/callback.h"

namespace base {

class MemoryPressureListener {
 public:
  enum MemoryPressureLevel {
    // Broadcast too when the system reports no pressure; listeners ignore it.
    MEMORY_PRESSURE_LEVEL_NONE = -1,
    MEMORY_PRESSURE_LEVEL_MODERATE = 0,
    MEMORY_PRESSURE_LEVEL_CRITICAL = 2,
  };

  using MemoryPressureCallback = Callback<void(MemoryPressureLevel)>;

  // Registers with the process-wide list, on the calling thread.
  explicit MemoryPressureListener(const MemoryPressureCallback& callback);
  // On the thread that made it; a broadcast already posted to it is dropped.
  ~MemoryPressureListener();
  MemoryPressureListener(const MemoryPressureListener&) = delete;
  MemoryPressureListener& operator=(const MemoryPressureListener&) = delete;

  // Any thread: every listener's callback gets `level` on its own thread.
  static void NotifyMemoryPressure(MemoryPressureLevel level);

 private:
  template <class T>
  friend class ObserverListThreadSafe;
  void Notify(MemoryPressureLevel level);

  MemoryPressureCallback callback_;
};

}  // namespace base

#endif  // BASE_MEMORY_MEMORY_PRESSURE_LISTENER_H_
