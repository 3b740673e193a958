/*
 * Offers a receiver one audio and one video stream and turns its reply into a session for the
 * delegate. beginSessionWithConfiguration sends the OFFER, keeps the configuration, the offer and
 * its request ID, and arms a timer; the next ANSWER passes through didReceiveTextMessage to
 * handleOfferAnswer, which checks it whole before writing it into that same configuration. The
 * session then comes from the blocking factory or from the pending session prepared with the
 * OFFER, and beginSession hands it over. Pending state is cleared before the delegate hears of an
 * outcome, so it can offer again from inside the callback. A disconnect clears the state without a
 * rejection.
 */
#include "kit/remote_display/remote_display_channel.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "kit/channel/additions.h"
#include "kit/channel/device.h"
#include "kit/channel/device_manager.h"
#include "kit/base/logger.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "platform/runloop/run_loop.h"

namespace {

std::mutex g_factory_mutex;
// Built on first use, so installing a factory during another file's static initialization doesn't
// depend on order. The reference is to shared state: hold g_factory_mutex while reading or
// assigning it.
LYRRemoteDisplaySessionFactory& DefaultFactory() {
  static LYRRemoteDisplaySessionFactory factory;
  return factory;
}

std::shared_ptr<LYRError> MakeError(int64_t code, LYRUserInfo info = {}) {
  return LYRError::createWithDomain(kLYRErrorDomain, code, std::move(info));
}

std::string Describe(const LYRJSONValue& value) {
  return LYRJSONUtils::writeJSON(value).value_or("<unprintable>");
}

// The members both streams share. `index` must equal the stream's place in "supportedStreams",
// because handleOfferAnswer uses the receiver's "sendIndexes" to look streams up in that array.
LYRJSONValue StreamBase(const LYRStreamDescriptor& d, int index, const char* type,
                        const char* codec, int32_t targetDelay) {
  LYRJSONValue s = LYRJSONValue::object();
  s["index"] = index;
  s["type"] = type;
  s["codecName"] = codec;
  s["rtpExtensions"] = LYRJSONValue::array({"adaptive_playout_delay"});
  s["rtpProfile"] = "cast";
  s["rtpPayloadType"] = d.rtpPayloadType();
  s["ssrc"] = d.ssrc();
  s["targetDelay"] = targetDelay;
  s["aesKey"] = LYRAes128KeyToHexString(d.aesKey());
  s["aesIvMask"] = LYRAes128KeyToHexString(d.aesIvMask());
  return s;
}

// An integer JSON number (not a boolean, not a fraction) within [lo, hi].
std::optional<uint64_t> IntegerIn(const LYRJSONValue& v, uint64_t lo, uint64_t hi) {
  if (!v.is_number_integer()) return std::nullopt;
  // Unsigned values are compared as they are; read as int64_t, one above INT64_MAX would come out
  // negative.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    return (u >= lo && u <= hi) ? std::optional<uint64_t>(u) : std::nullopt;
  }
  int64_t i = v.get<int64_t>();
  // Refused before the cast below, which would turn -5 into 18446744073709551611.
  if (i < 0) return std::nullopt;
  uint64_t u = static_cast<uint64_t>(i);
  return (u >= lo && u <= hi) ? std::optional<uint64_t>(u) : std::nullopt;
}

// Anything but an array counts as not naming the text, so an odd "rtpExtensions" entry switches
// the extension off for its stream instead of failing the ANSWER.
bool ContainsString(const LYRJSONValue& list, const char* text) {
  if (!list.is_array()) return false;
  for (const auto& item : list) {
    if (item.is_string() && item.get<std::string>() == text) return true;
  }
  return false;
}

}  // namespace

bool LYRRemoteDisplayChannel::isRemoteDisplaySupported() {
  static const bool supported = LYRRemoteDisplaySessionFerriteImpl::loadVideoToolbox();
  return supported;
}

std::shared_ptr<LYRRemoteDisplayChannel> LYRRemoteDisplayChannel::create() {
  // The first channel starts the runtime, on its own thread.
  LYRRemoteDisplaySessionFerriteImpl::initializeFerrite();
  // Checked before the default factory is read, so an installed factory doesn't make a channel
  // where the encoder is lacking.
  if (!isRemoteDisplaySupported()) return nullptr;
  LYRRemoteDisplaySessionFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factory_mutex);
    // Copied under the lock and used after it is released, so a later setDefaultSessionFactory
    // can't change the factory this channel gets.
    factory = DefaultFactory();
  }
  // An installed factory wins; an empty std::function tests false and leaves the choice to the
  // preparer.
  if (factory) return createWithSessionFactory(std::move(factory));
  return createWithSessionPreparer(&LYRRemoteDisplaySessionFerriteImpl::prepare);
}

