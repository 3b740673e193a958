/*
 * Runs the connection to one receiver, from connect to its final end, on the main thread. An
 * attempt goes from the socket through TLS to the authentication channel and only then counts as
 * connected. When it ends, handleConnectionError() asks LYRReconnectionPolicy whether to wait,
 * retry or give up. disconnection_error_ marks a final end: unset leaves a retry open, set means
 * final even if it holds a null error. Callbacks may reenter or release the manager, so methods
 * hold a reference to themselves and check the state again after reporting.
 */
#include "kit/channel/device_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kit/channel/additions.h"
#include "kit/base/assertion.h"
#include "kit/channel/atomic_counter.h"
#include "kit/channel/cast_message_codec.h"
#include "kit/channel/equality.h"
#include "kit/base/logger.h"
#include "kit/channel/utils.h"
#include "kit/channel/weak_timer_target.h"
#include "kit/usage_log/event_logger.h"
#include "platform/runloop/run_loop.h"

namespace {

// Zero stands for "no error" in the logs and usage events.
int64_t CodeOf(const std::shared_ptr<LYRError>& error) { return error ? error->code() : 0; }

}  // namespace

int32_t LYRDeviceManager::nextConnectionSession() {
  // One counter for the whole process, so two managers do not share a session number. It is never
  // deleted, which keeps it usable while other statics are being destroyed.
  static LYRAtomicCounter* counter = new LYRAtomicCounter();
  return counter->nextValue();
}

int32_t LYRDeviceManager::nextApplicationSession() {
  static LYRAtomicCounter* counter = new LYRAtomicCounter();
  return counter->nextValue();
}

void LYRDeviceManager::assertMainThread(const char* method) {
  if (!platform::isMainThread()) {
    LYRAssertionFailure(std::string(method) + " must be called on main thread");
  }
}

std::shared_ptr<LYRDeviceManager> LYRDeviceManager::create(
    std::shared_ptr<LYRDevice> device, const std::string& clientPackageName,
    bool ignoreAppStateNotifications, LYRDeviceManagerDependencies dependencies) {
  // Checked ahead of the constructor, whose initializer list already dereferences the device.
  if (!device) LYRAssertionFailure("must initialize with a device!");
  auto manager = std::shared_ptr<LYRDeviceManager>(new LYRDeviceManager(
      std::move(device), clientPackageName, ignoreAppStateNotifications, dependencies));
  // Delegates and hosts are wired here and not in the constructor, because weak pointers to the
  // manager exist only once a shared_ptr owns it. They are weak so that the manager and its
  // channels do not keep each other alive.
  manager->receiver_control_channel_->setDelegate(
      manager->weakAs<LYRReceiverControlChannelDelegate>());
  manager->device_auth_channel_->setDelegate(manager->weakAs<LYRDeviceAuthChannelDelegate>());
  manager->heartbeat_channel_->setDelegate(manager->weakAs<LYRHeartbeatChannelDelegate>());
  for (const auto& channel : manager->internal_channels_) {
    channel->setDeviceManager(std::weak_ptr<LYRCastChannelHost>(manager));
  }
  return manager;
}

LYRDeviceManager::LYRDeviceManager(std::shared_ptr<LYRDevice> device,
                                   const std::string& clientPackageName,
                                   bool ignoreAppStateNotifications,
                                   LYRDeviceManagerDependencies& dependencies)
    : device_(std::move(device)),
      source_id_(LYRUtils::generateUUID()),
      ignore_app_state_notifications_(ignoreAppStateNotifications),
      hashed_device_id_(LYREventLogger::hashDeviceID(device_->deviceID().value_or(""))),
      connection_session_(nextConnectionSession()),
      application_session_(nextApplicationSession()) {
  // The channels must exist before addInternalChannel() files them by namespace. Given anchors
  // replace the built-in ones completely; they are not added to them.
  receiver_control_channel_ = LYRReceiverControlChannel::create(kReceiverDestinationID);
  device_auth_channel_ =
      dependencies.authAnchors
          ? LYRDeviceAuthChannel::createWithAnchors(device_, *dependencies.authAnchors)
          : LYRDeviceAuthChannel::create(device_);
  connection_control_channel_ = LYRConnectionControlChannel::create(clientPackageName);
  heartbeat_channel_ = LYRHeartbeatChannel::create();
  addInternalChannel(receiver_control_channel_);
  addInternalChannel(device_auth_channel_);
  addInternalChannel(connection_control_channel_);
  addInternalChannel(heartbeat_channel_);
  // An injected factory takes precedence, which lets a caller run the manager on a socket of its
  // own.
  socket_ = dependencies.socketFactory ? dependencies.socketFactory()
                                       : LYRDeviceManagerSocket::createSecureSocket();
}

LYRDeviceManager::~LYRDeviceManager() {
  // No report goes out from here: the delegates are not told that the manager is going away.
  heartbeat_channel_->stopHeartbeat();
  // The socket reports nothing once its delegate is gone; dropping it ends
  // the connection without waiting for unsent bytes.
  socket_->setDelegate({});
  stopWatchingAppState();
}

void LYRDeviceManager::addInternalChannel(const std::shared_ptr<LYRCastChannel>& channel) {
  // Entered in both collections: the map routes incoming messages by namespace, the list remembers
  // which channels are the manager's own and in which order they connect.
  channels_[channel->protocolNamespace()] = channel;
  internal_channels_.push_back(channel);
}

// --- State and its announcements.

bool LYRDeviceManager::isConnected() const {
  assertMainThread("-[LYRDeviceManager isConnected]");
  return connection_state_ == kLYRConnectionStateConnected;
}

bool LYRDeviceManager::isConnecting() const {
  assertMainThread("-[LYRDeviceManager isConnecting]");
  return connection_state_ == kLYRConnectionStateConnecting;
}

