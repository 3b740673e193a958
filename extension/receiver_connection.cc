#include "extension/receiver_connection.h"

#include <chrono>

#include "kit/channel/device.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session.h"
#include "kit/remote_display/remote_display_session_ferrite_event_delegate.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "platform/foundation/json.h"
#include "platform/runloop/run_loop.h"

namespace {

std::string Describe(const std::shared_ptr<LYRError>& error) {
  if (!error) return "no error";
  return LYRError::enumDescriptionForCode(error->code()) + " (" + std::to_string(error->code()) +
         ")";
}

// One status line per medium from a session's statistics window:
// "statistics video {...}" with the named figures as JSON.
class StatisticsReporter : public LYRRemoteDisplaySessionFerriteEventDelegate {
 public:
  explicit StatisticsReporter(std::function<void(const std::string&)> status)
      : status_(std::move(status)) {}
  void didEndAudioVideoStatsLogging(LYRRemoteDisplaySession&, const LYRAudioVideoStatsReport& audio,
                                    const LYRAudioVideoStatsReport& video) override {
    if (!status_) return;
    for (const auto& [name, report] : {std::pair{"video", &video}, std::pair{"audio", &audio}}) {
      platform::JSONValue figures = platform::JSONValue::object();
      for (const auto& [stat, value] : report->stats) figures[stat] = value;
      status_(std::string("statistics ") + name + " " +
              platform::WriteJSON(figures).value_or("{}"));
    }
  }

 private:
  std::function<void(const std::string&)> status_;
};

}  // namespace

std::shared_ptr<ReceiverConnection> ReceiverConnection::create(BroadcastSettings settings,
                                                               Options options) {
  return std::shared_ptr<ReceiverConnection>(
      new ReceiverConnection(std::move(settings), std::move(options)));
}

ReceiverConnection::ReceiverConnection(BroadcastSettings settings, Options options)
    : settings_(std::move(settings)),
      options_(std::move(options)),
      statistics_reporter_(std::make_shared<StatisticsReporter>(options_.status)) {}

ReceiverConnection::~ReceiverConnection() = default;

void ReceiverConnection::report(const std::string& line) const {
  if (options_.status) options_.status(line);
}

void ReceiverConnection::start() {
  if (finished_) return;
  scanner_ = options_.makeScanner ? options_.makeScanner() : LYRDeviceScanner::create();
  if (!scanner_) return;
  scanner_->addListener(shared_from_this());
  const auto& id = settings_.deviceID;
  report("waiting for receiver " +
         (id && !id->empty() ? "\"" + *id + "\"" : std::string("(any receiver)")));
  scanner_->startScan();
}

void ReceiverConnection::finish() {
  finished_ = true;
  disconnect();
  if (scanner_) {
    scanner_->removeListener(shared_from_this());
    scanner_->stopScan();
  }
  endSession("the broadcast ended");
}

void ReceiverConnection::endSession(const std::string& why) {
  const bool was = streaming_;
  streaming_ = false;
  if (was) statistics_timer_.reset();
  if (options_.session) options_.session(nullptr, why);
  if (was) report("streaming stopped: " + why);
}

void ReceiverConnection::disconnect() {
  if (!device_manager_) return;
  device_manager_->stopApplicationWithSessionID(session_id_);
  device_manager_->disconnectWithLeave(true);
}

void ReceiverConnection::deviceDidComeOnline(const std::shared_ptr<LYRDevice>& device) {
  const auto& wanted = settings_.deviceID;
  if (finished_ || !device) return;
  if (wanted && !wanted->empty() && device->deviceID() != *wanted) return;
  report("found receiver \"" + device->friendlyName().value_or("?") + "\" at " +
         device->ipAddress() + ":" + std::to_string(device->servicePort()));
  std::shared_ptr<LYRDeviceManager> manager =
      options_.makeDeviceManager ? options_.makeDeviceManager(device)
                                 : LYRDeviceManager::create(device, kClientPackageName);
  // Replaces (and so drops) any manager made for an earlier announcement.
  device_manager_ = manager;
  manager->setDelegate(weak_from_this());
  manager->connect();
}

