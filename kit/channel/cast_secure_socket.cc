#include "kit/channel/cast_secure_socket.h"

#include <algorithm>

#include "platform/network/tcp_stream.h"
#include "platform/security/tls_session.h"

// Interface first: the I/O machinery follows.

std::shared_ptr<LYRCastSecureSocket> LYRCastSecureSocket::create() {
  return create(kDefaultBufferSize);
}

std::shared_ptr<LYRCastSecureSocket> LYRCastSecureSocket::create(uint64_t bufferSize) {
  return std::shared_ptr<LYRCastSecureSocket>(new LYRCastSecureSocket(bufferSize));
}

LYRCastSecureSocket::LYRCastSecureSocket(uint64_t bufferSize)
    : buffer_size_(std::max(bufferSize, kMinimumBufferSize)),
      max_message_length_(buffer_size_ - kFrameHeaderLength),
      stream_read_buffer_(buffer_size_),
      stream_write_buffer_(buffer_size_),
      tls_read_buffer_(kTlsBufferSize),
      tls_write_buffer_(kTlsBufferSize) {}

LYRCastSecureSocket::~LYRCastSecureSocket() = default;

bool LYRCastSecureSocket::connectToHost(const std::string& host, uint32_t port) {
  return connectToHost(host, port, kDefaultConnectTimeout);
}

bool LYRCastSecureSocket::connectToHost(const std::string&, uint32_t, double) { return false; }

bool LYRCastSecureSocket::sendMessage(const std::vector<uint8_t>& message) {
  return sendMessage(message.data(), message.size());
}

bool LYRCastSecureSocket::sendMessage(const uint8_t*, uint64_t) { return false; }

bool LYRCastSecureSocket::disconnect() { return disconnectWithError(nullptr); }

bool LYRCastSecureSocket::disconnectWithError(const std::shared_ptr<LYRError>&) { return false; }

uint64_t LYRCastSecureSocket::writeBufferAvailableBytes() const {
  return stream_write_buffer_.availableToWrite();
}

uint64_t LYRCastSecureSocket::writeBufferPendingBytes() const {
  return stream_write_buffer_.availableToRead();
}

void LYRCastSecureSocket::setMaxMessageLength(uint64_t length) {
  max_message_length_ = std::min(length, buffer_size_ - kFrameHeaderLength);
}
