// Receiver applications on top of the manager's connection: launch, join,
// leave and stop, and how the receiver control channel's replies complete
// or fail them.

#include <algorithm>

#include "kit/channel/device_manager.h"
#include "kit/channel/equality.h"
#include "kit/base/logger.h"
#include "kit/usage_log/event_logger.h"

namespace {

// A null error counts as 0, so events and traces carry a number for an orderly end too.
int64_t CodeOf(const std::shared_ptr<LYRError>& error) { return error ? error->code() : 0; }

}  // namespace

int64_t LYRDeviceManager::launchApplication(const std::optional<std::string>& applicationID) {
  // The empty options become a default LYRLaunchOptions in the full overload, so that default
  // decides whether a running application is joined or relaunched.
  return launchApplication(applicationID, std::optional<LYRLaunchOptions>());
}

int64_t LYRDeviceManager::launchApplication(const std::optional<std::string>& applicationID,
                                            bool relaunchIfRunning) {
  return launchApplication(applicationID, LYRLaunchOptions(std::nullopt, relaunchIfRunning));
}

// Takes one of two routes: with relaunchIfRunning a LAUNCH goes out at once; otherwise a join is
// tried first, and handleApplicationStatus sends the LAUNCH if nothing can be joined. On the
// second route the returned ID is that of the status request, not of the later LAUNCH. Without a
// receiver connection the result is kLYRInvalidRequestID and the delegate hears nothing.
int64_t LYRDeviceManager::launchApplication(const std::optional<std::string>& applicationID,
                                            const std::optional<LYRLaunchOptions>& options) {
  assertMainThread("-[LYRDeviceManager launchApplication:withLaunchOptions:]");
  if (connection_state_ != kLYRConnectionStateConnected) return kLYRInvalidRequestID;
  // The delegate may drop the last outside reference to the manager from inside a call, so this
  // one keeps it alive until the method returns.
  auto self = shared_from_this();
  auto d = delegate();
  if (!applicationID || applicationID->empty()) {
    if (d) {
      d->deviceManagerDidFailToConnectToApplicationWithError(
          *this, LYRError::create(kLYRErrorCodeApplicationNotFound));
    }
    return kLYRInvalidRequestID;
  }
  // A pending LAUNCH is refused here as well as a pending join, because both keep their request ID
  // in join_request_id_.
  if (join_request_id_ != 0) {
    LYR_LOG("Cannot launch app while a join is in progress");
    if (d) {
      d->deviceManagerDidFailToConnectToApplicationWithError(
          *this, LYRError::create(kLYRErrorCodeInvalidState));
    }
    return kLYRInvalidRequestID;
  }
  if (application_connection_state_ == kLYRApplicationConnectionStateConnected) {
    // A hand-over: the application connected now is left, and its channels
    // and the host hear of it, before the launch connects to the next one.
    LYR_LOG("Launching %s: leaving the connected application first", applicationID->c_str());
    // A stop still pending was meant for the application being left. If its ID stayed set,
    // stopApplicationWithSessionID would ignore a stop of the next application.
    clearStopState();
    disconnectFromApplicationAndReport(nullptr);
    // The delegate has just run and may have dropped the receiver or begun another join. Going on
    // would overwrite the application ID and join state of that newer attempt.
    if (connection_state_ != kLYRConnectionStateConnected ||
        application_connection_state_ != kLYRApplicationConnectionStateNone) {
      LYR_LOG("The host acted from inside the leave report; not launching");
      return kLYRInvalidRequestID;
    }
  }
  LYRLaunchOptions launch_options = options.value_or(LYRLaunchOptions());
  application_id_to_connect_ = applicationID;
  if (should_log_events_) {
    LYREventLogger::sharedInstance().logDeviceControllerLaunchingApplication(
        hashed_device_id_, static_cast<uint32_t>(connection_session_), *applicationID,
        launch_options.relaunchIfRunning());
  }
  int64_t id;
  if (launch_options.relaunchIfRunning()) {
    // Connecting to the application from the LAUNCH on, like a launch that
    // follows a failed join.
    setApplicationConnectionState(kLYRApplicationConnectionStateConnecting);
    id = receiver_control_channel_->launchApplication(applicationID,
                                                      launch_options.languageCode());
    // A LAUNCH that could not be sent has been reported as failed already.
    if (id != kLYRInvalidRequestID) {
      // The LAUNCH takes the join's slot, so clearJoinState can cancel it and a failure of this ID
      // ends the connection attempt.
      join_request_id_ = id;
      join_owns_request_ = true;
    }
  } else {
    // Both fields are set before startJoin because its failure path clears them. Set afterwards,
    // they would outlive a status request that could not be sent and turn a later plain join into
    // a launch.
    launch_if_join_fails_ = true;
    launch_options_if_join_fails_ = launch_options;
    id = startJoin(applicationID, std::nullopt);
  }
  return id;
}

