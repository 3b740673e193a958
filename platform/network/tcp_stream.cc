/*
 * Opens one TCP connection for a pair of streams, one reading and one writing, and turns socket
 * readiness into stream events on a run loop. Both streams share a Connection, which owns the
 * descriptor, the connect phase and the error text; the first open() starts the connect and the
 * result is passed to whichever streams are opening. Events gather as bits in pending_ and reach
 * the handler through deliverPending(), called from a posted block or from the stream's watcher.
 * ready_ ties the calls together: a read or write that runs the socket dry clears it and re-arms
 * the one-shot watcher.
 */
#include "platform/network/tcp_stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/runloop/fd_source.h"
#include "platform/runloop/run_loop.h"

namespace platform {

// Streams own the connection and it points back weakly, so the pair forms no ownership cycle and
// either stream can be dropped alone.
struct TcpStream::Connection {
  std::string host;
  uint32_t port = 0;
  int fd = -1;
  enum class Phase { kIdle, kConnecting, kConnected, kFailed } phase = Phase::kIdle;
  std::string error;
  std::weak_ptr<TcpStream> streams[2];
  std::shared_ptr<FdSource> connect_watch;
  int closed_streams = 0;

  ~Connection() { closeSocket(); }

  // The watch is invalidated before the descriptor closes, because the number may be reused at
  // once. Resetting fd to -1 makes a second call harmless, as when the destructor follows
  // streamClosed().
  void closeSocket() {
    if (connect_watch) connect_watch->invalidate();
    connect_watch.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // Runs once per pair, since the phase leaves kIdle for good. An immediate result calls opened()
  // or failed() before this returns; otherwise connect_watch does so later.
  void start() {
    if (phase != Phase::kIdle) return;
    phase = Phase::kConnecting;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric-only lookup keeps getaddrinfo from asking a name server, which would block the
    // loop's thread.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // The port arrives as 32 bits, so a value such as 70000 is refused here rather than left to
    // the resolver.
    if (resolved != 0 || !found || port > 65535) {
      if (found) freeaddrinfo(found);
      failed(std::string("cannot connect to \"") + host + "\": not a numeric address and port");
      return;
    }
    fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      freeaddrinfo(found);
      failed(std::strerror(errno));
      return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // small control records
    const int rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
    // Saved at once, as freeaddrinfo may change errno.
    const int err = errno;
    freeaddrinfo(found);
    if (rc == 0) {
      opened();
      return;
    }
    if (err != EINPROGRESS) {
      failed(std::strerror(err));
      return;
    }
    connect_watch = FdSource::create(fd, FdSource::Interest::kOneShot,
                                     [this](FdSource& source, uint32_t) {
                                       source.invalidate();
                                       int soError = 0;
                                       socklen_t length = sizeof soError;
                                       // Writability only says that the connect attempt is over.
                                       // SO_ERROR tells success (0) from failure, such as
                                       // ECONNREFUSED.
                                       if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) {
                                         soError = errno;
                                       }
                                       if (soError == 0) {
                                         opened();
                                       } else {
                                         failed(std::strerror(soError));
                                       }
                                     });
    connect_watch->enableCallbacks(kFdWrite);
    RunLoop::current().addFdSource(connect_watch, kCommonModes);
  }

  // A stream not yet opened ignores this call; its own open() later finds kConnected and catches
  // up.
  void opened() {
    phase = Phase::kConnected;
    if (connect_watch) connect_watch->invalidate();
    for (auto& weak : streams) {
      if (auto stream = weak.lock()) stream->connectionOpened();
    }
  }

  // The text is kept so that a stream opened after the failure gets the same error from open().
  void failed(const std::string& text) {
    phase = Phase::kFailed;
    error = text;
    for (auto& weak : streams) {
      if (auto stream = weak.lock()) {
        if (stream->status_ == StreamStatus::kOpening) stream->fail(text);
      }
    }
  }

