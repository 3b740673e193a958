/*
 * Runs one non-blocking UDP socket on an IO message loop. A read or write first tries the system
 * call; if it would block, the buffer and callback are stored and a watcher calls DidCompleteRead
 * or DidCompleteWrite, which tries again and then runs the callback. RecvBatch and SendBatch move
 * up to 64 datagrams without waiting; waiting is left to WatchReadable and WatchWritableOnce. Open
 * comes before Bind or Connect, and after Close the object can be opened again. Finished transfers
 * pass through LogRead or LogWrite, which feed the net log and NetworkActivityMonitor.
 */
#include "net/udp_socket_libevent.h"

#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "base/metrics/sparse_histogram.h"
#include "base/strings/string_number_conversions.h"
#include "net/net_errors.h"
#include "net/network_activity_monitor.h"
#include "net/socket_descriptor.h"

namespace net {

namespace {

constexpr int kBindRetries = 10;
constexpr int kPortStart = 1024;
constexpr int kPortEnd = 65535;

NetLog::ParametersCallback AddressParams(const IPEndPoint& address) {
  // The address is captured by value, so the callback does not depend on the caller's object.
  return [address](NetLog::CaptureMode) {
    auto dict = std::make_unique<base::DictionaryValue>();
    dict->SetString("address", address.ToString());
    return dict;
  };
}

}  // namespace

UDPSocketLibevent::UDPSocketLibevent(DatagramSocket::BindType bind_type, const RandIntCallback& rand_int_cb,
                                     NetLog* net_log, const NetLog::Source& source)
    : bind_type_(bind_type),
      rand_int_cb_(rand_int_cb),
      read_watcher_(this),
      write_watcher_(this),
      batch_watcher_(this),
      net_log_(BoundNetLog::Make(net_log, NetLog::SOURCE_UDP_SOCKET)) {
  // Begins the lifetime event that the destructor ends. The given source is recorded as the
  // dependency, while the socket itself logs under a new id taken by Make.
  net_log_.BeginEvent(NetLog::TYPE_SOCKET_ALIVE, [source](NetLog::CaptureMode) {
    auto dict = std::make_unique<base::DictionaryValue>();
    auto dependency = std::make_unique<base::DictionaryValue>();
    dependency->SetInteger("type", source.type);
    dependency->SetInteger("id", static_cast<int>(source.id));
    dict->SetWithoutPathExpansion("source_dependency", dependency.release());
    return dict;
  });
}

UDPSocketLibevent::~UDPSocketLibevent() {
  Close();
  net_log_.EndEvent(NetLog::TYPE_SOCKET_ALIVE);
}

int UDPSocketLibevent::Open(AddressFamily address_family) {
  if (socket_ != -1) return ERR_SOCKET_IS_CONNECTED;
  // Kept as the system's family constant, since the option setters choose between IPv4 and IPv6
  // calls by it.
  addr_family_ = ConvertAddressFamily(address_family);
  socket_ = CreatePlatformSocket(addr_family_, SOCK_DGRAM, 0);
  if (socket_ == -1) {
    addr_family_ = 0;
    return MapSystemError(errno);
  }
  if (SetNonBlocking(socket_)) {
    // Saved before Close(), whose system calls may change errno.
    const int err = MapSystemError(errno);
    Close();
    return err;
  }
  return OK;
}

void UDPSocketLibevent::Close() {
  if (socket_ == -1) return;
  // Pending operations are dropped; their callbacks never run.
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  read_callback_ = CompletionCallback();
  recv_from_address_ = nullptr;
  write_buf_ = nullptr;
  write_buf_len_ = 0;
  write_callback_ = CompletionCallback();
  send_to_address_.reset();

  // Watches end before close(2): the descriptor number may be reused at once, and a live watch
  // would then report another file's events.
  read_socket_watcher_.StopWatchingFileDescriptor();
  write_socket_watcher_.StopWatchingFileDescriptor();
  StopWatchingReadable();
  writable_watcher_.StopWatchingFileDescriptor();
  writable_callback_ = base::Closure();
  // A close interrupted by a signal has still closed the descriptor on Linux;
  // retrying could close a descriptor another thread just opened.
  if (::close(socket_) < 0 && errno != EINTR) PLOG(ERROR) << "close";
  // socket_options_ and the multicast settings are not reset here, so they apply again after a new
  // Open and Bind.
  socket_ = -1;
  addr_family_ = 0;
  is_connected_ = false;
}

int UDPSocketLibevent::GetLocalAddress(IPEndPoint* address) const {
  if (socket_ == -1) return ERR_SOCKET_NOT_CONNECTED;
  struct sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  if (getsockname(socket_, reinterpret_cast<struct sockaddr*>(&storage), &length)) return MapSystemError(errno);
  if (!address->FromSockAddr(reinterpret_cast<struct sockaddr*>(&storage), length)) return ERR_ADDRESS_INVALID;
  return OK;
}

// Returns a byte count or an error at once, without running the callback; the callback runs only
// after ERR_IO_PENDING. One read may be pending at a time, and `address`, when given, must stay
// valid until the callback or Close, because only its pointer is stored.
int UDPSocketLibevent::RecvFrom(IOBuffer* buf, int buf_len, IPEndPoint* address,
                                const CompletionCallback& callback) {
  if (socket_ == -1) return ERR_SOCKET_NOT_CONNECTED;
  if (read_callback_) return ERR_INVALID_ARGUMENT;  // a read is already pending
  const int nread = InternalRecvFrom(buf, buf_len, address);
  if (nread != ERR_IO_PENDING) return nread;

  if (!base::MessageLoopForIO::current()->WatchFileDescriptor(
          socket_, true, base::MessageLoopForIO::WATCH_READ, &read_socket_watcher_, &read_watcher_)) {
    PLOG(ERROR) << "WatchFileDescriptor failed on read";
    const int result = MapSystemError(errno);
    LogRead(result, nullptr, nullptr);
    return result;
  }
  // Stored only once the watch is in place, so a failed watch leaves no read pending.
  read_buf_ = buf;
  read_buf_len_ = buf_len;
  recv_from_address_ = address;
  read_callback_ = callback;
  return ERR_IO_PENDING;
}

int UDPSocketLibevent::Write(IOBuffer* buf, int buf_len, const CompletionCallback& callback) {
  return SendToOrWrite(buf, buf_len, nullptr, callback);
}

int UDPSocketLibevent::SendTo(IOBuffer* buf, int buf_len, const IPEndPoint& address,
                              const CompletionCallback& callback) {
  return SendToOrWrite(buf, buf_len, &address, callback);
}

int UDPSocketLibevent::SendToOrWrite(IOBuffer* buf, int buf_len, const IPEndPoint* address,
                                     const CompletionCallback& callback) {
  if (socket_ == -1) return ERR_SOCKET_NOT_CONNECTED;
  if (write_callback_) return ERR_INVALID_ARGUMENT;  // a write is already pending
  const int result = InternalSendTo(buf, buf_len, address);
  if (result != ERR_IO_PENDING) return result;

  if (!base::MessageLoopForIO::current()->WatchFileDescriptor(
          socket_, true, base::MessageLoopForIO::WATCH_WRITE, &write_socket_watcher_, &write_watcher_)) {
    PLOG(ERROR) << "WatchFileDescriptor failed on write";
    const int error = MapSystemError(errno);
    LogWrite(error, nullptr, nullptr);
    return error;
  }
  write_buf_ = buf;
  write_buf_len_ = buf_len;
  // The address is copied, unlike the one in RecvFrom, so the caller's may go away while the write
  // waits.
  send_to_address_.reset(address ? new IPEndPoint(*address) : nullptr);
  write_callback_ = callback;
  return ERR_IO_PENDING;
}

int UDPSocketLibevent::Connect(const IPEndPoint& address) {
  net_log_.BeginEvent(NetLog::TYPE_UDP_CONNECT, AddressParams(address));
  const int result = InternalConnect(address);
  net_log_.EndEventWithNetErrorCode(NetLog::TYPE_UDP_CONNECT, result);
  is_connected_ = result == OK;
  return result;
}

int UDPSocketLibevent::InternalConnect(const IPEndPoint& address) {
  if (socket_ == -1) return ERR_SOCKET_NOT_CONNECTED;
  if (bind_type_ == DatagramSocket::RANDOM_BIND) {
    // Zero bytes of the same length as the peer's address make the wildcard of the same family: 4
    // bytes for IPv4, 16 for IPv6. The bind comes first because connect(2) would otherwise choose
    // a local port itself.
    const int rv = RandomBind(IPAddressNumber(address.address().size(), 0));
    if (rv < 0) {
      base::UmaHistogramSparse("Net.UdpSocketRandomBindErrorCode", -rv);
      return rv;
    }
  }
  struct sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  if (!address.ToSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &length)) return ERR_ADDRESS_INVALID;
  int rv;
  do {
    // On a datagram socket this sends nothing; it sets the default peer and limits receiving to
    // datagrams from it.
    rv = ::connect(socket_, reinterpret_cast<struct sockaddr*>(&storage), length);
  } while (rv < 0 && errno == EINTR);
  if (rv < 0) return MapSystemError(errno);
  return OK;
}

