/*
 * Carries one broadcast from looking for a receiver to streaming to it, and tells its owner how
 * that goes. Control moves through callbacks: the scan finds a device, its manager connects and
 * launches the mirroring application, the channel offers a session, and beginStreaming takes over
 * the accepted one. The stream is announced only with the first picture. Signs of trouble come
 * from the manager or the feedback watch and go through lose(), which recover() undoes or idle()
 * follows. The methods share a set of flags (streaming_, lost_, channel_down_, idle_, finished_),
 * so the order in which these are set and read matters.
 */
#include "extension/receiver_connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "kit/channel/device.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session.h"
#include "kit/remote_display/remote_display_session_ferrite_event_delegate.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "platform/dnssd/avahi_dns_sd.h"
#include "platform/foundation/json.h"
#include "platform/foundation/look_alike_names.h"
#include "platform/foundation/printable_text.h"
#include "platform/runloop/run_loop.h"

namespace {

// Uses only the error's code, not any message it may carry. A null error is allowed, as callbacks
// pass on whatever they were given.
std::string Describe(const std::shared_ptr<LYRError>& error) {
  if (!error) return "no reason given";
  return LYRError::enumDescriptionForCode(error->code()) + " (" + std::to_string(error->code()) +
         ")";
}

// Watches a running session for the connection: one status line per
// medium from each statistics window ("statistics video {...}" with the
// named figures as JSON), and every frame sent and acknowledged for the
// feedback watch.
class SessionWatcher : public LYRRemoteDisplaySessionFerriteEventDelegate {
 public:
  using FrameEvent = std::function<void(bool, int, double, uint32_t)>;
  // The connection is held weakly because it owns this watcher through session_watcher_; a strong
  // pointer back would keep both alive for good.
  SessionWatcher(std::function<void(const std::string&)> status, FrameEvent frameEvent,
                 std::weak_ptr<ReceiverConnection> connection)
      : status_(std::move(status)),
        frame_event_(std::move(frameEvent)),
        connection_(std::move(connection)) {}
  void didEndAudioVideoStatsLogging(LYRRemoteDisplaySession&, const LYRAudioVideoStatsReport& audio,
                                    const LYRAudioVideoStatsReport& video) override {
    if (!status_) return;
    for (const auto& [name, report] : {std::pair{"video", &video}, std::pair{"audio", &audio}}) {
      platform::JSONValue figures = platform::JSONValue::object();
      for (const auto& [stat, value] : report->stats) figures[stat] = value;
      // If the figures cannot be written as JSON the line still ends in an object, "{}", so
      // whoever parses it finds the same shape.
      status_(std::string("statistics ") + name + " " +
              platform::WriteJSON(figures).value_or("{}"));
    }
  }
  void didEncodeFrame(LYRRemoteDisplaySession&, int media, double at, uint32_t rtp, uint32_t, bool,
                      int, uint64_t) override {
    // The first argument tells the two kinds of event apart: false for a frame encoded, true for
    // one acknowledged.
    if (frame_event_) frame_event_(false, media, at, rtp);
    // An encoded frame counts as sent. Sound and pictures are not told apart here, so either
    // medium can owe, and either can bring, an acknowledgement.
    if (auto c = connection_.lock()) c->frameSent();
  }
  void didReceiveFrameAck(LYRRemoteDisplaySession&, int media, double at, uint32_t rtp,
                          uint32_t) override {
    if (frame_event_) frame_event_(true, media, at, rtp);
    if (auto c = connection_.lock()) c->frameAcknowledged();
  }

