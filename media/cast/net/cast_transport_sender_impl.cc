/*
 * Wires the audio and video streams to one shared pacer, and the pacer to one transport. Frames go
 * down: InsertFrame finds the stream by SSRC and hands the frame, with that stream's encryptor, to
 * its RtpSender, which feeds the pacer. Feedback comes up: OnReceivedPacket filters by SSRC and
 * passes the datagram to the matching Rtcp session, whose callbacks land in OnReceivedCastMessage
 * and OnReceivedLogMessage. The former triggers retransmissions, the latter fills the log that
 * SendRawEvents empties periodically. A stream has to be initialised before its SSRC is
 * recognised; calls that name an unknown SSRC do nothing.
 */
#include "media/cast/net/cast_transport_sender_impl.h"

#include <algorithm>
#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "base/values.h"
#include "media/cast/net/rtp/rtp_parser.h"

namespace media {
namespace cast {

namespace {

// Options keys.
const char kOptionPacerTargetBurstSize[] = "pacer_target_burst_size";
const char kOptionPacerMaxBurstSize[] = "pacer_max_burst_size";
// A floor in bytes for the socket's send buffer; it can raise the size derived from the burst but
// not lower it.
const char kOptionSendBufferMinSize[] = "send_buffer_min_size";
// This key and the two below it are tested with HasKey, so their presence alone switches the
// feature on, even if the stored value is false.
const char kOptionDscp[] = "DSCP";
const char kOptionWifiDisableScan[] = "disable_wifi_scan";
const char kOptionWifiMediaStreamingMode[] = "media_streaming_mode";

constexpr int kTargetBurstSize = 10;
// Also sizes the send buffer when no burst option is given: 20 packets of 1500 bytes make 30000
// bytes.
constexpr int kMaxBurstSize = 20;
// Room in the socket's send buffer for one full burst of datagrams.
constexpr int kMaxIpPacketSize = 1500;

// A missing key and a value of another type both give the default, because GetInteger returns
// false for either and `ret` is then not read.
int LookupOptionWithDefault(const base::DictionaryValue& options, const std::string& path, int default_value) {
  int ret;
  if (options.GetInteger(path, &ret)) return ret;
  return default_value;
}

// Wi-Fi option bits.
constexpr int kWifiOptionDisableScan = 1 << 1;
constexpr int kWifiOptionMediaStreamingMode = 1 << 2;

}  // namespace

// Passes nullptr as the external transport, so objects made here own a UDP socket. The last
// arguments change order on the way: the constructor takes the task runner before the packet
// callback.
scoped_ptr<CastTransportSender> CastTransportSender::Create(
    net::NetLog* net_log, base::TickClock* clock, const net::IPEndPoint& local_end_point,
    const net::IPEndPoint& remote_end_point, scoped_ptr<base::DictionaryValue> options,
    const CastTransportStatusCallback& status_callback, const BulkRawEventsCallback& raw_events_callback,
    base::TimeDelta raw_events_callback_interval, const PacketReceiverCallback& packet_callback,
    const scoped_refptr<base::SingleThreadTaskRunner>& transport_task_runner) {
  return scoped_ptr<CastTransportSender>(new CastTransportSenderImpl(
      net_log, clock, local_end_point, remote_end_point, std::move(options), status_callback,
      raw_events_callback, raw_events_callback_interval, transport_task_runner, packet_callback, nullptr));
}

// Takes the larger of the burst's size and the configured minimum. With a maximum burst of 10 and
// a minimum of 65536, the burst needs 15000 bytes and the result is 65536; with neither key set it
// is 30000.
int32_t CastTransportSenderImpl::SendBufferSizeFromOptions(const base::DictionaryValue& options) {
  // A key whose value is not an integer reads as absent, like every other
  // option: the buffer then holds the default burst.
  int max_burst = 0;
  const int32_t from_burst = options.GetInteger(kOptionPacerMaxBurstSize, &max_burst)
                                 ? static_cast<int32_t>(static_cast<int64_t>(max_burst) * kMaxIpPacketSize)
                                 : kMaxBurstSize * kMaxIpPacketSize;
  return std::max(from_burst, static_cast<int32_t>(LookupOptionWithDefault(options, kOptionSendBufferMinSize, 0)));
}

namespace {
// Lets the constructor body query options without null checks. The member initialisers run earlier
// and so test `options_in` themselves.
scoped_ptr<base::DictionaryValue> OrEmpty(scoped_ptr<base::DictionaryValue> options) {
  if (!options) options.reset(new base::DictionaryValue());
  return options;
}
}  // namespace

// With an `external_transport`, `transport_` stays null: the pacer sends through the given object,
// and the socket setup in the body, receiving included, is skipped. The initialisers must read
// `options_in` before the body moves it away, and `transport_` must be initialised before
// `pacer_`, which takes its raw pointer.
CastTransportSenderImpl::CastTransportSenderImpl(
    net::NetLog* net_log, base::TickClock* clock, const net::IPEndPoint& local_end_point,
    const net::IPEndPoint& remote_end_point, scoped_ptr<base::DictionaryValue> options_in,
    const CastTransportStatusCallback& status_callback, const BulkRawEventsCallback& raw_events_callback,
    base::TimeDelta raw_events_callback_interval,
    const scoped_refptr<base::SingleThreadTaskRunner>& transport_task_runner,
    const PacketReceiverCallback& packet_callback, PacketSender* external_transport)
    : clock_(clock),
      status_callback_(status_callback),
      transport_task_runner_(transport_task_runner),
      transport_(external_transport
                     ? nullptr
                     : new UdpTransport(net_log, transport_task_runner, local_end_point, remote_end_point,
                                        options_in ? SendBufferSizeFromOptions(*options_in)
                                                   : kMaxBurstSize * kMaxIpPacketSize,
                                        status_callback)),
      pacer_(options_in ? LookupOptionWithDefault(*options_in, kOptionPacerTargetBurstSize, kTargetBurstSize)
                        : kTargetBurstSize,
             options_in ? LookupOptionWithDefault(*options_in, kOptionPacerMaxBurstSize, kMaxBurstSize)
                        : kMaxBurstSize,
             clock, &logging_, external_transport ? external_transport : transport_.get(), transport_task_runner),
      raw_events_callback_(raw_events_callback),
      raw_events_callback_interval_(raw_events_callback_interval),
      last_byte_acked_for_audio_(0),
      packet_callback_(packet_callback),
      weak_factory_(this) {
  const scoped_ptr<base::DictionaryValue> options = OrEmpty(std::move(options_in));
  // Without a callback there is no subscriber and no timer, so SendRawEvents can use
  // `event_subscriber_` unchecked: it is scheduled only from here and from itself.
  if (!raw_events_callback_.is_null()) {
    event_subscriber_ = std::make_unique<SimpleEventSubscriber>();
    logging_.AddRawEventSubscriber(event_subscriber_.get());
    // The first batch is due one full interval from now. The weak pointer turns a task still
    // pending at destruction into a no-op.
    transport_task_runner_->PostDelayedTask(
        FROM_HERE, base::Bind(&CastTransportSenderImpl::SendRawEvents, weak_factory_.GetWeakPtr()),
        raw_events_callback_interval_);
  }
  if (transport_) {
    if (options->HasKey(kOptionDscp)) {
      // AF41: ahead of bulk traffic on networks that honour it.
      transport_->SetDscp(net::DSCP_AF41);
    }
    // Unretained: the UDP transport is ours and stops receiving first in
    // our destructor.
    transport_->StartReceiving(base::Bind(&CastTransportSenderImpl::OnReceivedPacket, base::Unretained(this)));
    int wifi_options = 0;
    if (options->HasKey(kOptionWifiDisableScan)) wifi_options |= kWifiOptionDisableScan;
    if (options->HasKey(kOptionWifiMediaStreamingMode)) wifi_options |= kWifiOptionMediaStreamingMode;
    if (wifi_options) wifi_options_autoreset_ = net::SetWifiOptions(wifi_options);
  }
}

CastTransportSenderImpl::~CastTransportSenderImpl() {
  // Receiving stops first because the socket's callback holds an unretained pointer to this
  // object.
  if (transport_) transport_->StopReceiving();
  // `logging_` was given a raw pointer to the subscriber, so it has to be taken out before the
  // subscriber is destroyed.
  if (event_subscriber_) logging_.RemoveRawEventSubscriber(event_subscriber_.get());
  weak_factory_.InvalidateWeakPtrs();
}

void CastTransportSenderImpl::ReportStatus(CastTransportStatus status) {
  if (!status_callback_.is_null()) status_callback_.Run(status);
}

// Null means no initialised stream uses this SSRC, and callers treat that as nothing to do.
// Testing audio first cannot hide a video stream, since InitializeStream refuses a sender SSRC
// already used by the other stream.
RtpSender* CastTransportSenderImpl::StreamFor(uint32_t ssrc) {
  if (audio_sender_ && ssrc == audio_sender_->ssrc()) return audio_sender_.get();
  if (video_sender_ && ssrc == video_sender_->ssrc()) return video_sender_.get();
  return nullptr;
}

void CastTransportSenderImpl::InitializeAudio(const CastTransportRtpConfig& config,
                                              const RtcpCastMessageCallback& cast_message_cb,
                                              const RtcpRttCallback& rtt_cb) {
  InitializeStream(AUDIO_EVENT, config, cast_message_cb, rtt_cb);
}

void CastTransportSenderImpl::InitializeVideo(const CastTransportRtpConfig& config,
                                              const RtcpCastMessageCallback& cast_message_cb,
                                              const RtcpRttCallback& rtt_cb) {
  InitializeStream(VIDEO_EVENT, config, cast_message_cb, rtt_cb);
}

// Brings up one stream in dependency order: SSRC check, encryptor, RTP sender, RTCP session, pacer
// registration, and last the receiver's SSRC. Each early exit reports the stream's own
// UNINITIALIZED status, and a clash is found before any member is changed.
void CastTransportSenderImpl::InitializeStream(EventMediaType media_type, const CastTransportRtpConfig& config,
                                               const RtcpCastMessageCallback& cast_message_cb,
                                               const RtcpRttCallback& rtt_cb) {
  const bool audio = media_type == AUDIO_EVENT;
  const CastTransportStatus failed = audio ? TRANSPORT_AUDIO_UNINITIALIZED : TRANSPORT_VIDEO_UNINITIALIZED;
  LOG_IF(WARNING, config.aes_key.empty() || config.aes_iv_mask.empty())
      << "Unsafe to send " << (audio ? "audio" : "video") << " with encryption DISABLED.";
  // References to the chosen stream's members, so that the steps below serve both kinds and
  // assigning to `sender` or `session` sets the member itself.
  TransportEncryptionHandler& encryptor = audio ? audio_encryptor_ : video_encryptor_;
  std::unique_ptr<RtpSender>& sender = audio ? audio_sender_ : video_sender_;
  std::unique_ptr<Rtcp>& session = audio ? audio_rtcp_session_ : video_rtcp_session_;
  // Every SSRC names one stream in one direction. A receiver SSRC shared by
  // both streams, or equal to a sender SSRC, would let one stream's feedback
  // be taken for the other's (acknowledging frames it never had).
  const std::unique_ptr<RtpSender>& other = audio ? video_sender_ : audio_sender_;
  const std::unique_ptr<Rtcp>& other_session = audio ? video_rtcp_session_ : audio_rtcp_session_;
  // The check covers both directions against the stream already set up. If audio uses 1 with
  // receiver 2, video as 11 with receiver 2 is refused, while 11 with receiver 12 passes. Two
  // receiver SSRCs of 0 do not clash, as 0 means unset and is not accepted for incoming packets.
  const bool clash =
      config.feedback_ssrc == config.ssrc ||
      (other && (config.ssrc == other->ssrc() || config.feedback_ssrc == other->ssrc() ||
                 (other_session && (config.ssrc == other_session->remote_ssrc() ||
                                    (config.feedback_ssrc != 0 &&
                                     config.feedback_ssrc == other_session->remote_ssrc())))));
  if (clash) {
    LOG(ERROR) << "Refusing " << (audio ? "audio" : "video") << " stream: SSRC " << config.ssrc
               << " / receiver SSRC " << config.feedback_ssrc << " clash with the other stream.";
    ReportStatus(failed);
    return;
  }
  if (!encryptor.Initialize(config.aes_key, config.aes_iv_mask)) {
    ReportStatus(failed);
    return;
  }
  sender = std::make_unique<RtpSender>(transport_task_runner_, &pacer_);
  if (!sender->Initialize(config)) {
    // Cleared so that StreamFor cannot find a sender that failed to initialise.
    sender.reset();
    ReportStatus(failed);
    return;
  }
  // The SSRC and media type are bound in now, so the shared handlers know which stream a message
  // is about. Weak pointers keep a late callback from reaching a destroyed object. Round-trip
  // times bypass this class and go straight to `rtt_cb`.
  session = std::make_unique<Rtcp>(
      base::Bind(&CastTransportSenderImpl::OnReceivedCastMessage, weak_factory_.GetWeakPtr(), config.ssrc,
                 cast_message_cb),
      rtt_cb, base::Bind(&CastTransportSenderImpl::OnReceivedLogMessage, weak_factory_.GetWeakPtr(), media_type),
      clock_, &pacer_, config.ssrc, config.feedback_ssrc);
  if (audio) {
    // Audio goes ahead of video in the pacer's queues.
    pacer_.RegisterAudioSsrc(config.ssrc);
    pacer_.RegisterPrioritySsrc(config.ssrc);
  } else {
    pacer_.RegisterVideoSsrc(config.ssrc);
    // Dividing by 8 turns bits into bytes: a `max_bitrate` of 4000000 gives a limit of 500000.
    pacer_.SetVideoRateLimit(config.max_bitrate / 8);
  }
  // Done after the session exists, so that feedback let through by the SSRC filter finds a session
  // to handle it.
  AddValidSsrc(config.feedback_ssrc);
  // Reported once, when the stream can both send and hear its feedback.
  ReportStatus(audio ? TRANSPORT_AUDIO_INITIALIZED : TRANSPORT_VIDEO_INITIALIZED);
}

void CastTransportSenderImpl::InsertFrame(uint32_t ssrc, const EncodedFrame& frame) {
  RtpSender* sender = StreamFor(ssrc);
  if (!sender) return;
  // StreamFor returns one of the two senders, so comparing the pointer with the audio one is
  // enough to pick the matching key material.
  TransportEncryptionHandler& encryptor = sender == audio_sender_.get() ? audio_encryptor_ : video_encryptor_;
  if (!encryptor.is_activated()) {
    sender->SendFrame(frame);
    return;
  }
  // Encrypted on the way into the packets: no encrypted copy of the frame.
  if (!sender->SendFrame(frame, &encryptor)) {
    LOG(ERROR) << "Encryption failed.  Not sending frame with ID " << frame.frame_id;
  }
}

// The report pairs the caller's two readings of the same instant, wall clock and RTP, with the
// stream's running totals, which is what lets a receiver relate RTP timestamps to real time.
void CastTransportSenderImpl::SendSenderReport(uint32_t ssrc, base::TimeTicks current_time,
                                               uint32_t current_time_as_rtp_timestamp) {
  Rtcp* session = nullptr;
  RtpSender* sender = nullptr;
  if (audio_sender_ && ssrc == audio_sender_->ssrc()) {
    session = audio_rtcp_session_.get();
    sender = audio_sender_.get();
  } else if (video_sender_ && ssrc == video_sender_->ssrc()) {
    session = video_rtcp_session_.get();
    sender = video_sender_.get();
  }
  if (!session) return;
  session->SendRtcpFromRtpSender(current_time, current_time_as_rtp_timestamp,
                                 static_cast<uint32_t>(sender->send_packet_count()), sender->send_octet_count());
}

void CastTransportSenderImpl::CancelSendingFrames(uint32_t ssrc, const std::vector<uint32_t>& frame_ids) {
  if (RtpSender* sender = StreamFor(ssrc)) sender->CancelSendingFrames(frame_ids);
}

double CastTransportSenderImpl::VideoResendShare() { return pacer_.VideoResendShare(); }

// Each sender gets the round-trip time of its own session. The session is used without a null
// check because InitializeStream creates it right after a sender that initialised successfully.
void CastTransportSenderImpl::ResendFrameForKickstart(uint32_t ssrc, uint32_t frame_id) {
  if (audio_sender_ && ssrc == audio_sender_->ssrc()) {
    audio_sender_->ResendFrameForKickstart(frame_id, audio_rtcp_session_->current_round_trip_time());
  } else if (video_sender_ && ssrc == video_sender_->ssrc()) {
    video_sender_->ResendFrameForKickstart(frame_id, video_rtcp_session_->current_round_trip_time());
  }
}

void CastTransportSenderImpl::ResendPackets(uint32_t ssrc, const MissingFramesAndPacketsMap& missing_packets,
                                            bool cancel_rtx_if_not_in_list, const DedupInfo& dedup_info) {
  if (RtpSender* sender = StreamFor(ssrc)) {
    sender->ResendPackets(missing_packets, cancel_rtx_if_not_in_list, dedup_info);
  }
}

PacketReceiverCallback CastTransportSenderImpl::PacketReceiverForTesting() {
  // The weak pointer is an ordinary argument of a lambda because base::Bind does not allow a weak
  // receiver for a method that returns a value. Once the object is gone, the packet is dropped and
  // the result is false.
  return base::Bind(
      [](const base::WeakPtr<CastTransportSenderImpl>& weak_this, scoped_ptr<Packet> packet) {
        return weak_this ? weak_this->OnReceivedPacket(std::move(packet)) : false;
      },
      weak_factory_.GetWeakPtr());
}

void CastTransportSenderImpl::AddValidSsrc(uint32_t ssrc) {
  // 0 is what an unset receiver SSRC reads as (an ANSWER without that
  // stream); accepting it would let any packet with a zero SSRC in.
  if (ssrc == 0) return;
  // A set, so adding an SSRC twice changes nothing.
  valid_ssrcs_.insert(ssrc);
}

void CastTransportSenderImpl::SendRawEvents() {
  std::vector<PacketEvent> packet_events;
  std::vector<FrameEvent> frame_events;
  // Fetching also empties the subscriber, so each event is delivered in one batch only.
  event_subscriber_->GetPacketEventsAndReset(&packet_events);
  event_subscriber_->GetFrameEventsAndReset(&frame_events);
  // The callback may destroy this object, so the weak pointer is taken before the call and tested
  // before any member is touched again. The next run is posted after the callback returns, so its
  // running time adds to the interval.
  const base::WeakPtr<CastTransportSenderImpl> weak_this = weak_factory_.GetWeakPtr();
  raw_events_callback_.Run(packet_events, frame_events);
  if (!weak_this) return;
  transport_task_runner_->PostDelayedTask(
      FROM_HERE, base::Bind(&CastTransportSenderImpl::SendRawEvents, weak_this), raw_events_callback_interval_);
}

// Returns true if a session or the packet callback took the packet, false if it was dropped.
bool CastTransportSenderImpl::OnReceivedPacket(scoped_ptr<Packet> packet) {
  const uint8_t* const data = packet->data();
  const size_t length = packet->size();
  uint32_t ssrc;
  // RTCP and RTP keep the sender's SSRC at different offsets in the header, so the packet type has
  // to be known before the SSRC can be read.
  if (Rtcp::IsRtcpPacket(data, length)) {
    ssrc = Rtcp::GetSsrcOfSender(data, length);
  } else if (!RtpParser::ParseSsrc(data, length, &ssrc)) {
    VLOG(1) << "Invalid RTP packet.";
    return false;
  }
  if (valid_ssrcs_.find(ssrc) == valid_ssrcs_.end()) {
    VLOG(1) << "Stale packet received.";
    return false;
  }
  // RTCP goes to the one session whose receiver SSRC sent it (no two
  // streams share one); neither stream gets a first look at the other's.
  for (Rtcp* session : {audio_rtcp_session_.get(), video_rtcp_session_.get()}) {
    // A packet the session does not take as RTCP leaves the loop and is offered to
    // `packet_callback_` instead.
    if (session && session->remote_ssrc() == ssrc) {
      if (session->IncomingRtcpPacket(data, length)) return true;
      break;
    }
  }
  if (packet_callback_.is_null()) {
    VLOG(1) << "Stale packet received.";
    return false;
  }
  packet_callback_.Run(std::move(packet));
  return true;
}

// Replays the receiver's log into the local one, where the raw event subscriber collects it.
// Entries identify a frame by its RTP timestamp, hence kFrameIdUnknown throughout.
void CastTransportSenderImpl::OnReceivedLogMessage(EventMediaType media_type, const RtcpReceiverLogMessage& log) {
  for (const RtcpReceiverFrameLogMessage& frame : log) {
    for (const RtcpReceiverEventLogMessage& event : frame.event_log_messages) {
      switch (event.type) {
        case FRAME_ACK_SENT:
        case FRAME_DECODED:
          logging_.InsertFrameEvent(event.event_timestamp, event.type, media_type, frame.rtp_timestamp,
                                    kFrameIdUnknown);
          break;
        case FRAME_PLAYOUT:
          logging_.InsertFrameEventWithDelay(event.event_timestamp, event.type, media_type, frame.rtp_timestamp,
                                             kFrameIdUnknown, event.delay_delta);
          break;
        case PACKET_RECEIVED:
          logging_.InsertPacketEvent(event.event_timestamp, event.type, media_type, frame.rtp_timestamp,
                                     kFrameIdUnknown, event.packet_id, 0, 0);
          break;
        // Event types not expected from a receiver. They are spelled out rather than caught by a
        // default, so a compiler that checks enum switches can point out a newly added type.
        case UNKNOWN:
        case FRAME_CAPTURE_BEGIN:
        case FRAME_CAPTURE_END:
        case FRAME_ENCODED:
        case FRAME_ACK_RECEIVED:
        case PACKET_SENT_TO_NETWORK:
        case PACKET_RETRANSMITTED:
        case PACKET_RTX_REJECTED:
          VLOG(2) << "Received log message via RTCP that we did not expect: " << static_cast<int>(event.type);
          break;
      }
    }
  }
}

// Handles one feedback message in a fixed order: record audio progress, tell the frame sender,
// then resend what is missing. The last step comes after the callback, so frames it cancelled are
// already out of storage.
void CastTransportSenderImpl::OnReceivedCastMessage(uint32_t ssrc, const RtcpCastMessageCallback& cast_message_cb,
                                                    const RtcpCastMessage& cast_message) {
  // The audio progress is read before the frame sender hears of the
  // acknowledgement: its handler releases the acknowledged frames from
  // storage, after which the bytes they took can no longer be looked up.
  DedupInfo dedup_info;
  if (audio_sender_ && audio_sender_->ssrc() == ssrc) {
    // Cumulative: every older audio frame arrived too, retransmissions of
    // them included.
    const int64_t acked_bytes = audio_sender_->GetLastByteSentUpToFrame(cast_message.ack_frame_id);
    // The maximum keeps the value from moving backwards: after 5000 bytes are acknowledged, a late
    // message that yields 3000 leaves it at 5000.
    last_byte_acked_for_audio_ = std::max(acked_bytes, last_byte_acked_for_audio_);
  }

  if (!cast_message_cb.is_null()) {
    const base::WeakPtr<CastTransportSenderImpl> weak_this = weak_factory_.GetWeakPtr();
    cast_message_cb.Run(cast_message);
    if (!weak_this) return;  // the frame sender tore the session down
  }

  if (audio_sender_ && audio_sender_->ssrc() == ssrc) {
    // Audio retransmissions wait one round trip too, so a receiver that
    // repeats its NACKs cannot multiply the traffic.
    dedup_info.resend_interval = audio_rtcp_session_->current_round_trip_time();
  } else if (video_sender_ && video_sender_->ssrc() == ssrc) {
    // Video gets its own round trip as the resend window, plus the audio position. Without an
    // audio stream that position keeps its DedupInfo default.
    dedup_info.resend_interval = video_rtcp_session_->current_round_trip_time();
    // Video behind unacknowledged audio is still on its way.
    if (audio_sender_) dedup_info.last_byte_acked_for_audio = last_byte_acked_for_audio_;
  }

  // A plain acknowledgement ends here, so it does not cancel queued retransmissions.
  if (cast_message.missing_frames_and_packets.empty()) return;
  // Packets of the listed frames that are not asked for leave the pacer's
  // queues; the asked ones are resent unless sent within the window.
  ResendPackets(ssrc, cast_message.missing_frames_and_packets, true, dedup_info);
}

void CastTransportSenderImpl::SendRtcpFromRtpReceiver(uint32_t ssrc, uint32_t sender_ssrc,
                                                      const RtcpTimeData& time_data,
                                                      const RtcpCastMessage* cast_message,
                                                      base::TimeDelta target_delay,
                                                      const ReceiverRtcpEventSubscriberRtcpEvents* rtcp_events,
                                                      const RtpReceiverStatistics* rtp_receiver_statistics) {
  // A temporary session for a single report: its callbacks are null because it receives nothing,
  // and it keeps no state between calls. `ssrc` is the local side and `sender_ssrc` the remote
  // one, the same order as in InitializeStream.
  Rtcp rtcp(RtcpCastMessageCallback(), RtcpRttCallback(), RtcpLogMessageCallback(), clock_, &pacer_, ssrc,
            sender_ssrc);
  rtcp.SendRtcpFromRtpReceiver(time_data, cast_message, target_delay, rtcp_events, rtp_receiver_statistics);
}

}  // namespace cast
}  // namespace media