bool LYRDeviceManager::isConnectedToApp() const {
  assertMainThread("-[LYRDeviceManager isConnectedToApp]");
  return application_connection_state_ == kLYRApplicationConnectionStateConnected;
}

std::shared_ptr<LYRDeviceManager::StateObserver> LYRDeviceManager::observeState(
    StateObserver observer) {
  // The caller's handle is the only lasting owner of the observer; releasing it ends the
  // observation. Expired entries are swept out when the next observer is added, so no call to
  // unregister is needed.
  auto handle = std::make_shared<StateObserver>(std::move(observer));
  std::erase_if(state_observers_, [](const auto& weak) { return weak.expired(); });
  state_observers_.push_back(handle);
  return handle;
}

void LYRDeviceManager::announce(const std::string& key) {
  auto self = shared_from_this();
  // Iterates over a copy, since an observer may add others while it runs. Each entry is locked
  // just before its call, so one released earlier in the same round is skipped.
  std::vector<std::weak_ptr<StateObserver>> snapshot = state_observers_;
  for (const auto& weak : snapshot) {
    if (auto observer = weak.lock()) (*observer)(*this, key);
  }
}

void LYRDeviceManager::setConnectionState(LYRConnectionState state) {
  if (connection_state_ == state) return;
  // "isConnected" is announced only when its value flips. Disconnected to connecting announces
  // "connectionState" alone; connecting to connected announces both.
  bool connected_changed = (connection_state_ == kLYRConnectionStateConnected) !=
                           (state == kLYRConnectionStateConnected);
  // Stored before the announcement, so observers read the new value. They may also change it
  // again, which is why callers that go on afterwards compare the state once more.
  connection_state_ = state;
  announce("connectionState");
  if (connected_changed) announce("isConnected");
}

void LYRDeviceManager::setApplicationConnectionState(LYRApplicationConnectionState state) {
  if (application_connection_state_ == state) return;
  bool connected_changed =
      (application_connection_state_ == kLYRApplicationConnectionStateConnected) !=
      (state == kLYRApplicationConnectionStateConnected);
  // Same order as for the connection: value first, then the general key, then the derived one if
  // it flipped.
  application_connection_state_ = state;
  announce("applicationConnectionState");
  if (connected_changed) announce("isConnectedToApp");
}

// --- Connecting.

void LYRDeviceManager::connect() {
  assertMainThread("-[LYRDeviceManager connect]");
  if (isConnectingOrConnected()) return;
  // Comes before the disconnecting check, because disconnectWithError() stopped the watching and a
  // connect that is queued needs it again.
  if (!ignore_app_state_notifications_) startWatchingAppState();
  if (connection_state_ == kLYRConnectionStateDisconnecting) {
    // The socket is still closing. socketEnded() reads this flag after the end has been reported
    // and starts the attempt then.
    connect_after_disconnect_ = true;
    return;
  }
  startConnectionAttempt();
}

void LYRDeviceManager::connectWithInactivityTimeout(double seconds) {
  // Refused before the timeout is stored: it belongs to the main thread.
  assertMainThread("-[LYRDeviceManager connect]");
  // Written as a negated comparison so that NaN is refused too; `seconds < minimum` would let it
  // through.
  if (!(seconds >= kMinimumInactivityTimeout)) {
    char text[96];
    std::snprintf(text, sizeof text, "timeout must be greater than or equal to %f",
                  kMinimumInactivityTimeout);
    LYRAssertionFailure(text);
  }
  // Only stored here; it reaches the heartbeat channel after authentication. If a connection is
  // already up, connect() returns at once and the running heartbeat keeps its old value.
  inactivity_timeout_ = seconds;
  connect();
}

void LYRDeviceManager::startConnectionAttempt() {
  // Entering the new phase also cancels a waiting retry timer, so that it cannot start a second
  // attempt.
  enterReconnectionPhase(decideReconnection(ReconnectionEvent::kAttemptStarts).next);
  connect_after_disconnect_ = false;
  // Unset again, so that this attempt's end is not taken for final because of the one before.
  disconnection_error_.reset();
  authenticated_ = false;
  // Each attempt, retries included, gets its own session number in the usage log.
  connection_session_ = nextConnectionSession();
  if (should_log_events_) {
    LYREventLogger::sharedInstance().logDeviceControllerConnecting(
        hashed_device_id_, static_cast<uint32_t>(connection_session_));
  }
  setConnectionState(kLYRConnectionStateConnecting);
  // retryDelay() measures the next retry against this moment.
  last_attempt_ = platform::RunLoop::current().now();
  // Numbering restarts per attempt at 1, which leaves 0 free to mean "no status request pending".
  next_request_id_ = 1;
  // Set for each attempt, because handleConnectionError() detaches the manager at the end of the
  // previous one.
  socket_->setDelegate(weakAs<LYRDeviceManagerSocketDelegate>());
  // One timer spans both stages: the TCP and TLS setup and the authentication after it. Only
  // success or the end of the attempt cancels it.
  authentication_timer_ = lyr_scheduledTimerWithTimeInterval(
      kConnectTimeout + kAuthenticationTimeout, weak_from_this(),
      &LYRDeviceManager::authenticationTimerFired, false);
  if (!socket_->connectToHost(device_->ipAddress(), device_->servicePort(), kConnectTimeout)) {
    LYR_LOG("The socket refused to connect");
    // The end is handled directly: the channels have not been connected and no heartbeat runs, so
    // there is nothing for socketEnded() to stop.
    handleConnectionError(LYRError::create(kLYRErrorCodeNetworkError));
  }
}

void LYRDeviceManager::authenticationTimerFired(platform::Timer&) {
  authentication_timer_.reset();
  // Leaves alone an attempt that has meanwhile succeeded or is already closing.
  if (connection_state_ != kLYRConnectionStateConnecting || authenticated_) return;
  LYR_LOG("Device did not authenticate in time, disconnecting");
  auto self = shared_from_this();
  // Goes to the socket and not through disconnectWithError(), so disconnection_error_ stays unset
  // and the policy may retry after the timeout.
  socket_->disconnectWithError(LYRError::create(kLYRErrorCodeTimeout));
}