  // Each stream counts once, through close() or its destructor, so the socket outlives the first
  // and closes with the second.
  void streamClosed() {
    if (++closed_streams == 2) closeSocket();
  }
};

void TcpStream::createPairToHost(const std::string& host, uint32_t port,
                                 std::shared_ptr<TcpStream>* readStream,
                                 std::shared_ptr<TcpStream>* writeStream) {
  auto connection = std::make_shared<Connection>();
  connection->host = host;
  connection->port = port;
  // Plain new, because the private constructor is out of reach of std::make_shared.
  readStream->reset(new TcpStream(connection, Direction::kRead));
  writeStream->reset(new TcpStream(connection, Direction::kWrite));
  connection->streams[0] = *readStream;
  connection->streams[1] = *writeStream;
}

TcpStream::TcpStream(std::shared_ptr<Connection> connection, Direction direction)
    : connection_(std::move(connection)), direction_(direction) {}

TcpStream::~TcpStream() {
  if (watcher_) watcher_->invalidate();
  // A stream dropped without close() must still be counted, but one already closed must not be
  // counted twice.
  if (status_ != StreamStatus::kClosed) connection_->streamClosed();
}

bool TcpStream::open() {
  if (status_ != StreamStatus::kNotOpen) return false;
  // Set before start(), which may finish at once: opened() and failed() act only on streams that
  // are in kOpening.
  status_ = StreamStatus::kOpening;
  switch (connection_->phase) {
    case Connection::Phase::kIdle:
      connection_->start();
      break;
    case Connection::Phase::kConnecting:
      break;
    case Connection::Phase::kConnected:
      connectionOpened();
      break;
    case Connection::Phase::kFailed:
      fail(connection_->error);
      break;
  }
  return true;
}

void TcpStream::close() {
  if (status_ == StreamStatus::kClosed) return;
  status_ = StreamStatus::kClosed;
  handler_ = nullptr;
  pending_ = 0;
  // Makes blocks posted earlier drop out, since they compare the generation they captured.
  ++generation_;
  // The watcher leaves the loop before streamClosed() may close the descriptor it watches.
  unschedule();
  watcher_.reset();
  ready_ = false;
  connection_->streamClosed();
}

// A stream sits on one loop and mode at a time, so scheduling again moves it. Events held while it
// was unscheduled are posted here, not delivered inside the call.
void TcpStream::schedule(RunLoop& loop, std::string_view mode) {
  if (status_ == StreamStatus::kClosed) return;
  if (loop_) unschedule();
  loop_ = &loop;
  mode_ = std::string(mode);
  ensureWatcher();
  // ensureWatcher() leaves a ready stream unarmed, so without this bit the handler would not hear
  // of bytes it has yet to read.
  if (ready_ && direction_ == Direction::kRead) pending_ |= static_cast<uint32_t>(StreamEvent::kHasBytesAvailable);
  postDelivery();
}

void TcpStream::unschedule() {
  if (!loop_) return;
  if (watcher_) {
    loop_->removeFdSource(watcher_, mode_);
    watcher_->invalidate();
    watcher_.reset();
  }
  loop_ = nullptr;
}

const std::string& TcpStream::errorDescription() const { return connection_->error; }

bool TcpStream::hasBytesAvailable() const {
  return direction_ == Direction::kRead && status_ == StreamStatus::kOpen && ready_;
}

bool TcpStream::canAcceptBytes() const {
  return direction_ == Direction::kWrite && status_ == StreamStatus::kOpen && ready_;
}

// A read that fills the buffer leaves ready_ set and the watcher unarmed, so the caller should
// read on. With a 16-byte buffer and 3 bytes waiting, it returns 3, clears ready_ and arms.
int64_t TcpStream::read(uint8_t* buffer, size_t length) {
  if (direction_ != Direction::kRead) return -1;
  if (status_ == StreamStatus::kError) return -1;
  // A zero length must not reach recv, whose 0 would be taken for end of stream.
  if (status_ != StreamStatus::kOpen || length == 0) return 0;
  for (;;) {
    const ssize_t n = ::recv(connection_->fd, buffer, length, MSG_DONTWAIT);
    if (n > 0) {
      if (static_cast<size_t>(n) < length) {
        // Probably drained; the level-triggered watcher says so if not.
        ready_ = false;
        arm();
      }
      return n;
    }
    if (n == 0) {
      ready_ = false;
      status_ = StreamStatus::kAtEnd;
      raise(StreamEvent::kEndEncountered);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ready_ = false;
      arm();
      return 0;
    }
    fail(std::strerror(errno));
    return -1;
  }
}

// Bytes beyond the returned count stay with the caller. After a short or refused write the next
// kCanAcceptBytes says when to go on; a complete write brings no new event.
int64_t TcpStream::write(const uint8_t* data, size_t length) {
  if (direction_ != Direction::kWrite) return -1;
  if (status_ == StreamStatus::kError) return -1;
  if (status_ != StreamStatus::kOpen || length == 0) return 0;
  for (;;) {
    const ssize_t n = ::send(connection_->fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      if (static_cast<size_t>(n) < length) {
        ready_ = false;
        arm();
      }
      return n;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ready_ = false;
      arm();
      return 0;
    }
    fail(std::strerror(errno));
    return -1;
  }
}

void TcpStream::connectionOpened() {
  if (status_ != StreamStatus::kOpening) return;
  status_ = StreamStatus::kOpen;
  pending_ |= static_cast<uint32_t>(StreamEvent::kOpenCompleted);
  if (direction_ == Direction::kWrite) {
    // A fresh connection has an empty send buffer, so space is announced along with the open
    // instead of waiting for the watcher.
    ready_ = true;
    pending_ |= static_cast<uint32_t>(StreamEvent::kCanAcceptBytes);
  }
  ensureWatcher();
  postDelivery();
}

void TcpStream::fail(const std::string& error) {
  // The first error is kept, because the text is shared by the pair.
  if (connection_->error.empty()) connection_->error = error;
  status_ = StreamStatus::kError;
  ready_ = false;
  raise(StreamEvent::kErrorOccurred);
}

void TcpStream::raise(StreamEvent event) {
  pending_ |= static_cast<uint32_t>(event);
  postDelivery();
}

// One block at most is outstanding; bits added before it runs go out with it. It holds the stream
// weakly, so a queued delivery does not keep a dropped stream alive.
void TcpStream::postDelivery() {
  if (!loop_ || pending_ == 0 || delivery_posted_) return;
  delivery_posted_ = true;
  loop_->post([weak = weak_from_this(), generation = generation_] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    self->delivery_posted_ = false;
    self->deliverPending();
  });
}

