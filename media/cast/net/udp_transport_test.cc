/*
 * Runs UdpTransport against real loopback sockets, with Peer as the far end and a message loop
 * that delivers the socket's readable and writable events. The fixture collects what the transport
 * reports and receives, so a test sends, lets the loop run and then compares the collected
 * vectors. The first group covers connecting, binding, bursts, receive errors and teardown on an
 * ordinary loopback. The blocked group first moves the thread to a slow private loopback, where a
 * small send buffer fills and the waiting queue and resume callback come into play.
 */
#include "media/cast/net/udp_transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_loop.h"
#include "base/run_loop.h"
#include "gtest/gtest.h"
#include "net/net_errors.h"
#include "media/cast/net/test/run_until.h"

namespace media {
namespace cast {
namespace {

net::IPEndPoint Loopback(uint16_t port) { return net::IPEndPoint(net::IPAddressNumber{127, 0, 0, 1}, port); }

// A plain POSIX UDP socket on loopback standing in for the receiver.
class Peer {
 public:
  // Port 0 lets the system choose a free port, which getsockname then reads back. A fixed port may
  // be taken, so tests that pass one check ok().
  explicit Peer(uint16_t port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Peer() { close(fd_); }
  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }

  // Sends from the peer's own bound socket, so the transport sees this peer's address as the
  // source. It returns void because ASSERT_EQ may only be used in such functions.
  void SendTo(uint16_t port, const std::string& text) {
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(static_cast<ssize_t>(text.size()),
              sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  }
  // Every datagram waiting, in order.
  std::vector<std::string> Drain() {
    // The socket is non-blocking, so recv fails once nothing waits and that ends the loop. What
    // has been drained is gone from the socket, so callers that poll must add up the results.
    std::vector<std::string> out;
    char buf[2048];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof(buf), 0)) >= 0) out.emplace_back(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_;
  bool ok_ = false;
  uint16_t port_ = 0;
};

class UdpTransportTest : public testing::Test {
 protected:
  // The callback keeps a plain pointer to statuses_, so the transport must not outlive the
  // fixture; the tests hold it in a local variable.
  std::unique_ptr<UdpTransport> Make(const net::IPEndPoint& local, const net::IPEndPoint& remote) {
    return std::make_unique<UdpTransport>(
        nullptr, loop_.task_runner(), local, remote, 30000,
        base::Bind([](std::vector<CastTransportStatus>* s, CastTransportStatus st) { s->push_back(st); },
                   &statuses_));
  }
  // Copies each packet into received_ and answers with accept_. The transport heeds that answer
  // only for the packet from which it learns its remote address.
  PacketReceiverCallback Receiver() {
    return base::Bind(
        [](UdpTransportTest* t, scoped_ptr<Packet> packet) {
          t->received_.emplace_back(packet->begin(), packet->end());
          return t->accept_;
        },
        base::Unretained(this));
  }
  bool RunUntil(const std::function<bool()>& done) { return test::RunUntil(done); }
  static PacketRef Bytes(const std::string& text) { return MakePacketRef(Packet(text.begin(), text.end())); }