 private:
  std::function<void(const std::string&)> status_;
  FrameEvent frame_event_;
  std::weak_ptr<ReceiverConnection> connection_;
};

// Rounds to one decimal: a silence of 3000 ms reads "3.0 s".
std::string Seconds(platform::Duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

// The object has to live in a shared_ptr: start() registers shared_from_this() with the scanner,
// and the timers and delegates get weak_from_this().
std::shared_ptr<ReceiverConnection> ReceiverConnection::create(BroadcastSettings settings,
                                                               Options options) {
  return std::shared_ptr<ReceiverConnection>(
      new ReceiverConnection(std::move(settings), std::move(options)));
}

// Supplies a daemon check when the options bring none, and puts the chosen id and name into the
// state, so that a state published before any receiver is found already names the choice.
ReceiverConnection::ReceiverConnection(BroadcastSettings settings, Options options)
    : settings_(std::move(settings)), options_(std::move(options)) {
  if (!options_.dnsSdProblem) {
    // One daemon connection for the probes, made again on each call while
    // the daemon is away.
    auto dns_sd = platform::AvahiDnsSd::create(platform::RunLoop::main());
    // The lambda holds its own reference to dns_sd, so the client lives as long as the option
    // does. No value means the daemon can be reached; otherwise the result is the text to show.
    options_.dnsSdProblem = [dns_sd]() -> std::optional<std::string> {
      platform::DnsSdError error;
      if (dns_sd->client(&error) != nullptr) return std::nullopt;
      return error.message.empty() ? std::string(platform::toString(error.code)) : error.message;
    };
  }
  state_.receiver_id = platform::PrintableText(settings_.deviceID.value_or(""));
  state_.receiver_name = platform::PrintableText(settings_.friendlyName.value_or(""));
}

ReceiverConnection::~ReceiverConnection() = default;

// Lines are built from our own words and receiver texts that went through
// PrintableText or QuotedText where they were put in.
void ReceiverConnection::report(const std::string& line) const {
  if (options_.status) options_.status(line);
}

// The one place that sets the step and hands the state to its listener. Sound and interruption are
// derived from the step, so both read false unless the stream runs. Publishing kStreaming again
// keeps interrupted_, so a change of sound does not wipe the mark of an outage.
void ReceiverConnection::publish(platform::BroadcastStatus::Step step, std::string reason) {
  const bool streams = step == platform::BroadcastStatus::Step::kStreaming;
  // The mark of an outage stays on the stream until the state changes to
  // something else a person should see.
  if (!streams) interrupted_ = false;
  state_.step = step;
  // Reasons are our own words around pieces made printable where they were
  // put in.
  state_.reason = std::move(reason);
  state_.sound = streams && soundFlows();
  state_.interrupted = streams && interrupted_;
  if (options_.state) options_.state(state_);
}

// Prefers the connected device's friendly name, then its id, then its address; without a device it
// falls back to the id from the settings. The text comes back quoted, so callers put it into a
// line as it is.
std::string ReceiverConnection::receiverName() const {
  if (device_manager_ && device_manager_->device()) {
    const auto& device = *device_manager_->device();
    return platform::QuotedText(
               device.friendlyName().value_or(device.deviceID().value_or(device.ipAddress()))) +
           tellApart(device);
  }
  const auto& id = settings_.deviceID;
  return id && !id->empty() ? platform::QuotedText(*id) : std::string("the receiver");
}

// Gives a mark in parentheses when another receiver in view could be mistaken for this one, else
// "". The leading space belongs to the result, so it can be appended to a name directly.
std::string ReceiverConnection::tellApart(const LYRDevice& device) const {
  const auto choice = [](const LYRDevice& d) {
    return platform::ReceiverChoice(d.friendlyName().value_or(""), d.ipAddress(), d.servicePort(),
                                    d.deviceID().value_or(""));
  };
  std::vector<platform::NamedChoice> others;
  for (const auto& seen : in_view_) {
    // Compared by id, address and port rather than by pointer, so that a second object for the
    // same receiver is not taken for a look-alike of itself.
    const bool itself = seen->deviceID() == device.deviceID() &&
                        seen->ipAddress() == device.ipAddress() &&
                        seen->servicePort() == device.servicePort();
    if (!itself) others.push_back(choice(*seen));
  }
  const std::string mark = platform::TellApart(choice(device), others);
  return mark.empty() ? "" : " (" + mark + ")";
}

// An absent id and an empty one both mean any receiver, the same reading that deviceDidComeOnline
// uses when it picks a device.
std::string ReceiverConnection::wantedReceiver() const {
  const auto& id = settings_.deviceID;
  return id && !id->empty() ? "receiver " + platform::QuotedText(*id) : std::string("any receiver");
}

// Does nothing once finish() has run. A problem with the settings ends the start before the timer
// and the scan are set up, so no receiver can be found by accident.
void ReceiverConnection::start() {
  if (finished_) return;
  scanner_ = options_.makeScanner ? options_.makeScanner() : LYRDeviceScanner::create();
  const auto& id = settings_.deviceID;
  const std::string wanted = wantedReceiver();
  if (!settings_.problem.empty()) {
    // An unreadable choice is never read as "any receiver".
    report("not connecting to any receiver: " + settings_.problem);
    publish(platform::BroadcastStatus::Step::kIdle, settings_.problem);
    return;
  }
  report("waiting for receiver " +
         (id && !id->empty() ? platform::QuotedText(*id) : std::string("(any receiver)")));
  // The "not seen yet" message counts from here. checkWaiting moves this forward when the daemon
  // returns, so time without a daemon is not held against the receiver.
  scan_began_ = platform::RunLoop::current().now();
  // A missing daemon does not stop the start: the timer and the scan are set up all the same, and
  // checkWaiting notices when the daemon runs.
  if (auto problem = options_.dnsSdProblem()) {
    daemon_missing_ = true;
    report("waiting for " + wanted + ": the DNS-SD daemon is not running (" +
           platform::PrintableText(*problem) + "); receivers are found once it runs");
    publish(platform::BroadcastStatus::Step::kWaiting, "the DNS-SD daemon is not running");
  } else {
    publish(platform::BroadcastStatus::Step::kWaiting, "");
  }
  // The connection owns the timer, so the callback takes a weak pointer; a strong one would form a
  // cycle.
  std::weak_ptr<ReceiverConnection> weak = weak_from_this();
  wait_timer_ = platform::RunLoop::current().scheduleTimer(
      std::chrono::seconds(kWaitCheckSeconds), std::chrono::seconds(kWaitCheckSeconds),
      [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->checkWaiting();
      });
  // Without a scanner (the benchmark) receivers are handed over directly.
  if (!scanner_) return;
  // Registered before the scan starts, so that an announcement made at once is not missed.
  scanner_->addListener(shared_from_this());
  scanner_->startScan();
}

// Runs on each tick of wait_timer_ and speaks only when something changed: the daemon stopped, the
// daemon came back, or the receiver has stayed unseen for kNotSeenSeconds. daemon_missing_ and
// said_not_seen_ remember what was said, which keeps the ticks in between silent.
void ReceiverConnection::checkWaiting() {
  // A device manager means that a receiver was found, so there is nothing left to wait for.
  if (finished_ || device_manager_) {
    wait_timer_.reset();
    return;
  }
  const std::string wanted = wantedReceiver();
  // The daemon is asked after at every check: it may go away at any time
  // while the scan waits, and then it, not the receiver, is why nothing is
  // found.
  std::optional<std::string> problem = options_.dnsSdProblem();
  if (problem && !daemon_missing_) {
    daemon_missing_ = true;
    report("still waiting for " + wanted + ": the DNS-SD daemon stopped (" +
           platform::PrintableText(*problem) + "); receivers are found once it runs again");
    publish(platform::BroadcastStatus::Step::kWaiting, "the DNS-SD daemon is not running");
    return;
  }
  if (daemon_missing_) {
    if (problem) return;
    daemon_missing_ = false;
    // The search starts afresh, so the receiver gets the full kNotSeenSeconds again and the
    // message may be given once more.
    said_not_seen_ = false;
    scan_began_ = platform::RunLoop::current().now();
    report("the DNS-SD daemon is running now; looking for " + wanted);
    publish(platform::BroadcastStatus::Step::kWaiting, "");
    return;
  }
  if (said_not_seen_ ||
      platform::RunLoop::current().now() - scan_began_ < std::chrono::seconds(kNotSeenSeconds)) {
    return;
  }
  said_not_seen_ = true;
  report(wanted + " not seen yet on the local network; still waiting");
  publish(platform::BroadcastStatus::Step::kWaiting,
          "the receiver has not been seen on the local network yet");
}

void ReceiverConnection::finish() {
  // Set before anything is torn down: callbacks that the calls below set off then see the flag,
  // give "the broadcast ended" as the reason and do not report a loss or go idle.
  finished_ = true;
  wait_timer_.reset();
  feedback_timer_.reset();
  disconnect();
  if (scanner_) {
    scanner_->removeListener(shared_from_this());
    scanner_->stopScan();
  }
  endSession("the broadcast ended");
}

// Takes the session back from its user by passing nullptr, even when none was streaming; the
// status line is written only if one was. After finish() the reason given by the caller is
// replaced by the end of the broadcast.
void ReceiverConnection::endSession(const std::string& why) {
  const bool was = streaming_;
  // Cleared before the session callback runs, so that a picture or a change of sound reported from
  // inside it is ignored.
  streaming_ = false;
  if (was) {
    statistics_timer_.reset();
    feedback_timer_.reset();
  }
  if (options_.session) options_.session(nullptr, finished_ ? "the broadcast ended" : why);
  if (was) report("streaming stopped: " + (finished_ ? std::string("the broadcast ended") : why));
}

// Marks the stream as lost but leaves the session in place, so that it can still recover. Only the
// first sign counts: when feedback stops and the connection is then suspended, the second call
// returns here and lost_at_ keeps the earlier time.
void ReceiverConnection::lose(const std::string& how) {
  if (finished_ || lost_) return;
  lost_ = true;
  lost_at_ = platform::RunLoop::current().now();
  report("receiver lost: " + how);
  publish(platform::BroadcastStatus::Step::kWaiting, "the receiver was lost");
}

void ReceiverConnection::recover(platform::Duration outage) {
  if (finished_ || !lost_) return;
  lost_ = false;
  // Set before publish(), which copies it into the state; the next step other than kStreaming
  // clears it.
  interrupted_ = true;
  report("streaming again: the stream was interrupted for " + Seconds(outage));
  publish(platform::BroadcastStatus::Step::kStreaming, "");
}

// Leaves both streaming_ and lost_ false, so a later disconnect without an error is not reported
// as another loss.
void ReceiverConnection::sessionGone() {
  const std::string reason = "the receiver restarted: its mirroring session is gone";
  endSession(reason);
  lost_ = false;
  idle(reason);
}

// The first reason stands: while idle_ is set, further calls do nothing. A newly found receiver or
// a session that begins clears the flag.
void ReceiverConnection::idle(const std::string& reason) {
  if (finished_ || idle_) return;
  idle_ = true;
  wait_timer_.reset();
  report("idling until the broadcast is stopped: " + reason);
  publish(platform::BroadcastStatus::Step::kIdle, reason);
}

// The application is stopped first because that request goes over the connection which the next
// call gives up.
void ReceiverConnection::disconnect() {
  if (!device_manager_) return;
  device_manager_->stopApplicationWithSessionID(session_id_);
  device_manager_->disconnectWithLeave(true);
}

// Affects only the list used to tell names apart. A connection already made to the device is left
// alone; its own callbacks say when it ends.
void ReceiverConnection::deviceDidGoOffline(const std::shared_ptr<LYRDevice>& device) {
  std::erase(in_view_, device);
}

void ReceiverConnection::deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) {
  const auto& wanted = settings_.deviceID;
  if (finished_ || !device || !settings_.problem.empty()) return;
  // Recorded before the choice is applied, because receivers that are not wanted are still needed
  // by tellApart(). The search keeps a device announced twice from being listed twice.
  if (std::find(in_view_.begin(), in_view_.end(), device) == in_view_.end()) {
    in_view_.push_back(device);
  }
  // A device without an id is unequal to any wanted id, so it is passed over once a particular
  // receiver was chosen.
  if (wanted && !wanted->empty() && device->deviceID() != *wanted) return;
  report("found receiver " + platform::QuotedText(device->friendlyName().value_or("?")) + " at " +
         platform::PrintableText(device->ipAddress()) + ":" + std::to_string(device->servicePort()));
  std::shared_ptr<LYRDeviceManager> manager =
      options_.makeDeviceManager ? options_.makeDeviceManager(device)
                                 : LYRDeviceManager::create(device, kClientPackageName);
  // Replaces (and so drops) any manager made for an earlier announcement.
  device_manager_ = manager;
  wait_timer_.reset();
  idle_ = false;
  lost_ = false;
  channel_down_ = false;
  // With this cleared, the first picture over the new connection is reported as the beginning of a
  // stream rather than as a return after a loss.
  stream_announced_ = false;
  state_.receiver_id = platform::PrintableText(device->deviceID().value_or(""));
  state_.receiver_name = platform::PrintableText(device->friendlyName().value_or(""));
  state_.receiver_address = platform::PrintableText(device->ipAddress());
  publish(platform::BroadcastStatus::Step::kConnecting, "");
  // What every session needs, brought up while the connection and the
  // launch go on, long before the receiver answers an offer.
  if (!options_.sessionFactory) {
    LYRRemoteDisplaySessionFerriteImpl::warmUp(kSoundSampleRate, kSoundChannels);
  }
  // The delegate goes in before connect(), so that an early result finds someone to tell.
  manager->setDelegate(weak_from_this());
  manager->connect();
}

void ReceiverConnection::deviceManagerDidConnect(LYRDeviceManager& manager) {
  // A manager that deviceDidComeOnline has since replaced may still call back; its events must not
  // touch the state of the current one. The other manager callbacks begin with the same check, and
  // the channel's compare channel_ likewise.
  if (&manager != device_manager_.get()) return;
  // Keeps the manager alive to the end of the method: if a callback in between replaced
  // device_manager_, `manager` could otherwise dangle.
  auto keep = device_manager_;
  report("connected to " + receiverName());
  // The scan goes on until a connection stands, so up to this point another matching announcement
  // can still replace the manager.
  if (scanner_) scanner_->stopScan();
  // An invalid request id means no launch is under way whose outcome could move things on, so the
  // attempt is ended by disconnecting.
  if (manager.launchApplication(std::string(kMirroringApplicationID)) == kLYRInvalidRequestID) {
    manager.disconnect();
  }
}

void ReceiverConnection::deviceManagerDidConnectToCastApplication(
    LYRDeviceManager& manager, const std::optional<LYRApplicationMetadata>&,
    const std::optional<std::string>& sessionID, bool) {
  if (&manager != device_manager_.get()) return;
  // disconnect() needs this id later to stop the application.
  session_id_ = sessionID;
  channel_ = options_.sessionFactory
                 ? LYRRemoteDisplayChannel::createWithSessionFactory(options_.sessionFactory)
                 : LYRRemoteDisplayChannel::create();
  if (!channel_) return;
  // Set before the channel is added, so that its connect event reaches
  // remoteDisplayChannelDidConnect.
  channel_->setDelegate(weak_from_this());
  manager.addChannel(channel_);
}

void ReceiverConnection::deviceManagerDidFailToConnectWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  // The broadcast's end cut a connection short: nothing failed.
  if (finished_) {
    endSession("the broadcast ended");
    return;
  }
  report("could not connect: " + Describe(error));
  // Read before endSession(), which clears streaming_. It separates a stream that was lost, or was
  // already being restored, from a connection that never got that far, and so picks the wording
  // below.
  const bool was = streaming_ || lost_;
  endSession("the connection failed: " + Describe(error));
  if (was) lose("the connection to " + receiverName() + " could not be restored");
  idle(was ? std::string("the receiver was lost") : std::string("the connection failed"));
}