// Applies the stored multicast options before binding. is_connected_ then marks a bound socket
// too, which makes SetMulticastLoopbackMode refuse later changes.
int UDPSocketLibevent::Bind(const IPEndPoint& address) {
  if (socket_ == -1) return ERR_SOCKET_NOT_CONNECTED;
  int rv = SetMulticastOptions();
  if (rv < 0) return rv;
  rv = DoBind(address);
  if (rv < 0) return rv;
  is_connected_ = true;
  return rv;
}

int UDPSocketLibevent::SetSendBufferSize(int32_t size) {
  if (setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size))) return MapSystemError(errno);
  return OK;
}

int UDPSocketLibevent::AllowAddressReuse() {
  const int on = 1;
  if (setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on))) return MapSystemError(errno);
  return OK;
}

// Records the choice only; Bind passes it to the kernel through SetMulticastOptions.
int UDPSocketLibevent::SetMulticastLoopbackMode(bool loopback) {
  if (is_connected_) return ERR_SOCKET_IS_CONNECTED;
  if (loopback) {
    socket_options_ |= SOCKET_OPTION_MULTICAST_LOOP;
  } else {
    socket_options_ &= ~SOCKET_OPTION_MULTICAST_LOOP;
  }
  return OK;
}

int UDPSocketLibevent::SetDiffServCodePoint(DiffServCodePoint dscp) {
  if (dscp == DSCP_NO_CHANGE) return OK;
  // The code point fills the upper six bits of the traffic class byte, and the low two belong to
  // ECN: 46 becomes 184. The shift leaves the ECN bits zero.
  const int traffic_class = dscp << 2;
  int rv;
  if (addr_family_ == AF_INET) {
    rv = setsockopt(socket_, IPPROTO_IP, IP_TOS, &traffic_class, sizeof(traffic_class));
  } else {
    rv = setsockopt(socket_, IPPROTO_IPV6, IPV6_TCLASS, &traffic_class, sizeof(traffic_class));
  }
  if (rv < 0) return MapSystemError(errno);
  return OK;
}