void ReceiverConnection::deviceManagerDidConnect(LYRDeviceManager& manager) {
  if (&manager != device_manager_.get()) return;
  auto keep = device_manager_;
  report("connected to \"" + manager.device()->friendlyName().value_or("?") + "\"");
  if (scanner_) scanner_->stopScan();
  if (manager.launchApplication(std::string(kMirroringApplicationID)) == kLYRInvalidRequestID) {
    manager.disconnect();
  }
}

void ReceiverConnection::deviceManagerDidConnectToCastApplication(
    LYRDeviceManager& manager, const std::optional<LYRApplicationMetadata>&,
    const std::optional<std::string>& sessionID, bool) {
  if (&manager != device_manager_.get()) return;
  session_id_ = sessionID;
  channel_ = options_.sessionFactory
                 ? LYRRemoteDisplayChannel::createWithSessionFactory(options_.sessionFactory)
                 : LYRRemoteDisplayChannel::create();
  if (!channel_) return;
  channel_->setDelegate(weak_from_this());
  manager.addChannel(channel_);
}

void ReceiverConnection::deviceManagerDidFailToConnectWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  report("could not connect: " + Describe(error));
  endSession("the connection failed: " + Describe(error));
}

void ReceiverConnection::deviceManagerDidDisconnectWithError(LYRDeviceManager& manager,
                                                             const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  endSession(error ? "the receiver went away: " + Describe(error)
                   : std::string("disconnected from the receiver"));
}

void ReceiverConnection::deviceManagerDidDisconnectFromApplicationWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  endSession(error ? "the receiver application stopped: " + Describe(error)
                   : std::string("the receiver application stopped"));
}

void ReceiverConnection::deviceManagerDidFailToConnectToApplicationWithError(
    LYRDeviceManager& manager, const std::shared_ptr<LYRError>& error) {
  if (&manager != device_manager_.get()) return;
  report("the receiver did not start the mirroring application: " + Describe(error));
}

void ReceiverConnection::remoteDisplayChannelDidConnect(
    const std::shared_ptr<LYRRemoteDisplayChannel>& channel) {
  if (channel != channel_) return;
  auto configuration = LYRRemoteDisplayConfiguration::create();
  configuration->videoStreamDescriptor()->setFrameRate(settings_.framerate);
  configuration->videoStreamDescriptor()->setResolution(settings_.resolution);
  configuration->audioStreamDescriptor()->setSampleRate(48000);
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

void ReceiverConnection::beginStreaming(const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  if (finished_ || !session) return;
  streaming_ = true;
  if (options_.session) options_.session(session, "");
  // Figures for the person, one statistics window after another.
  if (auto* ferrite = dynamic_cast<LYRRemoteDisplaySessionFerriteImpl*>(session.get())) {
    ferrite->setEventDelegate(statistics_reporter_);
    ferrite->beginAudioVideoStatsLogging();
    std::weak_ptr<LYRRemoteDisplaySession> weak = session;
    statistics_timer_ = platform::RunLoop::current().scheduleTimer(
        std::chrono::seconds(kStatisticsSeconds), std::chrono::seconds(kStatisticsSeconds),
        [weak](platform::Timer&) {
          auto strong = std::dynamic_pointer_cast<LYRRemoteDisplaySessionFerriteImpl>(weak.lock());
          if (!strong) return;
          strong->endAudioVideoStatsLogging();
          strong->beginAudioVideoStatsLogging();
        });
  }
  auto c = session->configuration();
  auto v = c->videoStreamDescriptor();
  report("streaming began: " + std::to_string(v->width()) + "x" + std::to_string(v->height()) +
         " at " + std::to_string(v->frameRate()) + " fps to " + c->ipv4Address().value_or("?") +
         " port " + std::to_string(c->port()) +
         (settings_.audio && c->audioStreamDescriptor()->accepted() ? ", with sound"
                                                                     : ", without sound"));
}

void ReceiverConnection::remoteDisplayChannelDeviceRejectedConfiguration(
    const std::shared_ptr<LYRRemoteDisplayChannel>& channel,
    const std::shared_ptr<LYRRemoteDisplayConfiguration>&, const std::shared_ptr<LYRError>& error) {
  if (channel != channel_) return;
  report("the receiver refused the session: " + Describe(error));
  endSession("the receiver refused the session");
  disconnect();
}
