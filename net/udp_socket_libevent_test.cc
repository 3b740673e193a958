/*
 * Exercises the UDP socket over real loopback sockets, and checks what the system itself reports
 * rather than a fake. The fixture builds a bound socket and a second one connected to it; most
 * tests write from the connected one and read from the bound one, running the message loop until a
 * callback has stored its result. The remaining tests build their own loop and sockets because
 * they need a random-port bind, a histogram recorder or a network log. Results start at 0 and mean
 * "not called yet" while they stay there, so the awaited outcomes are non-zero byte counts or
 * negative errors.
 */
#include "net/udp_socket_libevent.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_loop.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/sparse_histogram.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "gtest/gtest.h"
#include "net/net_errors.h"
#include "platform/runloop/testing/run_until.h"

namespace net {
namespace {

// Port 0 asks the system for a free port, so tests that bind this way read the real one back with
// GetLocalAddress.
IPEndPoint Loopback(uint16_t port) { return IPEndPoint(IPAddressNumber{127, 0, 0, 1}, port); }

// Two real sockets on loopback: `bound_` listens on an ephemeral port and
// `connected_` is connected to it, as the streaming transport's socket is
// connected to the receiver.
class UDPSocketTest : public testing::Test {
 protected:
  // The order matters: the port is unknown until the first socket is bound, and the second one
  // needs it to connect. Connecting also gives the second socket a local address, which the read
  // test compares with the sender it is told.
  void SetUp() override {
    bound_ = MakeSocket();
    ASSERT_EQ(OK, bound_->Open(ADDRESS_FAMILY_IPV4));
    ASSERT_EQ(OK, bound_->Bind(Loopback(0)));
    ASSERT_EQ(OK, bound_->GetLocalAddress(&bound_address_));
    connected_ = MakeSocket();
    ASSERT_EQ(OK, connected_->Open(ADDRESS_FAMILY_IPV4));
    ASSERT_EQ(OK, connected_->Connect(bound_address_));
    ASSERT_EQ(OK, connected_->GetLocalAddress(&connected_address_));
  }

  // The random-port callback can stay null because DEFAULT_BIND leaves the choice of port to the
  // system.
  std::unique_ptr<UDPSocketLibevent> MakeSocket() {
    return std::make_unique<UDPSocketLibevent>(DatagramSocket::DEFAULT_BIND, RandIntCallback(), nullptr,
                                               NetLog::Source());
  }

  // The buffer only wraps the characters of `text`, so the write has to finish within the call.
  // Callers check this by expecting the full byte count instead of ERR_IO_PENDING.
  int WriteText(UDPSocketLibevent* socket, const std::string& text) {
    scoped_refptr<IOBuffer> buf = new WrappedIOBuffer(text.data());
    return socket->Write(buf.get(), static_cast<int>(text.size()), CompletionCallback());
  }

  // Pending operations complete only while the message loop runs, so tests wait here and assert
  // the result.
  bool RunUntil(const std::function<bool()>& done) { return platform::runLoopUntil(done, 5.0); }

