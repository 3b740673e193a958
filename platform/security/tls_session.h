#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/security/trust.h"

namespace platform {

// Status of a TLS step. 0 is success; the negative values name what stopped
// the step. The numbers are stable: they appear in log lines.
using TlsStatus = int32_t;
inline constexpr TlsStatus kTlsSuccess = 0;
inline constexpr TlsStatus kTlsProtocolError = -9800;
inline constexpr TlsStatus kTlsWouldBlock = -9803;      // no progress possible now; retry later
inline constexpr TlsStatus kTlsClosedGraceful = -9805;  // the peer closed the session
inline constexpr TlsStatus kTlsClosedAbort = -9806;     // the transport failed
inline constexpr TlsStatus kTlsInternalError = -9810;
inline constexpr TlsStatus kTlsBadState = -9812;
inline constexpr TlsStatus kTlsServerAuthCompleted = -9841;  // paused for the caller's trust check

// A client-side TLS session over caller-supplied byte I/O: the session never
// touches a socket, it asks its read function for encrypted input and hands
// its write function encrypted output. Both may report kTlsWouldBlock with a
// partial (or zero) count, which turns into kTlsWouldBlock from the step that
// needed them. Peer certificates are not judged by the session: with
// break-on-server-auth set, the handshake pauses once (kTlsServerAuthCompleted)
// after the server's certificate arrived so the caller can judge it; the
// remaining handshake then finishes inside the next read or write.
//
// Single-threaded. The I/O functions are called only from inside handshake(),
// read(), write() and close().
class TlsSession {
 public:
  // In: `*length` bytes wanted / offered. Out: bytes moved.
  using ReadFunc = std::function<TlsStatus(uint8_t* data, size_t* length)>;
  using WriteFunc = std::function<TlsStatus(const uint8_t* data, size_t* length)>;

  // nullptr when the TLS library cannot make a context.
  static std::unique_ptr<TlsSession> createClient();
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  bool setBreakOnServerAuth(bool enabled);
  void setIOFuncs(ReadFunc read, WriteFunc write);

  TlsStatus handshake();
  // Decrypted bytes into `data`; *processed gets the count. kTlsWouldBlock
  // with 0 when nothing can be read now.
  TlsStatus read(uint8_t* data, size_t length, size_t* processed);
  // Encrypts `data`; *processed gets the count taken (possibly partial).
  TlsStatus write(const uint8_t* data, size_t length, size_t* processed);
  // Sends the closing alert (best effort).
  TlsStatus close();
  // True when decrypted bytes wait inside the session: a caller that stopped
  // reading for lack of room must come back for them without a network event.
  bool hasBufferedPlaintext() const;

  // The peer's certificate chain (leaf first), or nullptr before it arrived.
  std::shared_ptr<Trust> copyPeerTrust() const;

 public:
  struct Impl;  // defined in the .cc; public only so the I/O glue can name it

 private:
  explicit TlsSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