int64_t LYRDeviceManager::joinApplication(const std::optional<std::string>& applicationID) {
  return joinApplication(applicationID, std::nullopt);
}

// Joins a running application and does not fall back to a launch, as launch_if_join_fails_ is not
// set here. Without a session ID, whichever session is running will do.
int64_t LYRDeviceManager::joinApplication(const std::optional<std::string>& applicationID,
                                          const std::optional<std::string>& sessionID) {
  assertMainThread("-[LYRDeviceManager joinApplication:sessionID:]");
  if (connection_state_ != kLYRConnectionStateConnected) return kLYRInvalidRequestID;
  auto self = shared_from_this();
  auto d = delegate();
  // The wanted application is already connected, so success is reported again from stored values
  // and nothing is sent; the generated ID only gives the caller a valid result. With "A" connected
  // in session "s1", joining "A" with no session or with "s1" ends here, while "A" with "s2" goes
  // on to the invalid state error below.
  if (application_connection_state_ == kLYRApplicationConnectionStateConnected &&
      application_metadata_ &&
      LYRStringsEqual(application_metadata_->applicationID(), applicationID) &&
      (!sessionID || LYRStringsEqual(sessionID, application_session_id_))) {
    int64_t id = generateRequestID();
    if (d) {
      d->deviceManagerDidConnectToCastApplication(*this, application_metadata_,
                                                  application_session_id_, false);
    }
    return id;
  }
  if (application_connection_state_ != kLYRApplicationConnectionStateNone) {
    LYR_LOG(
        "Cannot launch or join an application while connecting/connected to an application.");
    if (d) {
      d->deviceManagerDidFailToConnectToApplicationWithError(
          *this, LYRError::create(kLYRErrorCodeInvalidState));
    }
    return kLYRInvalidRequestID;
  }
  application_id_to_connect_ = applicationID;
  return startJoin(applicationID, sessionID);
}

// Stores what to look for and asks for the device status; handleApplicationStatus then decides the
// join. A request that cannot be sent is reported to the delegate here, so callers just pass the
// invalid ID on.
int64_t LYRDeviceManager::startJoin(const std::optional<std::string>& applicationID,
                                    const std::optional<std::string>& sessionID) {
  // A value, even an empty one, marks a join as pending for handleApplicationStatus. No
  // application ID therefore becomes "", which there matches an application with any ID, and not
  // an empty optional, which would mean no join.
  application_id_to_join_ = applicationID.value_or("");
  session_id_to_join_ = sessionID;
  int64_t id = receiver_control_channel_->requestDeviceStatus();
  if (id != kLYRInvalidRequestID) {
    join_request_id_ = id;
    join_owns_request_ = true;
    setApplicationConnectionState(kLYRApplicationConnectionStateConnecting);
    if (should_log_events_) {
      LYREventLogger::sharedInstance().logDeviceControllerJoiningApplication(
          hashed_device_id_, static_cast<uint32_t>(connection_session_),
          applicationID.value_or(""), sessionID.has_value());
    }
    return id;
  }
  LYR_LOG("Network error, couldn't request device status to join application");
  abandonApplicationConnection(LYRError::create(kLYRErrorCodeNetworkError));
  return kLYRInvalidRequestID;
}