void ReceiverConnection::deviceManagerDidDisconnectWithError(LYRDeviceManager& manager,
                                                             const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  const bool was = streaming_ || lost_;
  // Comes before the finished_ check, so the session is taken back even when the disconnect was
  // caused by finish().
  endSession(error ? "the receiver went away: " + Describe(error)
                   : std::string("disconnected from the receiver"));
  if (finished_) return;
  // A disconnect without an error and without a stream is no loss and goes straight to idle.
  if (was || error) lose("the connection to " + receiverName() + " ended");
  idle("the receiver was lost");
}

void ReceiverConnection::deviceManagerDidDisconnectFromApplicationWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  // The loss of the session was said already (the receiver came back
  // without it).
  if (idle_ && !streaming_) return;
  endSession(error ? "the receiver application stopped: " + Describe(error)
                   : std::string("the receiver application stopped"));
  if (finished_) return;
  // lose() publishes kWaiting and idle() then kIdle, so idle is the step that remains.
  lose("the mirroring application on " + receiverName() + " stopped");
  idle("the receiver was lost");
}

void ReceiverConnection::deviceManagerDidFailToConnectToApplicationWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  report("the receiver did not start the mirroring application: " + Describe(error));
  // No session has to be ended here, since the channel that offers one is created only after the
  // application was reached.
  idle("the receiver did not start the mirroring application");
}

