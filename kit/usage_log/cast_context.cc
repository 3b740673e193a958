/*
 * Creates the process's one switch object on first use and forwards id resets to the event logger.
 */
#include "kit/usage_log/cast_context.h"

#include "kit/usage_log/event_logger.h"

LYRCastContext& LYRCastContext::sharedInstance() {
  static LYRCastContext* instance = new LYRCastContext();
  return *instance;
}

void LYRCastContext::clearAnalyticsLoggingID() {
  LYREventLogger::sharedInstance().resetPseudonymousID();
}