void LYRDeviceManager::socketDidConnect(LYRDeviceManagerSocket&,
                                        const std::shared_ptr<platform::Trust>& peerTrust) {
  if (connection_state_ != kLYRConnectionStateConnecting) {
    LYR_LOG("TLS up while not connecting; ignoring");
    return;
  }
  auto self = shared_from_this();
  // Connects the internal channels over a copy of the list, and stops as soon as one of them has
  // brought the attempt to an end.
  for (const auto& channel : std::vector(internal_channels_)) {
    channel->connect();
    if (connection_state_ != kLYRConnectionStateConnecting) return;
  }
  if (peerTrust) {
    device_auth_channel_->sendChallengeWithPeerSecTrust(peerTrust);
  } else {
    // Without a peer trust there is no certificate to check a reply against. Ending through
    // disconnectWithError() makes this final, so it is not retried like a network error.
    disconnectWithError(LYRError::create(kLYRErrorCodeDeviceAuthenticationFailure), false);
  }
}

void LYRDeviceManager::deviceAuthChannelDidAuthenticate(LYRDeviceAuthChannel&) {
  if (connection_state_ != kLYRConnectionStateConnecting) return;
  auto self = shared_from_this();
  LYR_LOG("Authentic device, connecting receiver channel");
  // Opens the gate in socketDidReceiveMessage(). It must be open before the connect message goes
  // out, or the receiver's answers would be dropped.
  authenticated_ = true;
  authentication_timer_.reset();
  connection_control_channel_->connectToDestinationID(kReceiverDestinationID);
  // The old value is saved for the policy, which needs to know whether this is a first connection.
  // The new one is set before the announcement, so that a loss caused by an observer is reported
  // as a disconnection and not as a failure to connect.
  bool connected_before = was_connected_;
  was_connected_ = true;
  setConnectionState(kLYRConnectionStateConnected);
  if (connection_state_ != kLYRConnectionStateConnected) return;  // an observer ended it
  // Started before the host hears of the connection, so that a host that
  // disconnects from inside the report leaves no heartbeat behind.
  heartbeat_channel_->startHeartbeatWithInactivityTimeout(inactivity_timeout_);

  LYRReconnectionPolicy::Facts facts;
  facts.applicationPaused = reconnection_.pausedApplicationID.has_value();
  facts.connectedBefore = connected_before;
  auto decision = decideReconnection(ReconnectionEvent::kAuthenticated, facts);
  // The phase changes before any report, so a delegate that disconnects or reconnects from inside
  // works on the current phase.
  enterReconnectionPhase(decision.next);
  if (decision.action == ReconnectionAction::kRejoin) {
    // The paused application stays remembered until the join ends, so that
    // a loss during the rejoin keeps it paused.
    application_id_to_connect_ = reconnection_.pausedApplicationID;
    startJoin(reconnection_.pausedApplicationID, reconnection_.pausedSessionID);
    // Nothing is reported yet; finishRejoin() tells the delegate about the resumption once the
    // join has ended.
    return;
  }
  if (decision.action == ReconnectionAction::kReportResumed) {
    // `false` says that the connection is back but no application was rejoined.
    if (auto d = delegate()) d->deviceManagerDidResumeConnection(*this, false);
  } else {
    if (should_log_events_) {
      LYREventLogger::sharedInstance().logDeviceControllerConnected(
          hashed_device_id_, static_cast<uint32_t>(connection_session_));
    }
    if (auto d = delegate()) d->deviceManagerDidConnect(*this);
  }
  // Asks for the first status only if the delegate has not ended the connection in its report.
  if (connection_state_ == kLYRConnectionStateConnected) requestDeviceStatus();
}

void LYRDeviceManager::deviceAuthChannelDidFailToAuthenticateWithError(
    LYRDeviceAuthChannel&, const std::shared_ptr<LYRError>& error) {
  if (connection_state_ != kLYRConnectionStateConnecting) return;
  LYR_LOG("Not an authentic device, disconnecting.");
  // The error becomes disconnection_error_, so a receiver that failed authentication is not tried
  // again.
  disconnectWithError(error, false);
}

void LYRDeviceManager::heartbeatChannelDidTimeout(LYRHeartbeatChannel&) {
  LYR_LOG("Receiver not responding to heartbeat, disconnecting.");
  auto self = shared_from_this();
  // Closes the socket directly and leaves disconnection_error_ unset: a silent receiver counts as
  // a lost connection, which may be retried.
  socket_->disconnectWithError(LYRError::create(kLYRErrorCodeTimeout));
}

// --- Receiving.

void LYRDeviceManager::socketDidReceiveMessage(LYRDeviceManagerSocket&,
                                               const std::vector<uint8_t>& body) {
  if (!isConnectingOrConnected()) return;
  std::optional<LYRPBCastMessage> message = LYRDecodeCastMessage(body.data(), body.size());
  // A body that cannot be decoded is logged and dropped; the connection stays up and the heartbeat
  // is not reset.
  if (!message) {
    LYR_LOG("Invalid message data: %s", lyr_hexString(body).c_str());
    return;
  }
  const std::string& ns = message->namespace_();
  // Until the receiver has proved itself only the authentication namespace gets through. An early
  // receiver status, for example, is dropped here and does not reach its channel.
  if (!authenticated_ && ns != LYRDeviceAuthChannel::kNamespace) {
    LYR_LOG("Device not authenticated yet; dropping message on namespace %s", ns.c_str());
    return;
  }
  auto self = shared_from_this();
  // Any accepted message counts as a sign of life, even one for a namespace that has no channel.
  heartbeat_channel_->resetHeartbeat();
  auto it = channels_.find(ns);
  // A strong reference, so the channel survives being removed by its own message handler.
  std::shared_ptr<LYRCastChannel> channel = it != channels_.end() ? it->second : nullptr;
  if (!channel || !channel->isConnected()) {
    LYR_LOG("No connected channel is currently attached for namespace %s; ignoring message.",
            ns.c_str());
    return;
  }
  channel->receiveMessage(*message);
}

