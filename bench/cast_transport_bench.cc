// The streaming transport's costs:
// - AES-128-CTR frame encryption through TransportEncryptionHandler (NSS)
//   on 1 KiB and 100 KiB frames, against `openssl speed -evp aes-128-ctr`
//   for the same size, alternated second by second; ratios per round
//   (min / median / max).
// - CPU time per second of media for a 3 Mbit/s, 30 fps video stream with
//   audio through the whole transport (encrypt, packetise, store, pace,
//   send) over loopback to the stand-in receiver, which acknowledges.
// - Memory under a receiver that never acknowledges: a minute of media on a
//   manual clock; the storage and the pacer's queues and history stay
//   bounded (maxima reported), with the socket taking everything and with
//   the socket blocked for good.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/message_loop/message_loop.h"
#include "base/time/default_tick_clock.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/net/pacing/paced_sender.h"
#include "media/cast/net/rtp/rtp_sender.h"
#include "media/cast/net/test/loopback_session.h"
#include "media/cast/net/test/run_until.h"
#include "media/cast/net/transport_encryption_handler.h"
#include "crypto/encryptor.h"
#include "crypto/symmetric_key.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

namespace {

using namespace media::cast;

// openssl speed's bytes per second for one block size over `seconds`.
double OpenSSLBytesPerSecond(int bytes, int seconds) {
  const std::string command = "openssl speed -evp aes-128-ctr -bytes " + std::to_string(bytes) + " -seconds " +
                              std::to_string(seconds) + " 2>/dev/null";
  double result = 0;
  if (FILE* f = popen(command.c_str(), "r")) {
    char line[512];
    while (fgets(line, sizeof(line), f)) {
      double thousands = 0;
      if (sscanf(line, "AES-128-CTR %lfk", &thousands) == 1 || sscanf(line, "aes-128-ctr %lfk", &thousands) == 1) {
        result = thousands * 1000.0;
      }
    }
    pclose(f);
  }
  return result;
}

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Bytes per second of `encrypt_one` (one frame of `size` bytes) over about
// `seconds`.
template <typename F>
double BytesPerSecond(int size, double seconds, F encrypt_one) {
  const double start = Now();
  int64_t frames = 0;
  while (Now() - start < seconds) {
    for (int i = 0; i < 64; ++i) encrypt_one();
    frames += 64;
  }
  return static_cast<double>(frames) * size / (Now() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// AES-128-CTR on frames of 1 KiB and 100 KiB: the transport's frame
// encryption (key stream from the counter template, XOR-ed from the frame
// to its destination, as into the packets), the whole-frame form it had
// before (a counter mask the size of the frame, encrypted, then XOR-ed into
// a new buffer; still Encryptor::Encrypt) and `openssl speed`, one second
// each, alternated round after round; the ratios are per round.
void BM_AesCtrEncrypt(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  constexpr int kRounds = 7;
  TransportEncryptionHandler handler;
  handler.Initialize(std::string(16, 'k'), std::string(16, 'm'));
  auto key = crypto::SymmetricKey::Import(crypto::SymmetricKey::AES, std::string(16, 'k'));
  crypto::Encryptor whole_frame;
  whole_frame.Init(key.get(), crypto::Encryptor::CTR, std::string());
  const std::string frame(static_cast<size_t>(size), 'x');
  std::vector<uint8_t> out(static_cast<size_t>(size));
  std::string whole_out;
  uint32_t frame_id = 0;
  std::vector<double> ours_to_openssl, before_to_openssl, ours_to_before;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const double ours = BytesPerSecond(size, 1.0, [&] {
        handler.StartFrame(frame_id, frame.size());
        handler.Apply(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), out.data());
        ++frame_id;
        benchmark::DoNotOptimize(out.data());
      });
      const double theirs = OpenSSLBytesPerSecond(size, 1);
      const double before = BytesPerSecond(size, 1.0, [&] {
        whole_frame.SetCounter(TransportEncryptionHandler::GetAesNonce(frame_id++, std::string(16, 'm')));
        whole_frame.Encrypt(frame, &whole_out);
        benchmark::DoNotOptimize(whole_out.data());
      });
      if (theirs <= 0) return state.SkipWithError("openssl speed gave no figure");
      ours_to_openssl.push_back(ours / theirs);
      before_to_openssl.push_back(before / theirs);
      ours_to_before.push_back(ours / before);
    }
  }
  auto report = [&](const std::string& name, const std::vector<double>& r) {
    state.counters[name + "_min"] = *std::min_element(r.begin(), r.end());
    state.counters[name + "_median"] = Median(r);
    state.counters[name + "_max"] = *std::max_element(r.begin(), r.end());
  };
  report("ours_to_openssl", ours_to_openssl);
  report("before_to_openssl", before_to_openssl);
  report("ours_to_before", ours_to_before);
}
BENCHMARK(BM_AesCtrEncrypt)->Arg(1024)->Arg(100 * 1024)->Iterations(1)->Unit(benchmark::kSecond);

