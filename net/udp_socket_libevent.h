// A non-blocking UDP socket driven by the IO message loop's descriptor
// watching. Operations return a byte count, 0, or a negative network error;
// ERR_IO_PENDING means the callback brings the result later. Lives on the IO
// thread that created it; its owner destroys it there, which closes the
// descriptor and drops pending callbacks uncalled.
#ifndef NET_UDP_SOCKET_LIBEVENT_H_
#define NET_UDP_SOCKET_LIBEVENT_H_

#include <cstdint>
#include <memory>

#include "base/callback.h"
#include "base/memory/ref_counted.h"
#include "base/message_loop/message_loop.h"
#include "net/io_buffer.h"
#include "net/ip_endpoint.h"
#include "net/net_log.h"

namespace net {

class DatagramSocket {
 public:
  enum BindType {
    RANDOM_BIND = 0,   // connect first binds to a random port
    DEFAULT_BIND = 1,  // the system picks
  };
};

// DSCP values for the IP header's traffic class.
enum DiffServCodePoint {
  DSCP_NO_CHANGE = -1,
  DSCP_DEFAULT = 0,
  DSCP_AF41 = 34,
};

using CompletionCallback = base::Callback<void(int)>;
using RandIntCallback = base::Callback<int(int, int)>;

class UDPSocketLibevent {
 public:
  UDPSocketLibevent(DatagramSocket::BindType bind_type, const RandIntCallback& rand_int_cb, NetLog* net_log,
                    const NetLog::Source& source);
  virtual ~UDPSocketLibevent();
  UDPSocketLibevent(const UDPSocketLibevent&) = delete;
  UDPSocketLibevent& operator=(const UDPSocketLibevent&) = delete;

  int Open(AddressFamily address_family);
  int Connect(const IPEndPoint& address);
  int Bind(const IPEndPoint& address);
  void Close();

  // One read and one write may be pending at a time; a second one is
  // refused with ERR_INVALID_ARGUMENT. A datagram longer than `buf_len` is
  // cut to it.
  int RecvFrom(IOBuffer* buf, int buf_len, IPEndPoint* address, const CompletionCallback& callback);
  int Write(IOBuffer* buf, int buf_len, const CompletionCallback& callback);
  int SendTo(IOBuffer* buf, int buf_len, const IPEndPoint& address, const CompletionCallback& callback);

  // One datagram of a batch. Receiving: `data` and `size` give the room,
  // and `size` becomes the length read (cut to the room) and `address` its
  // sender. Sending: the bytes to send.
  struct Datagram {
    uint8_t* data = nullptr;
    int size = 0;
    IPEndPoint address;
  };
  // Reads up to `count` datagrams that are already waiting, in one system
  // call, never waiting for more: how many were read (fewer than `count`
  // means the socket is empty now), or a negative network error
  // (ERR_IO_PENDING when nothing waited). Needs no read pending.
  int RecvBatch(Datagram* datagrams, int count);
  // Sends up to `count` datagrams in order in one system call, to the
  // connected peer or to `address`: how many the system took (fewer than
  // `count` when the socket filled up), ERR_IO_PENDING when it took none
  // because it is full, or another negative error that belongs to the first
  // datagram (the caller drops it and goes on with the rest).
  int SendBatch(const Datagram* datagrams, int count, const IPEndPoint* address);
  // Runs `callback` each time the socket is readable, until
  // StopWatchingReadable or Close: the watch is registered once and stays,
  // so a reader that empties the socket with RecvBatch pays no system call
  // to watch again. Not together with a pending RecvFrom.
  bool WatchReadable(const base::Closure& callback);
  void StopWatchingReadable();
  // Runs `callback` once, when the socket is writable again (after a
  // SendBatch that did not take everything). Not together with a pending
  // Write or SendTo.
  bool WatchWritableOnce(const base::Closure& callback);

  int SetSendBufferSize(int32_t size);
  int AllowAddressReuse();
  // Only before Connect/Bind; ERR_SOCKET_IS_CONNECTED after.
  int SetMulticastLoopbackMode(bool loopback);
  int SetDiffServCodePoint(DiffServCodePoint dscp);