std::shared_ptr<LYRRemoteDisplayChannel> LYRRemoteDisplayChannel::createWithSessionPreparer(
    LYRRemoteDisplaySessionPreparer preparer) {
  return std::shared_ptr<LYRRemoteDisplayChannel>(new LYRRemoteDisplayChannel(std::move(preparer)));
}

std::shared_ptr<LYRRemoteDisplayChannel> LYRRemoteDisplayChannel::createWithSessionFactory(
    LYRRemoteDisplaySessionFactory factory) {
  return std::shared_ptr<LYRRemoteDisplayChannel>(new LYRRemoteDisplayChannel(std::move(factory)));
}

void LYRRemoteDisplayChannel::setDefaultSessionFactory(LYRRemoteDisplaySessionFactory factory) {
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  DefaultFactory() = std::move(factory);
}

// Leaves session_preparer_ empty, as the other constructor leaves session_factory_ empty.
// handleOfferAnswer picks its path by testing session_factory_.
LYRRemoteDisplayChannel::LYRRemoteDisplayChannel(LYRRemoteDisplaySessionFactory factory)
    : LYRCastChannel(kNamespace), session_factory_(std::move(factory)) {}

LYRRemoteDisplayChannel::LYRRemoteDisplayChannel(LYRRemoteDisplaySessionPreparer preparer)
    : LYRCastChannel(kNamespace), session_preparer_(std::move(preparer)) {}

LYRRemoteDisplayChannel::~LYRRemoteDisplayChannel() = default;

// Both descriptors are dereferenced unchecked, so the configuration must have an audio and a video
// stream.
LYRJSONValue LYRRemoteDisplayChannel::offerForConfiguration(
    const LYRRemoteDisplayConfiguration& configuration) {
  const LYRAudioStreamDescriptor& a = *configuration.audioStreamDescriptor();
  const LYRVideoStreamDescriptor& v = *configuration.videoStreamDescriptor();
  const int32_t delay = configuration.targetDelay();

  LYRJSONValue audio = StreamBase(a, 0, "audio_source", "aac", delay);
  audio["sampleRate"] = a.sampleRate();
  audio["bitRate"] = 128000;
  // The cast keeps the denominator a whole number: a rate of 48000 gives "1/48000".
  audio["timeBase"] = "1/" + std::to_string(static_cast<uint32_t>(a.sampleRate()));
  audio["channels"] = a.channels();
  audio["receiverRtcpEventLog"] = true;
  audio["receiverRtcpDscp"] = 46;

  LYRJSONValue video = StreamBase(v, 1, "video_source", "h264", delay);
  LYRRationalNumber rate = v.rationalFrameRate();
  // Sent as a fraction, so rates that aren't whole can be stated exactly; 30 frames a second goes
  // out as "30000/1000".
  video["maxFrameRate"] = std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator);
  video["maxBitRate"] = v.maxBitrate();
  video["timeBase"] = "1/90000";
  video["profile"] = "main";
  video["resolutions"] = LYRJSONValue::array({{{"width", v.width()}, {"height", v.height()}}});
  video["receiverRtcpEventLog"] = true;
  video["receiverRtcpDscp"] = 46;

  LYRJSONValue offer = LYRJSONValue::object();
  offer["supportedStreams"] = LYRJSONValue::array({audio, video});
  return offer;
}

