// Framed records through the secure socket over loopback TLS, against a
// Python TLS echo peer: one frame out and its echo back per round trip, and
// a window of frames in flight for throughput. The socket copies a frame
// once per layer and logs nothing without a logger delegate, so what is
// measured beyond the peer is the TLS work and the loop.
//
//   build/release/bench/cast_channel_bench

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kit/channel/cast_secure_socket.h"
#include "tests/support/peer_process.h"
#include "platform/runloop/run_loop.h"

namespace {

// The echo peer and its short-lived self-signed certificate, made once.
class EchoPeer {
 public:
  static EchoPeer& instance() {
    static EchoPeer peer;
    return peer;
  }
  uint32_t port() const { return process_ ? process_->port() : 0; }

 private:
  EchoPeer() {
    char dir[] = "/tmp/cast_channel_bench.XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=receiver -keyout " + dir_ +
        "/key.pem -out " + dir_ + "/cert.pem >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    const std::string plan = dir_ + "/plan.txt";
    if (FILE* f = std::fopen(plan.c_str(), "w")) {
      std::fputs("echo\n", f);
      std::fclose(f);
    }
    const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{BEAMTIDE_PYTHON, KIT_CHANNEL_TESTING_DIR "/tls_peer.py", cert, key,
                                 plan},
        "PORT ");
  }
  ~EchoPeer() {
    process_.reset();
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  std::string dir_;
  std::unique_ptr<PeerProcess> process_;
};

struct Counter : LYRCastSecureSocketDelegate {
  void castSocketDidConnectWithPeerSecTrust(LYRCastSecureSocket&,
                                            const std::shared_ptr<platform::Trust>&) override {
    up = true;
  }
  void castSocketDidReceiveMessage(LYRCastSecureSocket&, const std::vector<uint8_t>& m) override {
    ++received;
    bytes += m.size();
  }
  void castSocketDidFailToConnectWithError(LYRCastSecureSocket&,
                                           const std::shared_ptr<LYRError>&) override {
    ended = true;
  }
  void castSocketDidDisconnectWithError(LYRCastSecureSocket&,
                                        const std::shared_ptr<LYRError>&) override {
    ended = true;
  }
  bool up = false;
  bool ended = false;
  uint64_t received = 0;
  uint64_t bytes = 0;
};

// Runs the thread's loop until `done` holds, the connection ends, or ten
// seconds pass.
template <typename Done>
bool RunUntil(const Counter& counter, Done done) {
  auto& loop = platform::RunLoop::current();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && !counter.ended) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.run(platform::kDefaultMode, std::chrono::milliseconds(100), true);
  }
  return done();
}

struct Connection {
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();
  std::shared_ptr<LYRCastSecureSocket> socket = LYRCastSecureSocket::create();

  bool open() {
    const uint32_t port = EchoPeer::instance().port();
    if (port == 0) return false;
    socket->setDelegate(counter);
    if (!socket->connectToHost("127.0.0.1", port)) return false;
    return RunUntil(*counter, [&] { return counter->up; });
  }
};

void BM_RoundTrip(benchmark::State& state) {
  Connection c;
  if (!c.open()) {
    state.SkipWithError("no TLS echo peer");
    return;
  }
  const std::vector<uint8_t> body(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    const uint64_t want = c.counter->received + 1;
    c.socket->sendMessage(body);
    if (!RunUntil(*c.counter, [&] { return c.counter->received >= want; })) {
      state.SkipWithError("echo did not come back");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(c.counter->received));
  state.SetBytesProcessed(static_cast<int64_t>(2 * c.counter->bytes));
  c.socket->disconnect();
}
BENCHMARK(BM_RoundTrip)->Arg(64)->Arg(1024)->Arg(16384)->Arg(131068)->UseRealTime();

// Up to `window` frames in flight: what the socket sustains when it is not
// waiting on each echo.
void BM_Windowed(benchmark::State& state) {
  Connection c;
  if (!c.open()) {
    state.SkipWithError("no TLS echo peer");
    return;
  }
  const std::vector<uint8_t> body(static_cast<size_t>(state.range(0)), 0x5a);
  constexpr uint64_t kWindow = 16;
  uint64_t sent = 0;
  auto& loop = platform::RunLoop::current();
  for (auto _ : state) {
    while (sent - c.counter->received >= kWindow ||
           c.socket->writeBufferAvailableBytes() < body.size() + 4) {
      if (c.counter->ended) break;
      loop.run(platform::kDefaultMode, std::chrono::milliseconds(100), true);
    }
    if (c.counter->ended || !c.socket->sendMessage(body)) {
      state.SkipWithError("connection ended");
      break;
    }
    ++sent;
  }
  RunUntil(*c.counter, [&] { return c.counter->received >= sent; });
  state.SetItemsProcessed(static_cast<int64_t>(c.counter->received));
  state.SetBytesProcessed(static_cast<int64_t>(2 * c.counter->bytes));
  c.socket->disconnect();
}
BENCHMARK(BM_Windowed)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
