#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/channel/application_metadata.h"
#include "kit/channel/application_status.h"
#include "kit/channel/cast_channel.h"
#include "kit/channel/connection_control_channel.h"
#include "kit/channel/device.h"
#include "kit/channel/device_auth_channel.h"
#include "kit/channel/device_manager_socket.h"
#include "kit/base/error.h"
#include "kit/channel/heartbeat_channel.h"
#include "kit/channel/connection_state.h"
#include "kit/channel/launch_options.h"
#include "kit/channel/receiver_control_channel.h"
#include "kit/channel/receiver_status.h"
#include "kit/channel/reconnection_policy.h"
#include "platform/dispatch/app_state_observer.h"
#include "platform/runloop/clock.h"
#include "platform/runloop/timer.h"

class LYRDeviceManager;

enum LYRApplicationConnectionState : int64_t {
  kLYRApplicationConnectionStateNone = 0,
  kLYRApplicationConnectionStateConnecting = 1,
  kLYRApplicationConnectionStateConnected = 2,
};

enum LYRConnectionSuspendReason : int64_t {
  kLYRConnectionSuspendReasonAppBackgrounded = 1,
  kLYRConnectionSuspendReasonNetworkError = 2,
};

// The host's view of a manager. Every method is optional (empty here); the
// manager is always the first argument and is alive for the whole call. A
// delegate may disconnect, reconnect or drop the manager from inside any of
// them.
class LYRDeviceManagerDelegate {
 public:
  virtual ~LYRDeviceManagerDelegate() = default;

  // The receiver connection is up for the first time in this run.
  virtual void deviceManagerDidConnect(LYRDeviceManager& manager) { (void)manager; }
  // The attempt (with its reconnection window) ended without ever reaching
  // the receiver connection; nullptr when the host disconnected it.
  virtual void deviceManagerDidFailToConnectWithError(LYRDeviceManager& manager,
                                                      const std::shared_ptr<LYRError>& error) {
    (void)manager, (void)error;
  }
  // A connection that had been up ended for good; nullptr after an orderly
  // disconnect.
  virtual void deviceManagerDidDisconnectWithError(LYRDeviceManager& manager,
                                                   const std::shared_ptr<LYRError>& error) {
    (void)manager, (void)error;
  }
  // The connection dropped and the manager is restoring it.
  virtual void deviceManagerDidSuspendConnectionWithReason(LYRDeviceManager& manager,
                                                           int64_t reason) {
    (void)manager, (void)reason;
  }
  // A reconnection succeeded; true when the application that ran before was
  // joined again.
  virtual void deviceManagerDidResumeConnection(LYRDeviceManager& manager,
                                                bool rejoinedApplication) {
    (void)manager, (void)rejoinedApplication;
  }

  virtual void deviceManagerDidConnectToCastApplication(
      LYRDeviceManager& manager, const std::optional<LYRApplicationMetadata>& metadata,
      const std::optional<std::string>& sessionID, bool launchedApplication) {
    (void)manager, (void)metadata, (void)sessionID, (void)launchedApplication;
  }
  virtual void deviceManagerDidFailToConnectToApplicationWithError(
      LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
    (void)manager, (void)error;
  }
  // nullptr after a leave or a requested stop.
  virtual void deviceManagerDidDisconnectFromApplicationWithError(
      LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
    (void)manager, (void)error;
  }
  virtual void deviceManagerDidFailToStopApplicationWithError(
      LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
    (void)manager, (void)error;
  }

  // The running application changed (nullopt: none runs), or a requested
  // status arrived.
  virtual void deviceManagerDidReceiveApplicationMetadata(
      LYRDeviceManager& manager, const std::optional<LYRApplicationMetadata>& metadata) {
    (void)manager, (void)metadata;
  }
  virtual void deviceManagerDidReceiveApplicationStatusText(
      LYRDeviceManager& manager, const std::optional<std::string>& statusText) {
    (void)manager, (void)statusText;
  }
  virtual void deviceManagerVolumeDidChangeToLevel(LYRDeviceManager& manager, float level,
                                                   bool muted) {
    (void)manager, (void)level, (void)muted;
  }
  virtual void deviceManagerDidReceiveActiveInputStatus(LYRDeviceManager& manager,
                                                        int64_t activeInputStatus) {
    (void)manager, (void)activeInputStatus;
  }
  virtual void deviceManagerDidReceiveStandbyStatus(LYRDeviceManager& manager,
                                                    int64_t standbyStatus) {
    (void)manager, (void)standbyStatus;
  }
  // A receiver-control request failed or was replaced by a newer one.
  virtual void deviceManagerRequestDidFailWithError(LYRDeviceManager& manager, int64_t requestID,
                                                    const std::shared_ptr<LYRError>& error) {
    (void)manager, (void)requestID, (void)error;
  }
};

