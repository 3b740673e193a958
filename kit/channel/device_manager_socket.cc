/*
 * Bridges the TLS cast socket and the device manager, which each have a delegate interface of
 * their own. Calls from the manager go straight through to the wrapped socket, with its return
 * value handed back. Reports travel the other way, from the socket through the adapter to the
 * manager's delegate, which sees the adapter as the sender. The adapter keeps no connection state.
 */
#include "kit/channel/device_manager_socket.h"

#include "kit/channel/cast_secure_socket.h"

namespace {

// Forwards the secure socket's reports under the manager's socket interface.
// Owned by the manager; the socket holds it weakly as its delegate. Holds
// itself across every forward, since the manager may drop it from inside.
class SecureSocketAdapter final : public LYRDeviceManagerSocket,
                                  public LYRCastSecureSocketDelegate,
                                  public std::enable_shared_from_this<SecureSocketAdapter> {
 public:
  explicit SecureSocketAdapter(uint64_t bufferSize)
      : socket_(LYRCastSecureSocket::create(bufferSize)) {}

  void setDelegate(std::weak_ptr<LYRDeviceManagerSocketDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  bool connectToHost(const std::string& host, uint32_t port, double timeoutSeconds) override {
    return socket_->connectToHost(host, port, timeoutSeconds);
  }
  bool sendMessage(const std::vector<uint8_t>& body) override {
    return socket_->sendMessage(body);
  }
  bool disconnectWithError(const std::shared_ptr<LYRError>& error) override {
    return socket_->disconnectWithError(error);
  }

  void castSocketDidConnectWithPeerSecTrust(
      LYRCastSecureSocket&, const std::shared_ptr<platform::Trust>& peerTrust) override {
    auto self = shared_from_this();
    // The delegate is held weakly and locked for each report. Once it is gone, reports are dropped
    // silently, and while one is being delivered the lock keeps the delegate alive.
    if (auto d = delegate_.lock()) d->socketDidConnect(*this, peerTrust);
  }
  void castSocketDidReceiveMessage(LYRCastSecureSocket&,
                                   const std::vector<uint8_t>& message) override {
    auto self = shared_from_this();
    if (auto d = delegate_.lock()) d->socketDidReceiveMessage(*this, message);
  }
  void castSocketDidFailToConnectWithError(LYRCastSecureSocket&,
                                           const std::shared_ptr<LYRError>& error) override {
    auto self = shared_from_this();
    if (auto d = delegate_.lock()) d->socketDidFailToConnect(*this, error);
  }
  void castSocketDidDisconnectWithError(LYRCastSecureSocket&,
                                        const std::shared_ptr<LYRError>& error) override {
    auto self = shared_from_this();
    if (auto d = delegate_.lock()) d->socketDidDisconnect(*this, error);
  }

  const std::shared_ptr<LYRCastSecureSocket>& socket() const { return socket_; }

 private:
  const std::shared_ptr<LYRCastSecureSocket> socket_;
  std::weak_ptr<LYRDeviceManagerSocketDelegate> delegate_;
};

}  // namespace

std::shared_ptr<LYRDeviceManagerSocket> LYRDeviceManagerSocket::createSecureSocket(
    uint64_t bufferSize) {
  // The adapter must be owned by a shared_ptr, since its callbacks call shared_from_this(). For
  // the same reason it is registered as delegate here and not in its constructor, where no owner
  // exists yet.
  auto adapter = std::make_shared<SecureSocketAdapter>(bufferSize);
  adapter->socket()->setDelegate(std::weak_ptr<LYRCastSecureSocketDelegate>(adapter));
  return adapter;
}