// Forgets the pending join or launch and returns whether there was one. The fields are emptied
// before the cancel, so a callback from inside it finds nothing pending. A request the join does
// not own is left running for whoever made it.
bool LYRDeviceManager::clearJoinState() {
  int64_t id = std::exchange(join_request_id_, 0);
  bool owned = std::exchange(join_owns_request_, false);
  application_id_to_join_.reset();
  session_id_to_join_.reset();
  launch_if_join_fails_ = false;
  launch_options_if_join_fails_.reset();
  if (id != 0 && owned) cancelRequestSilently(id);
  return id != 0;
}

// The ID is zeroed before the cancel for the same reason as in clearJoinState: a callback from
// inside must not see a stop in progress.
void LYRDeviceManager::clearStopState() {
  int64_t id = std::exchange(stop_request_id_, 0);
  if (id != 0) cancelRequestSilently(id);
}

// While cancelRequest runs, a failure reported for this ID is dropped by
// receiverControlChannelRequestDidFailWithID, so the host does not hear of a cancel it did not ask
// for. The mark is lifted right after, so it covers only reports made from inside the call.
void LYRDeviceManager::cancelRequestSilently(int64_t requestID) {
  silently_cancelled_request_id_ = requestID;
  receiver_control_channel_->cancelRequest(requestID);
  silently_cancelled_request_id_ = 0;
}

// The pending join or launch failed: nothing is being connected any more.
void LYRDeviceManager::failApplicationConnection(const std::shared_ptr<LYRError>& error) {
  // The ID is taken out before the delegate is called. If it were reset afterwards, a launch the
  // delegate starts from inside would lose its own ID.
  auto application_id = std::exchange(application_id_to_connect_, std::nullopt);
  if (should_log_events_) {
    LYREventLogger::sharedInstance().logDeviceControllerApplicationConnectionFailedWithError(
        hashed_device_id_, static_cast<uint32_t>(application_session_),
        application_id.value_or(""), CodeOf(error));
  }
  if (auto d = delegate()) d->deviceManagerDidFailToConnectToApplicationWithError(*this, error);
}