// --- Sending.

bool LYRDeviceManager::sendTextMessage(const std::string& message, const std::string& ns) {
  // Without an explicit destination the message goes to the current application. The transport ID
  // is unset when none is connected, and also once leaving has begun.
  if (!application_transport_id_) {
    LYR_LOG("No current destination ID, dropping message");
    return false;
  }
  return sendMessage(ns, *application_transport_id_, message, std::nullopt);
}

bool LYRDeviceManager::sendTextMessage(const std::string& message, const std::string& ns,
                                       const std::string& destinationID) {
  return sendMessage(ns, destinationID, message, std::nullopt);
}

bool LYRDeviceManager::sendBinaryMessage(const std::vector<uint8_t>& message,
                                         const std::string& ns) {
  if (!application_transport_id_) {
    LYR_LOG("No current destination ID, dropping message");
    return false;
  }
  return sendMessage(ns, *application_transport_id_, std::nullopt, message);
}

bool LYRDeviceManager::sendBinaryMessage(const std::vector<uint8_t>& message,
                                         const std::string& ns,
                                         const std::string& destinationID) {
  return sendMessage(ns, destinationID, std::nullopt, message);
}

// All four public senders end here, each passing exactly one of the two payloads. The result is
// the socket's answer on taking the bytes and does not mean that the receiver got them.
bool LYRDeviceManager::sendMessage(const std::string& ns, const std::string& destinationID,
                                   const std::optional<std::string>& stringPayload,
                                   const std::optional<std::vector<uint8_t>>& binaryPayload) {
  LYRPBCastMessage record =
      LYRBuildCastMessage(source_id_, ns, destinationID, stringPayload, binaryPayload);
  return socket_->sendMessage(LYREncodeCastMessage(record));
}

// Returns the value before the increment: 1, 2, 3 within one attempt.
int64_t LYRDeviceManager::generateRequestID() { return next_request_id_++; }

// --- Channels.

bool LYRDeviceManager::addChannel(const std::shared_ptr<LYRCastChannel>& channel) {
  assertMainThread("-[LYRDeviceManager addChannel:]");
  if (!channel) LYRAssertionFailure("channel must be non-nil");
  const std::string& ns = channel->protocolNamespace();
  // One channel per namespace; a duplicate is refused before its host is touched, and the
  // registered one stays.
  if (channels_.count(ns)) return false;
  channel->setDeviceManager(std::weak_ptr<LYRCastChannelHost>(shared_from_this()));
  channels_[ns] = channel;
  const auto* namespaces =
      application_metadata_ ? &application_metadata_->namespaces() : nullptr;
  // A late channel is connected at once only if the running application lists its namespace.
  // Otherwise it is registered but stays unconnected, and messages for it are ignored.
  if (connection_state_ == kLYRConnectionStateConnected &&
      application_connection_state_ == kLYRApplicationConnectionStateConnected && namespaces &&
      *namespaces && std::ranges::count(**namespaces, ns)) {
    auto self = shared_from_this();
    channel->connect();
  }
  return true;
}

bool LYRDeviceManager::removeChannel(const std::shared_ptr<LYRCastChannel>& channel) {
  assertMainThread("-[LYRDeviceManager removeChannel:]");
  if (!channel) return false;
  auto it = channels_.find(channel->protocolNamespace());
  // A channel of the same namespace that belongs to another host must not push out the one
  // registered here.
  if (it == channels_.end() || channel->deviceManager().get() != this) return false;
  auto self = shared_from_this();
  // Taken out of the map before disconnect(), so that code called from there already sees it gone.
  // The host is cleared last, because disconnecting may still need it.
  channels_.erase(it);
  if (connection_state_ == kLYRConnectionStateConnected) channel->disconnect();
  channel->setDeviceManager({});
  return true;
}

// Returns a copy, which lets socketEnded() walk the channels while their callbacks add or remove
// some.
std::vector<std::shared_ptr<LYRCastChannel>> LYRDeviceManager::registeredChannels() const {
  std::vector<std::shared_ptr<LYRCastChannel>> out;
  out.reserve(channels_.size());
  for (const auto& [ns, channel] : channels_) out.push_back(channel);
  return out;
}

bool LYRDeviceManager::isInternal(const LYRCastChannel& channel) const {
  // Compares identity, not namespace.
  return std::ranges::any_of(internal_channels_,
                             [&channel](const auto& c) { return c.get() == &channel; });
}

// --- Receiver requests.

int64_t LYRDeviceManager::requestDeviceStatus() {
  assertMainThread("-[LYRDeviceManager requestDeviceStatus]");
  if (!isConnectingOrConnected()) return kLYRInvalidRequestID;
  auto self = shared_from_this();
  int64_t id = receiver_control_channel_->requestDeviceStatus();
  // Only the latest request is remembered. The reply that carries this ID makes
  // handleDeviceStatus() report every value, changed or not.
  status_request_id_ = id;
  return id;
}

int64_t LYRDeviceManager::requestAvailabilityForAppIDs(
    const std::vector<std::string>& applicationIDs) {
  if (!isConnectingOrConnected()) return kLYRInvalidRequestID;
  auto self = shared_from_this();
  return receiver_control_channel_->requestAvailabilityForAppIDs(applicationIDs);
}