void ReceiverConnection::deviceManagerDidSuspendConnectionWithReason(LYRDeviceManager& manager,
                                                                     int64_t) {
  if (&manager != device_manager_.get()) return;
  // Set even if the loss was already known, because lose() would then return early. While it is
  // true, neither a picture nor an acknowledgement counts as recovery.
  channel_down_ = true;
  lose("the connection to " + receiverName() + " dropped; trying to restore it");
}

// Decides what a restored connection is worth. Without a known loss nothing changes; a loss before
// any session returns to connecting; an application that is gone ends the session; otherwise lost_
// stays set until the receiver's session proves that it takes pictures.
void ReceiverConnection::deviceManagerDidResumeConnection(LYRDeviceManager& manager,
                                                          bool rejoinedApplication) {
  if (&manager != device_manager_.get()) return;
  channel_down_ = false;
  if (finished_ || !lost_) return;
  if (!streaming_) {
    // Lost before any session: the connection goes on to one.
    lost_ = false;
    report(receiverName() + " answers again");
    publish(platform::BroadcastStatus::Step::kConnecting, "");
    return;
  }
  if (!rejoinedApplication) {
    // The receiver answers, but its mirroring application (and with it
    // the session the stream went to) is not there any more: nothing will
    // take the pictures.
    sessionGone();
    return;
  }
  // The channel and the application are back; the stream is back only
  // once pictures reach the receiver's session again (acknowledged, or
  // handed to the session the channel negotiates anew).
  report(receiverName() + " answers again; the stream goes on once its session takes pictures");
  publish(platform::BroadcastStatus::Step::kConnecting, "");
  // Starts the watch over, so that the silence of the outage is not counted against the restored
  // connection. The watch then no longer knows of a silence, and frameAcknowledged measures the
  // outage from lost_at_ instead.
  feedback_.start(platform::RunLoop::current().now());
}

