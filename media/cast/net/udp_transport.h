// The transport's one way to the network: a UDP socket connected to the
// receiver (or bound locally), which sends the pacer's datagrams and hands
// every datagram from the receiver's address to the packet receiver. Lives
// on the transport task runner; owned by the transport sender, which stops
// receiving before it destroys it.
#ifndef MEDIA_CAST_NET_UDP_TRANSPORT_H_
#define MEDIA_CAST_NET_UDP_TRANSPORT_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/weak_ptr.h"
#include "base/single_thread_task_runner.h"
#include "media/cast/net/cast_transport_config.h"
#include "net/ip_endpoint.h"
#include "net/udp_socket_libevent.h"

namespace net {
class IOBuffer;
class NetLog;
}  // namespace net

namespace media {
namespace cast {

class UdpTransport : public PacketSender {
 public:
  // Largest datagram read; longer ones are cut by the system.
  static constexpr int kMaxPacketSize = 1500;
  // Packets that may wait behind a pending write before more are dropped.
  static constexpr size_t kMaxWaitingPackets = 64;
  // Datagrams read or sent per system call.
  static constexpr int kBatchSize = 16;

  UdpTransport(net::NetLog* net_log, const scoped_refptr<base::SingleThreadTaskRunner>& io_thread_proxy,
               const net::IPEndPoint& local_end_point, const net::IPEndPoint& remote_end_point,
               int32_t send_buffer_size, const CastTransportStatusCallback& status_callback);
  ~UdpTransport() override;
  UdpTransport(const UdpTransport&) = delete;
  UdpTransport& operator=(const UdpTransport&) = delete;

  // Opens and connects (or binds) the socket and starts reading; a failure
  // is reported as TRANSPORT_SOCKET_ERROR.
  void StartReceiving(const PacketReceiverCallback& packet_receiver);
  // Reads still pending finish but deliver nothing.
  void StopReceiving();

  // Marks every datagram from the next send on.
  void SetDscp(net::DiffServCodePoint dscp);

  // PacketSender: the packets of a burst leave together in one system call
  // at its end.
  bool SendPacket(PacketRef packet, const base::Closure& cb) override;
  int64_t GetBytesSent() override;
  void BeginBurst() override;
  bool EndBurst(const base::Closure& cb) override;

  // Datagrams dropped because too many waited behind a pending write.
  int64_t packets_dropped() const { return packets_dropped_; }
  // Where the socket is bound (tests read the port the system chose).
  net::IPEndPoint GetLocalAddressForTesting() const;

 private:
  // Reads what waits, in batches, until the socket is empty (a short batch
  // says so: no read is made only to fail) or a limit is reached (the
  // watch, which stays registered, calls again).
  void OnReadable();
  // Watches again after an error pause.
  void ResumeReading();
  // Sends `waiting_packets_` in order, in batches, while the socket takes
  // them; false when it filled up (the rest wait for OnWritable).
  bool Flush();
  void OnWritable();
  void ApplyDscp();

  const scoped_refptr<base::SingleThreadTaskRunner> io_thread_proxy_;
  const net::IPEndPoint local_addr_;
  // Learnt from the first datagram when it was not given.
  net::IPEndPoint remote_addr_;
  std::unique_ptr<net::UDPSocketLibevent> udp_socket_;  // null after a failed start
  // The socket was full: everything waits for it to be writable again.
  bool send_pending_;
  // Inside BeginBurst/EndBurst: packets gather in `waiting_packets_`.
  bool in_burst_;
  bool client_connected_;
  // The readable watch is registered (between StartReceiving and
  // StopReceiving, except during an error pause).
  bool watching_;
  net::DiffServCodePoint next_dscp_value_;
  // Datagrams are read into these; each one read passes to the receiver
  // and its slot gets a fresh buffer.
  std::vector<scoped_ptr<Packet>> recv_packets_;
  PacketReceiverCallback packet_receiver_;
  const int32_t send_buffer_size_;
  const CastTransportStatusCallback status_callback_;
  // 64 bits: a 32-bit count wraps after 2 GiB, about an hour of video.
  int64_t bytes_sent_;
  // Packets handed over and not yet taken by the socket: those of the
  // current burst, or those that wait for the socket to be writable again;
  // they leave in order, and then `resume_callback_` runs.
  std::deque<PacketRef> waiting_packets_;
  base::Closure resume_callback_;
  int64_t packets_dropped_;
  // Consecutive receive errors; reading goes on after each, after a pause
  // once they persist.
  int receive_errors_in_a_row_;

  base::WeakPtrFactory<UdpTransport> weak_factory_;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_UDP_TRANSPORT_H_