int64_t LYRDeviceManager::setVolume(float level) {
  assertMainThread("-[LYRDeviceManager setVolume:]");
  if (connection_state_ != kLYRConnectionStateConnected) return kLYRInvalidRequestID;
  // NaN and the infinities are stopped here, before they reach the request.
  if (!std::isfinite(level)) {
    LYR_LOG("Volume level %f is not a number; not sending", static_cast<double>(level));
    return kLYRInvalidRequestID;
  }
  auto self = shared_from_this();
  return receiver_control_channel_->setVolume(level);
}

int64_t LYRDeviceManager::setMuted(bool muted) {
  assertMainThread("-[LYRDeviceManager setMuted:]");
  if (connection_state_ != kLYRConnectionStateConnected) return kLYRInvalidRequestID;
  auto self = shared_from_this();
  return receiver_control_channel_->setMuted(muted);
}

// --- Receiver status.

void LYRDeviceManager::receiverControlChannelDidReceiveReceiverStatus(
    LYRReceiverControlChannel&, const LYRReceiverStatus& receiverStatus,
    const LYRApplicationStatus& applicationStatus, int64_t requestID) {
  auto self = shared_from_this();
  // The application goes first, so that its connection state is settled before metadata and volume
  // are reported.
  handleApplicationStatus(applicationStatus);
  // The host may have ended the connection from inside an application report.
  if (connection_state_ != kLYRConnectionStateConnected) return;
  handleDeviceStatus(receiverStatus, applicationStatus, requestID);
}

void LYRDeviceManager::handleDeviceStatus(const LYRReceiverStatus& receiverStatus,
                                          const LYRApplicationStatus& applicationStatus,
                                          int64_t requestID) {
  // The test against 0 keeps a status that came unasked with ID 0 from counting as the answer to a
  // request.
  bool requested = status_request_id_ != 0 && status_request_id_ == requestID;
  if (requested) status_request_id_ = 0;

  // Every value is stored first and reported after, so that a delegate that
  // reads the manager from inside a report sees the whole status.
  bool metadata_changed =
      !LYRObjectsEqual(application_metadata_, applicationStatus.metadata());
  // Missing metadata replaces the stored value, whereas a missing text, volume, input or standby
  // value leaves the old one in place.
  application_metadata_ = applicationStatus.metadata();

  bool text_changed = applicationStatus.statusText() &&
                      !LYRStringsEqual(applicationStatus.statusText(), application_status_text_);
  if (text_changed) application_status_text_ = applicationStatus.statusText();

  // Level and mute are reported together. With 0.5 and unmuted stored, a status of 0.5 and muted
  // still counts as a volume change.
  bool volume_changed =
      receiverStatus.hasVolume() && (!LYRDoublesEqual(receiverStatus.volume(), device_volume_) ||
                                     receiverStatus.muted() != device_muted_);
  if (volume_changed) {
    device_volume_ = receiverStatus.volume();
    device_muted_ = receiverStatus.muted();
  }

  // -1 means that the receiver did not say, so it neither overwrites the stored value nor counts
  // as a change.
  bool input_changed = receiverStatus.activeInputStatus() != -1 &&
                       receiverStatus.activeInputStatus() != active_input_status_;
  if (input_changed) active_input_status_ = receiverStatus.activeInputStatus();

  bool standby_changed = receiverStatus.standbyStatus() != -1 &&
                         receiverStatus.standbyStatus() != standby_status_;
  if (standby_changed) standby_status_ = receiverStatus.standbyStatus();

  bool reported = false;
  // Held strongly across all five reports, so the delegate cannot disappear between them.
  auto d = delegate();
  if (metadata_changed || requested) {
    reported = true;
    if (d) d->deviceManagerDidReceiveApplicationMetadata(*this, application_metadata_);
  }
  if (text_changed || requested) {
    reported = true;
    if (d) d->deviceManagerDidReceiveApplicationStatusText(*this, application_status_text_);
  }
  if (volume_changed || requested) {
    reported = true;
    if (d) d->deviceManagerVolumeDidChangeToLevel(*this, device_volume_, device_muted_);
  }
  if (input_changed || requested) {
    reported = true;
    if (d) d->deviceManagerDidReceiveActiveInputStatus(*this, active_input_status_);
  }
  if (standby_changed || requested) {
    reported = true;
    if (d) d->deviceManagerDidReceiveStandbyStatus(*this, standby_status_);
  }
  if (reported) {
    // Called once per status, after the single reports, and only if at least one value was due for
    // reporting.
    if (auto internal = internalDelegate()) internal->deviceManagerDidUpdateStatus(*this);
  }
}

void LYRDeviceManager::receiverControlChannelDidReceiveAppAvailability(
    LYRReceiverControlChannel&, const std::map<std::string, int>& availability) {
  auto self = shared_from_this();
  if (auto internal = internalDelegate()) {
    internal->deviceManagerDidReceiveAppAvailability(*this, availability);
  }
}

// --- Disconnecting.

void LYRDeviceManager::disconnect() { disconnectWithLeave(true); }

void LYRDeviceManager::disconnectWithLeave(bool leave) {
  assertMainThread("-[LYRDeviceManager disconnectWithLeave:]");
  auto self = shared_from_this();
  LYRReconnectionPolicy::Facts facts;
  facts.connection = connection_state_;
  // The policy is asked before anything changes, as its answer depends on the connection state at
  // the moment of the call.
  auto decision = decideReconnection(ReconnectionEvent::kHostDisconnects, facts);
  enterReconnectionPhase(decision.next);
  // A disconnect cancels a connect that was queued behind the closing socket.
  connect_after_disconnect_ = false;
  switch (connection_state_) {
    case kLYRConnectionStateConnecting:
    case kLYRConnectionStateConnected:
      disconnectWithError(nullptr, leave);
      return;
    case kLYRConnectionStateDisconnecting:
      // Already ending (a suspension, or an error of the manager's own):
      // that end becomes final and reports here.
      if (!disconnection_error_) disconnection_error_ = std::shared_ptr<LYRError>();
      if (!ignore_app_state_notifications_) stopWatchingAppState();
      return;
    case kLYRConnectionStateDisconnected:
      if (!ignore_app_state_notifications_) stopWatchingAppState();
      // No socket is open, so nothing else would report the end. This applies, for example, while
      // a retry is waiting for its timer.
      if (decision.action == ReconnectionAction::kGiveUp) giveUp(nullptr);
      return;
  }
}