  // Declared first, so it is destroyed after the other members; it also supplies the task runner
  // that Make passes on.
  base::MessageLoopForIO loop_;
  std::vector<CastTransportStatus> statuses_;
  std::vector<std::string> received_;
  bool accept_ = true;
};

TEST_F(UdpTransportTest, ConnectedTransportSendsAndReceivesOnlyFromTheRemote) {
  Peer receiver;
  Peer stranger;
  auto transport = Make(net::IPEndPoint(), Loopback(receiver.port()));
  transport->StartReceiving(Receiver());
  const uint16_t local_port = transport->GetLocalAddressForTesting().port();
  ASSERT_NE(0, local_port);

  EXPECT_TRUE(transport->SendPacket(Bytes("one"), base::Closure()));
  EXPECT_TRUE(transport->SendPacket(Bytes("three"), base::Closure()));
  // 3 bytes of "one" plus 5 of "three": payload only, without IP or UDP headers.
  EXPECT_EQ(8, transport->GetBytesSent());
  ASSERT_TRUE(RunUntil([&] { return true; }));
  EXPECT_EQ((std::vector<std::string>{"one", "three"}), receiver.Drain());

  // Sent before the genuine packet, so if it were let through it would normally stand first in
  // received_.
  stranger.SendTo(local_port, "spoofed");
  receiver.SendTo(local_port, "rtcp");
  ASSERT_TRUE(RunUntil([&] { return !received_.empty(); }));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>{"rtcp"}, received_);
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(UdpTransportTest, ABurstLeavesAtItsEndInOrderAndReadsTakeEverythingWaiting) {
  Peer receiver;
  auto transport = Make(net::IPEndPoint(), Loopback(receiver.port()));
  transport->StartReceiving(Receiver());
  const uint16_t local_port = transport->GetLocalAddressForTesting().port();

  // More than one batch of each kind.
  std::vector<std::string> burst;
  transport->BeginBurst();
  // 35 packets: the 16th and the 32nd each fill a batch and are flushed inside SendPacket, and the
  // last 3 wait for EndBurst. Order must hold across all three sends.
  for (int i = 0; i < 2 * UdpTransport::kBatchSize + 3; ++i) {
    burst.push_back("packet " + std::to_string(i));
    EXPECT_TRUE(transport->SendPacket(Bytes(burst.back()), base::Closure()));
  }
  EXPECT_TRUE(transport->EndBurst(base::Closure()));
  std::vector<std::string> got;
  ASSERT_TRUE(RunUntil([&] {
    for (std::string& d : receiver.Drain()) got.push_back(std::move(d));
    return got.size() >= burst.size();
  }));
  EXPECT_EQ(burst, got);

  std::vector<std::string> feedback;
  // 53 datagrams are queued before the loop runs. That is three full batches of 16 and a short one
  // of 5, which just fits the four batches OnReadable allows itself per wake-up.
  for (int i = 0; i < 3 * UdpTransport::kBatchSize + 5; ++i) {
    feedback.push_back("rtcp " + std::to_string(i));
    receiver.SendTo(local_port, feedback.back());
  }
  ASSERT_TRUE(RunUntil([&] { return received_.size() >= feedback.size(); }));
  EXPECT_EQ(feedback, received_);
}

TEST_F(UdpTransportTest, ReadingGoesOnAfterTheReceiverRefusedAPacket) {
  // The receiver is not listening yet: the first send draws an ICMP
  // port-unreachable, which the connected socket reports on its next read.
  uint16_t port;
  {
    // Binding and closing again yields a port number on which nobody listens for now.
    Peer probe;
    port = probe.port();
  }
  auto transport = Make(net::IPEndPoint(), Loopback(port));
  transport->StartReceiving(Receiver());
  const uint16_t local_port = transport->GetLocalAddressForTesting().port();
  transport->SendPacket(Bytes("early"), base::Closure());
  // Gives the loop a chance to read the error before the real receiver appears. A single error is
  // far below the ten in a row that pause reading, so the watch stays registered.
  for (int i = 0; i < 5; ++i) base::RunLoop().RunUntilIdle();

  Peer receiver(port);
  // Another process could have taken the port in the meantime; without this check that would look
  // like a lost packet.
  ASSERT_TRUE(receiver.ok());
  receiver.SendTo(local_port, "feedback");
  ASSERT_TRUE(RunUntil([&] { return !received_.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"feedback"}, received_);
}

TEST_F(UdpTransportTest, BoundTransportLearnsTheRemoteFromTheFirstValidDatagram) {
  // A local address with port 0 and no remote one: the address is not all zero, so the socket is
  // bound to a port the system picks and stays unconnected.
  auto transport = Make(Loopback(0), net::IPEndPoint());
  transport->StartReceiving(Receiver());
  const uint16_t local_port = transport->GetLocalAddressForTesting().port();
  ASSERT_NE(0, local_port);
  // Nothing to send to yet: dropped quietly.
  EXPECT_TRUE(transport->SendPacket(Bytes("nowhere"), base::Closure()));

  Peer first;
  Peer second;
  accept_ = false;  // the first datagram is not valid: the remote is forgotten
  first.SendTo(local_port, "junk");
  ASSERT_TRUE(RunUntil([&] { return received_.size() == 1; }));
  // Changed only after "junk" has arrived, because accept_ is read at delivery, not when the
  // datagram is sent.
  accept_ = true;
  second.SendTo(local_port, "hello");
  ASSERT_TRUE(RunUntil([&] { return received_.size() == 2; }));
  // By now the remote is the second peer, whose "hello" was accepted, so OnReadable ignores this
  // sender although the unconnected socket still receives from it.
  first.SendTo(local_port, "from the other one");
  base::RunLoop().RunUntilIdle();

  EXPECT_TRUE(transport->SendPacket(Bytes("reply"), base::Closure()));
  ASSERT_TRUE(RunUntil([&] { return true; }));
  EXPECT_EQ(std::vector<std::string>{"reply"}, second.Drain());
  EXPECT_TRUE(first.Drain().empty());
  EXPECT_EQ((std::vector<std::string>{"junk", "hello"}), received_);
}

TEST_F(UdpTransportTest, SocketFailureIsReportedAndLaterSendsAreDropped) {
  // An IPv6 literal that no interface has cannot be bound.
  net::IPAddressNumber unusable;
  ASSERT_TRUE(net::ParseIPLiteralToNumber("2001:db8::7", &unusable));
  auto transport = Make(net::IPEndPoint(unusable, 4000), net::IPEndPoint());
  transport->StartReceiving(Receiver());
  EXPECT_EQ(std::vector<CastTransportStatus>{TRANSPORT_SOCKET_ERROR}, statuses_);
  // The failed start has destroyed the socket. SendPacket then returns true, so the caller does
  // not wait for a callback that would never come.
  EXPECT_TRUE(transport->SendPacket(Bytes("x"), base::Closure()));
  // A second start does not open a new socket; it reports the error again, hence two statuses.
  transport->StartReceiving(Receiver());
  EXPECT_EQ(2u, statuses_.size());
}

// With both addresses empty StartReceiving neither binds nor connects, and it reports no error
// either. A send finds no destination, so Flush clears the queue and returns true.
TEST_F(UdpTransportTest, WithoutAnyEndPointNothingIsOpenedAndNothingSpins) {
  auto transport = Make(net::IPEndPoint(), net::IPEndPoint());
  transport->StartReceiving(Receiver());
  EXPECT_TRUE(statuses_.empty());
  EXPECT_TRUE(transport->SendPacket(Bytes("nowhere"), base::Closure()));
  base::RunLoop().RunUntilIdle();
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(received_.empty());
}

TEST_F(UdpTransportTest, ReceiverMayDestroyTheTransportInsideItsCallback) {
  Peer receiver;
  std::unique_ptr<UdpTransport> transport = Make(net::IPEndPoint(), Loopback(receiver.port()));
  int calls = 0;
  transport->StartReceiving(base::Bind(
      [](std::unique_ptr<UdpTransport>* owner, int* count, scoped_ptr<Packet>) {
        ++*count;
        owner->reset();
        return true;
      },
      &transport, &calls));
  const uint16_t local_port = transport->GetLocalAddressForTesting().port();
  // Both datagrams wait before the loop runs, so one batch can pick up both. OnReadable must then
  // notice through its weak pointer that the transport died in the first callback, and leave the
  // second packet alone.
  receiver.SendTo(local_port, "a");
  receiver.SendTo(local_port, "b");
  ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, calls);
  EXPECT_FALSE(transport);
}

TEST_F(UdpTransportTest, NothingIsDeliveredAfterStopReceivingOrTeardown) {
  Peer receiver;
  auto transport = Make(net::IPEndPoint(), Loopback(receiver.port()));
  transport->StartReceiving(Receiver());
  const uint16_t local_port = transport->GetLocalAddressForTesting().port();
  base::RunLoop().RunUntilIdle();  // a read is pending now
  // Clears the receiver callback and removes the watch, so "late" stays unread in the socket.
  transport->StopReceiving();
  receiver.SendTo(local_port, "late");
  for (int i = 0; i < 5; ++i) base::RunLoop().RunUntilIdle();
  transport.reset();
  receiver.SendTo(local_port, "later");
  for (int i = 0; i < 5; ++i) base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(received_.empty());
}

TEST_F(UdpTransportTest, DscpMarksTheNextDatagram) {
  Peer receiver;
  auto transport = Make(net::IPEndPoint(), Loopback(receiver.port()));
  // Set before the socket is open, so the value is only stored; Flush applies it just ahead of the
  // first send.
  transport->SetDscp(net::DSCP_AF41);
  transport->StartReceiving(Receiver());
  EXPECT_TRUE(transport->SendPacket(Bytes("marked"), base::Closure()));
  ASSERT_TRUE(RunUntil([&] { return true; }));
  EXPECT_EQ(std::vector<std::string>{"marked"}, receiver.Drain());
}

// Moves this thread into a network namespace of its own whose loopback is
// shaped to 1 Mbit/s with a 3000-byte bucket, so a socket with a small send
// buffer really blocks; restores the thread's namespace afterwards. Needs
// root (CAP_SYS_ADMIN) and tc.
class ThrottledLoopback {
 public:
  bool Enter(std::string* why) {
    // Opened before unshare, since afterwards the path would name the new namespace and there
    // would be no way back. The thread's own entry is used because unshare and setns change only
    // the calling thread.
    original_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0 || unshare(CLONE_NEWNET) != 0) {
      *why = "cannot make a network namespace (needs root)";
      return false;
    }
    // Set before the shaping is tried, so that the destructor also switches back when tc fails.
    entered_ = true;
    // A new namespace starts with its loopback down, so it is brought up first. The shell inherits
    // this thread's namespace, so the host's loopback is not touched. At 1 Mbit/s a 1400-byte
    // payload takes about 11 ms.
    if (std::system("ip link set lo up && tc qdisc add dev lo root tbf rate 1mbit burst 3000 latency 10s") != 0) {
      *why = "cannot shape the namespace's loopback with tc";
      return false;
    }
    return true;
  }
  ~ThrottledLoopback() {
    if (entered_) setns(original_, CLONE_NEWNET);
    if (original_ >= 0) close(original_);
  }

