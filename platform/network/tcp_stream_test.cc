/*
 * Exercises the stream pair against a real loopback socket, with the test playing the peer through
 * blocking accept, send and recv calls. Handlers append to events_, and RunUntil turns the current
 * run loop until the awaited event or state appears. Because loop and test share one thread,
 * nothing is delivered between those turns, which lets the tests check that a call itself raised
 * no event.
 */
#include "platform/network/tcp_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/runloop/run_loop.h"

namespace platform {
namespace {

// A loopback listener the test accepts from by hand.
class Listener {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname reads it back; tests
  // need no fixed port.
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  int accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // A port nobody listens on: this listener's, once closed.
  void closeNow() { ::close(fd_); fd_ = -1; }

 private:
  int fd_;
  uint16_t port_;
};

struct Recorded {
  TcpStream::Direction direction;
  StreamEvent event;
};

class TcpStreamTest : public ::testing::Test {
 protected:
  void Connect(uint16_t port) {
    TcpStream::createPairToHost("127.0.0.1", port, &read_, &write_);
    // Scheduling before open() puts the stream on the loop in time for the events of the connect.
    for (auto* stream : {&read_, &write_}) {
      (*stream)->setEventHandler([this](TcpStream& s, StreamEvent e) { events_.push_back({s.direction(), e}); });
      (*stream)->schedule(RunLoop::current(), kDefaultMode);
      ASSERT_TRUE((*stream)->open());
    }
  }
  // Runs the loop until `done` holds; each turn handles at least one source.
  template <typename Predicate>
  void RunUntil(Predicate done) {
    while (!done()) RunLoop::current().run(kDefaultMode, kForever, true);
  }
  bool Saw(TcpStream::Direction d, StreamEvent e) const {
    for (const auto& r : events_) {
      if (r.direction == d && r.event == e) return true;
    }
    return false;
  }
  // Streams may already be gone, as after the handler test that resets read_. Closing one a second
  // time does nothing.
  void TearDown() override {
    if (read_) read_->close();
    if (write_) write_->close();
    // Let posted blocks of closed streams drain.
    RunLoop::current().runOnce();
  }

  std::shared_ptr<TcpStream> read_, write_;
  std::vector<Recorded> events_;
};

using D = TcpStream::Direction;

TEST_F(TcpStreamTest, OpensTransfersAndPostsEndOfStream) {
  Listener listener;
  Connect(listener.port());
  // The kernel completes the handshake against the listen backlog, so this blocking accept returns
  // although the loop has not run yet.
  const int peer = listener.accept();
  ASSERT_GE(peer, 0);
  RunUntil([&] { return Saw(D::kRead, StreamEvent::kOpenCompleted) && Saw(D::kWrite, StreamEvent::kCanAcceptBytes); });
  // The open event comes first in the delivery order, for whichever stream reports first.
  EXPECT_EQ(events_.front().event, StreamEvent::kOpenCompleted);
  ASSERT_TRUE(write_->canAcceptBytes());
  EXPECT_EQ(write_->write(reinterpret_cast<const uint8_t*>("hello"), 5), 5);
  char got[8] = {};
  ASSERT_EQ(::recv(peer, got, sizeof got, 0), 5);
  EXPECT_STREQ(got, "hello");

  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  RunUntil([&] { return read_->hasBytesAvailable(); });
  uint8_t buffer[16];
  EXPECT_EQ(read_->read(buffer, sizeof buffer), 3);
  // Reading 3 bytes into a 16-byte buffer is a short read, which clears readiness until the
  // watcher fires again.
  EXPECT_FALSE(read_->hasBytesAvailable());

  ::close(peer);
  // The peer's close also makes the socket readable, so the stream looks ready although only the
  // end of stream is left to read.
  RunUntil([&] { return read_->hasBytesAvailable(); });
  events_.clear();
  // End of stream found by a read arrives later as an event, not inside it.
  EXPECT_EQ(read_->read(buffer, sizeof buffer), 0);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(read_->status(), StreamStatus::kAtEnd);
  RunUntil([&] { return !events_.empty(); });
  EXPECT_EQ(events_.back().event, StreamEvent::kEndEncountered);
}

// Covers two failure paths: a refused connect to a closed port, and a host that the numeric lookup
// rejects before any socket exists. Only the write stream is opened; the read stream stays
// unopened and gets no event.
TEST_F(TcpStreamTest, RefusedAndInvalidAddressesGiveErrorEvents) {
  Listener closed;
  const uint16_t port = closed.port();
  closed.closeNow();
  for (const char* host : {"127.0.0.1", "not-an-address"}) {
    SCOPED_TRACE(host);
    events_.clear();
    // Replaces the streams of the previous round, so each host starts with a fresh connection and
    // an empty error text.
    TcpStream::createPairToHost(host, port, &read_, &write_);
    write_->setEventHandler([this](TcpStream& s, StreamEvent e) { events_.push_back({s.direction(), e}); });
    write_->schedule(RunLoop::current(), kDefaultMode);
    ASSERT_TRUE(write_->open());
    // The invalid address fails while open() is still running, yet its event is only posted.
    EXPECT_TRUE(events_.empty());  // never from inside open()
    RunUntil([&] { return !events_.empty(); });
    EXPECT_EQ(events_[0].event, StreamEvent::kErrorOccurred);
    EXPECT_EQ(write_->status(), StreamStatus::kError);
    EXPECT_FALSE(write_->errorDescription().empty());
    // A stream in kError refuses writes with -1 without touching the socket.
    EXPECT_EQ(write_->write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
  }
}

TEST_F(TcpStreamTest, UnscheduledStreamHoldsEventsUntilRescheduled) {
  Listener listener;
  Connect(listener.port());
  const int peer = listener.accept();
  RunUntil([&] { return Saw(D::kRead, StreamEvent::kOpenCompleted); });
  read_->unschedule();
  ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
  // Leaves only what arrives after the unschedule to be checked.
  events_.clear();
  // The write stream is still scheduled; make sure the loop has had a turn.
  write_->write(reinterpret_cast<const uint8_t*>("x"), 1);
  char sink[4];
  ASSERT_EQ(::recv(peer, sink, sizeof sink, 0), 1);
  RunLoop::current().runOnce();
  EXPECT_FALSE(Saw(D::kRead, StreamEvent::kHasBytesAvailable));
  // The bytes are still in the socket buffer, so the new watcher armed here fires for them on a
  // coming turn.
  read_->schedule(RunLoop::current(), kDefaultMode);
  RunUntil([&] { return Saw(D::kRead, StreamEvent::kHasBytesAvailable); });
  ::close(peer);
}

TEST_F(TcpStreamTest, HandlerMayCloseAndDropItsStream) {
  Listener listener;
  Connect(listener.port());
  const int peer = listener.accept();
  bool closed = false;
  // The first event is enough to trigger this. After close() the generation differs, so
  // deliverPending() stops without offering the remaining events.
  read_->setEventHandler([&](TcpStream& s, StreamEvent) {
    s.close();
    read_.reset();  // the last owner goes away inside the callback
    closed = true;
  });
  RunUntil([&] { return closed; });
  EXPECT_EQ(read_, nullptr);
  // Closed before firing: a closed stream delivers nothing further.
  write_->close();
  events_.clear();
  ::send(peer, "late", 4, MSG_NOSIGNAL);
  // Gives the loop a chance to deliver something wrongly before the check that nothing came.
  RunLoop::current().runOnce();
  EXPECT_TRUE(events_.empty());
  ::close(peer);
}

}  // namespace
}  // namespace platform