void LYRDeviceManager::disconnectWithError(const std::shared_ptr<LYRError>& error,
                                           bool isExplicit) {
  if (!isConnectingOrConnected()) return;
  auto self = shared_from_this();
  // Must be stored before the socket is closed, since the close may run handleConnectionError()
  // before it returns, and that reads this field to tell a final end from a lost connection.
  disconnection_error_ = error;
  if (!ignore_app_state_notifications_) stopWatchingAppState();
  setConnectionState(kLYRConnectionStateDisconnecting);
  // Tells the application that this sender leaves. It has to be sent while the socket still
  // accepts messages, hence before the close below.
  if (isExplicit && application_transport_id_) {
    connection_control_channel_->disconnectFromDestinationID(*application_transport_id_);
    application_transport_id_.reset();
  }
  if (should_log_events_) {
    LYREventLogger::sharedInstance().logDeviceControllerDisconnectedWithError(
        hashed_device_id_, static_cast<uint32_t>(connection_session_), CodeOf(error), isExplicit);
  }
  // May end the connection, and report it, before returning.
  socket_->disconnectWithError(nullptr);
}

void LYRDeviceManager::socketDidFailToConnect(LYRDeviceManagerSocket&,
                                              const std::shared_ptr<LYRError>& error) {
  auto self = shared_from_this();
  LYR_LOG("connection failed: %s", error ? error->localizedDescription().c_str() : "none");
  socketEnded(error);
}

void LYRDeviceManager::socketDidDisconnect(LYRDeviceManagerSocket&,
                                           const std::shared_ptr<LYRError>& error) {
  auto self = shared_from_this();
  LYR_LOG("disconnected: %s", error ? error->localizedDescription().c_str() : "none");
  socketEnded(error);
}

void LYRDeviceManager::socketEnded(const std::shared_ptr<LYRError>& error) {
  // Stopped first, so that no heartbeat timeout can fire for a socket that is already gone.
  heartbeat_channel_->stopHeartbeat();
  for (const auto& channel : registeredChannels()) channel->disconnect();
  handleConnectionError(error);
  // The host may have connected again from inside the report.
  if (connection_state_ != kLYRConnectionStateDisconnected) return;
  LYRReconnectionPolicy::Facts facts;
  // Set when connect() was called while the old socket was closing. For example, disconnect()
  // followed at once by connect() first delivers the end and then starts the new attempt here.
  facts.connectRequested = connect_after_disconnect_;
  if (decideReconnection(ReconnectionEvent::kEndReported, facts).action ==
      ReconnectionAction::kStartAttempt) {
    startConnectionAttempt();
  }
}

void LYRDeviceManager::handleConnectionError(const std::shared_ptr<LYRError>& error) {
  auto self = shared_from_this();
  LYR_LOG("connection ended with error %lld", static_cast<long long>(CodeOf(error)));
  clearJoinState();
  clearStopState();
  setConnectionState(kLYRConnectionStateDisconnected);
  // Detached so that a late report from this socket cannot touch the next attempt.
  socket_->setDelegate({});
  authentication_timer_.reset();
  authenticated_ = false;

  std::optional<std::string> application_id;
  std::optional<std::string> session_id;
  // Copied before the state is reset below. After a move to the background the application state
  // is already none, so both stay empty and the pair saved at that time is kept.
  if (application_connection_state_ == kLYRApplicationConnectionStateConnected) {
    application_id = application_metadata_ ? application_metadata_->applicationID() : std::nullopt;
    session_id = application_session_id_;
  }
  setApplicationConnectionState(kLYRApplicationConnectionStateNone);
  application_transport_id_.reset();
  application_session_id_.reset();
  status_request_id_ = 0;

  LYRReconnectionPolicy::Facts facts;
  // Tests whether a value is set, not whether it is an error: a disconnect by the host holds null
  // and is final all the same.
  facts.endIsFinal = disconnection_error_.has_value();
  // The background flag counts only while the app state is watched; after that it may be out of
  // date.
  facts.inBackground = app_state_observer_ && in_background_;
  // A heartbeat timeout is retryable; a failed authentication or an end without an error is not.
  facts.retryableError = error && error->code() != kLYRErrorCodeDeviceAuthenticationFailure;
  auto decision = decideReconnection(ReconnectionEvent::kConnectionEnded, facts);
  if (decision.action == ReconnectionAction::kNothing) {
    // Waits: for the drain's end (the attempt starts as soon as this report
    // returns) or for the foreground (the suspension was reported when the
    // app left).
    enterReconnectionPhase(decision.next);
    return;
  }
  // The retry enters its phase once it is scheduled; a refused one gives up.
  if (decision.action == ReconnectionAction::kRetryOrGiveUp && scheduleReconnect()) {
    // A rejoin that was under way keeps the application it was joining.
    if (!reconnection_.pausedApplicationID) {
      reconnection_.pausedApplicationID = application_id;
      reconnection_.pausedSessionID = session_id;
    }
    LYR_LOG("reconnecting; paused application %s",
            reconnection_.pausedApplicationID ? reconnection_.pausedApplicationID->c_str()
                                              : "none");
    LYRReconnectionPolicy::Facts scheduled;
    scheduled.connectedBefore = was_connected_;
    scheduled.suspensionReported = reconnection_.suspensionReported;
    if (decideReconnection(ReconnectionEvent::kRetryScheduled, scheduled).action ==
        ReconnectionAction::kReportSuspended) {
      // Set before the delegate is called. It stays set over the retries that follow, so a run of
      // failed attempts reports one suspension, not one for each.
      reconnection_.suspensionReported = true;
      if (auto d = delegate()) {
        d->deviceManagerDidSuspendConnectionWithReason(*this,
                                                       kLYRConnectionSuspendReasonNetworkError);
      }
    }
    return;
  }
  giveUp(error);
}