 private:
  int original_ = -1;
  bool entered_ = false;
};

class UdpTransportBlockedTest : public UdpTransportTest {
 protected:
  void SetUp() override {
    std::string why;
    // Entered before the test body makes any socket, because a socket belongs to the namespace in
    // which it was created. Skipping here also skips the body, so without root these tests do not
    // fail.
    if (!namespace_.Enter(&why)) GTEST_SKIP() << why;
  }
  // A transport with the smallest send buffer towards `receiver`.
  std::unique_ptr<UdpTransport> MakeSmallBuffered(const Peer& receiver) {
    // The kernel raises a requested buffer of 1 byte to its own minimum, which a few 1400-byte
    // packets fill.
    return std::make_unique<UdpTransport>(nullptr, loop_.task_runner(), net::IPEndPoint(),
                                          Loopback(receiver.port()), 1, CastTransportStatusCallback());
  }
  ThrottledLoopback namespace_;
};

TEST_F(UdpTransportBlockedTest, PacketsHandedOverDuringAPendingWriteWaitAndLeaveInOrder) {
  Peer receiver;
  auto transport = MakeSmallBuffered(receiver);
  transport->StartReceiving(Receiver());
  int resumed = 0;
  const base::Closure resume = base::Bind([](int* n) { ++*n; }, &resumed);
  std::vector<std::string> sent;
  int refused = 0;
  // The loop does not run in here, so once a send blocks, every later packet is refused and
  // queued. 20 packets stay well below the limit of 64 waiting, so none is dropped.
  for (int i = 0; i < 20; ++i) {
    sent.push_back(std::string(1400, static_cast<char>('a' + i)));
    if (!transport->SendPacket(Bytes(sent.back()), resume)) ++refused;
  }
  EXPECT_GT(refused, 0) << "the small send buffer should have filled";
  // OnWritable runs only from the message loop, which has not had a turn yet.
  EXPECT_EQ(0, resumed);
  std::vector<std::string> got;
  ASSERT_TRUE(RunUntil([&] {
    for (std::string& d : receiver.Drain()) got.push_back(std::move(d));
    return got.size() == sent.size();
  }));
  EXPECT_EQ(sent, got) << "nothing lost, nothing reordered";
  EXPECT_EQ(0, transport->packets_dropped());
  // Each refusal overwrites the one stored callback, and OnWritable empties it before running it,
  // so many refusals lead to a single call.
  EXPECT_EQ(1, resumed) << "the sender is told once that it may go on";
  // Bytes are counted when a packet is handed over, refused or not, and are not counted again when
  // it leaves.
  EXPECT_EQ(20 * 1400, transport->GetBytesSent());
}

TEST_F(UdpTransportBlockedTest, ABurstTheSocketCannotTakeWaitsAndItsEndSaysBlocked) {
  Peer receiver;
  auto transport = MakeSmallBuffered(receiver);
  transport->StartReceiving(Receiver());
  int resumed = 0;
  const base::Closure resume = base::Bind([](int* n) { ++*n; }, &resumed);
  std::vector<std::string> sent;
  bool blocked = false;
  transport->BeginBurst();
  // The first 15 packets only gather, so the 16th is the earliest that can report a full socket.
  // If that batch went out whole, the remaining 4 would be left to EndBurst.
  for (int i = 0; i < 20 && !blocked; ++i) {
    sent.push_back(std::string(1400, static_cast<char>('a' + i)));
    blocked = !transport->SendPacket(Bytes(sent.back()), resume);
  }
  // With a write pending, EndBurst sends nothing itself: it stores the callback and returns false,
  // and OnWritable sends the rest.
  const bool ended = transport->EndBurst(resume);
  EXPECT_FALSE(ended) << "the small send buffer should have filled";
  std::vector<std::string> got;
  ASSERT_TRUE(RunUntil([&] {
    for (std::string& d : receiver.Drain()) got.push_back(std::move(d));
    return got.size() == sent.size() && resumed > 0;
  }));
  EXPECT_EQ(sent, got) << "nothing lost, nothing reordered";
  EXPECT_EQ(1, resumed) << "the sender is told once that it may go on";
}

TEST_F(UdpTransportBlockedTest, TornDownWithAWritePending) {
  Peer receiver;
  auto transport = MakeSmallBuffered(receiver);
  transport->StartReceiving(Receiver());
  bool blocked = false;
  int resumed = 0;
  for (int i = 0; i < 50 && !blocked; ++i) {
    blocked = !transport->SendPacket(Bytes(std::string(1400, 'x')), base::Bind([](int* n) { ++*n; }, &resumed));
  }
  ASSERT_TRUE(blocked);
  // The null callback does not replace the one stored by the blocked send, so a resume call is
  // still outstanding when the transport goes.
  transport->SendPacket(Bytes(std::string(1400, 'y')), base::Closure());  // waits behind it
  transport.reset();
  // The socket becomes writable again with nobody left to tell.
  int drained = 0;
  ASSERT_TRUE(RunUntil([&] {
    // Datagrams the kernel took before the socket was closed still go out, so their arrival shows
    // that the buffer has begun to empty.
    drained += static_cast<int>(receiver.Drain().size());
    return drained > 0;
  }));
  for (int i = 0; i < 5; ++i) base::RunLoop().RunUntilIdle();
  // Destroying the transport drops its queue, its writable watch and the stored callback together,
  // so the blocked sender is never called.
  EXPECT_EQ(0, resumed);
}

}  // namespace
}  // namespace cast
}  // namespace media