// Serves two ends: with a join pending, the status decides it; otherwise it shows whether the
// connected application still runs. A pending join is decided by the next status to arrive, with
// no check of which request that status answers.
void LYRDeviceManager::handleApplicationStatus(const LYRApplicationStatus& status) {
  if (application_id_to_join_) {
    // Copies are taken because clearJoinState resets these members. It has to run before the
    // outcome is acted on, since a launch started below stores its own ID in join_request_id_.
    std::string application_id = *application_id_to_join_;
    std::optional<std::string> session_id = session_id_to_join_;
    bool launch_if_join_fails = launch_if_join_fails_;
    std::optional<LYRLaunchOptions> launch_options = launch_options_if_join_fails_;
    clearJoinState();

    const auto& metadata = status.metadata();
    // A session ID and a non-empty transport ID are required, since the connection is opened to
    // the transport ID. Looking for "" accepts any application that has an ID; looking for "A" in
    // session "s1" needs both to match, so "A" in session "s2" is not joinable.
    bool joinable = metadata && status.sessionID() && status.transportID() &&
                    !status.transportID()->empty() &&
                    (application_id.empty() ? metadata->applicationID().has_value()
                                            : metadata->applicationID() == application_id) &&
                    (!session_id || session_id == status.sessionID());
    bool rejoining = reconnection_.phase == ReconnectionPhase::kRejoining;
    if (joinable && !rejoining) {
      LYR_LOG("Application to join (%s) is available", application_id.c_str());
      connectToApplicationAndReport(status, false);
    } else if (joinable) {
      // A rejoin goes around connectToApplicationAndReport, so no new application session number
      // is taken and the delegate gets no connected report from here; finishRejoin receives the
      // outcome instead.
      bool rejoined = connectToApplication(status);
      finishRejoin(rejoined, rejoined ? nullptr : LYRError::create(kLYRErrorCodeNetworkError));
    } else {
      LYR_LOG("Application to join (%s, session %s) is NOT available", application_id.c_str(),
              session_id.value_or("(null)").c_str());
      if (rejoining) {
        setApplicationConnectionState(kLYRApplicationConnectionStateNone);
        finishRejoin(false, LYRError::create(kLYRErrorCodeApplicationNotRunning));
      } else if (launch_if_join_fails && !application_id.empty()) {
        LYRLaunchOptions options = launch_options.value_or(LYRLaunchOptions());
        options.setRelaunchIfRunning(true);
        // The state is still "connecting" from startJoin, and the LAUNCH now takes the join's
        // slot. If the status request had ID 7 and the LAUNCH gets 8, join_request_id_ goes from 7
        // to 0 to 8, while the host still holds 7. A failure of 8 therefore reaches the host as a
        // failed connection.
        int64_t id =
            receiver_control_channel_->launchApplication(application_id, options.languageCode());
        if (id != kLYRInvalidRequestID) {
          join_request_id_ = id;
          join_owns_request_ = true;
        }
      } else {
        setApplicationConnectionState(kLYRApplicationConnectionStateNone);
        failApplicationConnection(LYRError::create(kLYRErrorCodeApplicationNotRunning));
      }
    }
    return;
  }
  // While a LAUNCH is under way the status may name a different application, which must not be
  // taken for the end of the connected one.
  if (application_transport_id_ && !receiver_control_channel_->isLaunchingApplication()) {
    LYR_LOG("checking if app is stopped");
    // Transport IDs are compared, not application IDs, so the same application started again under
    // a new transport ID counts as ended.
    if (!status.metadata() || status.transportID() != application_transport_id_) {
      LYR_LOG("Application is no longer running");
      // With a stop pending the application went away on request, so its end carries no error.
      // This has to be worked out before clearStopState zeroes the ID it depends on.
      std::shared_ptr<LYRError> error =
          stop_request_id_ != 0 ? nullptr
                                : LYRError::create(kLYRErrorCodeApplicationNotRunning);
      clearStopState();
      disconnectFromApplicationAndReport(error);
    }
  }
}

// Opens the connection to the application's transport ID, records the application and connects its
// channels. The caller reports the outcome. The result is true only if this same transport is
// still connected at the end.
bool LYRDeviceManager::connectToApplication(const LYRApplicationStatus& status) {
  if (connection_state_ != kLYRConnectionStateConnected) return false;
  clearJoinState();
  const std::string transport_id = status.transportID().value_or("");
  if (!connection_control_channel_->connectToDestinationID(transport_id)) {
    setApplicationConnectionState(kLYRApplicationConnectionStateNone);
    return false;
  }
  // The IDs and the state are set before channels and the delegate are called, so code run from
  // there sees a connected application and can leave it.
  application_transport_id_ = transport_id;
  application_session_id_ = status.sessionID();
  setApplicationConnectionState(kLYRApplicationConnectionStateConnected);
  // Compared before the old value is overwritten, so unchanged metadata, as after a rejoin of the
  // same application, is not reported again.
  bool metadata_changed = !LYRObjectsEqual(application_metadata_, status.metadata());
  application_metadata_ = status.metadata();
  LYR_LOG("Connected to application %s, transport ID %s",
          application_metadata_ ? application_metadata_->description().c_str() : "(null)",
          transport_id.c_str());
  const auto* namespaces =
      application_metadata_ && application_metadata_->namespaces()
          ? &*application_metadata_->namespaces()
          : nullptr;
  // Only channels whose namespace the application lists are connected. Without metadata or a
  // namespace list, none is.
  for (const auto& channel : registeredChannels()) {
    if (namespaces && std::ranges::count(*namespaces, channel->protocolNamespace())) {
      channel->connect();
    }
  }
  if (metadata_changed) {
    if (auto d = delegate()) d->deviceManagerDidReceiveApplicationMetadata(*this, application_metadata_);
  }
  // A delegate may have left the application (or the receiver) from inside.
  return application_connection_state_ == kLYRApplicationConnectionStateConnected &&
         application_transport_id_ == transport_id;
}