void LYRDeviceManager::giveUp(const std::shared_ptr<LYRError>& socketError) {
  auto self = shared_from_this();
  LYR_LOG("giving up on reconnect; _pausedAppID=%s, _wasConnected=%d",
          reconnection_.pausedApplicationID ? reconnection_.pausedApplicationID->c_str()
                                            : "(null)",
          was_connected_ ? 1 : 0);
  // Back to the idle phase before anything is reported; this also cancels the retry timer and
  // clears the retry window.
  enterReconnectionPhase(ReconnectionPhase::kNone);
  std::shared_ptr<LYRError> error = socketError;
  // The manager's own reason wins over the socket's, even if it is null. After a disconnect by the
  // host the delegate gets no error, whatever the socket said while closing.
  if (disconnection_error_) error = *std::exchange(disconnection_error_, std::nullopt);
  LYRReconnectionPolicy::Facts gave_up;
  gave_up.inBackground = in_background_;
  if (decideReconnection(ReconnectionEvent::kGaveUp, gave_up).action ==
      ReconnectionAction::kStopWatching) {
    stopWatchingAppState();
  }

  // What the reports need is copied into locals first, because the fields are cleared before the
  // first delegate call.
  bool metadata_changed = application_metadata_.has_value();
  application_metadata_.reset();
  bool had_paused_application = reconnection_.pausedApplicationID.has_value();
  std::string paused_application = reconnection_.pausedApplicationID.value_or("");
  reconnection_.pausedApplicationID.reset();
  reconnection_.pausedSessionID.reset();
  // Decides between the two final reports: a manager that was once connected reports a
  // disconnection, one that never was reports a failure to connect. Resetting it makes the next
  // connect() count as a first one.
  bool was_connected = std::exchange(was_connected_, false);
  if (was_connected) {
    application_status_text_.reset();
    device_volume_ = 0;
    device_muted_ = false;
    active_input_status_ = -1;
  }
  if (had_paused_application) setApplicationConnectionState(kLYRApplicationConnectionStateNone);

  // State first, reports after: each report may reconnect or drop the
  // manager, and the next report must not undo what it did.
  auto d = delegate();
  if (metadata_changed && d) d->deviceManagerDidReceiveApplicationMetadata(*this, std::nullopt);
  if (had_paused_application) {
    if (should_log_events_) {
      LYREventLogger::sharedInstance().logDeviceControllerApplicationDisconnectedWithError(
          hashed_device_id_, static_cast<uint32_t>(application_session_), paused_application, CodeOf(error));
    }
    // The application's end is reported before the connection's, so the host can close the inner
    // session first.
    if (d) d->deviceManagerDidDisconnectFromApplicationWithError(*this, error);
  }
  if (was_connected) {
    if (should_log_events_) {
      LYREventLogger::sharedInstance().logDeviceControllerDisconnectedWithError(
          hashed_device_id_, static_cast<uint32_t>(connection_session_), CodeOf(error), false);
    }
    if (d) d->deviceManagerDidDisconnectWithError(*this, error);
  } else {
    if (should_log_events_) {
      LYREventLogger::sharedInstance().logDeviceControllerConnectionFailedWithError(
          hashed_device_id_, static_cast<uint32_t>(connection_session_), CodeOf(error));
    }
    if (d) d->deviceManagerDidFailToConnectWithError(*this, error);
  }
}

// --- Reconnection.

bool LYRDeviceManager::scheduleReconnect() {
  // A timeout of zero or less turns retries off; the caller then gives up at once.
  if (reconnect_timeout_ <= 0) {
    std::fprintf(stderr, "LYRDeviceManager: no reconnect timeout\n");
    return false;
  }
  platform::TimePoint now = platform::RunLoop::current().now();
  // Set by the first retry only. Later retries keep it, so the allowed time runs from the first
  // loss and not from the latest failure.
  if (!reconnection_.windowStart) reconnection_.windowStart = now;
  std::optional<double> delay =
      LYRReconnectionPolicy::retryDelay(now, *reconnection_.windowStart, last_attempt_);
  // No delay means that the window has run out, which ends the series of retries.
  if (!delay) {
    LYR_LOG("reconnect time expired");
    return false;
  }
  enterReconnectionPhase(ReconnectionPhase::kWaiting);
  // The timer has only a weak reference to the manager, so a waiting retry does not keep it alive.
  reconnection_.timer = lyr_scheduledTimerWithTimeInterval(
      *delay, weak_from_this(), &LYRDeviceManager::reconnectTimerFired, false);
  return true;
}

void LYRDeviceManager::reconnectTimerFired(platform::Timer&) {
  LYR_LOG("reconnecting now");
  reconnection_.timer.reset();
  LYRReconnectionPolicy::Facts facts;
  facts.connection = connection_state_;
  // The policy is asked again, since the state may have changed between scheduling and firing.
  if (decideReconnection(ReconnectionEvent::kTimerFired, facts).action ==
      ReconnectionAction::kStartAttempt) {
    auto self = shared_from_this();
    startConnectionAttempt();
  }
}

LYRReconnectionPolicy::Decision LYRDeviceManager::decideReconnection(
    ReconnectionEvent event, const LYRReconnectionPolicy::Facts& facts) {
  // Only asks. The phase does not change until a caller passes the answer's `next` to
  // enterReconnectionPhase().
  return LYRReconnectionPolicy::decide(reconnection_.phase, event, facts);
}