void UDPSocketLibevent::ReadWatcher::OnFileCanReadWithoutBlocking(int) {
  if (socket_->read_callback_) socket_->DidCompleteRead();
}

void UDPSocketLibevent::WriteWatcher::OnFileCanWriteWithoutBlocking(int) {
  if (socket_->write_callback_) socket_->DidCompleteWrite();
}

// Fills up to `count` datagrams and returns how many arrived, or ERR_IO_PENDING with no watch
// started. `size` is the buffer's capacity on entry and the received length on return, so it must
// be set again before a datagram is reused: a 1500-byte buffer that received 40 bytes would next
// offer just 40.
int UDPSocketLibevent::RecvBatch(Datagram* datagrams, int count) {
  if (socket_ == -1) return ERR_SOCKET_NOT_CONNECTED;
  if (count <= 0) return ERR_INVALID_ARGUMENT;
  constexpr int kMaxBatch = 64;
  // The header arrays have a fixed size on the stack, so a larger request is cut to 64; the return
  // value tells the caller how far it got.
  count = std::min(count, kMaxBatch);
  mmsghdr headers[kMaxBatch];
  iovec vectors[kMaxBatch];
  sockaddr_storage addresses[kMaxBatch];
  for (int i = 0; i < count; ++i) {
    vectors[i].iov_base = datagrams[i].data;
    vectors[i].iov_len = static_cast<size_t>(datagrams[i].size);
    std::memset(&headers[i], 0, sizeof(headers[i]));
    headers[i].msg_hdr.msg_name = &addresses[i];
    headers[i].msg_hdr.msg_namelen = sizeof(addresses[i]);
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  int n;
  do {
    n = ::recvmmsg(socket_, headers, static_cast<unsigned int>(count), MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int result = MapSystemError(errno);
    if (result != ERR_IO_PENDING) LogRead(result, nullptr, nullptr);
    return result;
  }
  for (int i = 0; i < n; ++i) {
    datagrams[i].size = static_cast<int>(std::min<size_t>(headers[i].msg_len, vectors[i].iov_len));
    if (!datagrams[i].address.FromSockAddr(reinterpret_cast<sockaddr*>(&addresses[i]),
                                           headers[i].msg_hdr.msg_namelen)) {
      // A datagram whose sender cannot be converted is still delivered, with an empty address.
      datagrams[i].address = IPEndPoint();
    }
    LogRead(datagrams[i].size, reinterpret_cast<const char*>(datagrams[i].data), &datagrams[i].address);
  }
  return n;
}

// Sends the datagrams in order and returns how many went out, which may be fewer than `count`; the
// caller must send the rest again from that index. A null address uses the connected peer.
int UDPSocketLibevent::SendBatch(const Datagram* datagrams, int count, const IPEndPoint* address) {
  if (socket_ == -1) return ERR_SOCKET_NOT_CONNECTED;
  if (count <= 0) return ERR_INVALID_ARGUMENT;
  constexpr int kMaxBatch = 64;
  count = std::min(count, kMaxBatch);
  sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  if (address && !address->ToSockAddr(reinterpret_cast<sockaddr*>(&storage), &length)) {
    LogWrite(ERR_ADDRESS_INVALID, nullptr, nullptr);
    return ERR_ADDRESS_INVALID;
  }
  mmsghdr headers[kMaxBatch];
  iovec vectors[kMaxBatch];
  for (int i = 0; i < count; ++i) {
    vectors[i].iov_base = datagrams[i].data;
    vectors[i].iov_len = static_cast<size_t>(datagrams[i].size);
    std::memset(&headers[i], 0, sizeof(headers[i]));
    if (address) {
      headers[i].msg_hdr.msg_name = &storage;
      headers[i].msg_hdr.msg_namelen = length;
    }
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
  }
  int n;
  do {
    // sendmmsg reports an error only if the first datagram fails; a later failure shows as a short
    // count.
    n = ::sendmmsg(socket_, headers, static_cast<unsigned int>(count), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int result = MapSystemError(errno);
    if (result != ERR_IO_PENDING) LogWrite(result, nullptr, nullptr);
    return result;
  }
  for (int i = 0; i < n; ++i) {
    LogWrite(datagrams[i].size, reinterpret_cast<const char*>(datagrams[i].data), address);
  }
  return n;
}

// Runs the callback at each readable event until StopWatchingReadable or Close, unlike RecvFrom,
// whose callback runs once.
bool UDPSocketLibevent::WatchReadable(const base::Closure& callback) {
  if (socket_ == -1) return false;
  readable_callback_ = callback;
  if (!base::MessageLoopForIO::current()->WatchFileDescriptor(
          socket_, true, base::MessageLoopForIO::WATCH_READ, &readable_watcher_, &batch_watcher_)) {
    readable_callback_ = base::Closure();
    return false;
  }
  return true;
}

void UDPSocketLibevent::StopWatchingReadable() {
  readable_watcher_.StopWatchingFileDescriptor();
  readable_callback_ = base::Closure();
}

bool UDPSocketLibevent::WatchWritableOnce(const base::Closure& callback) {
  if (socket_ == -1) return false;
  writable_callback_ = callback;
  // The false argument makes the watch fire once; after that the caller must ask again. A
  // persistent watch would keep firing, since a UDP socket is writable most of the time.
  if (!base::MessageLoopForIO::current()->WatchFileDescriptor(
          socket_, false, base::MessageLoopForIO::WATCH_WRITE, &writable_watcher_, &batch_watcher_)) {
    writable_callback_ = base::Closure();
    return false;
  }
  return true;
}

void UDPSocketLibevent::BatchWatcher::OnFileCanReadWithoutBlocking(int) {
  // A copy: the callback may stop the watch or destroy the socket.
  if (base::Closure callback = socket_->readable_callback_) callback.Run();
}

void UDPSocketLibevent::BatchWatcher::OnFileCanWriteWithoutBlocking(int) {
  // Callback and watch are cleared before the call, so it may call WatchWritableOnce again, or
  // destroy the socket, without later lines undoing or touching anything.
  base::Closure callback = std::move(socket_->writable_callback_);
  socket_->writable_callback_ = base::Closure();
  socket_->writable_watcher_.StopWatchingFileDescriptor();
  if (callback) callback.Run();
}

void UDPSocketLibevent::DidCompleteRead() {
  const int result = InternalRecvFrom(read_buf_.get(), read_buf_len_, recv_from_address_);
  if (result == ERR_IO_PENDING) return;
  read_buf_ = nullptr;
  read_buf_len_ = 0;
  recv_from_address_ = nullptr;
  read_socket_watcher_.StopWatchingFileDescriptor();
  // Taken out first: the callback may start the next read or destroy us.
  CompletionCallback callback = read_callback_;
  read_callback_ = CompletionCallback();
  callback.Run(result);
}

void UDPSocketLibevent::DidCompleteWrite() {
  const int result = InternalSendTo(write_buf_.get(), write_buf_len_, send_to_address_.get());
  if (result == ERR_IO_PENDING) return;
  write_buf_ = nullptr;
  write_buf_len_ = 0;
  send_to_address_.reset();
  write_socket_watcher_.StopWatchingFileDescriptor();
  // As in DidCompleteRead, the pending state is cleared before the call, so the callback can start
  // the next write without getting ERR_INVALID_ARGUMENT.
  CompletionCallback callback = write_callback_;
  write_callback_ = CompletionCallback();
  callback.Run(result);
}

// Failures go only to the log; byte counts also reach the activity monitor, whether or not anyone
// captures. A result of 0 is an empty datagram, not an error.
void UDPSocketLibevent::LogRead(int result, const char* bytes, const IPEndPoint* address) const {
  LogTransfer(NetLog::TYPE_UDP_RECEIVE_ERROR, NetLog::TYPE_UDP_BYTES_RECEIVED, result, bytes, address);
  if (result >= 0) NetworkActivityMonitor::GetInstance()->IncrementBytesReceived(static_cast<uint64_t>(result));
}

void UDPSocketLibevent::LogWrite(int result, const char* bytes, const IPEndPoint* address) const {
  LogTransfer(NetLog::TYPE_UDP_SEND_ERROR, NetLog::TYPE_UDP_BYTES_SENT, result, bytes, address);
  if (result >= 0) NetworkActivityMonitor::GetInstance()->IncrementBytesSent(static_cast<uint64_t>(result));
}

void UDPSocketLibevent::LogTransfer(NetLog::EventType error_type, NetLog::EventType bytes_type, int result,
                                    const char* bytes, const IPEndPoint* address) const {
  if (result < 0) {
    net_log_.AddEventWithNetErrorCode(error_type, result);
    return;
  }
  // Checked before the peer and the hex text are built, so a transfer costs little when nobody
  // captures.
  if (!net_log_.IsCapturing()) return;
  const IPEndPoint peer = address ? *address : IPEndPoint();
  // The bytes are copied only for a log that wants them.
  const std::string hex = net_log_.GetCaptureMode() >= NetLog::CAPTURE_INCLUDE_SOCKET_BYTES && bytes
                              ? base::HexEncode(bytes, static_cast<size_t>(result))
                              : std::string();
  net_log_.AddEvent(bytes_type, [result, hex, peer](NetLog::CaptureMode mode) {
    auto dict = std::make_unique<base::DictionaryValue>();
    dict->SetInteger("byte_count", result);
    // The bytes were encoded for the highest mode of all observers; this test holds them back from
    // an observer with a lower one.
    if (mode >= NetLog::CAPTURE_INCLUDE_SOCKET_BYTES) dict->SetString("hex_encoded_bytes", hex);
    if (!peer.address().empty()) dict->SetString("address", peer.ToString());
    return dict;
  });
}

int UDPSocketLibevent::InternalRecvFrom(IOBuffer* buf, int buf_len, IPEndPoint* address) {
  struct sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  int bytes_transferred;
  do {
    bytes_transferred = static_cast<int>(::recvfrom(socket_, buf->data(), static_cast<size_t>(buf_len), 0,
                                                    reinterpret_cast<struct sockaddr*>(&storage), &length));
  } while (bytes_transferred < 0 && errno == EINTR);

  int result;
  if (bytes_transferred >= 0) {
    result = bytes_transferred;
    // The sender is converted only when asked for; if that fails, the read reports
    // ERR_ADDRESS_INVALID in place of the byte count.
    if (address && !address->FromSockAddr(reinterpret_cast<struct sockaddr*>(&storage), length)) {
      result = ERR_ADDRESS_INVALID;
    }
  } else {
    result = MapSystemError(errno);
  }
  if (result != ERR_IO_PENDING) LogRead(result, buf->data(), address);
  return result;
}

int UDPSocketLibevent::InternalSendTo(IOBuffer* buf, int buf_len, const IPEndPoint* address) {
  struct sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  struct sockaddr* addr = nullptr;
  if (address) {
    if (!address->ToSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &length)) {
      LogWrite(ERR_ADDRESS_INVALID, nullptr, nullptr);
      return ERR_ADDRESS_INVALID;
    }
    addr = reinterpret_cast<struct sockaddr*>(&storage);
  } else {
    // With no address, sendto gets a null pointer and length 0, and the socket must be connected.
    length = 0;
  }
  int result;
  do {
    result = static_cast<int>(::sendto(socket_, buf->data(), static_cast<size_t>(buf_len), MSG_NOSIGNAL, addr,
                                       length));
  } while (result < 0 && errno == EINTR);
  if (result < 0) result = MapSystemError(errno);
  if (result != ERR_IO_PENDING) LogWrite(result, buf->data(), address);
  return result;
}

// Makes system calls only for values that differ from the kernel's defaults: loopback on, a time
// to live of 1, and no chosen interface.
int UDPSocketLibevent::SetMulticastOptions() {
  if (!(socket_options_ & SOCKET_OPTION_MULTICAST_LOOP)) {
    int rv;
    if (addr_family_ == AF_INET) {
      const unsigned char loop = 0;
      rv = setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    } else {
      const unsigned int loop = 0;
      rv = setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &loop, sizeof(loop));
    }
    if (rv < 0) return MapSystemError(errno);
  }
  if (multicast_time_to_live_ != 1) {
    int rv;
    if (addr_family_ == AF_INET) {
      const unsigned char ttl = static_cast<unsigned char>(multicast_time_to_live_);
      rv = setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    } else {
      const int ttl = multicast_time_to_live_;
      rv = setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof(ttl));
    }
    if (rv < 0) return MapSystemError(errno);
  }
  if (multicast_interface_ != 0) {
    if (addr_family_ == AF_INET) {
      // IPv4 picks the interface by address here: index to name, name to address with SIOCGIFADDR,
      // then that address into mreq. An interface with no IPv4 address makes the ioctl fail, and
      // so the bind.
      char name[IF_NAMESIZE];
      if (!if_indextoname(multicast_interface_, name)) return MapSystemError(errno);
      struct ifreq request;
      std::memset(&request, 0, sizeof(request));
      // At most IF_NAMESIZE - 1 bytes are copied, so the zeroed request keeps a terminating null.
      std::memcpy(request.ifr_name, name, strnlen(name, IF_NAMESIZE - 1));
      if (ioctl(socket_, SIOCGIFADDR, &request) < 0) return MapSystemError(errno);
      const auto* addr = reinterpret_cast<const struct sockaddr_in*>(&request.ifr_addr);
      struct ip_mreqn mreq;
      std::memset(&mreq, 0, sizeof(mreq));
      mreq.imr_address = addr->sin_addr;
      if (setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof(mreq)) < 0) return MapSystemError(errno);
    } else if (addr_family_ == AF_INET6) {
      const uint32_t index = multicast_interface_;
      if (setsockopt(socket_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) < 0) {
        return MapSystemError(errno);
      }
    } else {
      return ERR_ADDRESS_INVALID;
    }
  }
  return OK;
}