  // Declared before the sockets so that it is destroyed after them: they unregister their
  // descriptor watches from a loop that still exists.
  base::MessageLoopForIO loop_;
  std::unique_ptr<UDPSocketLibevent> bound_;
  std::unique_ptr<UDPSocketLibevent> connected_;
  IPEndPoint bound_address_;
  IPEndPoint connected_address_;
};

TEST_F(UDPSocketTest, PendingReadCompletesWithDatagramAndSender) {
  scoped_refptr<IOBuffer> buf = new IOBuffer(1500);
  IPEndPoint from;
  // The callback writes through a pointer to this local, as the read does with `from`, so both
  // must outlive the pending read.
  int result = 0;
  ASSERT_EQ(ERR_IO_PENDING, bound_->RecvFrom(buf.get(), 1500, &from,
                                             base::Bind([](int* out, int r) { *out = r; }, &result)));
  // A second read while one is pending is refused, not a crash.
  scoped_refptr<IOBuffer> other = new IOBuffer(10);
  EXPECT_EQ(ERR_INVALID_ARGUMENT, bound_->RecvFrom(other.get(), 10, nullptr, CompletionCallback()));

  // The refused second read must leave the first one intact, which this datagram proves by
  // arriving in `buf` and not in `other`.
  ASSERT_EQ(5, WriteText(connected_.get(), "hello"));
  ASSERT_TRUE(RunUntil([&] { return result != 0; }));
  EXPECT_EQ(5, result);
  EXPECT_EQ("hello", std::string(buf->data(), 5));
  EXPECT_EQ(connected_address_, from);
}

// One 2000-byte datagram meets a 1500-byte buffer: the read reports 1500, not 2000 and not an
// error.
TEST_F(UDPSocketTest, LongDatagramIsCutToTheBuffer) {
  const std::string big(2000, 'x');
  ASSERT_EQ(2000, WriteText(connected_.get(), big));
  scoped_refptr<IOBuffer> buf = new IOBuffer(1500);
  int result = 0;
  int rv = bound_->RecvFrom(buf.get(), 1500, nullptr, base::Bind([](int* out, int r) { *out = r; }, &result));
  // The datagram may already be waiting when the read starts, or arrive later. Both paths end in
  // `rv`, so the check does not depend on timing.
  if (rv == ERR_IO_PENDING) {
    ASSERT_TRUE(RunUntil([&] { return result != 0; }));
    rv = result;
  }
  EXPECT_EQ(1500, rv);
}

TEST_F(UDPSocketTest, ConnectedSocketLearnsRefusalFromAClosedPort) {
  bound_.reset();  // nobody listens on the port any more
  // The send succeeds although the port is closed: UDP hands the datagram over without waiting for
  // any answer.
  EXPECT_EQ(5, WriteText(connected_.get(), "first"));
  // The ICMP port-unreachable comes back as a pending socket error, which the
  // next operation reports.
  scoped_refptr<IOBuffer> buf = new IOBuffer(100);
  int result = 0;
  int rv = connected_->RecvFrom(buf.get(), 100, nullptr, base::Bind([](int* out, int r) { *out = r; }, &result));
  if (rv == ERR_IO_PENDING) {
    // A negative error also counts as "not 0", so the wait ends for a failure just as it does for
    // data.
    ASSERT_TRUE(RunUntil([&] { return result != 0; }));
    rv = result;
  }
  EXPECT_EQ(ERR_CONNECTION_REFUSED, rv);
}

TEST_F(UDPSocketTest, DscpSetsTrafficClass) {
  // DSCP_NO_CHANGE is -1, which is no valid code point; the call has to accept it as a request to
  // do nothing.
  EXPECT_EQ(OK, connected_->SetDiffServCodePoint(DSCP_NO_CHANGE));
  ASSERT_EQ(OK, connected_->SetDiffServCodePoint(DSCP_AF41));
  int tos = 0;
  socklen_t length = sizeof(tos);
  ASSERT_EQ(0, getsockopt(connected_->socket_fd(), IPPROTO_IP, IP_TOS, &tos, &length));
  // The code point fills the upper six bits of the traffic class byte, so 34 is read back as 34 <<
  // 2 = 136.
  EXPECT_EQ(136, tos);
}

TEST_F(UDPSocketTest, MulticastLoopbackOnlyBeforeConnect) {
  EXPECT_EQ(ERR_SOCKET_IS_CONNECTED, connected_->SetMulticastLoopbackMode(false));
  // This socket was never even opened, so the mode can be chosen before there is a descriptor to
  // apply it to.
  auto fresh = MakeSocket();
  EXPECT_EQ(OK, fresh->SetMulticastLoopbackMode(false));
}

TEST_F(UDPSocketTest, CloseDropsPendingReadWithoutCallingIt) {
  scoped_refptr<IOBuffer> buf = new IOBuffer(100);
  bool called = false;
  ASSERT_EQ(ERR_IO_PENDING,
            bound_->RecvFrom(buf.get(), 100, nullptr, base::Bind([](bool* c, int) { *c = true; }, &called)));
  bound_->Close();
  // The test's own reference is the only one left, so Close released the buffer at once and not at
  // some later turn of the loop.
  EXPECT_EQ(1, buf->HasOneRef() ? 1 : 0) << "the socket let go of the buffer";
  // The write still reports 5 bytes, as the sender has not yet learned that the port is gone.
  ASSERT_EQ(5, WriteText(connected_.get(), "late!"));
  // Gives a callback that was wrongly kept the chance to run before `called` is checked.
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(called);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, bound_->RecvFrom(buf.get(), 100, nullptr, CompletionCallback()));
}

TEST_F(UDPSocketTest, ReadCallbackMayDestroyTheSocket) {
  scoped_refptr<IOBuffer> buf = new IOBuffer(100);
  int result = 0;
  auto destroy = [](std::unique_ptr<UDPSocketLibevent>* socket, int* out, int r) {
    // Destroys the socket while its own read completion is still on the stack, so the socket must
    // not touch its members after running the callback. `out` is written afterwards, which means
    // the wait below ends only once the socket is gone.
    socket->reset();
    *out = r;
  };
  ASSERT_EQ(ERR_IO_PENDING, bound_->RecvFrom(buf.get(), 100, nullptr, base::Bind(destroy, &bound_, &result)));
  ASSERT_EQ(2, WriteText(connected_.get(), "hi"));
  ASSERT_TRUE(RunUntil([&] { return result != 0; }));
  EXPECT_EQ(2, result);
  EXPECT_FALSE(bound_);
}

TEST_F(UDPSocketTest, OperationsOnAClosedSocketFail) {
  // Made but not opened, so there is no descriptor; each operation must report that itself.
  auto closed = MakeSocket();
  scoped_refptr<IOBuffer> buf = new IOBuffer(10);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, closed->Write(buf.get(), 10, CompletionCallback()));
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, closed->Connect(Loopback(9)));
  EXPECT_FALSE(closed->is_connected());
}