void LYRDeviceManager::enterReconnectionPhase(ReconnectionPhase next) {
  if (next != reconnection_.phase) {
    LYR_LOG("reconnection: %s -> %s", LYRReconnectionPolicy::nameOf(reconnection_.phase),
            LYRReconnectionPolicy::nameOf(next));
  }
  reconnection_.phase = next;
  // The timer belongs to the waiting phase; leaving that phase by whatever route cancels it.
  if (next != ReconnectionPhase::kWaiting) reconnection_.timer.reset();
  // These two phases end a series of retries. The next loss therefore gets a full window and its
  // own suspension report; the other phases keep both values.
  if (next == ReconnectionPhase::kNone || next == ReconnectionPhase::kSuspended) {
    reconnection_.windowStart.reset();
    reconnection_.suspensionReported = false;
  }
}

void LYRDeviceManager::finishRejoin(bool rejoined, const std::shared_ptr<LYRError>& error) {
  auto decision = decideReconnection(ReconnectionEvent::kRejoinEnded);
  // Does nothing unless the policy sees a rejoin ending, so it does not disturb an ordinary join.
  if (decision.action != ReconnectionAction::kReportRejoinEnded) return;
  auto self = shared_from_this();
  // Copied for the usage event, because the paused application is forgotten before the delegate is
  // called.
  std::string application_id = reconnection_.pausedApplicationID.value_or("");
  reconnection_.pausedApplicationID.reset();
  reconnection_.pausedSessionID.reset();
  enterReconnectionPhase(decision.next);
  auto d = delegate();
  // The connection has resumed in either case. If the application could not be rejoined, its
  // disconnection follows as a second report.
  if (d) d->deviceManagerDidResumeConnection(*this, rejoined);
  if (rejoined) return;
  if (should_log_events_) {
    LYREventLogger::sharedInstance().logDeviceControllerApplicationDisconnectedWithError(
        hashed_device_id_, static_cast<uint32_t>(application_session_), application_id,
        CodeOf(error));
  }
  if (d) d->deviceManagerDidDisconnectFromApplicationWithError(*this, error);
}

// --- App state.

void LYRDeviceManager::startWatchingAppState() {
  // An observer that is already there stays, along with its background flag, so repeated connects
  // do not register twice.
  if (app_state_observer_) return;
  in_background_ = false;
  // Notifications posted on another thread reach the manager on its own.
  app_state_observer_ = platform::dispatch::AppStateObserver::onMainThread<LYRDeviceManager>(
      weak_from_this(), &LYRDeviceManager::appDidEnterBackground,
      &LYRDeviceManager::appWillEnterForeground);
}

void LYRDeviceManager::stopWatchingAppState() { app_state_observer_.reset(); }

void LYRDeviceManager::appDidEnterBackground() {
  if (ignore_app_state_notifications_) {
    LYRAssertionFailure("unexpected appDidEnterBackground callback");
  }
  auto self = shared_from_this();
  in_background_ = true;
  LYRReconnectionPolicy::Facts facts;
  facts.connection = connection_state_;
  auto decision = decideReconnection(ReconnectionEvent::kWentToBackground, facts);
  if (decision.action == ReconnectionAction::kStopWatching) {
    stopWatchingAppState();
    return;
  }
  // A connection that is still being set up skips this block, so an application remembered from an
  // earlier loss stays remembered.
  if (decision.action == ReconnectionAction::kSuspendConnection &&
      connection_state_ == kLYRConnectionStateConnected) {
    // The application being connected or connected is joined again in the
    // foreground.
    if (application_connection_state_ == kLYRApplicationConnectionStateConnected) {
      reconnection_.pausedApplicationID =
          application_metadata_ ? application_metadata_->applicationID() : std::nullopt;
      reconnection_.pausedSessionID = application_session_id_;
    } else if (application_connection_state_ == kLYRApplicationConnectionStateConnecting) {
      // A join under way is saved with its target, as no metadata describes that application yet.
      reconnection_.pausedApplicationID = application_id_to_connect_;
      reconnection_.pausedSessionID = session_id_to_join_;
    } else {
      reconnection_.pausedApplicationID.reset();
      reconnection_.pausedSessionID.reset();
    }
    // Comes after the saving above, since the announcement runs observers that may change the
    // fields being copied.
    setApplicationConnectionState(kLYRApplicationConnectionStateNone);
  }
  // Entered before the socket is closed: the close may report its end at once, and
  // handleConnectionError() then has to find the new phase.
  enterReconnectionPhase(decision.next);
  if (decision.action != ReconnectionAction::kSuspendConnection) return;
  // Ends without leaving the application, and without making the end final:
  // the foreground restores the connection.
  setConnectionState(kLYRConnectionStateDisconnecting);
  socket_->disconnectWithError(nullptr);
  // Reported here and not when the socket ends; handleConnectionError() stays silent while the
  // suspension waits for the foreground.
  if (auto d = delegate()) {
    d->deviceManagerDidSuspendConnectionWithReason(*this,
                                                   kLYRConnectionSuspendReasonAppBackgrounded);
  }
}

void LYRDeviceManager::appWillEnterForeground() {
  if (ignore_app_state_notifications_) {
    LYRAssertionFailure("unexpected appWillEnterForeground callback");
  }
  in_background_ = false;
  LYRReconnectionPolicy::Facts facts;
  facts.connection = connection_state_;
  auto decision = decideReconnection(ReconnectionEvent::kComingToForeground, facts);
  if (decision.action == ReconnectionAction::kStartAttempt) {
    auto self = shared_from_this();
    // startConnectionAttempt() chooses its own phase, so the decision's `next` is not applied on
    // this path.
    startConnectionAttempt();
    return;
  }
  // No attempt starts now, for example because the old socket is still closing; the phase carries
  // the return to the foreground over to that end.
  enterReconnectionPhase(decision.next);
}
