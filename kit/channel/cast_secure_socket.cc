/*
 * Carries length-prefixed frames over TLS on a pair of TCP streams, driven by events and timers of
 * one run loop. Outgoing frames pass from the stream write ring through the TLS session into the
 * TLS write ring and on to the network; incoming bytes go the other way, and whole frames are
 * posted to the delegate. The state goes from Idle to Connecting to Connected, sometimes through
 * Disconnecting, and back to Idle. Since a nested call may end the connection, callers compare
 * generation_ with a saved copy and return if it has moved.
 */
#include "kit/channel/cast_secure_socket.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "kit/base/logger.h"
#include "kit/channel/cast_message_codec.h"
#include "platform/network/tcp_stream.h"
#include "platform/security/tls_session.h"

namespace {

using platform::StreamEvent;
using platform::TlsStatus;

// Fractions of a tick are cut off. The value must be finite and within the range of Duration,
// because converting a larger one is undefined.
platform::Duration SecondsToDuration(double seconds) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::shared_ptr<LYRCastSecureSocket> LYRCastSecureSocket::create() {
  return create(kDefaultBufferSize);
}

std::shared_ptr<LYRCastSecureSocket> LYRCastSecureSocket::create(uint64_t bufferSize) {
  return std::shared_ptr<LYRCastSecureSocket>(new LYRCastSecureSocket(bufferSize));
}

// A small size is raised to the minimum, and the longest message leaves room for its header. The
// largest permitted frame therefore fits the read ring whole, instead of staying incomplete
// forever. Members are initialised in declaration order, so buffer_size_ has to be declared before
// those sized from it.
LYRCastSecureSocket::LYRCastSecureSocket(uint64_t bufferSize)
    : buffer_size_(std::max(bufferSize, kMinimumBufferSize)),
      max_message_length_(buffer_size_ - kFrameHeaderLength),
      stream_read_buffer_(buffer_size_),
      stream_write_buffer_(buffer_size_),
      tls_read_buffer_(kTlsBufferSize),
      tls_write_buffer_(kTlsBufferSize),
      wall_clock_([] { return std::chrono::system_clock::now(); }) {}

LYRCastSecureSocket::~LYRCastSecureSocket() {
  // Nothing reaches the delegate from here on, and unsent bytes are dropped:
  // a drain would have to outlive the socket.
  delegate_.reset();
  doTeardownWithErrorCode(kLYRErrorCodeSuccess);
}

bool LYRCastSecureSocket::connectToHost(const std::string& host, uint32_t port) {
  return connectToHost(host, port, kDefaultConnectTimeout);
}

bool LYRCastSecureSocket::connectToHost(const std::string& host, uint32_t port,
                                        double timeoutSeconds) {
  // One connection at a time. True means that an attempt has begun; its outcome comes later
  // through the delegate.
  if (state_ != kLYRCastSecureSocketStateIdle) return false;
  // Streams, timers and posted tasks all use the loop that was current here.
  loop_ = &platform::RunLoop::current();

  platform::TcpStream::createPairToHost(host, port, &read_stream_, &write_stream_);
  // The handlers belong to the streams and the streams to this socket, so a strong pointer here
  // would keep the socket alive in a circle.
  std::weak_ptr<LYRCastSecureSocket> weak = weak_from_this();
  auto handler = [weak](platform::TcpStream& stream, StreamEvent event) {
    if (auto self = weak.lock()) self->handleStreamEvent(stream, event);
  };
  read_stream_->setEventHandler(handler);
  write_stream_->setEventHandler(handler);
  read_stream_open_ = false;
  write_stream_open_ = false;
  // A failure inside open() arrives as an event once the streams are
  // scheduled below, never from inside this call.
  read_stream_->open();
  write_stream_->open();

  // Must be set before rescheduleStreams below: with an empty TLS write ring, this state is what
  // gets the write stream scheduled, and without it the open event would be missed.
  state_ = kLYRCastSecureSocketStateConnecting;
  // Timers and tasks of this connection carry this number; any left from an earlier one no longer
  // match and do nothing.
  ++generation_;
  stream_read_buffer_.clear();
  stream_write_buffer_.clear();
  tls_read_buffer_.clear();
  tls_write_buffer_.clear();
  in_handshake_call_ = false;
  reading_messages_ = false;
  should_disconnect_ = false;
  socket_readable_ = false;
  socket_writable_ = false;
  io_pass_posted_ = false;
  // Holds application data back from now until the handshake completes.
  handshaking_ = true;

  // NaN and anything short are raised to the minimum; a century is forever.
  if (!(timeoutSeconds >= kMinimumConnectTimeout)) timeoutSeconds = kMinimumConnectTimeout;
  // The cap is 3,153,600,000 seconds. It also turns infinity into a value that fits a 64-bit count
  // of nanoseconds.
  timeoutSeconds = std::min(timeoutSeconds, 100.0 * 365 * 24 * 3600);
  connect_timeout_ = SecondsToDuration(timeoutSeconds);
  const uint64_t generation = generation_;
  connect_timer_ = loop_->scheduleTimer(
      connect_timeout_, platform::Duration::zero(),
      [weak, generation](platform::Timer& timer) {
        auto self = weak.lock();
        if (self && self->generation_ == generation) self->connectTimerFired(timer);
      },
      platform::kCommonModes);

  read_stream_scheduled_ = false;
  write_stream_scheduled_ = false;
  rescheduleStreams();
  return true;
}

bool LYRCastSecureSocket::sendMessage(const std::vector<uint8_t>& message) {
  return queueFrame(message.data(), message.size());
}

bool LYRCastSecureSocket::sendMessage(const uint8_t* data, uint64_t length) {
  // Null is refused here even with length 0. The vector overload goes straight to queueFrame,
  // because an empty vector may have a null data pointer and is still a valid empty message.
  if (data == nullptr) return false;
  return queueFrame(data, length);
}

// Queues the header and the body together or nothing at all, so the stream can't be left with half
// a frame. True means queued, not sent.
bool LYRCastSecureSocket::queueFrame(const uint8_t* data, uint64_t length) {
  if (state_ != kLYRCastSecureSocketStateConnected) return false;
  const uint64_t available = stream_write_buffer_.availableToWrite();
  // The header is compared first because the subtraction is unsigned and would wrap if less than a
  // header were free. With a 4-byte header and 10 bytes free, a length of 6 fits and 7 is refused.
  if (available < kFrameHeaderLength || length > available - kFrameHeaderLength ||
      length > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  // performIO can end in a delegate call that drops the owner's last reference, so this one keeps
  // the object alive until the return.
  auto self = weak_from_this().lock();
  stream_write_buffer_.writeInt32(static_cast<uint32_t>(length));
  if (length > 0) stream_write_buffer_.writeBytes(data, length, false);
  performIO();
  return true;
}

bool LYRCastSecureSocket::disconnect() { return disconnectWithError(nullptr); }

// With an error, the connection ends now and unsent bytes are dropped. Without one, pending output
// gets time to drain first. An idle socket returns false.
bool LYRCastSecureSocket::disconnectWithError(const std::shared_ptr<LYRError>& error) {
  auto self = weak_from_this().lock();
  LYR_LOG("disconnect");
  if (reading_messages_) {
    should_disconnect_ = true;
    return true;
  }
  switch (state_) {
    case kLYRCastSecureSocketStateIdle:
      return false;
    case kLYRCastSecureSocketStateDisconnecting:
      return true;
    case kLYRCastSecureSocketStateConnecting:
    case kLYRCastSecureSocketStateConnected:
      break;
  }
  // Encrypted bytes not yet on the wire count as unsent too: dropping them
  // would lose the last record the owner queued before disconnecting.
  if (error || (stream_write_buffer_.isEmpty() && tls_write_buffer_.isEmpty())) {
    doTeardownWithErrorCode(error ? error->code() : kLYRErrorCodeSuccess);
    return true;
  }
  LYR_LOG("waiting for write buffer to drain");
  std::weak_ptr<LYRCastSecureSocket> weak = weak_from_this();
  const uint64_t generation = generation_;
  // Bounds the wait for a peer that has stopped reading; when the time is up, the rest is dropped.
  drain_timer_ = loop_->scheduleTimer(
      SecondsToDuration(kDrainTimeout), platform::Duration::zero(),
      [weak, generation](platform::Timer& timer) {
        auto strong = weak.lock();
        if (strong && strong->generation_ == generation) strong->drainTimerFired(timer);
      },
      platform::kCommonModes);
  // queueFrame accepts frames only when Connected, so from here no new frame can prolong the
  // drain.
  state_ = kLYRCastSecureSocketStateDisconnecting;
  return true;
}

// Room for the header as well as the body, so the longest message that fits is shorter than this
// by the header length.
uint64_t LYRCastSecureSocket::writeBufferAvailableBytes() const {
  return stream_write_buffer_.availableToWrite();
}

// Counts frames the TLS session has not taken yet. Encrypted bytes may still wait in the TLS write
// ring when this is 0.
uint64_t LYRCastSecureSocket::writeBufferPendingBytes() const {
  return stream_write_buffer_.availableToRead();
}

void LYRCastSecureSocket::setMaxMessageLength(uint64_t length) {
  // The limit can be lowered but not raised past what one ring holds with its header.
  max_message_length_ = std::min(length, buffer_size_ - kFrameHeaderLength);
}

// Stream events ---------------------------------------------------------------

void LYRCastSecureSocket::handleStreamEvent(platform::TcpStream& stream, StreamEvent event) {
  // Keeps the socket alive through the delegate calls that a teardown below may make.
  auto self = weak_from_this().lock();
  const bool isRead = &stream == read_stream_.get();
  const bool isWrite = &stream == write_stream_.get();
  if (!isRead && !isWrite) return;  // a stream of an ended connection
  switch (event) {
    case StreamEvent::kOpenCompleted:
      (isRead ? read_stream_open_ : write_stream_open_) = true;
      // The streams open separately, and TLS starts with the second. Clearing both flags makes
      // this branch run once for a connection.
      if (read_stream_open_ && write_stream_open_) {
        read_stream_open_ = false;
        write_stream_open_ = false;
        if (connect_timer_) connect_timer_->invalidate();
        connect_timer_.reset();
        // Connected means that TCP is up, not that TLS is. Frames may be queued from here and wait
        // in the stream write ring, and a failed handshake is reported as a disconnect rather than
        // a failure to connect.
        state_ = kLYRCastSecureSocketStateConnected;
        // Started before TLS: the handshake cancels this timer when it succeeds, and a timer
        // started afterwards would end a working connection.
        startHandshakeTimer();
        startTLS();
      }
      return;
    case StreamEvent::kHasBytesAvailable:
      // The flag stays set until a pump finds the stream has no more bytes, because one event may
      // announce more than one read takes.
      if (isRead) socket_readable_ = true;
      break;
    case StreamEvent::kCanAcceptBytes:
      if (isWrite) socket_writable_ = true;
      break;
    case StreamEvent::kErrorOccurred:
      LYR_LOG("stream error: %s", stream.errorDescription().c_str());
      doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
      return;
    case StreamEvent::kEndEncountered:
      LYR_LOG("stream EOF");
      // In the Disconnecting state an end of stream is not an error: the drain goes on until it
      // finishes or its timer fires.
      if (state_ == kLYRCastSecureSocketStateConnecting ||
          state_ == kLYRCastSecureSocketStateConnected) {
        doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
        return;
      }
      break;
  }
  if (socket_readable_ || socket_writable_) performIO();
}

void LYRCastSecureSocket::connectTimerFired(platform::Timer&) {
  auto self = weak_from_this().lock();
  // The timer is cancelled once both streams are open, so the state is still Connecting and the
  // delegate hears of a failure to connect.
  doTeardownWithErrorCode(kLYRErrorCodeTimeout);
}

// Gives the handshake the full connect timeout again, so with a timeout of 10 seconds the two
// phases together may take up to 20.
void LYRCastSecureSocket::startHandshakeTimer() {
  std::weak_ptr<LYRCastSecureSocket> weak = weak_from_this();
  const uint64_t generation = generation_;
  handshake_timer_ = loop_->scheduleTimer(
      connect_timeout_, platform::Duration::zero(),
      [weak, generation](platform::Timer& timer) {
        auto self = weak.lock();
        if (self && self->generation_ == generation) self->handshakeTimerFired(timer);
      },
      platform::kCommonModes);
}

void LYRCastSecureSocket::handshakeTimerFired(platform::Timer&) {
  auto self = weak_from_this().lock();
  LYR_LOG("TLS handshake timed out; disconnecting");
  doTeardownWithErrorCode(kLYRErrorCodeTimeout);
}

void LYRCastSecureSocket::drainTimerFired(platform::Timer&) {
  auto self = weak_from_this().lock();
  // Reported as success, with no error, even though unsent bytes are dropped: the owner had asked
  // for the disconnect.
  doTeardownWithErrorCode(kLYRErrorCodeSuccess);
}

// TLS -------------------------------------------------------------------------

void LYRCastSecureSocket::startTLS() {
  std::shared_ptr<platform::TlsSession> tls = platform::TlsSession::createClient();
  if (!tls) {
    LYR_LOG("error creating SSL context");
    doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
    return;
  }
  if (!tls->setBreakOnServerAuth(true)) {
    LYR_LOG("error disabling cert verification");
    doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
    return;
  }
  std::weak_ptr<LYRCastSecureSocket> weak = weak_from_this();
  // The session belongs to this socket, so its functions hold the socket weakly. If the socket is
  // gone, they move no bytes and abort.
  tls->setIOFuncs(
      [weak](uint8_t* data, size_t* length) -> TlsStatus {
        auto self = weak.lock();
        if (!self) {
          *length = 0;
          return platform::kTlsClosedAbort;
        }
        return self->tlsRead(data, length);
      },
      [weak](const uint8_t* data, size_t* length) -> TlsStatus {
        auto self = weak.lock();
        if (!self) {
          *length = 0;
          return platform::kTlsClosedAbort;
        }
        return self->tlsWrite(data, length);
      });
  // Stored only once it is set up, so the failures above leave no session for the teardown to
  // close.
  tls_ = std::move(tls);
  rescheduleStreams();
  // The client speaks first, so the handshake is started here rather than by an incoming byte.
  handshakeStep();
}

// The session's source of encrypted bytes. length carries the wanted count in and the delivered
// count out: with 5 wanted and 3 in the ring, it delivers 3 and reports that it would block.
TlsStatus LYRCastSecureSocket::tlsRead(uint8_t* data, size_t* length) {
  const size_t wanted = *length;
  if (tls_read_buffer_.isEmpty()) {
    *length = 0;
    return platform::kTlsWouldBlock;
  }
  *length = tls_read_buffer_.readBytes(data, wanted, true);
  return *length == wanted ? platform::kTlsSuccess : platform::kTlsWouldBlock;
}

// The session's sink for encrypted bytes. A partial write is reported through length: with 10
// offered and room for 4, it takes 4 and says it would block, and the session must offer the rest
// again.
TlsStatus LYRCastSecureSocket::tlsWrite(const uint8_t* data, size_t* length) {
  const size_t offered = *length;
  if (tls_write_buffer_.isFull()) {
    *length = 0;
    return platform::kTlsWouldBlock;
  }
  *length = tls_write_buffer_.writeBytes(data, offered, true);
  // Handshake bytes leave at once: no stream event would send them.
  if (handshaking_) performIO();
  return *length == offered ? platform::kTlsSuccess : platform::kTlsWouldBlock;
}

void LYRCastSecureSocket::handshakeStep() {
  // The session stays alive across the call even when a nested I/O pass
  // tears the connection down (which only drops tls_).
  std::shared_ptr<platform::TlsSession> tls = tls_;
  // A pass may arrive while the streams are open but the session does not exist yet.
  if (!tls) return;
  const uint64_t generation = generation_;
  in_handshake_call_ = true;
  const TlsStatus status = tls->handshake();
  in_handshake_call_ = false;
  // A nested pass tore the connection down, so the status belongs to a connection that is gone.
  if (generation_ != generation) return;
  // The session needs more bytes or more room; a later pass calls this again.
  if (status == platform::kTlsWouldBlock) return;
  if (status != platform::kTlsSuccess && status != platform::kTlsServerAuthCompleted) {
    LYR_LOG("handshake failed with status %d; disconnecting", static_cast<int>(status));
    doTeardownWithErrorCode(kLYRErrorCodeDeviceAuthenticationFailure);
    return;
  }
  handshaking_ = false;
  // The verdict falls within this same call, before the pass goes on to move application data.
  std::shared_ptr<platform::Trust> peerTrust = judgePeerTrust(*tls);
  if (!peerTrust) {
    doTeardownWithErrorCode(kLYRErrorCodeDeviceAuthenticationFailure);
    return;
  }
  // Cancelled only after the certificate has been judged, so the time limit covers every step up
  // to here.
  if (handshake_timer_) handshake_timer_->invalidate();
  handshake_timer_.reset();
  rescheduleStreams();
  // Posted so that the delegate doesn't run in the middle of an I/O pass. It is queued before any
  // frame of this connection is read, and dropped if the connection ends first.
  loop_->post([weak = weak_from_this(), generation, peerTrust = std::move(peerTrust)] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    if (auto delegate = self->delegate()) {
      delegate->castSocketDidConnectWithPeerSecTrust(*self, peerTrust);
    }
  });
}

// Returns null to refuse the peer. The chain must fail recoverably twice: now, and again at the
// later date once today's failures are excepted. A certificate valid for another 30 days would
// pass the second evaluation and so be refused.
std::shared_ptr<platform::Trust> LYRCastSecureSocket::judgePeerTrust(platform::TlsSession& tls) {
  std::shared_ptr<platform::Trust> trust = tls.copyPeerTrust();
  if (!trust) {
    LYR_LOG("Failed to get the peer trust from the SSL connection; disconnecting");
    return nullptr;
  }
  // A receiver's certificate is self-signed or from an authority the system
  // does not know: that failure, and nothing worse, is expected. A chain the
  // system trusts outright is not a receiver's.
  platform::TrustResult result = platform::TrustResult::kInvalid;
  if (!trust->evaluate(&result) || result != platform::TrustResult::kRecoverableTrustFailure) {
    LYR_LOG("Peer trust cerificate invalid, disconnecting");
    return nullptr;
  }
  // With those failures lifted, judging the chain two days ahead must fail
  // again: receivers present certificates that expire within two days.
  trust->setExceptions(trust->copyExceptions());
  if (!trust->setVerifyDate(wall_clock_() + std::chrono::seconds(kPeerCertificateLifetimeLimit))) {
    LYR_LOG("SecTrustSetVerifyDate failed with status=%d; disconnecting", -1);
    return nullptr;
  }
  if (!trust->evaluate(&result) || result != platform::TrustResult::kRecoverableTrustFailure) {
    LYR_LOG("Peer trust certificate invalid; disconnecting");
    return nullptr;
  }
  // The delegate gets a fresh trust, without this one's exceptions and date.
  trust = tls.copyPeerTrust();
  if (!trust) {
    LYR_LOG("Failed to get the peer trust from the SSL connection; disconnecting");
    return nullptr;
  }
  return trust;
}

// I/O pass --------------------------------------------------------------------

void LYRCastSecureSocket::performIO() {
  // Events and posted passes can arrive when no connection exists; they end here.
  if (state_ == kLYRCastSecureSocketStateIdle || !read_stream_) return;
  auto self = weak_from_this().lock();
  const uint64_t generation = generation_;

  if (socket_readable_) {
    // Reading comes first, as incoming bytes may complete the handshake and so let the write side
    // send queued frames in the same pass.
    readSide();
    if (generation_ != generation) return;
  }
  if (socket_writable_) {
    writeSide();
    if (generation_ != generation) return;
  }
  // Ciphertext already taken from the network, or plaintext the session
  // holds, needs no further network event: a handshake that ended on the
  // write side above, or frames that filled the stream read ring last time,
  // would otherwise leave it stranded.
  if (!handshaking_ && tls_ && !in_handshake_call_ &&
      (!tls_read_buffer_.isEmpty() || tls_->hasBufferedPlaintext())) {
    takeFromTls();
    if (generation_ != generation) return;
  }
  // The rings have just been filled or emptied, so which streams should deliver events may have
  // changed.
  rescheduleStreams();
  // The stream said it had more than the TLS read ring could take; it raises
  // no new event for bytes it has already announced.
  if (socket_readable_ && read_stream_->hasBytesAvailable() && !tls_read_buffer_.isFull() &&
      !io_pass_posted_) {
    // Keeps at most one extra pass queued, however often performIO runs before it. Posting instead
    // of looping lets other work on the loop take its turn.
    io_pass_posted_ = true;
    loop_->post([weak = weak_from_this(), generation] {
      auto strong = weak.lock();
      if (!strong || strong->generation_ != generation) return;
      // Cleared before the pass, so that the pass can post a successor if bytes are still left.
      strong->io_pass_posted_ = false;
      strong->performIO();
    });
  }
}

void LYRCastSecureSocket::readSide() {
  const uint64_t generation = generation_;
  // A full ring gets no more bytes until the session has taken some, which happens below.
  if (!tls_read_buffer_.isFull()) {
    if (fillTlsReadBufferFromNetwork() < 0) {
      doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
      return;
    }
  }
  if (handshaking_) {
    // In a pass nested in the handshake the bytes are just put in the ring; the handshake call
    // already running will read them.
    if (!in_handshake_call_) handshakeStep();
    if (generation_ != generation || handshaking_) return;
  }
  if (!tls_) return;
  // Also reached right after the handshake ends, because the same network read may have brought
  // the first application bytes.
  takeFromTls();
}

void LYRCastSecureSocket::takeFromTls() {
  const uint64_t generation = generation_;
  // Each round frees the stream read ring by taking frames out, so the
  // session's remaining plaintext gets room; the rounds end when the session
  // has nothing more to give.
  while (!stream_read_buffer_.isFull()) {
    const int64_t filled = fillStreamReadBufferFromTls();
    if (generation_ != generation) return;
    if (filled < 0) {
      doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
      return;
    }
    // The session has no plaintext to give now. A partial frame stays in the ring for the next
    // pass.
    if (filled == 0) return;
    // Parsing after each fill guarantees progress: a full ring holds either a whole frame, which
    // is taken out, or a header over the limit, which fails.
    if (!readMessages()) {
      doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
      return;
    }
    if (generation_ != generation) return;
  }
}

void LYRCastSecureSocket::writeSide() {
  const uint64_t generation = generation_;
  // The handshake may have stopped for lack of room to write, so it gets another try when the
  // network accepts bytes.
  if (handshaking_ && !in_handshake_call_) {
    handshakeStep();
    if (generation_ != generation) return;
  }
  // Alternates between the two rings. Sending encrypted bytes frees room for the session to
  // encrypt more, so a backlog larger than the TLS write ring can leave in one pass.
  for (;;) {
    int64_t moved = 0;
    // Queued frames stay where they are until the handshake is over; handshake bytes go out
    // through the second step alone.
    if (!handshaking_ && tls_ && !stream_write_buffer_.isEmpty()) {
      const int64_t taken = drainStreamWriteBufferToTls();
      if (generation_ != generation) return;
      if (taken < 0) {
        doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
        return;
      }
      moved += taken;
    }
    if (!tls_write_buffer_.isEmpty() && socket_writable_) {
      const int64_t sent = drainTlsWriteBufferToNetwork();
      if (sent < 0) {
        doTeardownWithErrorCode(kLYRErrorCodeNetworkError);
        return;
      }
      moved += sent;
    }
    // No movement means that the network or the session is blocked, and going round again would
    // spin.
    if (moved == 0 || (stream_write_buffer_.isEmpty() && tls_write_buffer_.isEmpty())) break;
  }
  // The end of a graceful disconnect: both rings must be empty, as either may hold part of the
  // last frame.
  if (state_ == kLYRCastSecureSocketStateDisconnecting && tls_write_buffer_.isEmpty() &&
      stream_write_buffer_.isEmpty()) {
    LYR_LOG("write buffer drained while in disconnecting state; disconnecting now");
    doTeardownWithErrorCode(kLYRErrorCodeSuccess);
  }
}

// Posts each whole frame in the ring to the delegate. Returns false for a frame over the limit,
// which the caller turns into a network error.
bool LYRCastSecureSocket::readMessages() {
  reading_messages_ = true;
  while (!stream_read_buffer_.isEmpty()) {
    if (should_disconnect_) {
      reading_messages_ = false;
      doTeardownWithErrorCode(kLYRErrorCodeSuccess);
      return true;
    }
    // The one copy of this layer; a zero-length body is delivered as such
    // rather than stopping the loop in front of every later frame.
    std::vector<uint8_t> body;
    uint32_t length = 0;
    LYRCastFrame taken =
        LYRTakeCastFrame(stream_read_buffer_, max_message_length_, body, &length);
    // The partial frame was left in the ring, header included, and is tried again after the next
    // fill.
    if (taken == LYRCastFrame::kIncomplete) break;
    if (taken == LYRCastFrame::kTooLarge) {
      LYR_LOG("message too large: %u", length);
      reading_messages_ = false;
      return false;
    }
    // The task owns the body, so the ring can be refilled before delivery. If the delegate ends
    // the connection while handling one frame, the generation check drops the frames posted after
    // it.
    loop_->post([weak = weak_from_this(), generation = generation_, body = std::move(body)] {
      auto self = weak.lock();
      if (!self || self->generation_ != generation) return;
      if (auto delegate = self->delegate()) delegate->castSocketDidReceiveMessage(*self, body);
    });
  }
  reading_messages_ = false;
  return true;
}

void LYRCastSecureSocket::rescheduleStreams() {
  if (!read_stream_ || !write_stream_) return;
  // A full ring stops read events, so a slow consumer leaves further bytes with the network stream
  // instead of piling them up here.
  const bool wantRead = !tls_read_buffer_.isFull();
  if (wantRead && !read_stream_scheduled_) {
    read_stream_->schedule(*loop_, platform::kCommonModes);
    read_stream_scheduled_ = true;
  } else if (!wantRead && read_stream_scheduled_) {
    read_stream_->unschedule();
    read_stream_scheduled_ = false;
  }
  const bool wantWrite =
      !tls_write_buffer_.isEmpty() || state_ == kLYRCastSecureSocketStateConnecting;
  if (wantWrite && !write_stream_scheduled_) {
    write_stream_->schedule(*loop_, platform::kCommonModes);
    write_stream_scheduled_ = true;
  } else if (!wantWrite && write_stream_scheduled_) {
    write_stream_->unschedule();
    write_stream_scheduled_ = false;
  }
}

// Byte pumps ------------------------------------------------------------------

int64_t LYRCastSecureSocket::fillTlsReadBufferFromNetwork() {
  // A result of 0 from the block means nothing was moved, and a negative one is passed up as an
  // error for readSide to act on.
  return tls_read_buffer_.fillWithBlock([this](uint8_t* space, uint64_t length) -> int64_t {
    if (!read_stream_->hasBytesAvailable()) {
      socket_readable_ = false;
      return 0;
    }
    const int64_t got = read_stream_->read(space, length);
    if (got < 0) {
      LYR_LOG("Error reading from socket to SSL buffer, bytes read: %ld", static_cast<long>(got));
      return -1;
    }
    // Checked again after the read, which may have taken the last bytes; the next event sets the
    // flag again.
    if (!read_stream_->hasBytesAvailable()) socket_readable_ = false;
    return got;
  });
}

int64_t LYRCastSecureSocket::fillStreamReadBufferFromTls() {
  // A reference of its own keeps the session alive while the block runs.
  std::shared_ptr<platform::TlsSession> tls = tls_;
  return stream_read_buffer_.fillWithBlock([&tls](uint8_t* space, uint64_t length) -> int64_t {
    uint64_t total = 0;
    // One read may return less than the free space, so it repeats until the space is full or the
    // session would block.
    while (total < length) {
      size_t got = 0;
      const TlsStatus status = tls->read(space + total, length - total, &got);
      total += got;
      if (status == platform::kTlsWouldBlock) break;
      if (status != platform::kTlsSuccess) {
        LYR_LOG("Error reading from SSL buffer to stream buffer, status: %d",
                static_cast<int>(status));
        return -1;
      }
      // A success that moves nothing would otherwise repeat forever.
      if (got == 0) break;
    }
    return static_cast<int64_t>(total);
  });
}

int64_t LYRCastSecureSocket::drainStreamWriteBufferToTls() {
  std::shared_ptr<platform::TlsSession> tls = tls_;
  // The block returns how many bytes the session accepted. If 100 are offered and it blocks after
  // 60, it returns 60 and the other 40 are for a later pass.
  return stream_write_buffer_.drainWithBlock(
      [&tls](const uint8_t* data, uint64_t length) -> int64_t {
        uint64_t total = 0;
        while (total < length) {
          size_t taken = 0;
          const TlsStatus status = tls->write(data + total, length - total, &taken);
          total += taken;
          if (status == platform::kTlsWouldBlock) break;
          if (status != platform::kTlsSuccess) {
            LYR_LOG("Error writing from stream buffer to SSL buffer, status: %d",
                    static_cast<int>(status));
            return -1;
          }
          // Guards against an endless loop when the session reports success but takes nothing.
          if (taken == 0) break;
        }
        return static_cast<int64_t>(total);
      });
}

int64_t LYRCastSecureSocket::drainTlsWriteBufferToNetwork() {
  return tls_write_buffer_.drainWithBlock([this](const uint8_t* data, uint64_t length) -> int64_t {
    if (!write_stream_->canAcceptBytes()) {
      // Stops writeSide from trying again until the stream announces room.
      socket_writable_ = false;
      return 0;
    }
    const int64_t sent = write_stream_->write(data, length);
    if (sent < 0) {
      LYR_LOG("Error writing to socket from SSL buffer, bytes written: %ld",
              static_cast<long>(sent));
      return -1;
    }
    // The write may have used up the last room, so the flag is brought up to date at once.
    if (!write_stream_->canAcceptBytes()) socket_writable_ = false;
    return sent;
  });
}

// Teardown --------------------------------------------------------------------

void LYRCastSecureSocket::doTeardownWithErrorCode(int64_t code) {
  // A repeated teardown does nothing, so the delegate hears of one end for each connection.
  if (state_ == kLYRCastSecureSocketStateIdle) return;
  // Null while the destructor runs: then nothing below calls out.
  auto self = weak_from_this().lock();
  LYR_LOG("doTeardownWithErrorCode:%d", static_cast<int>(code));
  should_disconnect_ = false;
  if (connect_timer_) connect_timer_->invalidate();
  connect_timer_.reset();
  if (handshake_timer_) handshake_timer_->invalidate();
  handshake_timer_.reset();

  // No nested I/O pass from the session's closing write.
  handshaking_ = false;
  // Moved out first, so that tls_ is already null while the session closes.
  if (std::shared_ptr<platform::TlsSession> tls = std::move(tls_)) {
    tls->close();
    // Best effort: let the peer see the closing alert rather than a bare end.
    if (write_stream_ && socket_writable_) drainTlsWriteBufferToNetwork();
  }
  if (read_stream_) {
    if (read_stream_scheduled_) read_stream_->unschedule();
    // Removed before the close, so closing can't lead back into handleStreamEvent.
    read_stream_->setEventHandler(nullptr);
    read_stream_->close();
    read_stream_.reset();
  }
  if (write_stream_) {
    if (write_stream_scheduled_) write_stream_->unschedule();
    write_stream_->setEventHandler(nullptr);
    write_stream_->close();
    write_stream_.reset();
  }
  read_stream_scheduled_ = false;
  write_stream_scheduled_ = false;
  read_stream_open_ = false;
  write_stream_open_ = false;
  socket_readable_ = false;
  socket_writable_ = false;
  // Kept because it decides below which delegate method is called, after state_ has become Idle.
  const LYRCastSecureSocketState oldState = state_;
  // Idle must be set before the delegate is called, since connectToHost refuses any other state.
  state_ = kLYRCastSecureSocketStateIdle;
  // Cancels whatever is still queued for this connection: received frames, the connect notice and
  // extra I/O passes all compare this number.
  ++generation_;

  // Detached first: the delegate may start a new connection, with a drain
  // timer of its own, from inside the call.
  std::shared_ptr<platform::Timer> drainTimer = std::move(drain_timer_);
  std::shared_ptr<LYRCastSecureSocketDelegate> delegate = delegate_.lock();
  if (delegate && self) {
    // Code 0 is an ordinary end and reaches the delegate as a null error.
    std::shared_ptr<LYRError> error = code == 0 ? nullptr : LYRError::create(code);
    if (oldState == kLYRCastSecureSocketStateConnecting) {
      delegate->castSocketDidFailToConnectWithError(*self, error);
    } else {
      delegate->castSocketDidDisconnectWithError(*self, error);
    }
  }
  // Works on the local pointer, so a drain timer started from inside the delegate call is left
  // running.
  if (drainTimer) drainTimer->invalidate();
}