TEST(UDPSocketBindTest, RandomBindUsesTheCallbackAndGivesUpOnRepeatedClashes) {
  base::MessageLoopForIO loop;
  // Occupy one port and make the callback always offer it: ten clashes,
  // then the system picks.
  UDPSocketLibevent holder(DatagramSocket::DEFAULT_BIND, RandIntCallback(), nullptr, NetLog::Source());
  // The holder stays open to the end of the test, which keeps its port taken during all the
  // attempts below.
  ASSERT_EQ(OK, holder.Open(ADDRESS_FAMILY_IPV4));
  ASSERT_EQ(OK, holder.Bind(Loopback(0)));
  IPEndPoint held;
  ASSERT_EQ(OK, holder.GetLocalAddress(&held));
  int calls = 0;
  UDPSocketLibevent socket(DatagramSocket::RANDOM_BIND,
                           base::Bind(
                               [](int* c, uint16_t port, int, int) {
                                 // Ignores the offered range and counts the calls, so the test can
                                 // tell how often a port was asked for.
                                 ++*c;
                                 return static_cast<int>(port);
                               },
                               &calls, held.port()),
                           nullptr, NetLog::Source());
  ASSERT_EQ(OK, socket.Open(ADDRESS_FAMILY_IPV4));
  // RANDOM_BIND makes Connect bind first, and that is where the clashes happen. The holder's
  // address serves as the peer too, since it is a valid destination.
  ASSERT_EQ(OK, socket.Connect(held));
  IPEndPoint local;
  ASSERT_EQ(OK, socket.GetLocalAddress(&local));
  // The final bind, where the system picks, does not ask the callback, so the count stops at ten.
  EXPECT_EQ(10, calls);
  EXPECT_NE(held.port(), local.port());
}

TEST(UDPSocketBindTest, BindErrorsGoIntoTheirHistograms) {
  base::MessageLoopForIO loop;
  // Has to exist before the first failing bind, since the histograms are looked up by name in the
  // recorder afterwards.
  base::StatisticsRecorder recorder;
  UDPSocketLibevent holder(DatagramSocket::DEFAULT_BIND, RandIntCallback(), nullptr, NetLog::Source());
  ASSERT_EQ(OK, holder.Open(ADDRESS_FAMILY_IPV4));
  ASSERT_EQ(OK, holder.Bind(Loopback(0)));
  IPEndPoint held;
  ASSERT_EQ(OK, holder.GetLocalAddress(&held));
  UDPSocketLibevent clash(DatagramSocket::DEFAULT_BIND, RandIntCallback(), nullptr, NetLog::Source());
  ASSERT_EQ(OK, clash.Open(ADDRESS_FAMILY_IPV4));
  EXPECT_NE(OK, clash.Bind(held));
  base::HistogramBase* posix = base::StatisticsRecorder::FindHistogram("Net.UdpSocketBindErrorFromPosix");
  ASSERT_TRUE(posix);
  // This histogram is keyed by the raw errno value, unlike the random-bind one below, which is
  // keyed by the negated network error.
  EXPECT_EQ(1, posix->SnapshotSamples()->GetCount(EADDRINUSE));

  // An IPv4 socket cannot bind the IPv6 any-address: the random bind fails
  // with something other than address-in-use, and its code is recorded.
  UDPSocketLibevent mismatched(DatagramSocket::RANDOM_BIND,
                               base::Bind([](int, int) { return 40000; }), nullptr, NetLog::Source());
  ASSERT_EQ(OK, mismatched.Open(ADDRESS_FAMILY_IPV4));
  // Sixteen bytes with a last byte of 1 spell ::1, which makes the endpoint an IPv6 one while the
  // socket was opened for IPv4.
  IPAddressNumber v6_loopback(16, 0);
  v6_loopback[15] = 1;
  const int rv = mismatched.Connect(IPEndPoint(v6_loopback, held.port()));
  ASSERT_LT(rv, 0);
  base::HistogramBase* random = base::StatisticsRecorder::FindHistogram("Net.UdpSocketRandomBindErrorCode");
  ASSERT_TRUE(random);
  // Connect returns the bind failure unchanged, so its negated result is the bucket to look in.
  EXPECT_EQ(1, random->SnapshotSamples()->GetCount(-rv));
}

