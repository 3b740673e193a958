#include "media/cast/net/udp_transport.h"

#include <utility>

#include "base/bind.h"
#include "base/location.h"
#include "base/logging.h"
#include "net/io_buffer.h"
#include "net/net_errors.h"

namespace media {
namespace cast {

namespace {

// Every address byte 0 and port 0.
bool IsEmpty(const net::IPEndPoint& addr) {
  for (uint8_t byte : addr.address()) {
    if (byte != 0) return false;
  }
  return addr.port() == 0;
}

// After this many receive errors in a row, reading pauses this long before
// it goes on, so a socket stuck in an error cannot spin the loop.
constexpr int kReceiveErrorsBeforeBackoff = 10;
constexpr base::TimeDelta kReceiveErrorBackoff = base::TimeDelta::FromMilliseconds(100);

// Batches read in one go before the loop gets to its other work; what is
// left makes the (level-triggered) watch call again.
constexpr int kMaxBatchesPerWakeUp = 4;

}  // namespace

UdpTransport::UdpTransport(net::NetLog* net_log, const scoped_refptr<base::SingleThreadTaskRunner>& io_thread_proxy,
                           const net::IPEndPoint& local_end_point, const net::IPEndPoint& remote_end_point,
                           int32_t send_buffer_size, const CastTransportStatusCallback& status_callback)
    : io_thread_proxy_(io_thread_proxy),
      local_addr_(local_end_point),
      remote_addr_(remote_end_point),
      udp_socket_(new net::UDPSocketLibevent(net::DatagramSocket::DEFAULT_BIND, net::RandIntCallback(), net_log,
                                             net::NetLog::Source())),
      send_pending_(false),
      in_burst_(false),
      client_connected_(false),
      watching_(false),
      next_dscp_value_(net::DSCP_NO_CHANGE),
      send_buffer_size_(send_buffer_size),
      status_callback_(status_callback),
      bytes_sent_(0),
      packets_dropped_(0),
      receive_errors_in_a_row_(0),
      weak_factory_(this) {}

UdpTransport::~UdpTransport() {
  weak_factory_.InvalidateWeakPtrs();
  // The socket goes first: it must not write into the buffer freed below.
  udp_socket_.reset();
}

void UdpTransport::StartReceiving(const PacketReceiverCallback& packet_receiver) {
  if (!udp_socket_) {
    if (!status_callback_.is_null()) status_callback_.Run(TRANSPORT_SOCKET_ERROR);
    return;
  }
  packet_receiver_ = packet_receiver;
  udp_socket_->SetMulticastLoopbackMode(true);
  if (!IsEmpty(local_addr_)) {
    if (udp_socket_->Open(local_addr_.GetFamily()) < 0 || udp_socket_->AllowAddressReuse() < 0 ||
        udp_socket_->Bind(local_addr_) < 0) {
      udp_socket_->Close();
      udp_socket_.reset();
      if (!status_callback_.is_null()) status_callback_.Run(TRANSPORT_SOCKET_ERROR);
      LOG(ERROR) << "Failed to bind local address.";
      return;
    }
  } else if (!IsEmpty(remote_addr_)) {
    if (udp_socket_->Open(remote_addr_.GetFamily()) < 0 || udp_socket_->AllowAddressReuse() < 0 ||
        udp_socket_->Connect(remote_addr_) < 0) {
      udp_socket_->Close();
      udp_socket_.reset();
      if (!status_callback_.is_null()) status_callback_.Run(TRANSPORT_SOCKET_ERROR);
      LOG(ERROR) << "Failed to connect to remote address.";
      return;
    }
    client_connected_ = true;
  }
  if (udp_socket_->SetSendBufferSize(send_buffer_size_) != net::OK) {
    LOG(WARNING) << "Failed to set socket send buffer size.";
  }
  ResumeReading();
}

void UdpTransport::StopReceiving() {
  packet_receiver_ = PacketReceiverCallback();
  if (udp_socket_) udp_socket_->StopWatchingReadable();
  watching_ = false;
}

void UdpTransport::SetDscp(net::DiffServCodePoint dscp) { next_dscp_value_ = dscp; }

net::IPEndPoint UdpTransport::GetLocalAddressForTesting() const {
  net::IPEndPoint local;
  if (udp_socket_) udp_socket_->GetLocalAddress(&local);
  return local;
}

void UdpTransport::ResumeReading() {
  if (watching_ || packet_receiver_.is_null() || !udp_socket_) return;
  // A socket that was never opened (no end point at all) has nothing to read.
  watching_ = udp_socket_->WatchReadable(base::Bind(&UdpTransport::OnReadable, weak_factory_.GetWeakPtr()));
}

void UdpTransport::OnReadable() {
  const base::WeakPtr<UdpTransport> weak_this = weak_factory_.GetWeakPtr();
  for (int batch = 0; batch < kMaxBatchesPerWakeUp; ++batch) {
    if (packet_receiver_.is_null() || !udp_socket_) return;
    recv_packets_.resize(kBatchSize);
    net::UDPSocketLibevent::Datagram datagrams[kBatchSize];
    for (int i = 0; i < kBatchSize; ++i) {
      if (!recv_packets_[i]) recv_packets_[i].reset(new Packet(kMaxPacketSize));
      recv_packets_[i]->resize(kMaxPacketSize);
      datagrams[i].data = recv_packets_[i]->data();
      datagrams[i].size = kMaxPacketSize;
    }
    const int read = udp_socket_->RecvBatch(datagrams, kBatchSize);
    if (read == net::ERR_IO_PENDING) return;
    if (read < 0) {
      VLOG(1) << "Failed to receive packet: Status code is " << read;
      // An error (a refused port after an ICMP message, a passing shortage)
      // says nothing about the next datagram: keep reading, so RTCP is never
      // left unread while nothing is being sent.
      if (++receive_errors_in_a_row_ >= kReceiveErrorsBeforeBackoff) {
        udp_socket_->StopWatchingReadable();
        watching_ = false;
        io_thread_proxy_->PostDelayedTask(FROM_HERE, base::Bind(&UdpTransport::ResumeReading, weak_this),
                                          kReceiveErrorBackoff);
      }
      return;
    }
    receive_errors_in_a_row_ = 0;
    for (int i = 0; i < read; ++i) {
      scoped_ptr<Packet> packet = std::move(recv_packets_[i]);
      packet->resize(static_cast<size_t>(datagrams[i].size));
      const net::IPEndPoint& from = datagrams[i].address;
      if (IsEmpty(remote_addr_)) {
        remote_addr_ = from;
        VLOG(1) << "Setting remote address from first received packet: " << remote_addr_.ToString();
        if (!packet_receiver_.Run(std::move(packet))) {
          if (!weak_this) return;
          VLOG(1) << "Packet was not valid, resetting remote address.";
          remote_addr_ = net::IPEndPoint();
        }
      } else if (from == remote_addr_) {
        packet_receiver_.Run(std::move(packet));
      } else {
        VLOG(1) << "Ignoring packet received from an unrecognized address: " << from.ToString() << ".";
      }
      // The receiver may have destroyed this transport or stopped receiving
      // (what was read after that is dropped, like unread datagrams).
      if (!weak_this || packet_receiver_.is_null()) return;
    }
    if (read < kBatchSize) return;  // the socket is empty
  }
}

bool UdpTransport::SendPacket(PacketRef packet, const base::Closure& cb) {
  if (!udp_socket_) return true;
  bytes_sent_ += static_cast<int64_t>(packet->data.size());
  if (send_pending_) {
    // Refused for now rather than lost: the packet leaves after the pending
    // write, and the caller waits for `cb` like for any blocked send.
    if (waiting_packets_.size() < kMaxWaitingPackets) {
      waiting_packets_.push_back(std::move(packet));
    } else {
      ++packets_dropped_;
    }
    if (!cb.is_null()) resume_callback_ = cb;
    return false;
  }
  waiting_packets_.push_back(std::move(packet));
  // A burst leaves at its end, or a batch at a time when it is long.
  if (in_burst_ && waiting_packets_.size() < static_cast<size_t>(kBatchSize)) return true;
  if (Flush()) return true;
  if (!cb.is_null()) resume_callback_ = cb;
  return false;
}

void UdpTransport::BeginBurst() { in_burst_ = true; }

bool UdpTransport::EndBurst(const base::Closure& cb) {
  in_burst_ = false;
  if (send_pending_) {
    if (!cb.is_null()) resume_callback_ = cb;
    return false;
  }
  if (waiting_packets_.empty() || Flush()) return true;
  if (!cb.is_null()) resume_callback_ = cb;
  return false;
}

void UdpTransport::ApplyDscp() {
  if (next_dscp_value_ == net::DSCP_NO_CHANGE) return;
  const int result = udp_socket_->SetDiffServCodePoint(next_dscp_value_);
  if (result != net::OK) {
    VLOG(1) << "Unable to set DSCP: " << next_dscp_value_ << " to socket; Error: " << result;
  }
  // A socket that is not connected yet gets another try before the next send.
  if (result != net::ERR_SOCKET_NOT_CONNECTED) next_dscp_value_ = net::DSCP_NO_CHANGE;
}

bool UdpTransport::Flush() {
  const net::IPEndPoint* to = nullptr;
  if (!client_connected_) {
    if (IsEmpty(remote_addr_)) {
      VLOG(1) << "Failed to send packet; socket is neither bound nor connected.";
      waiting_packets_.clear();
      return true;
    }
    to = &remote_addr_;
  }
  ApplyDscp();
  while (!waiting_packets_.empty()) {
    net::UDPSocketLibevent::Datagram datagrams[kBatchSize];
    int count = 0;
    for (; count < kBatchSize && count < static_cast<int>(waiting_packets_.size()); ++count) {
      Packet& bytes = waiting_packets_[static_cast<size_t>(count)]->data;
      datagrams[count].data = bytes.data();
      datagrams[count].size = static_cast<int>(bytes.size());
    }
    const int sent = udp_socket_->SendBatch(datagrams, count, to);
    if (sent == net::ERR_IO_PENDING) {
      send_pending_ = true;
      if (!udp_socket_->WatchWritableOnce(base::Bind(&UdpTransport::OnWritable, weak_factory_.GetWeakPtr()))) {
        // Nothing would ever say the socket is writable: drop what waits
        // rather than stall the sender for good.
        send_pending_ = false;
        packets_dropped_ += static_cast<int64_t>(waiting_packets_.size());
        waiting_packets_.clear();
        return true;
      }
      return false;
    }
    if (sent < 0) {
      // The first datagram failed (a refused port after an ICMP message):
      // it is lost like any datagram, the rest go on.
      VLOG(1) << "Failed to send packet: " << sent << ".";
      waiting_packets_.pop_front();
      continue;
    }
    waiting_packets_.erase(waiting_packets_.begin(), waiting_packets_.begin() + sent);
  }
  return true;
}

void UdpTransport::OnWritable() {
  send_pending_ = false;
  if (!Flush()) return;  // full again; resumes from there
  if (!resume_callback_.is_null()) {
    base::Closure resume = std::move(resume_callback_);
    resume_callback_ = base::Closure();
    resume.Run();
  }
}

int64_t UdpTransport::GetBytesSent() { return bytes_sent_; }

}  // namespace cast
}  // namespace media