// Offers a session with the frame rate, resolution and delay from the settings; the sound's sample
// rate is a constant. The answer arrives as remoteDisplayChannelDidBeginSession or as a rejected
// configuration.
void ReceiverConnection::remoteDisplayChannelDidConnect(
    const std::shared_ptr<LYRRemoteDisplayChannel>& channel) {
  if (channel != channel_) return;
  auto configuration = LYRRemoteDisplayConfiguration::create();
  configuration->videoStreamDescriptor()->setFrameRate(settings_.framerate);
  configuration->videoStreamDescriptor()->setResolution(settings_.resolution);
  configuration->audioStreamDescriptor()->setSampleRate(kSoundSampleRate);
  configuration->setTargetDelay(settings_.delay);
  std::shared_ptr<LYRError> error;
  if (!channel->beginSessionWithConfiguration(configuration, &error)) {
    report("could not offer a session: " + Describe(error));
  }
}

void ReceiverConnection::remoteDisplayChannelDidBeginSession(
    const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  if (channel != channel_) return;
  beginStreaming(session);
}

// Takes over an accepted session, whether the first or one that replaces another on the same
// connection. The timers and the watcher are assigned anew, which drops those of the former
// session. No step is published here: kStreaming waits for proof that frames get through.
void ReceiverConnection::beginStreaming(const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  if (finished_ || !session) return;
  streaming_ = true;
  idle_ = false;
  // A loss stays until a picture reaches this session (pictureSubmitted).
  wait_timer_.reset();
  if (options_.session) options_.session(session, "");
  std::weak_ptr<ReceiverConnection> weak = weak_from_this();
  // Acknowledgements of a former session say nothing about this one, so the watch has to arm
  // again.
  feedback_.start(platform::RunLoop::current().now());
  feedback_timer_ = platform::RunLoop::current().scheduleTimer(
      std::chrono::milliseconds(kFeedbackCheckMilliseconds),
      std::chrono::milliseconds(kFeedbackCheckMilliseconds), [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->checkFeedback();
      });
  // Figures for the person, one statistics window after another, and the
  // feedback for the watch.
  session_watcher_ = std::make_shared<SessionWatcher>(options_.status, options_.frameEvent, weak);
  session->setEventDelegate(session_watcher_);
  session->beginAudioVideoStatsLogging();
  // Held weakly, so that the statistics timer does not keep alive a session its owners have
  // dropped.
  std::weak_ptr<LYRRemoteDisplaySession> weak_session = session;
  statistics_timer_ = platform::RunLoop::current().scheduleTimer(
      std::chrono::seconds(kStatisticsSeconds), std::chrono::seconds(kStatisticsSeconds),
      [weak_session](platform::Timer&) {
        auto strong = weak_session.lock();
        if (!strong) return;
        // Ending a window is what brings its figures to SessionWatcher; the next one opens at
        // once, so the windows follow each other without a gap.
        strong->endAudioVideoStatsLogging();
        strong->beginAudioVideoStatsLogging();
      });
  auto c = session->configuration();
  sound_accepted_ = c->audioStreamDescriptor()->accepted();
  session_ = session;
  // Lets pictureSubmitted act once more. Without this, the first picture of a replacement session
  // would be ignored and could not end a loss.
  pictures_flow_ = false;
  // The stream is said to begin only with its first picture: until then
  // the screen's source may still be asking the desktop (a picker open).
  if (!stream_announced_) {
    report("the receiver accepted the session (" + SessionText(*session) +
           "); streaming begins with the screen's first picture");
  }
}