  bool is_connected() const { return is_connected_; }
  int socket_fd() const { return socket_; }
  // Where the socket is bound, read from the system.
  int GetLocalAddress(IPEndPoint* address) const;

 private:
  enum SocketOptions {
    SOCKET_OPTION_MULTICAST_LOOP = 1 << 0,
  };

  class ReadWatcher : public base::MessageLoopForIO::Watcher {
   public:
    explicit ReadWatcher(UDPSocketLibevent* socket) : socket_(socket) {}
    void OnFileCanReadWithoutBlocking(int fd) override;
    void OnFileCanWriteWithoutBlocking(int) override {}

   private:
    UDPSocketLibevent* const socket_;
  };

  class WriteWatcher : public base::MessageLoopForIO::Watcher {
   public:
    explicit WriteWatcher(UDPSocketLibevent* socket) : socket_(socket) {}
    void OnFileCanReadWithoutBlocking(int) override {}
    void OnFileCanWriteWithoutBlocking(int fd) override;

   private:
    UDPSocketLibevent* const socket_;
  };

  // Calls the batch callbacks (no buffer is involved).
  class BatchWatcher : public base::MessageLoopForIO::Watcher {
   public:
    explicit BatchWatcher(UDPSocketLibevent* socket) : socket_(socket) {}
    void OnFileCanReadWithoutBlocking(int fd) override;
    void OnFileCanWriteWithoutBlocking(int fd) override;

   private:
    UDPSocketLibevent* const socket_;
  };

  void DidCompleteRead();
  void DidCompleteWrite();
  int SendToOrWrite(IOBuffer* buf, int buf_len, const IPEndPoint* address, const CompletionCallback& callback);
  int InternalConnect(const IPEndPoint& address);
  int InternalRecvFrom(IOBuffer* buf, int buf_len, IPEndPoint* address);
  int InternalSendTo(IOBuffer* buf, int buf_len, const IPEndPoint* address);
  int SetMulticastOptions();
  int DoBind(const IPEndPoint& address);
  int RandomBind(const IPAddressNumber& address);
  void LogRead(int result, const char* bytes, const IPEndPoint* address) const;
  void LogWrite(int result, const char* bytes, const IPEndPoint* address) const;
  void LogTransfer(NetLog::EventType error_type, NetLog::EventType bytes_type, int result, const char* bytes,
                   const IPEndPoint* address) const;

  int socket_ = -1;
  int addr_family_ = 0;
  // True once Connect or Bind succeeded.
  bool is_connected_ = false;
  int socket_options_ = SOCKET_OPTION_MULTICAST_LOOP;
  uint32_t multicast_interface_ = 0;
  int multicast_time_to_live_ = 1;
  DatagramSocket::BindType bind_type_;
  RandIntCallback rand_int_cb_;

  base::MessageLoopForIO::FileDescriptorWatcher read_socket_watcher_;
  base::MessageLoopForIO::FileDescriptorWatcher write_socket_watcher_;
  ReadWatcher read_watcher_;
  WriteWatcher write_watcher_;
  base::MessageLoopForIO::FileDescriptorWatcher readable_watcher_;
  base::MessageLoopForIO::FileDescriptorWatcher writable_watcher_;
  BatchWatcher batch_watcher_;
  base::Closure readable_callback_;
  base::Closure writable_callback_;

  // The pending read: buffer kept alive until it completes or is dropped.
  scoped_refptr<IOBuffer> read_buf_;
  int read_buf_len_ = 0;
  IPEndPoint* recv_from_address_ = nullptr;
  CompletionCallback read_callback_;

  scoped_refptr<IOBuffer> write_buf_;
  int write_buf_len_ = 0;
  std::unique_ptr<IPEndPoint> send_to_address_;
  CompletionCallback write_callback_;

  BoundNetLog net_log_;
};

}  // namespace net

#endif  // NET_UDP_SOCKET_LIBEVENT_H_