// No member is changed until the OFFER has been sent, so a failure leaves an offer already
// pending, or a session already starting, as it was.
bool LYRRemoteDisplayChannel::beginSessionWithConfiguration(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
    std::shared_ptr<LYRError>* error) {
  auto fail = [&](int64_t code) {
    if (error != nullptr) *error = MakeError(code);
    return false;
  };
  // A starting session blocks new offers too: going on would reset starting_session_ below and
  // stop that start.
  if (isOfferPending() || session_starting_) {
    LYR_LOG("Cannot make Remote Display offer while an existing offer is pending.");
    return fail(kLYRErrorCodeDuplicateRequest);
  }
  if (configuration == nullptr || !configuration->hasRandomKeys()) {
    // The random generator failed when the keys were drawn: streaming under
    // a predictable key would expose the screen to anyone on the network.
    LYR_LOG("Cannot make Remote Display offer without random stream keys.");
    return fail(kLYRErrorCodeUnknown);
  }
  int64_t request_id = generateRequestID();
  // The invalid ID is also what offer_request_id_ holds when nothing is pending, so it must not be
  // used for an offer.
  if (request_id == kLYRInvalidRequestID) return fail(kLYRErrorCodeDisconnected);

  LYRJSONValue offer = offerForConfiguration(*configuration);
  LYRJSONValue message = LYRJSONValue::object();
  message["type"] = "OFFER";
  message["seqNum"] = request_id;
  message["offer"] = offer;
  std::optional<std::string> text = LYRJSONUtils::writeJSON(message);
  if (!text || !sendTextMessage(*text)) return fail(kLYRErrorCodeNetworkError);

  offer_configuration_ = configuration;
  // Kept as sent, so the indexes in the ANSWER are resolved against the streams the receiver saw
  // even if the configuration is changed meanwhile.
  offer_ = std::move(offer);
  offer_request_id_ = request_id;
  // While the OFFER is out: the session's threads, NSS and the encoders.
  starting_session_.reset();
  // A preparer that returns nullptr isn't reported here; the offer stays out, and an accepting
  // ANSWER then ends in a rejection.
  if (session_preparer_) prepared_session_ = session_preparer_(configuration);
  std::weak_ptr<LYRRemoteDisplayChannel> weak = self();
  // The weak pointer keeps the timer from holding the channel alive, and the ID check makes a call
  // meant for an earlier offer do nothing.
  answer_timer_ = platform::RunLoop::current().scheduleTimer(
      kAnswerTimeout, platform::Duration::zero(), [weak, request_id](platform::Timer&) {
        auto strong = weak.lock();
        if (strong && strong->offer_request_id_ == request_id) strong->offerTimedOut();
      });
  return true;
}

// Drops everything tied to the pending offer, including the prepared session, whose destruction
// stops its threads. Callers that still need one of these take it out first. A session already
// starting isn't touched.
void LYRRemoteDisplayChannel::clearPendingOffer() {
  offer_configuration_.reset();
  offer_.reset();
  offer_request_id_ = kLYRInvalidRequestID;
  answer_timer_.reset();
  prepared_session_.reset();
}

void LYRRemoteDisplayChannel::offerTimedOut() {
  // Copied before clearPendingOffer drops it, since the rejection must name the configuration.
  auto configuration = offer_configuration_;
  LYR_LOG("No answer to the Remote Display offer within %lld s.",
          static_cast<long long>(kAnswerTimeout.count()));
  clearPendingOffer();
  reject(configuration, MakeError(kLYRErrorCodeTimeout));
}

void LYRRemoteDisplayChannel::didConnect() {
  // Holds the channel for the length of the call, as the delegate may drop its last other
  // reference.
  auto strong = self();
  if (auto d = delegate()) d->remoteDisplayChannelDidConnect(strong);
}

void LYRRemoteDisplayChannel::didDisconnect() {
  clearPendingOffer();
  // A session still starting stops; one that runs is its owner's.
  starting_session_.reset();
  // Makes a completion that still arrives fall through its check, and lets a new offer be made
  // after a reconnect.
  session_starting_ = false;
}

void LYRRemoteDisplayChannel::didReceiveTextMessage(const std::string& message) {
  std::optional<LYRJSONValue> parsed = LYRJSONUtils::parseJSON(message);
  if (!parsed || !parsed->is_object()) {
    LYR_LOG("Received malformed message: %s", message.c_str());
    return;
  }
  // A missing or non-string "type" compares unequal as well, so such a message leaves the pending
  // offer waiting.
  if (lyr_stringForKey(*parsed, "type") != "ANSWER") {
    LYR_LOG("Unknown message received: %s", Describe(*parsed).c_str());
    return;
  }
  // An ANSWER ends the pending offer whatever its seqNum (receivers do not
  // all echo it). With nothing pending it is refused, so a late or repeated
  // ANSWER cannot end a session that is already running.
  if (!isOfferPending()) {
    LYR_LOG("Ignoring ANSWER while no offer is pending: %s", Describe(*parsed).c_str());
    return;
  }
  // Nothing that uses the channel may follow this call: the delegate can drop the channel inside
  // it, and handleOfferAnswer's own reference ends when it returns.
  handleOfferAnswer(*parsed);
}