int UDPSocketLibevent::DoBind(const IPEndPoint& address) {
  struct sockaddr_storage storage;
  socklen_t length = sizeof(storage);
  if (!address.ToSockAddr(reinterpret_cast<struct sockaddr*>(&storage), &length)) return ERR_ADDRESS_INVALID;
  if (::bind(socket_, reinterpret_cast<struct sockaddr*>(&storage), length) == 0) return OK;
  // Saved at once, as the histogram call may change errno.
  const int last_error = errno;
  base::UmaHistogramSparse("Net.UdpSocketBindErrorFromPosix", last_error);
  // An unavailable address is reported as one in use, which also makes RandomBind try another
  // port; MapSystemError alone would give ERR_ADDRESS_INVALID.
  if (last_error == EADDRNOTAVAIL) return ERR_ADDRESS_IN_USE;
  return MapSystemError(last_error);
}

// Tries up to ten random ports and stops at the first success or at an error other than
// ERR_ADDRESS_IN_USE, which a new port is not expected to cure. With no generator the loop is
// skipped.
int UDPSocketLibevent::RandomBind(const IPAddressNumber& address) {
  for (int i = 0; i < kBindRetries && rand_int_cb_; ++i) {
    const int rv = DoBind(IPEndPoint(address, static_cast<uint16_t>(rand_int_cb_.Run(kPortStart, kPortEnd))));
    if (rv != ERR_ADDRESS_IN_USE) return rv;
  }
  // Port 0 lets the kernel pick a free port, so ten collisions in a row do not fail the connect by
  // themselves.
  return DoBind(IPEndPoint(address, 0));
}

}  // namespace net