// The launched flag tells the delegate whether a LAUNCH or a join led here. A false result from
// connectToApplication is reported as a network error, whatever its cause.
void LYRDeviceManager::connectToApplicationAndReport(const LYRApplicationStatus& status,
                                                     bool launched) {
  auto self = shared_from_this();
  if (!connectToApplication(status)) {
    failApplicationConnection(LYRError::create(kLYRErrorCodeNetworkError));
    return;
  }
  // Taken before the event and the delegate call, so the connected event and the later
  // disconnected event carry the same session number.
  application_session_ = nextApplicationSession();
  if (should_log_events_) {
    LYREventLogger::sharedInstance().logDeviceControllerApplicationConnected(
        hashed_device_id_, static_cast<uint32_t>(application_session_),
        application_id_to_connect_.value_or(""));
  }
  if (auto d = delegate()) {
    d->deviceManagerDidConnectToCastApplication(*this, application_metadata_,
                                                status.sessionID(), launched);
  }
}

// Ends the connection without sending a stop request. The delegate has been told, with a null
// error, by the time true is returned. A join still pending is not cancelled: the result is then
// false.
bool LYRDeviceManager::leaveApplication() {
  assertMainThread("-[LYRDeviceManager leaveApplication]");
  if (connection_state_ != kLYRConnectionStateConnected ||
      application_connection_state_ != kLYRApplicationConnectionStateConnected) {
    return false;
  }
  disconnectFromApplicationAndReport(nullptr);
  return true;
}

// The order matters: channels disconnect while the transport ID is still set, then the connection
// to the application closes, and the delegate comes last. By then the state is "none", so the host
// can join or launch from inside the report without being refused.
void LYRDeviceManager::disconnectFromApplicationAndReport(const std::shared_ptr<LYRError>& error) {
  auto self = shared_from_this();
  LYR_LOG("disconnecting from application, error %lld", static_cast<long long>(CodeOf(error)));
  for (const auto& channel : registeredChannels()) {
    // Internal channels stay connected, because only the application is being left and the
    // receiver connection goes on.
    if (!isInternal(*channel)) channel->disconnect();
  }
  if (application_transport_id_) {
    connection_control_channel_->disconnectFromDestinationID(*application_transport_id_);
    application_transport_id_.reset();
  }
  application_session_id_.reset();
  setApplicationConnectionState(kLYRApplicationConnectionStateNone);
  if (should_log_events_) {
    LYREventLogger::sharedInstance().logDeviceControllerApplicationDisconnectedWithError(
        hashed_device_id_, static_cast<uint32_t>(application_session_),
        application_id_to_connect_.value_or(""), CodeOf(error));
  }
  if (auto d = delegate()) d->deviceManagerDidDisconnectFromApplicationWithError(*this, error);
}

int64_t LYRDeviceManager::stopApplication() { return stopApplicationWithSessionID(std::nullopt); }

// Naming a session needs a connected application; without one, a stop is sent even when none is
// connected. One tracked stop may be pending at a time, and a further call returns the invalid ID
// without telling the delegate.
int64_t LYRDeviceManager::stopApplicationWithSessionID(
    const std::optional<std::string>& sessionID) {
  assertMainThread("-[LYRDeviceManager stopApplicationWithSessionID:]");
  if (connection_state_ != kLYRConnectionStateConnected) return kLYRInvalidRequestID;
  bool application_connected =
      application_connection_state_ == kLYRApplicationConnectionStateConnected;
  if (sessionID && !application_connected) {
    LYR_LOG("Stopping app while app not connected, ignoring");
    return kLYRInvalidRequestID;
  }
  if (stop_request_id_ != 0) {
    LYR_LOG("App is already being stopped, ignoring");
    return kLYRInvalidRequestID;
  }
  auto self = shared_from_this();
  int64_t id = sessionID ? receiver_control_channel_->stopApplicationWithSessionID(sessionID)
                         : receiver_control_channel_->stopApplication();
  // Tracking the stop lets handleApplicationStatus report the end without an error, and sends a
  // failure to the delegate's stop callback. A stop sent while no application is connected is not
  // tracked, so its failure arrives as an ordinary request failure.
  if (id != kLYRInvalidRequestID && application_connected) stop_request_id_ = id;
  return id;
}

