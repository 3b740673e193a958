// The streaming transport's costs:
// - AES-128-CTR frame encryption through TransportEncryptionHandler (NSS)
//   on 1 KiB and 100 KiB frames, with `openssl speed -evp aes-128-ctr`
//   measured for the same size in the same run; ratio = ours / openssl.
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

#include "base/message_loop/message_loop.h"
#include "base/time/default_tick_clock.h"
#include "base/time/simple_test_tick_clock.h"
#include "media/cast/net/pacing/paced_sender.h"
#include "media/cast/net/rtp/rtp_sender.h"
#include "media/cast/net/test/loopback_session.h"
#include "media/cast/net/test/run_until.h"
#include "media/cast/net/transport_encryption_handler.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

namespace {

using namespace media::cast;

// openssl speed's bytes per second for one block size, measured once.
double OpenSSLBytesPerSecond(int bytes) {
  static std::map<int, double> cache;
  auto it = cache.find(bytes);
  if (it != cache.end()) return it->second;
  const std::string command =
      "openssl speed -evp aes-128-ctr -bytes " + std::to_string(bytes) + " -seconds 2 2>/dev/null";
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
  cache[bytes] = result;
  return result;
}

void BM_AesCtrEncrypt(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  TransportEncryptionHandler handler;
  handler.Initialize(std::string(16, 'k'), std::string(16, 'm'));
  const std::string frame(static_cast<size_t>(size), 'x');
  std::string out;
  uint32_t frame_id = 0;
  timespec t0;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (auto _ : state) {
    handler.Encrypt(frame_id++, frame, &out);
    benchmark::DoNotOptimize(out.data());
  }
  timespec t1;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  const double seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
  const double ours = static_cast<double>(state.iterations()) * size / seconds;
  const double theirs = OpenSSLBytesPerSecond(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["ours_MBps"] = ours / 1e6;
  state.counters["openssl_MBps"] = theirs / 1e6;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_AesCtrEncrypt)->Arg(1024)->Arg(100 * 1024)->MinTime(2.0);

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
