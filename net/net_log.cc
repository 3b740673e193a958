/*
 * Hands log entries to registered observers and binds a log to one source id. A BoundNetLog event
 * call goes through its private AddEntry to NetLog::AddEntry, which returns at once while
 * capture_mode_ is CAPTURE_NONE and otherwise calls each observer under lock_. Adding or removing
 * an observer recomputes capture_mode_, an atomic, so that first check takes no lock.
 */
#include "net/net_log.h"

#include <algorithm>

#include "base/logging.h"

namespace net {

NetLog::NetLog() = default;
NetLog::~NetLog() = default;

uint32_t NetLog::NextID() { return ++last_id_; }

void NetLog::AddObserver(ThreadSafeObserver* observer, CaptureMode mode) {
  base::AutoLock lock(lock_);
  observers_.emplace_back(observer, mode);
  UpdateCaptureMode();
}

// Drops every registration of this observer. Delivery holds the same lock, so once this returns no
// entry is on its way to it.
void NetLog::RemoveObserver(ThreadSafeObserver* observer) {
  base::AutoLock lock(lock_);
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [observer](const auto& o) { return o.first == observer; }),
                   observers_.end());
  UpdateCaptureMode();
}

void NetLog::UpdateCaptureMode() {
  // Recomputed from the whole list, so removing the highest observer lowers the mode: with modes 1
  // and 2 the result is 2, and 1 once the second has gone.
  int mode = CAPTURE_NONE;
  for (const auto& o : observers_) mode = std::max(mode, static_cast<int>(o.second));
  capture_mode_.store(mode);
}

void NetLog::AddEntry(EventType type, const Source& source, EventPhase phase, const ParametersCallback* params) {
  if (!IsCapturing()) return;
  // Observers run with lock_ held, so OnAddEntry must not log to this NetLog or change its
  // observers.
  base::AutoLock lock(lock_);
  for (const auto& o : observers_) {
    // Each observer gets its own entry, because the parameters depend on its own mode and not on
    // the highest one.
    Entry entry{type, source, phase, nullptr};
    if (params && *params) entry.params = (*params)(o.second);
    o.first->OnAddEntry(entry);
  }
}

BoundNetLog::BoundNetLog() = default;
BoundNetLog::BoundNetLog(const NetLog::Source& source, NetLog* net_log) : source_(source), net_log_(net_log) {}
BoundNetLog::BoundNetLog(const BoundNetLog& other) = default;
BoundNetLog& BoundNetLog::operator=(const BoundNetLog& other) = default;
BoundNetLog::~BoundNetLog() { liveness_ = kDead; }

BoundNetLog BoundNetLog::Make(NetLog* net_log, NetLog::SourceType source_type) {
  if (!net_log) return BoundNetLog();
  return BoundNetLog(NetLog::Source(source_type, net_log->NextID()), net_log);
}

void BoundNetLog::CrashIfInvalid() const { CHECK_EQ(kAlive, liveness_); }

void BoundNetLog::AddEntry(NetLog::EventType type, NetLog::EventPhase phase,
                           const NetLog::ParametersCallback& params) const {
  CrashIfInvalid();
  if (!net_log_) return;
  net_log_->AddEntry(type, source_, phase, &params);
}

void BoundNetLog::BeginEvent(NetLog::EventType type, const NetLog::ParametersCallback& params) const {
  AddEntry(type, NetLog::PHASE_BEGIN, params);
}

void BoundNetLog::EndEvent(NetLog::EventType type, const NetLog::ParametersCallback& params) const {
  AddEntry(type, NetLog::PHASE_END, params);
}

void BoundNetLog::AddEvent(NetLog::EventType type, const NetLog::ParametersCallback& params) const {
  AddEntry(type, NetLog::PHASE_NONE, params);
}

namespace {
NetLog::ParametersCallback NetErrorParams(int net_error) {
  return [net_error](NetLog::CaptureMode) {
    auto dict = std::make_unique<base::DictionaryValue>();
    dict->SetInteger("net_error", net_error);
    return dict;
  };
}
}  // namespace

void BoundNetLog::AddEventWithNetErrorCode(NetLog::EventType type, int net_error) const {
  AddEvent(type, NetErrorParams(net_error));
}

void BoundNetLog::EndEventWithNetErrorCode(NetLog::EventType type, int net_error) const {
  // Zero and positive results give an empty callback, so the entry has null params.
  EndEvent(type, net_error < 0 ? NetErrorParams(net_error) : NetLog::ParametersCallback());
}

bool BoundNetLog::IsCapturing() const {
  CrashIfInvalid();
  return net_log_ && net_log_->IsCapturing();
}

NetLog::CaptureMode BoundNetLog::GetCaptureMode() const {
  CrashIfInvalid();
  return net_log_ ? net_log_->GetCaptureMode() : NetLog::CAPTURE_NONE;
}

}  // namespace net
