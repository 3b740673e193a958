#include "base/memory/memory_pressure_listener.h"

#include "base/lazy_instance.h"
#include "base/location.h"
#include "base/observer_list_threadsafe.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// Created on first use and kept for the life of the process, so a broadcast
// from a late thread never finds it gone.
class ListenerList {
 public:
  ListenerList() : list_(new ObserverListThreadSafe<MemoryPressureListener>()) {}
  ObserverListThreadSafe<MemoryPressureListener>* get() { return list_.get(); }

 private:
  scoped_refptr<ObserverListThreadSafe<MemoryPressureListener>> list_;
};

LazyInstance<ListenerList>::Leaky g_listeners = LAZY_INSTANCE_INITIALIZER;

}  // namespace

MemoryPressureListener::MemoryPressureListener(const MemoryPressureCallback& callback) : callback_(callback) {
  g_listeners.Get().get()->AddObserver(this);
}

MemoryPressureListener::~MemoryPressureListener() { g_listeners.Get().get()->RemoveObserver(this); }

void MemoryPressureListener::Notify(MemoryPressureLevel level) { callback_.Run(level); }

// static
void MemoryPressureListener::NotifyMemoryPressure(MemoryPressureLevel level) {
  TRACE_EVENT1("memory", "MemoryPressureListener::NotifyMemoryPressure", "level", level);
  g_listeners.Get().get()->Notify(FROM_HERE, &MemoryPressureListener::Notify, level);
}

}  // namespace base