// Keeps every entry of a capturing network event log.
class RecordingObserver : public NetLog::ThreadSafeObserver {
 public:
  // Copies out just the fields the test compares. An entry without parameters is kept with an
  // empty `hex`.
  void OnAddEntry(const NetLog::Entry& entry) override {
    std::string text;
    if (entry.params) entry.params->GetString("hex_encoded_bytes", &text);
    entries.push_back({entry.type, entry.phase, text});
  }
  struct Seen {
    NetLog::EventType type;
    NetLog::EventPhase phase;
    std::string hex;
  };
  std::vector<Seen> entries;
};

TEST(UDPSocketNetLogTest, CapturedEventsWithBytesOnlyWhenAskedFor) {
  base::MessageLoopForIO loop;
  NetLog net_log;
  RecordingObserver observer;
  // Added before the socket is created, because the first expected entry is the beginning of the
  // socket's lifetime.
  net_log.AddObserver(&observer, NetLog::CAPTURE_INCLUDE_SOCKET_BYTES);
  // Gets no log, so its own open and bind add nothing to the entries counted below.
  UDPSocketLibevent receiver(DatagramSocket::DEFAULT_BIND, RandIntCallback(), nullptr, NetLog::Source());
  ASSERT_EQ(OK, receiver.Open(ADDRESS_FAMILY_IPV4));
  ASSERT_EQ(OK, receiver.Bind(Loopback(0)));
  IPEndPoint to;
  ASSERT_EQ(OK, receiver.GetLocalAddress(&to));
  {
    // The inner scope ends the socket's life while the observer is still attached; its destruction
    // produces the last entry.
    UDPSocketLibevent socket(DatagramSocket::DEFAULT_BIND, RandIntCallback(), &net_log, NetLog::Source());
    ASSERT_EQ(OK, socket.Open(ADDRESS_FAMILY_IPV4));
    ASSERT_EQ(OK, socket.Connect(to));
    scoped_refptr<IOBuffer> buf = new WrappedIOBuffer("\x01\xAB");
    ASSERT_EQ(2, socket.Write(buf.get(), 2, CompletionCallback()));
  }
  net_log.RemoveObserver(&observer);
  // An assertion and not an expectation, as the lines below index up to entry 4.
  ASSERT_EQ(5u, observer.entries.size());
  EXPECT_EQ(NetLog::TYPE_SOCKET_ALIVE, observer.entries[0].type);
  EXPECT_EQ(NetLog::PHASE_BEGIN, observer.entries[0].phase);
  EXPECT_EQ(NetLog::TYPE_UDP_CONNECT, observer.entries[1].type);
  EXPECT_EQ(NetLog::TYPE_UDP_CONNECT, observer.entries[2].type);
  EXPECT_EQ(NetLog::PHASE_END, observer.entries[2].phase);
  EXPECT_EQ(NetLog::TYPE_UDP_BYTES_SENT, observer.entries[3].type);
  // Two upper-case digits per byte, with the leading zero kept: 0x01 0xAB becomes "01AB".
  EXPECT_EQ("01AB", observer.entries[3].hex);
  EXPECT_EQ(NetLog::TYPE_SOCKET_ALIVE, observer.entries[4].type);
  EXPECT_EQ(NetLog::PHASE_END, observer.entries[4].phase);
}

}  // namespace
}  // namespace net