// --- Replies of the receiver control channel.

void LYRDeviceManager::receiverControlChannelDidLaunchCastApplication(
    LYRReceiverControlChannel&, const LYRApplicationStatus& status) {
  // The LAUNCH reply carries the new application's status, so it is connected without another
  // status request; connectToApplication empties the join slot.
  connectToApplicationAndReport(status, true);
}

void LYRDeviceManager::receiverControlChannelDidFailToLaunchCastApplicationWithError(
    LYRReceiverControlChannel&, const std::shared_ptr<LYRError>& error) {
  abandonApplicationConnection(error);
}

// Common end of a join, launch or rejoin that failed. The join state and the "connecting" state
// are cleared before anyone is told, so an attempt the host starts from inside the report is
// neither refused nor wiped.
void LYRDeviceManager::abandonApplicationConnection(const std::shared_ptr<LYRError>& error) {
  auto self = shared_from_this();
  clearJoinState();
  // Nothing is being connected any more; a failed launch or join must not
  // leave the application state "connecting", which refuses every later one.
  if (application_connection_state_ == kLYRApplicationConnectionStateConnecting) {
    setApplicationConnectionState(kLYRApplicationConnectionStateNone);
  }
  // The host never asked for a rejoin: it hears of the paused application
  // instead, and of the end of the reconnection.
  if (reconnection_.phase == ReconnectionPhase::kRejoining) {
    finishRejoin(false, error);
    return;
  }
  failApplicationConnection(error);
}

void LYRDeviceManager::receiverControlChannelRequestDidFailWithID(
    LYRReceiverControlChannel&, int64_t requestID, const std::shared_ptr<LYRError>& error) {
  if (requestID == silently_cancelled_request_id_) return;
  auto self = shared_from_this();
  if (stop_request_id_ != 0 && requestID == stop_request_id_) {
    // Cleared before the report, so the host can send another stop from inside it.
    clearStopState();
    if (auto d = delegate()) d->deviceManagerDidFailToStopApplicationWithError(*this, error);
    return;
  }
  // Worked out before the delegate runs, since a call from inside may change join_request_id_.
  // When the join owns the request, the host hears of the failed connection alone, not of a failed
  // request too.
  bool join_waits_on_it = join_request_id_ != 0 && requestID == join_request_id_;
  if (join_waits_on_it && join_owns_request_) {
    abandonApplicationConnection(error);
    return;
  }
  LYR_LOG("Receiver control channel request ID %lld failed with error %s",
          static_cast<long long>(requestID), error ? error->localizedDescription().c_str() : "");
  if (auto d = delegate()) d->deviceManagerRequestDidFailWithError(*this, requestID, error);
  // A join that followed someone else's GET_STATUS fails with it, rather
  // than wait for ever; unless the report above already moved on.
  if (join_waits_on_it && join_request_id_ == requestID) abandonApplicationConnection(error);
}

// Suppose a join waits on request 5 and the host's own status request 6 replaces it. The join then
// waits on 6 without owning it, and the host hears that 5 was replaced. If 6 fails later, the host
// hears of that first and of the failed join second.
void LYRDeviceManager::receiverControlChannelDidReplaceRequestWithID(LYRReceiverControlChannel&,
                                                                     int64_t requestID) {
  auto self = shared_from_this();
  if (join_request_id_ != 0 && requestID == join_request_id_) {
    // Only a GET_STATUS can take the place of the join's: its reply answers
    // the join as well, and the join waits on it from now on.
    join_request_id_ = receiver_control_channel_->pendingStatusRequestID();
    // From here on clearJoinState must not cancel the request, as another caller waits for its
    // reply.
    join_owns_request_ = false;
  }
  if (auto d = delegate()) {
    d->deviceManagerRequestDidFailWithError(*this, requestID,
                                            LYRError::create(kLYRErrorCodeReplaced));
  }
}
