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

// After this many receive errors in a row, reading is retried at this pace
// rather than at once, so a socket stuck in an error cannot spin the loop.
constexpr int kReceiveErrorsBeforeBackoff = 10;
constexpr base::TimeDelta kReceiveErrorBackoff = base::TimeDelta::FromMilliseconds(100);

// Datagrams read in one go before the rest wait for a posted task, so a flood
// cannot keep the IO thread from its other work.
constexpr int kMaxReadsPerTask = 64;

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
      receive_pending_(false),
      client_connected_(false),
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
  ScheduleReceiveNextPacket();
}

void UdpTransport::StopReceiving() { packet_receiver_ = PacketReceiverCallback(); }

void UdpTransport::SetDscp(net::DiffServCodePoint dscp) { next_dscp_value_ = dscp; }

net::IPEndPoint UdpTransport::GetLocalAddressForTesting() const {
  net::IPEndPoint local;
  if (udp_socket_) udp_socket_->GetLocalAddress(&local);
  return local;
}

void UdpTransport::ScheduleReceiveNextPacket() {
  if (!packet_receiver_.is_null() && !receive_pending_) {
    receive_pending_ = true;
    io_thread_proxy_->PostTask(FROM_HERE, base::Bind(&UdpTransport::ReceiveNextPacket, weak_factory_.GetWeakPtr(),
                                                     static_cast<int>(net::ERR_IO_PENDING)));
  }
}

void UdpTransport::ReceiveNextPacket(int length_or_status) {
  if (packet_receiver_.is_null() || !udp_socket_) {
    receive_pending_ = false;
    return;
  }
  const base::WeakPtr<UdpTransport> weak_this = weak_factory_.GetWeakPtr();
  for (int reads = 0;; ++reads) {
    if (length_or_status == net::ERR_IO_PENDING) {
      if (reads == kMaxReadsPerTask) {
        receive_pending_ = true;
        io_thread_proxy_->PostTask(FROM_HERE, base::Bind(&UdpTransport::ReceiveNextPacket, weak_this,
                                                         static_cast<int>(net::ERR_IO_PENDING)));
        return;
      }
      next_packet_.reset(new Packet(kMaxPacketSize));
      recv_buf_ = new net::WrappedIOBuffer(reinterpret_cast<char*>(next_packet_->data()));
      length_or_status = udp_socket_->RecvFrom(recv_buf_.get(), kMaxPacketSize, &recv_addr_,
                                               base::Bind(&UdpTransport::ReceiveNextPacket, weak_this));
      if (length_or_status == net::ERR_IO_PENDING) {
        receive_pending_ = true;
        return;
      }
    }

    if (length_or_status < 0) {
      VLOG(1) << "Failed to receive packet: Status code is " << length_or_status;
      receive_pending_ = false;
      recv_buf_ = nullptr;
      // An error (a refused port after an ICMP message, a passing shortage)
      // says nothing about the next datagram: keep reading, so RTCP is never
      // left unread while nothing is being sent.
      ++receive_errors_in_a_row_;
      // A socket that was never opened (no end point at all) has nothing to read.
      if (packet_receiver_.is_null() || length_or_status == net::ERR_SOCKET_NOT_CONNECTED) return;
      receive_pending_ = true;
      const base::Closure retry =
          base::Bind(&UdpTransport::ReceiveNextPacket, weak_this, static_cast<int>(net::ERR_IO_PENDING));
      if (receive_errors_in_a_row_ < kReceiveErrorsBeforeBackoff) {
        io_thread_proxy_->PostTask(FROM_HERE, retry);
      } else {
        io_thread_proxy_->PostDelayedTask(FROM_HERE, retry, kReceiveErrorBackoff);
      }
      return;
    }
    receive_errors_in_a_row_ = 0;
    recv_buf_ = nullptr;
    next_packet_->resize(static_cast<size_t>(length_or_status));

    if (IsEmpty(remote_addr_)) {
      remote_addr_ = recv_addr_;
      VLOG(1) << "Setting remote address from first received packet: " << remote_addr_.ToString();
      if (!packet_receiver_.Run(std::move(next_packet_))) {
        if (!weak_this) return;
        VLOG(1) << "Packet was not valid, resetting remote address.";
        remote_addr_ = net::IPEndPoint();
      }
    } else if (recv_addr_ == remote_addr_) {
      packet_receiver_.Run(std::move(next_packet_));
    } else {
      VLOG(1) << "Ignoring packet received from an unrecognized address: " << recv_addr_.ToString() << ".";
    }
    // The receiver may have destroyed this transport or stopped receiving.
    if (!weak_this) return;
    if (packet_receiver_.is_null()) {
      receive_pending_ = false;
      return;
    }
    length_or_status = net::ERR_IO_PENDING;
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
  if (SendNow(std::move(packet))) return true;
  if (!cb.is_null()) resume_callback_ = cb;
  return false;
}

bool UdpTransport::SendNow(PacketRef packet) {
  if (next_dscp_value_ != net::DSCP_NO_CHANGE) {
    const int result = udp_socket_->SetDiffServCodePoint(next_dscp_value_);
    if (result != net::OK) {
      VLOG(1) << "Unable to set DSCP: " << next_dscp_value_ << " to socket; Error: " << result;
    }
    // A socket that is not connected yet gets another try before the next send.
    if (result != net::ERR_SOCKET_NOT_CONNECTED) next_dscp_value_ = net::DSCP_NO_CHANGE;
  }

  scoped_refptr<net::IOBuffer> buf = new net::WrappedIOBuffer(reinterpret_cast<const char*>(packet->data.data()));
  const int size = static_cast<int>(packet->data.size());
  // The completion keeps the packet alive: the buffer does not own its bytes.
  const net::CompletionCallback completion =
      base::Bind(&UdpTransport::OnSendCompleted, weak_factory_.GetWeakPtr(), buf, packet);
  int result;
  if (client_connected_) {
    result = udp_socket_->Write(buf.get(), size, completion);
  } else if (!IsEmpty(remote_addr_)) {
    result = udp_socket_->SendTo(buf.get(), size, remote_addr_, completion);
  } else {
    VLOG(1) << "Failed to send packet; socket is neither bound nor connected.";
    return true;
  }
  if (result == net::ERR_IO_PENDING) {
    send_pending_ = true;
    return false;
  }
  OnSent(result);
  return true;
}

void UdpTransport::OnSent(int result) {
  send_pending_ = false;
  if (result < 0) VLOG(1) << "Failed to send packet: " << result << ".";
  ScheduleReceiveNextPacket();
}

void UdpTransport::OnSendCompleted(const scoped_refptr<net::IOBuffer>&, PacketRef, int result) {
  OnSent(result);
  while (!waiting_packets_.empty()) {
    PacketRef next = std::move(waiting_packets_.front());
    waiting_packets_.pop_front();
    if (!SendNow(std::move(next))) return;  // pending again; resumes from there
  }
  if (!resume_callback_.is_null()) {
    base::Closure resume = std::move(resume_callback_);
    resume_callback_ = base::Closure();
    resume.Run();
  }
}

int64_t UdpTransport::GetBytesSent() { return bytes_sent_; }

}  // namespace cast
}  // namespace media