// CPU time of this thread, which runs the IO loop and with it the whole
// transport (the receiver is another process; the harness's helpers are
// other threads).
double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Six seconds of media sent four times faster than real time: the CPU per
// second of media does not depend on the pace, and the run stays short.
void BM_TransportCpuPerMediaSecond(benchmark::State& state) {
  constexpr int kSpeedup = 4;
  constexpr double kMediaSeconds = 6;
  for (auto _ : state) {
    base::MessageLoopForIO loop;
    base::DefaultTickClock clock;
    test::LoopbackSession session;
    std::string error;
    if (!session.StartReceiver({}, &error)) {
      state.SkipWithError(("receiver: " + error).c_str());
      return;
    }
    session.StartTransport(&clock, loop.task_runner(), 30 * kMediaSeconds, 50 * kMediaSeconds, kSpeedup);
    const double cpu0 = ThreadCpuSeconds();
    session.Start();
    // Checked rarely, so the check costs next to nothing.
    if (!test::RunUntil([&] { return session.AllAcknowledged(); }, base::TimeDelta::FromSeconds(60),
                        base::TimeDelta::FromMilliseconds(100))) {
      state.SkipWithError("not every frame was acknowledged");
      return;
    }
    const double cpu = ThreadCpuSeconds() - cpu0;
    state.counters["cpu_ms_per_media_s"] = cpu * 1000 / kMediaSeconds;
    state.counters["percent_of_core"] = cpu * 100 / kMediaSeconds;
    const nlohmann::json video = session.receiver()->mediaStream("video");
    state.counters["video_frames_decrypted"] = video["frames_decrypted"].get<double>();
  }
}
BENCHMARK(BM_TransportCpuPerMediaSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

class NullPacketSender : public PacketSender {
 public:
  bool SendPacket(PacketRef packet, const base::Closure&) override {
    bytes += static_cast<int64_t>(packet->data.size());
    return !blocked;
  }
  int64_t GetBytesSent() override { return bytes; }
  int64_t bytes = 0;
  bool blocked = false;
};

// A minute of 3 Mbit/s video and audio, nothing ever acknowledged.
void BM_NeverAcknowledged(benchmark::State& state) {
  const bool blocked = state.range(0) != 0;
  for (auto _ : state) {
    base::SimpleTestTickClock clock;
    clock.Advance(base::TimeDelta::FromSeconds(1));
    scoped_refptr<test::FakeSingleThreadTaskRunner> runner(new test::FakeSingleThreadTaskRunner(&clock));
    NullPacketSender socket;
    socket.blocked = blocked;
    PacedSender pacer(10, 20, &clock, nullptr, &socket, runner);
    RtpSender audio(runner, &pacer);
    RtpSender video(runner, &pacer);
    CastTransportRtpConfig config;
    config.ssrc = 1;
    audio.Initialize(config);
    pacer.RegisterAudioSsrc(1);
    pacer.RegisterPrioritySsrc(1);
    config.ssrc = 3;
    video.Initialize(config);
    pacer.RegisterVideoSsrc(3);
    size_t max_frames = 0;
    size_t max_queued = 0;
    size_t max_history = 0;
    uint32_t audio_id = 0;
    uint32_t video_id = 0;
    for (int ms = 0; ms < 60000; ms += 10) {
      if (ms % 20 == 0) {
        EncodedFrame frame;
        frame.frame_id = audio_id++;
        frame.reference_time = clock.NowTicks();
        frame.data.assign(300, 'a');
        audio.SendFrame(frame);
      }
      if (ms % 30 == 0) {
        EncodedFrame frame;
        frame.frame_id = video_id++;
        frame.reference_time = clock.NowTicks();
        frame.data.assign(12500, 'v');
        video.SendFrame(frame);
      }
      runner->Sleep(base::TimeDelta::FromMilliseconds(10));
      max_frames = std::max(max_frames, audio.storage().GetNumberOfStoredFrames() +
                                            video.storage().GetNumberOfStoredFrames());
      max_queued = std::max(max_queued, pacer.queued_packets());
      max_history = std::max(max_history, pacer.send_history_size());
    }
    state.counters["max_stored_frames"] = static_cast<double>(max_frames);
    state.counters["max_stored_MB"] = static_cast<double>(max_frames) / 2 * (12500 + 300) / 1e6;
    state.counters["max_queued_packets"] = static_cast<double>(max_queued);
    state.counters["max_send_history"] = static_cast<double>(max_history);
    state.counters["dropped_from_queues"] = static_cast<double>(pacer.dropped_packets());
  }
}
BENCHMARK(BM_NeverAcknowledged)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
