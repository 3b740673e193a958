#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/channel/circular_byte_buffer.h"
#include "kit/base/error.h"
#include "platform/runloop/run_loop.h"
#include "platform/security/tls_session.h"
#include "platform/security/trust.h"

namespace platform {
class TcpStream;
enum class StreamEvent : uint32_t;
}  // namespace platform

class LYRCastSecureSocket;

// What the owner of a socket hears from it. All four are required. The
// socket passed in is alive for the whole call (the socket holds itself), and
// the delegate may disconnect, reconnect or drop it from inside any of them.
class LYRCastSecureSocketDelegate {
 public:
  virtual ~LYRCastSecureSocketDelegate() = default;
  // TLS reached the receiver-certificate check and the peer was accepted.
  // `peerTrust` is the peer's chain (never nullptr), for device
  // authentication. Posted to the socket's loop; dropped when the socket is
  // gone or its connection has ended since.
  virtual void castSocketDidConnectWithPeerSecTrust(
      LYRCastSecureSocket& socket, const std::shared_ptr<platform::Trust>& peerTrust) = 0;
  // One complete frame body, in arrival order. Posted to the socket's loop;
  // dropped when the socket is gone or its connection has ended since. An
  // empty body is a frame whose length prefix was 0.
  virtual void castSocketDidReceiveMessage(LYRCastSecureSocket& socket,
                                           const std::vector<uint8_t>& message) = 0;
  // The connection ended while the TCP open was still running (state 1).
  // Synchronous, from the teardown. `error` carries code 1 (refused, stream
  // error) or 2 (connect timer), the code given to disconnectWithError, or
  // is nullptr after a plain disconnect.
  virtual void castSocketDidFailToConnectWithError(LYRCastSecureSocket& socket,
                                                   const std::shared_ptr<LYRError>& error) = 0;
  // The connection ended from state 2 or 3. Synchronous, from the teardown.
  // `error` is nullptr for an orderly disconnect, else code 1 (network,
  // framing), 2 (handshake timer), 3 (TLS failure or refused certificate) or
  // the code given to disconnectWithError.
  virtual void castSocketDidDisconnectWithError(LYRCastSecureSocket& socket,
                                                const std::shared_ptr<LYRError>& error) = 0;
};

enum LYRCastSecureSocketState : uint64_t {
  kLYRCastSecureSocketStateIdle = 0,
  kLYRCastSecureSocketStateConnecting = 1,     // TCP open running, connect timer armed
  kLYRCastSecureSocketStateConnected = 2,      // TCP open; TLS handshake, then frames
  kLYRCastSecureSocketStateDisconnecting = 3,  // draining the output, drain timer armed
};

// The one TCP connection to a receiver's cast port: a TLS client over a
// non-blocking stream pair, accepting the receiver's certificate only through
// the short-lived-certificate trust sequence, then carrying frames of a
// 4-byte big-endian length and a body (one serialized cast record) both ways.
// It knows nothing of the bodies.
//
// Lives on the thread of the run loop current at connectToHost (the main
// thread in the programs); owned by its device manager, which is its weak
// delegate. Each connection attempt ends in exactly one failure or disconnect
// callback. Destroying the socket never calls the delegate and does not wait
// for unsent bytes.
//
// Bytes move network -> TLS read ring -> TLS session -> stream read ring ->
// frame body, and frame body -> stream write ring -> TLS session -> TLS write
// ring -> network: one copy per layer, the received body's block being the
// only per-frame allocation. Reading from the network stops while the TLS
// read ring is full.
//
// Does not judge the receiver as genuine: device authentication does that
// later with the trust object handed over at TLS-up.
class LYRCastSecureSocket : public std::enable_shared_from_this<LYRCastSecureSocket> {
 public:
  static constexpr uint64_t kDefaultBufferSize = 131072;
  static constexpr uint64_t kMinimumBufferSize = 4096;
  // Room for the largest TLS record with its overhead, several times over.
  static constexpr uint64_t kTlsBufferSize = 65536;
  static constexpr uint32_t kFrameHeaderLength = 4;
  static constexpr double kDefaultConnectTimeout = 5.0;
  static constexpr double kMinimumConnectTimeout = 1.0;
  // How long a graceful disconnect waits for the output to drain.
  static constexpr double kDrainTimeout = 3.0;
  // Receivers present certificates that expire within this many seconds of
  // now; one still valid past it is not a receiver's.
  static constexpr int64_t kPeerCertificateLifetimeLimit = 172800;

  // Plaintext rings of kDefaultBufferSize bytes.
  static std::shared_ptr<LYRCastSecureSocket> create();
  // Sizes below kMinimumBufferSize are raised to it. maxMessageLength starts
  // at the (raised) size minus 4.
  static std::shared_ptr<LYRCastSecureSocket> create(uint64_t bufferSize);

  // Clears the delegate, then tears down without waiting for unsent bytes.
  ~LYRCastSecureSocket();
  LYRCastSecureSocket(const LYRCastSecureSocket&) = delete;
  LYRCastSecureSocket& operator=(const LYRCastSecureSocket&) = delete;

  // With kDefaultConnectTimeout.
  bool connectToHost(const std::string& host, uint32_t port);
  // false when not idle. Otherwise starts the TCP open to `host` (a numeric
  // address) with a connect timer of max(timeout, 1) seconds, and true. The
  // same bound applies again from TCP open to the TLS-up callback.
  bool connectToHost(const std::string& host, uint32_t port, double timeoutSeconds);