// Reads the session's own configuration rather than settings_, so the line shows what this session
// runs with.
std::string ReceiverConnection::SessionText(const LYRRemoteDisplaySession& session) {
  auto c = session.configuration();
  auto v = c->videoStreamDescriptor();
  return std::to_string(v->width()) + "x" + std::to_string(v->height()) + " at " +
         std::to_string(v->frameRate()) + " fps to " + platform::PrintableText(c->ipv4Address().value_or("?")) +
         " port " + std::to_string(c->port());
}

// Acts on the first picture of the current session only. Two weak pointers share an owner when
// neither comes before the other, which can be tested without locking them; a picture meant for a
// former session fails that test.
void ReceiverConnection::pictureSubmitted(const std::weak_ptr<LYRRemoteDisplaySession>& session) {
  if (finished_ || !streaming_ || pictures_flow_ || session.owner_before(session_) ||
      session_.owner_before(session)) {
    return;
  }
  std::shared_ptr<LYRRemoteDisplaySession> current = session_.lock();
  if (!current) return;
  // Set even if the next check returns. The loss is then ended by an acknowledgement once the
  // channel is back, or by a new session, which resets this flag.
  pictures_flow_ = true;
  // While the cast channel is being restored a picture proves nothing: the
  // stream is back with the session the channel negotiates then.
  if (lost_ && channel_down_) return;
  if (stream_announced_) {
    // A session that replaced the first one on the same connection goes on
    // with the same stream: back after a loss now that a picture reached
    // it.
    if (lost_) {
      recover(platform::RunLoop::current().now() - lost_at_);
    } else if (state_.step != platform::BroadcastStatus::Step::kStreaming) {
      publish(platform::BroadcastStatus::Step::kStreaming, "");
    }
    return;
  }
  // The stream begins now; a loss before it is over.
  lost_ = false;
  stream_announced_ = true;
  report("streaming began: " + SessionText(*current) +
         (soundFlows() ? ", with sound" : ", without sound"));
  publish(platform::BroadcastStatus::Step::kStreaming, "");
}