// An event raised by a handler goes out in the same pass if it comes later in kOrder. If a
// kHasBytesAvailable handler reads up to the end, kEndEncountered follows once that handler
// returns, and the block posted meanwhile finds nothing pending.
void TcpStream::deliverPending() {
  auto self = shared_from_this();  // the handler may drop the last owner
  static constexpr StreamEvent kOrder[] = {
      StreamEvent::kOpenCompleted, StreamEvent::kHasBytesAvailable, StreamEvent::kCanAcceptBytes,
      StreamEvent::kErrorOccurred, StreamEvent::kEndEncountered};
  const uint64_t generation = generation_;
  for (StreamEvent event : kOrder) {
    if (!loop_ || generation_ != generation) return;  // unscheduled or closed by a handler
    const uint32_t bit = static_cast<uint32_t>(event);
    if (!(pending_ & bit)) continue;
    // Cleared before the call, so the same event raised again by the handler is not lost.
    pending_ &= ~bit;
    // Called through a copy, because close() or setEventHandler() inside the handler would
    // otherwise destroy the function while it runs.
    if (EventHandler handler = handler_) handler(*this, event);
  }
}

// Does nothing until the stream is both scheduled and open, so schedule() and connectionOpened()
// both call it and may come in either order.
void TcpStream::ensureWatcher() {
  if (!loop_ || watcher_ || connection_->fd < 0 || status_ != StreamStatus::kOpen) return;
  const uint32_t kind = direction_ == Direction::kRead ? kFdRead : kFdWrite;
  std::weak_ptr<TcpStream> weak = weak_from_this();
  watcher_ = FdSource::create(connection_->fd, FdSource::Interest::kOneShot,
                              [weak, this, kind](FdSource&, uint32_t) {
                                auto self = weak.lock();
                                if (!self) return;
                                ready_ = true;
                                pending_ |= static_cast<uint32_t>(
                                    kind == kFdRead ? StreamEvent::kHasBytesAvailable
                                                    : StreamEvent::kCanAcceptBytes);
                                // Delivered directly, as this already runs from the loop and not
                                // inside a caller's read() or write().
                                deliverPending();
                              });
  loop_->addFdSource(watcher_, mode_);
  if (!ready_) arm();
}

// Needed after each firing, because the watcher is one-shot. Without a watcher it does nothing,
// and ensureWatcher() arms the next one.
void TcpStream::arm() {
  if (!watcher_) return;
  watcher_->enableCallbacks(direction_ == Direction::kRead ? kFdRead : kFdWrite);
}

}  // namespace platform