// What the receiver filter hears besides the delegate calls.
class LYRDeviceManagerDelegateInternal {
 public:
  virtual ~LYRDeviceManagerDelegateInternal() = default;
  // After a receiver status that produced at least one status report.
  virtual void deviceManagerDidUpdateStatus(LYRDeviceManager& manager) { (void)manager; }
  // Application id to 1 (available) or 0.
  virtual void deviceManagerDidReceiveAppAvailability(
      LYRDeviceManager& manager, const std::map<std::string, int>& availability) {
    (void)manager, (void)availability;
  }
};

// What a manager is built with besides its receiver. Empty members mean
// production's choice; tests fill them to script the connection.
struct LYRDeviceManagerDependencies {
  // Makes the manager's socket, once, at creation. Default: the secure
  // socket with 131,072-byte rings.
  LYRDeviceManagerSocketFactory socketFactory;
  // Device authentication's anchors as base64 DER. Default: the built-in pair.
  std::optional<std::vector<std::string>> authAnchors;
};

// The sender's connection to one receiver: owns the socket and the four
// internal channels (receiver control, device authentication, connection,
// heartbeat), keeps the registry of channels by namespace, wraps and
// unwraps the cast records, runs the connection from TCP through TLS and
// device authentication to the receiver connection, restores it by itself
// after a network loss or a stay in the background, and works with receiver
// applications on top of it (launch, join, leave, stop).
//
// Main thread only; socket reports, timers and app-state changes arrive on
// the main run loop. Owned by its host through a shared_ptr; holds its
// delegates weakly. Holds itself across every call-out, so a host may drop
// it from inside any delegate call; what runs after a call-out checks the
// state again.
//
// Until device authentication passes, records on every namespace but device
// authentication's are dropped. Spacing and windows of reconnection are read
// from the run loop's monotonic clock.
class LYRDeviceManager : public LYRCastChannelHost,
                         public std::enable_shared_from_this<LYRDeviceManager>,
                         private LYRDeviceManagerSocketDelegate,
                         private LYRReceiverControlChannelDelegate,
                         private LYRDeviceAuthChannelDelegate,
                         private LYRHeartbeatChannelDelegate {
 public:
  static constexpr const char* kReceiverDestinationID = "receiver-0";
  static constexpr double kDefaultInactivityTimeout = 10.0;
  static constexpr double kMinimumInactivityTimeout = 5.0;
  static constexpr double kDefaultReconnectTimeout = 15.0;
  // The socket's bound on the TCP open.
  static constexpr double kConnectTimeout = 5.0;
  // Added to kConnectTimeout: the TLS handshake and the reply to the
  // authentication challenge must both be done within it, or the attempt
  // ends as timed out. A receiver answers in well under a second.
  static constexpr double kAuthenticationTimeout = 10.0;
  // Attempts start at least this far apart...
  static constexpr double kReconnectSpacing = LYRReconnectionPolicy::kSpacing;
  // ... and only within this window from the first failure, whatever
  // reconnectTimeout holds.
  static constexpr double kReconnectWindow = LYRReconnectionPolicy::kWindow;

  // A null device is an LYRAssertionError "must initialize with a device!".
  static std::shared_ptr<LYRDeviceManager> create(std::shared_ptr<LYRDevice> device,
                                                  const std::string& clientPackageName,
                                                  bool ignoreAppStateNotifications = false,
                                                  LYRDeviceManagerDependencies dependencies = {});
  ~LYRDeviceManager() override;
  LYRDeviceManager(const LYRDeviceManager&) = delete;
  LYRDeviceManager& operator=(const LYRDeviceManager&) = delete;

  // --- Connection.
  // Nothing while connecting or connected; deferred while a disconnect
  // completes.
  void connect();
  // Below kMinimumInactivityTimeout (or not a number) an LYRAssertionError
  // "timeout must be greater than or equal to 5.000000".
  void connectWithInactivityTimeout(double seconds);
  // disconnectWithLeave(true).
  void disconnect();
  // Stops reconnection and ends the connection; with `leave` the virtual
  // connection to the running application is closed first. Whatever the
  // state (connecting, connected, ending, or waiting to reconnect), the end
  // is reported exactly once, as deviceManagerDidDisconnectWithError (had
  // been connected in this run) or deviceManagerDidFailToConnectWithError
  // (never was), with nullptr unless the manager was already ending the
  // connection for an error of its own. A manager with nothing to end
  // reports nothing.
  void disconnectWithLeave(bool leave);

  LYRConnectionState connectionState() const { return connection_state_; }
  LYRApplicationConnectionState applicationConnectionState() const {
    return application_connection_state_;
  }
  bool isConnected() const;
  bool isConnecting() const;
  bool isConnectedToApp() const;
  // A lost or suspended connection is being restored (any phase but kNone).
  bool isReconnecting() const { return reconnection_.phase != ReconnectionPhase::kNone; }
  double reconnectTimeout() const { return reconnect_timeout_; }
  void setReconnectTimeout(double seconds) { reconnect_timeout_ = seconds; }

  // Called for every change of connectionState or applicationConnectionState
  // with the key "connectionState" or "applicationConnectionState", and
  // again with "isConnected" or "isConnectedToApp" when the change enters or
  // leaves the connected state. Dropping the returned handle unregisters.
  // Observers are told in the middle of a state change: they may read the
  // manager, but operations on it belong in a block posted to the loop.
  using StateObserver = std::function<void(LYRDeviceManager& manager, const std::string& key)>;
  [[nodiscard]] std::shared_ptr<StateObserver> observeState(StateObserver observer);

  // --- Channels. Main thread (LYRAssertionError otherwise).
  // nullptr is an LYRAssertionError "channel must be non-nil". false when
  // the namespace is taken.
  bool addChannel(const std::shared_ptr<LYRCastChannel>& channel);
  bool removeChannel(const std::shared_ptr<LYRCastChannel>& channel);

  // --- LYRCastChannelHost: sends and request ids.
  bool sendTextMessage(const std::string& message, const std::string& protocolNamespace) override;
  bool sendTextMessage(const std::string& message, const std::string& protocolNamespace,
                       const std::string& destinationID) override;
  bool sendBinaryMessage(const std::vector<uint8_t>& message,
                         const std::string& protocolNamespace) override;
  bool sendBinaryMessage(const std::vector<uint8_t>& message, const std::string& protocolNamespace,
                         const std::string& destinationID) override;
  int64_t generateRequestID() override;

  // --- Receiver requests; each returns its request id or kLYRInvalidRequestID.
  // While connecting or connected.
  int64_t requestDeviceStatus();
  int64_t requestAvailabilityForAppIDs(const std::vector<std::string>& applicationIDs);
  // While connected. A level that is not a finite number is refused.
  int64_t setVolume(float level);
  int64_t setMuted(bool muted);

  // --- Receiver applications.
  // With the preferred language and no relaunch.
  int64_t launchApplication(const std::optional<std::string>& applicationID);
  // Without a language code.
  int64_t launchApplication(const std::optional<std::string>& applicationID,
                            bool relaunchIfRunning);
  // nullopt options: the defaults. Without relaunchIfRunning a running
  // instance is joined, and launched only when none runs. An application
  // connected now is left first: its transport is closed, its channels
  // disconnected, and the host told (deviceManagerDidDisconnectFromApplication
  // WithError with nullptr) before the launch goes out.
  int64_t launchApplication(const std::optional<std::string>& applicationID,
                            const std::optional<LYRLaunchOptions>& options);
  int64_t joinApplication(const std::optional<std::string>& applicationID);
  int64_t joinApplication(const std::optional<std::string>& applicationID,
                          const std::optional<std::string>& sessionID);
  // true when a connected application was left.
  bool leaveApplication();
  int64_t stopApplication();
  int64_t stopApplicationWithSessionID(const std::optional<std::string>& sessionID);

  // --- App state: what the program's life-cycle notifications
  // (platform::dispatch::AppNotifications) bring while the manager watches
  // them, from connect() until the connection ends for good. A manager
  // created to ignore them treats either call as an LYRAssertionError.
  void appDidEnterBackground();
  void appWillEnterForeground();

  // --- Properties.
  const std::shared_ptr<LYRDevice>& device() const { return device_; }
  std::shared_ptr<LYRDeviceManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRDeviceManagerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  std::shared_ptr<LYRDeviceManagerDelegateInternal> internalDelegate() const {
    return internal_delegate_.lock();
  }
  void setInternalDelegate(std::weak_ptr<LYRDeviceManagerDelegateInternal> delegate) {
    internal_delegate_ = std::move(delegate);
  }
  float deviceVolume() const { return device_volume_; }
  bool deviceMuted() const { return device_muted_; }
  int64_t activeInputStatus() const { return active_input_status_; }
  int64_t standbyStatus() const { return standby_status_; }
  const std::optional<std::string>& applicationSessionID() const {
    return application_session_id_;
  }
  const std::optional<LYRApplicationMetadata>& applicationMetadata() const {
    return application_metadata_;
  }
  const std::optional<std::string>& applicationStatusText() const {
    return application_status_text_;
  }
  bool shouldLogEvents() const { return should_log_events_; }
  void setShouldLogEvents(bool shouldLogEvents) { should_log_events_ = shouldLogEvents; }
  int64_t hashedDeviceID() const { return hashed_device_id_; }
  const std::string& sourceID() const { return source_id_; }
  bool ignoresAppStateNotifications() const { return ignore_app_state_notifications_; }

  const std::shared_ptr<LYRReceiverControlChannel>& receiverControlChannel() const {
    return receiver_control_channel_;
  }
  const std::shared_ptr<LYRDeviceAuthChannel>& deviceAuthChannel() const {
    return device_auth_channel_;
  }
  const std::shared_ptr<LYRConnectionControlChannel>& connectionControlChannel() const {
    return connection_control_channel_;
  }
  const std::shared_ptr<LYRHeartbeatChannel>& heartbeatChannel() const {
    return heartbeat_channel_;
  }

 private:
  // Where the restoring of a lost connection stands. connectionState says
  // what the socket does; the phase says why, and so what the end of a
  // connection means: final, or a reason to try again. The policy decides
  // each move (kit/channel/reconnection_policy.h); the manager performs it.
  using ReconnectionPhase = LYRReconnectionPolicy::Phase;
  using ReconnectionEvent = LYRReconnectionPolicy::Event;
  using ReconnectionAction = LYRReconnectionPolicy::Action;
  // The phase and what belongs to it.
  struct Reconnection {
    ReconnectionPhase phase = ReconnectionPhase::kNone;
    // Set in kWaiting only.
    std::shared_ptr<platform::Timer> timer;
    // When the window of the current network recovery opened, on the run
    // loop's monotonic clock. Unset in kNone and kSuspended: a new loss or
    // a return to the foreground gets a window of its own.
    std::optional<platform::TimePoint> windowStart;
    // The host heard of the network suspension of this recovery.
    bool suspensionReported = false;
    // The application to join again once the connection is back. Outlives
    // phase changes: it is given up (and reported) only by giveUp() or the
    // end of the rejoin.
    std::optional<std::string> pausedApplicationID;
    std::optional<std::string> pausedSessionID;
  };

  LYRDeviceManager(std::shared_ptr<LYRDevice> device, const std::string& clientPackageName,
                   bool ignoreAppStateNotifications, LYRDeviceManagerDependencies& dependencies);

  // Process-wide session numbers for usage events.
  static int32_t nextConnectionSession();
  static int32_t nextApplicationSession();
  // LYRAssertionError "<method> must be called on main thread" elsewhere.
  static void assertMainThread(const char* method);
  // This manager as one of its privately implemented delegate interfaces,
  // held weakly by the object that reports to it.
  template <typename Interface>
  std::weak_ptr<Interface> weakAs() {
    std::shared_ptr<LYRDeviceManager> self = shared_from_this();
    return std::shared_ptr<Interface>(self, static_cast<Interface*>(self.get()));
  }

  // --- Connection (device_manager.cc).
  bool isConnectingOrConnected() const {
    return connection_state_ == kLYRConnectionStateConnecting ||
           connection_state_ == kLYRConnectionStateConnected;
  }
  void addInternalChannel(const std::shared_ptr<LYRCastChannel>& channel);
  void startConnectionAttempt();
  // Ends an up connection on the manager's own account (states 1 and 2):
  // `error` is what the end reports (nullptr for the host's disconnect).
  void disconnectWithError(const std::shared_ptr<LYRError>& error, bool isExplicit);
  // The socket's end of a connection, opened or not.
  void socketEnded(const std::shared_ptr<LYRError>& error);
  void handleConnectionError(const std::shared_ptr<LYRError>& error);
  void giveUp(const std::shared_ptr<LYRError>& socketError);
  bool scheduleReconnect();
  // The policy's decision on `event` in the current phase.
  LYRReconnectionPolicy::Decision decideReconnection(ReconnectionEvent event,
                                                     const LYRReconnectionPolicy::Facts& facts = {});
  // Moves to `next`, dropping what the phase left behind no longer needs.
  void enterReconnectionPhase(ReconnectionPhase next);
  // The paused application's join has ended: the reconnection is over.
  // Reports the resumption and, when the application was not joined again,
  // its loss with `error`.
  void finishRejoin(bool rejoined, const std::shared_ptr<LYRError>& error);
  void reconnectTimerFired(platform::Timer& timer);
  void authenticationTimerFired(platform::Timer& timer);
  void startWatchingAppState();
  void stopWatchingAppState();
  void setConnectionState(LYRConnectionState state);
  void setApplicationConnectionState(LYRApplicationConnectionState state);
  void announce(const std::string& key);
  bool sendMessage(const std::string& protocolNamespace, const std::string& destinationID,
                   const std::optional<std::string>& stringPayload,
                   const std::optional<std::vector<uint8_t>>& binaryPayload);
  std::vector<std::shared_ptr<LYRCastChannel>> registeredChannels() const;
  bool isInternal(const LYRCastChannel& channel) const;
  void handleDeviceStatus(const LYRReceiverStatus& receiverStatus,
                          const LYRApplicationStatus& applicationStatus, int64_t requestID);

  // --- Applications (device_manager_applications.cc).
  int64_t startJoin(const std::optional<std::string>& applicationID,
                    const std::optional<std::string>& sessionID);
  // Forgets the pending join or launch; whether one was pending. The
  // request is cancelled at the channel without a report coming back.
  bool clearJoinState();
  void clearStopState();
  void handleApplicationStatus(const LYRApplicationStatus& applicationStatus);
  bool connectToApplication(const LYRApplicationStatus& applicationStatus);
  void connectToApplicationAndReport(const LYRApplicationStatus& applicationStatus,
                                     bool launched);
  void disconnectFromApplicationAndReport(const std::shared_ptr<LYRError>& error);
  void failApplicationConnection(const std::shared_ptr<LYRError>& error);
  // Forgets the pending join or launch, frees the application state and
  // reports the failure (the end of the rejoin when it was one).
  void abandonApplicationConnection(const std::shared_ptr<LYRError>& error);
  void cancelRequestSilently(int64_t requestID);

  // --- Socket reports.
  void socketDidConnect(LYRDeviceManagerSocket& socket,
                        const std::shared_ptr<platform::Trust>& peerTrust) override;
  void socketDidReceiveMessage(LYRDeviceManagerSocket& socket,
                               const std::vector<uint8_t>& body) override;
  void socketDidFailToConnect(LYRDeviceManagerSocket& socket,
                              const std::shared_ptr<LYRError>& error) override;
  void socketDidDisconnect(LYRDeviceManagerSocket& socket,
                           const std::shared_ptr<LYRError>& error) override;

  // --- Internal channel reports.
  void receiverControlChannelDidLaunchCastApplication(
      LYRReceiverControlChannel& channel, const LYRApplicationStatus& applicationStatus) override;
  void receiverControlChannelDidFailToLaunchCastApplicationWithError(
      LYRReceiverControlChannel& channel, const std::shared_ptr<LYRError>& error) override;
  void receiverControlChannelRequestDidFailWithID(LYRReceiverControlChannel& channel,
                                                  int64_t requestID,
                                                  const std::shared_ptr<LYRError>& error) override;
  void receiverControlChannelDidReplaceRequestWithID(LYRReceiverControlChannel& channel,
                                                     int64_t requestID) override;
  void receiverControlChannelDidReceiveReceiverStatus(
      LYRReceiverControlChannel& channel, const LYRReceiverStatus& receiverStatus,
      const LYRApplicationStatus& applicationStatus, int64_t requestID) override;
  void receiverControlChannelDidReceiveAppAvailability(
      LYRReceiverControlChannel& channel, const std::map<std::string, int>& availability) override;
  void deviceAuthChannelDidAuthenticate(LYRDeviceAuthChannel& channel) override;
  void deviceAuthChannelDidFailToAuthenticateWithError(
      LYRDeviceAuthChannel& channel, const std::shared_ptr<LYRError>& error) override;
  void heartbeatChannelDidTimeout(LYRHeartbeatChannel& channel) override;

  const std::shared_ptr<LYRDevice> device_;
  const std::string source_id_;
  const bool ignore_app_state_notifications_;
  const int64_t hashed_device_id_;

  std::shared_ptr<LYRReceiverControlChannel> receiver_control_channel_;
  std::shared_ptr<LYRDeviceAuthChannel> device_auth_channel_;
  std::shared_ptr<LYRConnectionControlChannel> connection_control_channel_;
  std::shared_ptr<LYRHeartbeatChannel> heartbeat_channel_;
  // The four above, in the order they are connected at TLS-up.
  std::vector<std::shared_ptr<LYRCastChannel>> internal_channels_;
  std::map<std::string, std::shared_ptr<LYRCastChannel>> channels_;
  std::shared_ptr<LYRDeviceManagerSocket> socket_;

  LYRConnectionState connection_state_ = kLYRConnectionStateDisconnected;
  LYRApplicationConnectionState application_connection_state_ =
      kLYRApplicationConnectionStateNone;
  int64_t next_request_id_ = 1;
  double inactivity_timeout_ = kDefaultInactivityTimeout;
  double reconnect_timeout_ = kDefaultReconnectTimeout;
  // Device authentication passed on the current connection; records of
  // other namespaces are dropped until it has.
  bool authenticated_ = false;
  // Bounds TLS and the authentication reply of the current attempt.
  std::shared_ptr<platform::Timer> authentication_timer_;

  Reconnection reconnection_;
  // When the last connection attempt started: attempts are spaced from it.
  std::optional<platform::TimePoint> last_attempt_;
  // The receiver connection was reached at least once since the last give-up:
  // decides between "connected" and "resumed", and between "disconnected"
  // and "failed to connect".
  bool was_connected_ = false;
  // The host called connect() while a disconnect was completing: the attempt
  // starts once the old connection has ended.
  bool connect_after_disconnect_ = false;
  // The life-cycle observation while watching; null otherwise.
  std::unique_ptr<platform::dispatch::AppStateObserver> app_state_observer_;
  // What the last life-cycle notification heard while watching said.
  bool in_background_ = false;
  // Set (possibly to nullptr) when the host or the manager itself ends the
  // connection: that end is final, never a reason to reconnect, and reports
  // this error in place of the socket's.
  std::optional<std::shared_ptr<LYRError>> disconnection_error_;
  int64_t status_request_id_ = 0;

  float device_volume_ = 0;
  bool device_muted_ = false;
  int64_t active_input_status_ = 0;
  int64_t standby_status_ = 0;
  std::optional<LYRApplicationMetadata> application_metadata_;
  std::optional<std::string> application_session_id_;
  std::optional<std::string> application_status_text_;

  // Applications.
  std::optional<std::string> application_id_to_connect_;
  // A join is pending while this is set; "" joins any running application.
  std::optional<std::string> application_id_to_join_;
  std::optional<std::string> session_id_to_join_;
  // The GET_STATUS (or LAUNCH) the pending join or launch waits for: its
  // own, or the newer GET_STATUS that took its own's place, whose reply
  // answers the join as well and whose failure fails it.
  int64_t join_request_id_ = 0;
  // join_request_id_ was sent for the join, which may cancel it; a request
  // it follows belongs to someone else.
  bool join_owns_request_ = false;
  bool launch_if_join_fails_ = false;
  std::optional<LYRLaunchOptions> launch_options_if_join_fails_;
  int64_t stop_request_id_ = 0;
  std::optional<std::string> application_transport_id_;
  // The request being cancelled by the manager itself: its cancellation
  // report is the manager's own doing and goes nowhere.
  int64_t silently_cancelled_request_id_ = 0;

  std::weak_ptr<LYRDeviceManagerDelegate> delegate_;
  std::weak_ptr<LYRDeviceManagerDelegateInternal> internal_delegate_;
  std::vector<std::weak_ptr<StateObserver>> state_observers_;
  bool should_log_events_ = true;
  int32_t connection_session_;
  int32_t application_session_;
};
