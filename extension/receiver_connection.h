#ifndef EXTENSION_RECEIVER_CONNECTION_H_
#define EXTENSION_RECEIVER_CONNECTION_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/broadcast_settings.h"
#include "extension/feedback_watch.h"
#include "kit/channel/device_manager.h"
#include "kit/discovery/device_scanner.h"
#include "kit/remote_display/remote_display_channel.h"
#include "platform/foundation/broadcast_status.h"
#include "platform/runloop/timer.h"

class LYRRemoteDisplaySession;
class LYRRemoteDisplaySessionFerriteEventDelegate;

// The broadcast's road to a running session: the scanner finds the chosen
// receiver (any receiver when none is chosen), a device manager connects to
// it and launches the mirroring application, a remote-display channel
// offers the session, and the session the receiver accepts is handed on.
// Every failure, disconnect or refusal hands on "no session"; nothing
// retries, and the broadcast itself is never ended from here.
//
// It says what it does, once per change, in lines for the person and as a
// state (waiting, connecting, streaming, idle, with the receiver and the
// reason): what it waits for (no DNS-SD daemon, at any check while it
// waits; the receiver not seen yet), streaming only once the first picture
// reached the session, a receiver lost as soon as the cast channel drops or
// the media feedback stops, the idling after a loss or a refusal (nothing
// waits then), and a stream that came back after an outage (said only once
// pictures reach the receiver's session again, and marked so until the
// next change), or a receiver that came back without its mirroring session
// (idle at once). Everything a receiver sent is made printable (and quoted
// where it stands between quotes) first.
//
// Main thread: made, driven and destroyed there; every scanner, manager and
// channel callback arrives there. Owned by the sample handler.
class ReceiverConnection : public LYRDeviceScannerListener,
                           public LYRDeviceManagerDelegate,
                           public LYRRemoteDisplayChannelDelegate,
                           public std::enable_shared_from_this<ReceiverConnection> {
 public:
  // The receiver application that mirrors.
  static constexpr const char* kMirroringApplicationID = "0F5096E8";
  static constexpr const char* kClientPackageName = "com.beamtide.tidelink";

  struct Options {
    // One line for the person at each step (found, connected, streaming,
    // stopped).
    std::function<void(const std::string&)> status;
    // Told of each change of session: the new one, or nullptr with why it
    // ended.
    std::function<void(std::shared_ptr<LYRRemoteDisplaySession>, const std::string& why)> session;
    // The scanner; default: the real one on the main loop.
    std::function<std::shared_ptr<LYRDeviceScanner>()> makeScanner;
    // Sessions; default: the channel's own.
    LYRRemoteDisplaySessionFactory sessionFactory;
    // Device managers; default: LYRDeviceManager::create.
    std::function<std::shared_ptr<LYRDeviceManager>(std::shared_ptr<LYRDevice>)> makeDeviceManager;
    // The broadcast's state at each change (its pid and time are left to
    // the writer).
    std::function<void(const platform::BroadcastStatus&)> state;
    // Why no DNS-SD daemon can be reached, or nullopt when one can;
    // default: asks the Avahi daemon on the system bus.
    std::function<std::optional<std::string>()> dnsSdProblem;
    // For the benchmark's time line: each frame the session encoded or had
    // acknowledged (`acknowledged`), with its medium (0 audio, 1 video),
    // the moment in host-clock seconds and its RTP timestamp. Main thread.
    std::function<void(bool acknowledged, int mediaType, double hostSeconds, uint32_t rtpTimestamp)>
        frameEvent;
  };

  // How often, while no receiver was found, the DNS-SD daemon is asked
  // after again, and how long before "not seen yet" is said.
  static constexpr int kWaitCheckSeconds = 5;
  static constexpr int kNotSeenSeconds = 10;
  // How often the media feedback is looked at while streaming.
  static constexpr int kFeedbackCheckMilliseconds = 500;
  // The sound every offer describes (its channel count is the stream's
  // fixed two).
  static constexpr double kSoundSampleRate = 48000;
  static constexpr int kSoundChannels = 2;

  static std::shared_ptr<ReceiverConnection> create(BroadcastSettings settings, Options options);
  ~ReceiverConnection() override;

  // Starts the scan for the receiver.
  void start();
  // The broadcast's end: stops the receiver application, leaves, stops the
  // scan and hands on "no session". Nothing happens afterwards.
  void finish();
  // Stops the receiver application and leaves.
  void disconnect();

  // The sound source runs, or not (could not start, ended: `why`). Sound
  // is said, and written in the state, only while it flows: the setting is
  // on, the source runs and the receiver accepted sound. A change while
  // streaming is said and published at once.
  void soundSourceChanged(bool running, const std::string& why);

  // For tests and the benchmark: a session begun as the channel would hand
  // it over. The stream is said to begin (and the state to stream) only
  // once pictureSubmitted() reports its first picture.
  void beginStreaming(const std::shared_ptr<LYRRemoteDisplaySession>& session);
  // The video feed handed `session` its first picture (it may be gone by
  // the time this arrives: only compared).
  void pictureSubmitted(const std::weak_ptr<LYRRemoteDisplaySession>& session);

  // The session's media feedback (from its event delegate; tests call them
  // directly).
  void frameSent();
  void frameAcknowledged();

  // --- Scanner, device manager, channel.
  void deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) override;
  void deviceDidGoOffline(const std::shared_ptr<LYRDevice>& device) override;
  void deviceManagerDidConnect(LYRDeviceManager& manager) override;
  void deviceManagerDidConnectToCastApplication(LYRDeviceManager& manager,
                                                const std::optional<LYRApplicationMetadata>& metadata,
                                                const std::optional<std::string>& sessionID,
                                                bool launchedApplication) override;
  void deviceManagerDidFailToConnectWithError(LYRDeviceManager& manager,
                                              const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidDisconnectWithError(LYRDeviceManager& manager,
                                           const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidDisconnectFromApplicationWithError(
      LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidFailToConnectToApplicationWithError(
      LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) override;
  void deviceManagerDidSuspendConnectionWithReason(LYRDeviceManager& manager,
                                                   int64_t reason) override;
  void deviceManagerDidResumeConnection(LYRDeviceManager& manager,
                                        bool rejoinedApplication) override;
  void remoteDisplayChannelDidConnect(const std::shared_ptr<LYRRemoteDisplayChannel>& channel) override;
  void remoteDisplayChannelDidBeginSession(
      const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
      const std::shared_ptr<LYRRemoteDisplaySession>& session) override;
  void remoteDisplayChannelDeviceRejectedConfiguration(
      const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
      const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
      const std::shared_ptr<LYRError>& error) override;

  // What a rejection from the channel means, for a person: a refusal, no
  // answer in time, a session that did not start or broke.
  static std::string RejectionReason(const std::shared_ptr<LYRError>& error, bool wasStreaming);

  const std::shared_ptr<LYRDeviceManager>& deviceManager() const { return device_manager_; }
  bool streaming() const { return streaming_; }
  const platform::BroadcastStatus& state() const { return state_; }

 private:
  ReceiverConnection(BroadcastSettings settings, Options options);
  void report(const std::string& line) const;
  void publish(platform::BroadcastStatus::Step step, std::string reason);
  void endSession(const std::string& why);
  // The receiver stopped answering (the channel dropped, the feedback
  // stopped): said once per outage; the session, if any, is kept.
  void lose(const std::string& how);
  // Pictures reach the receiver's session again after a loss.
  void recover(platform::Duration outage);
  // The receiver came back without the session the stream went to: idle.
  void sessionGone();
  // Nothing more will happen until the broadcast ends: said once.
  void idle(const std::string& reason);
  void checkWaiting();
  void checkFeedback();
  // The receiver's name (or id) quoted for a line, "the receiver" when
  // none; followed by what tells it apart (" (10.0.0.9)") where another
  // receiver the scan found has a name that looks the same.
  std::string receiverName() const;
  std::string tellApart(const LYRDevice& device) const;
  // "receiver \"<id>\"" or "any receiver".
  std::string wantedReceiver() const;
  static std::string SessionText(const LYRRemoteDisplaySession& session);


  const BroadcastSettings settings_;
  Options options_;
  std::shared_ptr<LYRDeviceScanner> scanner_;
  // Every receiver the scan reported online and not offline since (the
  // scanner's own records, which it keeps up to date): what a name may
  // look like.
  std::vector<std::shared_ptr<LYRDevice>> in_view_;
  std::shared_ptr<LYRDeviceManager> device_manager_;
  std::shared_ptr<LYRRemoteDisplayChannel> channel_;
  std::optional<std::string> session_id_;
  bool finished_ = false;
  bool streaming_ = false;
  bool sound_accepted_ = false;  // by the receiver, for the running session
  bool sound_source_running_ = false;
  bool soundFlows() const { return settings_.audio && sound_accepted_ && sound_source_running_; }

  platform::BroadcastStatus state_;
  // Waiting for the receiver: when the scan began, what was said.
  platform::TimePoint scan_began_{};
  std::shared_ptr<platform::Timer> wait_timer_;
  bool daemon_missing_ = false;
  bool said_not_seen_ = false;
  // The receiver went quiet and the stream has not reached its session
  // since; said once.
  bool lost_ = false;
  platform::TimePoint lost_at_{};
  // The cast channel dropped and the device manager is restoring it: until
  // it is back, neither an acknowledgement nor a picture brings the stream
  // back.
  bool channel_down_ = false;
  bool idle_ = false;
  // Streaming again after an outage: kept on every streaming state until a
  // state of another step is published.
  bool interrupted_ = false;
  // The session handed on last, and whether a picture reached it yet.
  std::weak_ptr<LYRRemoteDisplaySession> session_;
  bool pictures_flow_ = false;
  // "streaming began" was said for this connection: a session that
  // replaces the first one is the same stream going on.
  bool stream_announced_ = false;
  FeedbackWatch feedback_;
  std::shared_ptr<platform::Timer> feedback_timer_;

  // Writes each session's statistics, per medium, as status lines when its
  // statistics window closes (at the session's end), and feeds the
  // feedback watch.
  std::shared_ptr<LYRRemoteDisplaySessionFerriteEventDelegate> session_watcher_;
  // Closes and reopens the statistics window every kStatisticsSeconds, so
  // each window's figures are written while the session still runs.
  std::shared_ptr<platform::Timer> statistics_timer_;
  static constexpr int kStatisticsSeconds = 2;
};

#endif  // EXTENSION_RECEIVER_CONNECTION_H_