// Compares the flow of sound before and after the change, so that a source starting or stopping is
// mentioned only when the stream itself is affected.
void ReceiverConnection::soundSourceChanged(bool running, const std::string& why) {
  if (sound_source_running_ == running) return;
  const bool flowed = soundFlows();
  // Recorded even while nothing streams, because the line that announces the stream says whether
  // it has sound.
  sound_source_running_ = running;
  if (finished_ || !streaming_ || flowed == soundFlows()) return;
  report(running ? std::string("the stream carries sound now")
                 : "the stream goes on without sound: " + platform::PrintableText(why));
  // While the receiver is lost, or before the first picture, the state says
  // so; the sound shows once it streams.
  if (state_.step == platform::BroadcastStatus::Step::kStreaming) {
    publish(platform::BroadcastStatus::Step::kStreaming, "");
  }
}

void ReceiverConnection::frameSent() {
  // Frames reported after the session ended owe no acknowledgement.
  if (streaming_) feedback_.frameSent(platform::RunLoop::current().now());
}

void ReceiverConnection::frameAcknowledged() {
  if (!streaming_) return;
  const platform::TimePoint now = platform::RunLoop::current().now();
  const bool silence_ended = feedback_.acknowledged(now);
  // A picture reached the receiver's session: the stream is back, unless
  // the channel is still being restored.
  if (lost_ && !channel_down_) recover(silence_ended ? feedback_.outage() : now - lost_at_);
}