std::shared_ptr<LYRDevice> LYRRemoteDisplayChannel::associatedDevice() const {
  // With no manager, or one of another type, the result is nullptr, and the ANSWER is then refused
  // as disconnected.
  auto manager = std::dynamic_pointer_cast<LYRDeviceManager>(deviceManager());
  return manager ? manager->device() : nullptr;
}

void LYRRemoteDisplayChannel::reject(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
    const std::shared_ptr<LYRError>& error) {
  auto strong = self();
  if (auto d = delegate()) d->remoteDisplayChannelDeviceRejectedConfiguration(strong, configuration, error);
}

// Takes the pending state into locals and clears it, then refuses or applies the ANSWER. Checks
// run in a fixed order: offer present, device present, result "ok", then the body.
void LYRRemoteDisplayChannel::handleOfferAnswer(const LYRJSONValue& answer) {
  auto strong = self();
  std::shared_ptr<LYRDevice> device = associatedDevice();
  std::shared_ptr<LYRRemoteDisplayConfiguration> configuration = offer_configuration_;
  std::optional<LYRJSONValue> offer = offer_;
  // Released on every refusal below (its threads stop).
  std::unique_ptr<LYRRemoteDisplayPendingSession> prepared = std::move(prepared_session_);
  clearPendingOffer();

  if (!configuration || !offer) {
    LYR_LOG("Invalid configuration or offer.");
    return reject(nullptr, MakeError(kLYRErrorCodeInvalidState));
  }
  if (!device) {
    LYR_LOG("Channel is not associated with any device.");
    return reject(configuration, MakeError(kLYRErrorCodeDisconnected));
  }
  if (!answer.is_object() || lyr_stringForKey(answer, "result") != "ok") {
    LYR_LOG("receiver rejected offer: %s", Describe(answer).c_str());
    // A refusal without "error" carries no custom data rather than a null.
    auto error_it = answer.is_object() ? answer.find("error") : answer.end();
    if (answer.is_object() && error_it != answer.end()) {
      return reject(configuration, MakeError(kLYRErrorCodeInvalidRequest,
                                             {{kLYRErrorCustomDataKey, LYRJSONValue(*error_it)}}));
    }
    return reject(configuration, MakeError(kLYRErrorCodeInvalidRequest));
  }

  // Every member is checked before anything is applied, so a malformed
  // ANSWER changes nothing in the configuration.
  const LYRJSONValue& streams = (*offer)["supportedStreams"];
  const LYRJSONValue* body = lyr_dictionaryForKey(answer, "answer");
  std::optional<uint64_t> port;
  const LYRJSONValue* indexes = nullptr;
  const LYRJSONValue* ssrcs = nullptr;
  const LYRJSONValue* extensions = nullptr;
  bool valid = body != nullptr;
  if (valid) {
    auto port_it = body->find("udpPort");
    port = port_it != body->end() ? IntegerIn(*port_it, 1, 65535) : std::nullopt;
    indexes = lyr_arrayForKey(*body, "sendIndexes");
    ssrcs = lyr_arrayForKey(*body, "ssrcs");
    extensions = lyr_arrayForKey(*body, "rtpExtensions");
    // The three arrays run in parallel: entry i of each describes the stream indexes[i]. With
    // "sendIndexes" [1,0] and "ssrcs" [7,8], video gets 7 and audio 8.
    valid = port && indexes && ssrcs && extensions && !indexes->empty() &&
            ssrcs->size() == indexes->size() && extensions->size() == indexes->size();
  }
  std::set<uint64_t> seen;
  for (size_t i = 0; valid && i < indexes->size(); ++i) {
    // The empty check above keeps this loop from running without entries. Two offered streams
    // allow 0 and 1, so 2 is refused, and a repeated index fails the insert.
    std::optional<uint64_t> index = IntegerIn((*indexes)[i], 0, streams.size() - 1);
    valid = index && seen.insert(*index).second && IntegerIn((*ssrcs)[i], 0, UINT32_MAX);
  }
  // Every SSRC names one stream in one direction. A receiver SSRC of 0 (the
  // transport never accepts it), one shared by the audio and the video
  // stream, or one equal to a sender SSRC would let one stream's feedback
  // be lost or taken for the other's, so such an ANSWER is refused.
  std::set<uint64_t> receiver_ssrcs;
  for (size_t i = 0; valid && i < indexes->size(); ++i) {
    // The unchecked get calls rely on the loop above having proved these entries to be integers in
    // range.
    const std::string type = lyr_stringForKey(streams[(*indexes)[i].get<size_t>()], "type").value_or("");
    if (type != "video_source" && type != "audio_source") continue;
    const uint64_t ssrc = (*ssrcs)[i].get<uint64_t>();
    valid = ssrc != 0 && receiver_ssrcs.insert(ssrc).second &&
            ssrc != configuration->audioStreamDescriptor()->ssrc() &&
            ssrc != configuration->videoStreamDescriptor()->ssrc();
  }
  if (!valid) {
    LYR_LOG("malformed answer received; ignoring: %s", Describe(answer).c_str());
    return reject(configuration, MakeError(kLYRErrorCodeInvalidRequest));
  }

  // Nothing in the ANSWER can be refused from here on. The values are written before the session
  // is made or started, because it works from this configuration.
  configuration->setIpv4Address(device->ipAddress());
  configuration->setPort(static_cast<int32_t>(*port));
  // Cleared first so that a stream the receiver left out doesn't stay accepted from an earlier use
  // of the configuration.
  configuration->audioStreamDescriptor()->setAccepted(false);
  configuration->videoStreamDescriptor()->setAccepted(false);
  for (size_t i = 0; i < indexes->size(); ++i) {
    const LYRJSONValue& stream = streams[(*indexes)[i].get<size_t>()];
    std::string type = lyr_stringForKey(stream, "type").value_or("");
    LYRStreamDescriptor* descriptor = nullptr;
    if (type == "video_source") descriptor = configuration->videoStreamDescriptor().get();
    if (type == "audio_source") descriptor = configuration->audioStreamDescriptor().get();
    if (descriptor == nullptr) continue;
    descriptor->setAccepted(true);
    descriptor->setReceiverSsrc(static_cast<uint32_t>((*ssrcs)[i].get<uint64_t>()));
    if (ContainsString((*extensions)[i], "adaptive_playout_delay")) {
      descriptor->setAdaptivePlayoutDelay(true);
    }
  }

  if (!session_factory_) {
    if (!prepared) return reject(configuration, MakeError(kLYRErrorCodeUnknown));
    starting_session_ = std::move(prepared);
    session_starting_ = true;
    const uint64_t generation = ++start_generation_;
    std::weak_ptr<LYRRemoteDisplayChannel> weak = strong;
    // Completes in a posted call, never from inside start.
    starting_session_->start([weak, generation, configuration](
                                 std::shared_ptr<LYRRemoteDisplaySession> session) {
      auto channel = weak.lock();
      // Drops a completion after the channel has gone, after a disconnect, after an earlier
      // completion, or from an older start. If start 1 is cut off by a disconnect and start 2 is
      // running, a late completion of 1 finds the generation at 2.
      if (!channel || !channel->session_starting_ || channel->start_generation_ != generation) return;
      // Cleared before the delegate is called, or an offer begun from its callback would be
      // refused as a duplicate.
      channel->session_starting_ = false;
      channel->beginSession(configuration, session);
    });
    return;
  }
  beginSession(configuration, session_factory_(configuration));
}

void LYRRemoteDisplayChannel::beginSession(
    const std::shared_ptr<LYRRemoteDisplayConfiguration>& configuration,
    const std::shared_ptr<LYRRemoteDisplaySession>& session) {
  auto strong = self();
  if (!session) return reject(configuration, MakeError(kLYRErrorCodeUnknown));
  // A session that breaks later (its encoder fails) ends the same way as
  // one that never started.
  std::weak_ptr<LYRRemoteDisplayChannel> weak = strong;
  std::weak_ptr<LYRRemoteDisplaySession> weak_session = session;
  // Installed before the hand-over, so the delegate receives a session whose failures are already
  // reported. Both pointers are weak: a session its owner has dropped reports nothing, and the
  // handler doesn't keep its own session alive.
  session->setRuntimeFailureHandler([weak, weak_session, configuration] {
    auto channel = weak.lock();
    if (channel && !weak_session.expired()) {
      channel->reject(configuration, MakeError(kLYRErrorCodeUnknown));
    }
  });
  if (auto d = delegate()) d->remoteDisplayChannelDidBeginSession(strong, session);
}
