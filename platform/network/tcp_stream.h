#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class RunLoop;
class FdSource;

enum class StreamEvent : uint32_t {
  kOpenCompleted = 1u << 0,
  kHasBytesAvailable = 1u << 1,
  kCanAcceptBytes = 1u << 2,
  kErrorOccurred = 1u << 3,
  kEndEncountered = 1u << 4,
};

enum class StreamStatus { kNotOpen, kOpening, kOpen, kAtEnd, kClosed, kError };

// One direction of a non-blocking TCP connection, driven by a run loop: a
// pair made by createPairToHost shares one socket, which closes once both
// streams are closed (or dropped).
//
// Events reach the handler only while the stream is scheduled on a loop, in
// the order open, bytes/space, error, end; events raised while unscheduled
// wait for the next schedule. Events that arise inside read(), write() or
// open() (end of stream, errors) are posted to the loop, never delivered from
// inside the call, so a handler that tears the connection down never runs
// under its caller's feet. Sends never raise SIGPIPE.
//
// Lives on the thread of the loop it is scheduled on; not thread-safe. The
// TCP open is watched on the loop current when open() is first called.
class TcpStream : public std::enable_shared_from_this<TcpStream> {
 public:
  enum class Direction { kRead, kWrite };
  using EventHandler = std::function<void(TcpStream& stream, StreamEvent event)>;

  // `host` is a numeric IPv4 or IPv6 address; anything else fails on open
  // with an error event.
  static void createPairToHost(const std::string& host, uint32_t port,
                               std::shared_ptr<TcpStream>* readStream,
                               std::shared_ptr<TcpStream>* writeStream);
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Direction direction() const { return direction_; }
  void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }

  // Starts the TCP open (once per pair); completion or failure arrives as an
  // event. False when the stream was opened before.
  bool open();
  // Stops every event and watcher of this stream for good. Idempotent.
  void close();

  void schedule(RunLoop& loop, std::string_view mode);
  void unschedule();
  bool isScheduled() const { return loop_ != nullptr; }

  StreamStatus status() const { return status_; }
  // Text of the error that put the stream into kError; empty otherwise.
  const std::string& errorDescription() const;

  // Read stream: whether a read may return bytes now.
  bool hasBytesAvailable() const;
  // Read stream: >0 bytes read; 0 nothing now (or end of stream, which
  // arrives as an event); -1 failure (an error event follows).
  int64_t read(uint8_t* buffer, size_t length);

  // Write stream: whether a write may take bytes now.
  bool canAcceptBytes() const;
  // Write stream: bytes taken (0 when the socket is full); -1 failure (an
  // error event follows).
  int64_t write(const uint8_t* data, size_t length);

  struct Connection;  // shared by the two streams of a pair; defined in the .cc

 private:
  TcpStream(std::shared_ptr<Connection> connection, Direction direction);

  friend struct Connection;
  void connectionOpened();
  void fail(const std::string& error);
  void raise(StreamEvent event);
  void postDelivery();
  void deliverPending();
  void ensureWatcher();
  void arm();

  const std::shared_ptr<Connection> connection_;
  const Direction direction_;
  EventHandler handler_;
  StreamStatus status_ = StreamStatus::kNotOpen;
  RunLoop* loop_ = nullptr;
  std::string mode_;
  std::shared_ptr<FdSource> watcher_;
  // The socket reported readiness and has not since run dry.
  bool ready_ = false;
  uint32_t pending_ = 0;  // StreamEvent bits awaiting delivery
  bool delivery_posted_ = false;
  // Bumped on close: posted deliveries from before are dropped.
  uint64_t generation_ = 0;
};

}  // namespace platform