void ReceiverConnection::checkFeedback() {
  if (!streaming_ || finished_) return;
  // Answers true once per silence, so the result has to be acted on at once. The line names the
  // threshold, "3.0 s", not the exact length of the silence.
  if (feedback_.lost(platform::RunLoop::current().now())) {
    lose("no feedback from " + receiverName() + " for " + Seconds(FeedbackWatch::kSilence));
  }
}

void ReceiverConnection::remoteDisplayChannelDeviceRejectedConfiguration(
    const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
    const std::shared_ptr<LYRRemoteDisplayConfiguration>&, const std::shared_ptr<LYRError>& error) {
  if (channel != channel_) return;
  // Worked out before endSession() clears streaming_, since the wording depends on it.
  const std::string reason = RejectionReason(error, streaming_);
  report(reason + ": " + Describe(error));
  endSession(reason);
  // Goes idle before disconnecting: the disconnect calls back into this object, and with idle_
  // already set its idle() call does not put another reason in place of the rejection.
  idle(reason);
  disconnect();
}

// A null error is treated as an unknown one. An unknown error reads "the stream failed" during a
// stream and "the session could not start" before it; a timeout means no answer, and the remaining
// codes count as a refusal.
std::string ReceiverConnection::RejectionReason(const std::shared_ptr<LYRError>& error,
                                                bool wasStreaming) {
  const int64_t code = error ? error->code() : kLYRErrorCodeUnknown;
  if (code == kLYRErrorCodeTimeout) return "the receiver did not answer the offer";
  if (code == kLYRErrorCodeUnknown) {
    return wasStreaming ? "the stream failed" : "the session could not start";
  }
  return "the receiver refused the session";
}