  // Queues one frame: needs the connected state and at least size + 4 free
  // bytes in the stream write ring. Copies the body once, into the ring, and
  // runs an I/O pass. false (nothing queued) otherwise.
  bool sendMessage(const std::vector<uint8_t>& message);
  // The same for a body given as bytes; nullptr is refused.
  bool sendMessage(const uint8_t* data, uint64_t length);

  // disconnectWithError(nullptr).
  bool disconnect();
  // false when idle. With an error or nothing left to send, tears down at
  // once with the error's code; otherwise drains for up to kDrainTimeout and
  // then reports an orderly disconnect. From inside the frame loop the
  // teardown is deferred to it (orderly).
  bool disconnectWithError(const std::shared_ptr<LYRError>& error);

  LYRCastSecureSocketState state() const { return state_; }
  bool connected() const { return state_ == kLYRCastSecureSocketStateConnected; }
  bool connectionPending() const { return state_ == kLYRCastSecureSocketStateConnecting; }

  uint64_t bufferSize() const { return buffer_size_; }
  uint64_t writeBufferAvailableBytes() const;
  uint64_t writeBufferPendingBytes() const;

  uint64_t maxMessageLength() const { return max_message_length_; }
  // Clamped to bufferSize() - 4: a longer frame could never fit the stream
  // read ring and would stall the connection instead of failing it.
  void setMaxMessageLength(uint64_t length);

  std::shared_ptr<LYRCastSecureSocketDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<LYRCastSecureSocketDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // The wall clock the trust sequence reads "now" from (the system clock
  // unless set). For tests of certificate lifetimes.
  void setWallClockForTesting(std::function<std::chrono::system_clock::time_point()> now) {
    wall_clock_ = std::move(now);
  }

 private:
  explicit LYRCastSecureSocket(uint64_t bufferSize);

  bool queueFrame(const uint8_t* data, uint64_t length);
  void handleStreamEvent(platform::TcpStream& stream, platform::StreamEvent event);
  void startHandshakeTimer();
  void startTLS();
  platform::TlsStatus tlsRead(uint8_t* data, size_t* length);
  platform::TlsStatus tlsWrite(const uint8_t* data, size_t* length);
  void handshakeStep();
  // The receiver-certificate sequence; the trust to hand over, or nullptr
  // (after a log line) when the peer is refused.
  std::shared_ptr<platform::Trust> judgePeerTrust(platform::TlsSession& tls);
  void performIO();
  void readSide();
  void takeFromTls();
  void writeSide();
  // false for a frame longer than maxMessageLength.
  bool readMessages();
  void rescheduleStreams();
  void doTeardownWithErrorCode(int64_t code);
  void connectTimerFired(platform::Timer& timer);
  void handshakeTimerFired(platform::Timer& timer);
  void drainTimerFired(platform::Timer& timer);

  // The four byte pumps between the rings, the streams and the TLS session.
  int64_t fillTlsReadBufferFromNetwork();
  int64_t fillStreamReadBufferFromTls();
  int64_t drainStreamWriteBufferToTls();
  int64_t drainTlsWriteBufferToNetwork();

  const uint64_t buffer_size_;
  uint64_t max_message_length_;
  LYRCircularByteBuffer stream_read_buffer_;
  LYRCircularByteBuffer stream_write_buffer_;
  LYRCircularByteBuffer tls_read_buffer_;
  LYRCircularByteBuffer tls_write_buffer_;

  LYRCastSecureSocketState state_ = kLYRCastSecureSocketStateIdle;
  // Bumped when a connection starts and when it ends: posted delegate calls
  // carry the value at posting and are dropped on a mismatch, so nothing of
  // an ended connection reaches the delegate after its end was reported.
  uint64_t generation_ = 0;
  // The loop the streams, timers and posted calls live on.
  platform::RunLoop* loop_ = nullptr;

  std::shared_ptr<platform::TcpStream> read_stream_;
  std::shared_ptr<platform::TcpStream> write_stream_;
  // Kept alive across every call into it: a teardown run from a nested I/O
  // pass only drops this reference, never the session in use.
  std::shared_ptr<platform::TlsSession> tls_;

  platform::Duration connect_timeout_{};
  std::shared_ptr<platform::Timer> connect_timer_;
  // Bounds TCP open to TLS-up by the connect timeout once more: a peer that
  // accepts the connection and never answers the handshake is a timeout too.
  std::shared_ptr<platform::Timer> handshake_timer_;
  std::shared_ptr<platform::Timer> drain_timer_;

  bool read_stream_open_ = false;
  bool write_stream_open_ = false;
  bool read_stream_scheduled_ = false;
  bool write_stream_scheduled_ = false;
  bool socket_readable_ = false;
  bool socket_writable_ = false;
  bool handshaking_ = false;
  // Set only while the TLS handshake step runs: the I/O pass that the TLS
  // write callback starts must not re-enter the handshake.
  bool in_handshake_call_ = false;
  // Set while frames are taken out: a disconnect asked for then only sets
  // should_disconnect_ and the frame loop tears down.
  bool reading_messages_ = false;
  bool should_disconnect_ = false;
  // A follow-up I/O pass is queued for bytes the read stream announced
  // but the TLS read ring had no room for.
  bool io_pass_posted_ = false;

  std::weak_ptr<LYRCastSecureSocketDelegate> delegate_;
  std::function<std::chrono::system_clock::time_point()> wall_clock_;
};
