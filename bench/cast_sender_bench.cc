// The encoder path of the streaming sender against the same work done by a
// GStreamer pipeline and by the ffmpeg command line, in one run:
//   - 300 frames of 1280x720 NV12 at 30 fps and 3 Mbit/s, key frame interval
//     300, x264 "veryfast" (what quality 0.5 maps to) with zero latency, sent
//     as RTP over UDP loopback, each side paced at 30 fps (GStreamer by its
//     sink's clock, ffmpeg by -re); CPU seconds of each, and ours over the
//     best;
//   - per frame, the time from the frame handed to CastSender to the last
//     packet of that frame written to the socket, against the time the
//     compression session alone takes for the same frame;
//   - the peak memory the sender adds while encoding 1080p30;
//   - the first frame after the encoder is made, with and without the
//     stream's size known when it is made.
// Ours sends to the stand-in receiver (it acknowledges, so no frame is held
// back); the peers send to a draining UDP socket. Each side gets the same
// pictures: 30 distinct frames of the moving test pattern, cycled. Each side
// runs three times; the ratios use each side's least CPU.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_loop.h"
#include "base/run_loop.h"
#include "base/time/simple_test_tick_clock.h"
#include "base/threading/thread.h"
#include "base/time/default_tick_clock.h"
#include "bench/bench_stats.h"
#include "media/cast/logging/logging_defines.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/net/test/run_until.h"
#include "media/cast/sender/cast_sender.h"
#include "media/cast/sender/h264_vt_encoder.h"
#include "media/cast/test/fake_single_thread_task_runner.h"
#include "media/cast/test/synthetic_video.h"
#include "net/ip_endpoint.h"
#include "platform/media/compression_session.h"
#include "tests/receiver/receiver_harness.h"

namespace {

using media::cast::CastEnvironment;

constexpr int kFrames = 300;
constexpr int kDistinct = 30;
constexpr int kBitrate = 3000000;
constexpr int kKeyInterval = 300;

double CpuSeconds(int who) {
  rusage u;
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Tightly packed NV12 pictures of the test pattern.
std::vector<std::vector<uint8_t>> MakePictures(int w, int h, int count) {
  std::vector<std::vector<uint8_t>> pictures;
  for (int t = 0; t < count; ++t) {
    auto buffer = platform::PixelBuffer::create(w, h, platform::PixelFormat::k420v);
    media::cast::test::FillMovingPattern(buffer.get(), t);
    std::vector<uint8_t> packed;
    packed.reserve(size_t(w) * h * 3 / 2);
    for (int r = 0; r < h; ++r)
      packed.insert(packed.end(), buffer->planeBaseAddress(0) + r * buffer->planeBytesPerRow(0),
                    buffer->planeBaseAddress(0) + r * buffer->planeBytesPerRow(0) + w);
    for (int r = 0; r < h / 2; ++r)
      packed.insert(packed.end(), buffer->planeBaseAddress(1) + r * buffer->planeBytesPerRow(1),
                    buffer->planeBaseAddress(1) + r * buffer->planeBytesPerRow(1) + w);
    pictures.push_back(std::move(packed));
  }
  return pictures;
}

void CopyInto(const std::vector<uint8_t>& packed, platform::PixelBuffer* buffer) {
  const int w = buffer->width(), h = buffer->height();
  const uint8_t* src = packed.data();
  for (int r = 0; r < h; ++r, src += w) memcpy(buffer->planeBaseAddress(0) + r * buffer->planeBytesPerRow(0), src, w);
  for (int r = 0; r < h / 2; ++r, src += w) memcpy(buffer->planeBaseAddress(1) + r * buffer->planeBytesPerRow(1), src, w);
}

// A UDP socket on loopback that reads and drops everything, for the peers.
class UdpDrain {
 public:
  UdpDrain() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n > 0) bytes_ += n;
      }
    });
  }
  ~UdpDrain() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int64_t bytes() const { return bytes_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> bytes_{0};
  std::thread thread_;
};

// CPU seconds of a peer command fed the pictures on its standard input.
double RunPeer(const std::string& command, const std::vector<std::vector<uint8_t>>& pictures) {
  const double before = CpuSeconds(RUSAGE_CHILDREN);
  FILE* p = popen(command.c_str(), "w");
  if (!p) return -1;
  for (int i = 0; i < kFrames; ++i) fwrite(pictures[i % kDistinct].data(), 1, pictures[i % kDistinct].size(), p);
  pclose(p);
  return CpuSeconds(RUSAGE_CHILDREN) - before;
}

// The least CPU each side needed over the repetitions: other processes on
// the machine only ever add to a figure.
struct Results {
  double ours = 1e9, gstreamer = 1e9, ffmpeg = 1e9;
} g_results;

// The sender in this process, the stand-in receiver in another.
struct SenderRig {
  SenderRig(int w, int h) : width(w), height(h), audio("bench-audio") {
    beamtide::testing::ReceiverOptions options;
    options.streams = {beamtide::testing::MediaStream::of("video", 0x5001, 0x5002)};
    std::string error;
    receiver = beamtide::testing::ReceiverHarness::start(options, &error);
    if (!receiver) {
      fprintf(stderr, "receiver: %s\n", error.c_str());
      return;
    }
    audio.Start();
    env = new CastEnvironment(std::make_unique<base::DefaultTickClock>(), loop.task_runner(), audio.task_runner(),
                              nullptr);
    net::IPAddressNumber address;
    net::ParseIPLiteralToNumber(receiver->host(), &address);
    transport = media::cast::CastTransportSender::Create(
        nullptr, env->Clock(), net::IPEndPoint(), net::IPEndPoint(address, receiver->mediaPort()),
        scoped_ptr<base::DictionaryValue>(), base::Bind([](media::cast::CastTransportStatus) {}),
        base::Bind(
            [](SenderRig* rig, const std::vector<media::cast::PacketEvent>& packets,
               const std::vector<media::cast::FrameEvent>&) {
              for (const auto& e : packets) {
                if (e.type == media::cast::PACKET_SENT_TO_NETWORK && e.packet_id == e.max_packet_id &&
                    !rig->last_packet.count(e.rtp_timestamp)) {
                  rig->last_packet[e.rtp_timestamp] = e.timestamp;
                }
              }
            },
            base::Unretained(this)),
        base::TimeDelta::FromMilliseconds(50), media::cast::PacketReceiverCallback(), loop.task_runner());
    sender = media::cast::CastSender::Create(env, transport.get());
    media::cast::VideoSenderConfig config;
    config.ssrc = 0x5001;
    config.receiver_ssrc = 0x5002;
    config.rtp_payload_type = 96;
    config.codec = media::cast::CODEC_VIDEO_H264;
    config.min_bitrate = config.max_bitrate = config.start_bitrate = kBitrate;
    config.max_frame_rate = 30;
    config.max_keyframe_interval = kKeyInterval;
    config.min_playout_delay = config.max_playout_delay = base::TimeDelta::FromMilliseconds(400);
    sender->InitializeVideo(config, base::Bind([](media::cast::OperationalStatus) {}),
                            media::cast::CreateVideoEncodeAcceleratorCallback(),
                            media::cast::CreateVideoEncodeMemoryCallback());
    media::cast::test::RunUntil([&] { return sender->video_frame_input() != nullptr; });


  }
  ~SenderRig() {
    sender.reset();
    transport.reset();
    audio.Stop();
  }

  // Hands the frames over at 30 fps; answers the insert times by RTP time.
  void Stream(const std::vector<std::vector<uint8_t>>& pictures, int frames) {
    scoped_refptr<media::cast::VideoFrameInput> input = sender->video_frame_input();
    const base::TimeTicks start = base::TimeTicks::Now();
    int next = 0;
    // Driven by its own delayed tasks, with no polling, so the measured CPU
    // is the sender's; the loop ends 300 ms after the last frame, once its
    // packets and their events are out.
    base::RunLoop run_loop;
    std::function<void()> tick = [&] {
      if (next >= frames) {
        loop.task_runner()->PostDelayedTask(FROM_HERE, run_loop.QuitClosure(),
                                            base::TimeDelta::FromMilliseconds(300));
        return;
      }
      const base::TimeDelta ts = base::TimeDelta::FromMicroseconds(int64_t{next} * 33333);
      scoped_refptr<media::VideoFrame> frame = input->MakeEncoderFrame(gfx::Size(width, height), ts);
      if (!frame) {
        frame = media::VideoFrame::WrapCVPixelBuffer(
            platform::PixelBuffer::create(width, height, platform::PixelFormat::k420v), ts);
      }
      CopyInto(pictures[next % pictures.size()], frame->cv_pixel_buffer());
      const uint32_t rtp = static_cast<uint32_t>(ts.InMicroseconds() * 90000 / 1000000);
      inserted[rtp] = base::TimeTicks::Now();
      input->InsertRawVideoFrame(frame, base::TimeTicks::Now());
      ++next;
      loop.task_runner()->PostDelayedTask(FROM_HERE, base::Bind([](std::function<void()>* f) { (*f)(); }, &tick),
                                          start + base::TimeDelta::FromMicroseconds(int64_t{next} * 33333) -
                                              base::TimeTicks::Now());
    };
    tick();
    run_loop.Run();
  }

  int width = 0, height = 0;
  base::MessageLoopForIO loop;
  base::Thread audio;
  scoped_refptr<CastEnvironment> env;
  std::unique_ptr<beamtide::testing::ReceiverHarness> receiver;
  scoped_ptr<media::cast::CastTransportSender> transport;
  scoped_ptr<media::cast::CastSender> sender;
  std::map<uint32_t, base::TimeTicks> inserted;
  std::map<uint32_t, base::TimeTicks> last_packet;
};

void BM_PeakMemory1080p(benchmark::State& state) {
  for (auto _ : state) {
    const long before = PeakRssKb();
    auto pictures = MakePictures(1920, 1080, 8);
    const long with_pictures = PeakRssKb();
    SenderRig rig(1920, 1080);
    if (!rig.receiver) {
      state.SkipWithError("no receiver");
      return;
    }
    rig.Stream(pictures, 90);
    state.counters["baseline_mb"] = before / 1024.0;
    state.counters["sender_peak_added_mb"] = (PeakRssKb() - with_pictures) / 1024.0;
  }
}

void BM_OursCastSender720p(benchmark::State& state) {
  auto pictures = MakePictures(1280, 720, kDistinct);
  for (auto _ : state) {
    SenderRig rig(1280, 720);
    if (!rig.receiver) {
      state.SkipWithError("no receiver");
      return;
    }
    const double before = CpuSeconds(RUSAGE_SELF);
    rig.Stream(pictures, kFrames);
    const double cpu = CpuSeconds(RUSAGE_SELF) - before;
    g_results.ours = std::min(g_results.ours, cpu);
    std::vector<int64_t> latency;
    for (const auto& [rtp, sent] : rig.last_packet) {
      auto it = rig.inserted.find(rtp);
      if (it != rig.inserted.end()) latency.push_back((sent - it->second).InMicroseconds() * 1000);
    }
    state.counters["cpu_s"] = cpu;
    state.counters["frames_out"] = static_cast<double>(latency.size());
    bench::reportLatency(state, latency, "handed_to_last_packet_");
  }
}

// The compression session alone, one frame at a time: what x264 itself
// takes for each frame.
void BM_SessionAloneEncodeTime720p(benchmark::State& state) {
  auto pictures = MakePictures(1280, 720, kDistinct);
  for (auto _ : state) {
    std::unique_ptr<platform::CompressionSession> session;
    platform::CompressionSession::create(1280, 720, platform::kCodecTypeH264, nullptr,
                                         [](void*, int32_t, uint32_t, platform::SampleBuffer*) {}, &session);
    session->setProperty(platform::kCompressionPropertyKey_AverageBitRate, kBitrate);
    session->setProperty(platform::kCompressionPropertyKey_DataRateLimits,
                         platform::MediaValue::Array{platform::MediaValue(kBitrate / 8), platform::MediaValue(1)});
    session->setProperty(platform::kCompressionPropertyKey_ExpectedFrameRate, 30);
    session->setProperty(platform::kCompressionPropertyKey_MaxKeyFrameInterval, kKeyInterval);
    auto buffer = platform::PixelBuffer::create(1280, 720, platform::PixelFormat::k420v);
    std::vector<int64_t> times;
    const double cpu_before = CpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < kFrames; ++i) {
      CopyInto(pictures[i % kDistinct], buffer.get());
      const auto t0 = std::chrono::steady_clock::now();
      session->encodeFrame(buffer, platform::MediaTime::make(i, 30), platform::MediaTime(), nullptr, nullptr, nullptr);
      session->completeFrames(platform::MediaTime());
      times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    bench::reportLatency(state, times, "encode_");
    // Unpaced, one frame at a time: x264's own work, without waits.
    state.counters["cpu_s"] = CpuSeconds(RUSAGE_SELF) - cpu_before;
  }
}

// The first frame after the video encoder is made, as a session start-up
// meets it: the encoder is made, the rest of the start-up takes 100 ms, then
// the first captured frame asks the frame factory for a buffer and is
// encoded. Argument 1 makes the encoder with the stream's size (the
// session is made and x264 opens during those 100 ms), 0 without (the
// first request only names the size, the session is made then, and x264
// opens on the first picture). Reports whether the first request got a
// buffer and the time from handing the first encodable frame over to its
// encoded bytes.
void BM_FirstFrameAfterSetup720p(benchmark::State& state) {
  const bool configured = state.range(0) != 0;
  auto pictures = MakePictures(1280, 720, 1);
  std::vector<int64_t> first_frame_ns;
  int first_request_served = 0;
  for (auto _ : state) {
    base::SimpleTestTickClock clock;
    scoped_refptr<media::cast::test::FakeSingleThreadTaskRunner> runner(
        new media::cast::test::FakeSingleThreadTaskRunner(&clock));
    scoped_refptr<CastEnvironment> env =
        new CastEnvironment(std::make_unique<base::DefaultTickClock>(), runner, nullptr, nullptr);
    media::cast::VideoSenderConfig config;
    config.codec = media::cast::CODEC_VIDEO_H264;
    config.min_bitrate = config.max_bitrate = config.start_bitrate = kBitrate;
    config.max_keyframe_interval = kKeyInterval;
    if (configured) {
      config.expected_frame_width = 1280;
      config.expected_frame_height = 720;
    }
    int frames_out = 0;
    auto encoder = std::make_unique<media::cast::H264VideoToolboxEncoder>(
        env, config, base::Bind([](media::cast::OperationalStatus) {}));
    runner->RunTasks();
    scoped_ptr<media::cast::VideoFrameFactory> factory = encoder->CreateVideoFrameFactory();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scoped_refptr<media::VideoFrame> frame = factory->MaybeCreateFrame(gfx::Size(1280, 720), base::TimeDelta());
    if (frame) {
      ++first_request_served;
    } else {
      runner->RunTasks();  // the size reaches the encoder, which makes its session
      frame = factory->MaybeCreateFrame(gfx::Size(1280, 720), base::TimeDelta());
    }
    if (!frame) {
      state.SkipWithError("no buffer");
      return;
    }
    CopyInto(pictures[0], frame->cv_pixel_buffer());
    const auto t0 = std::chrono::steady_clock::now();
    encoder->EncodeVideoFrame(frame, base::TimeTicks::Now(),
                              base::Bind([](int* n, scoped_ptr<media::cast::SenderEncodedFrame> f) { *n += f ? 1 : 0; },
                                         &frames_out));
    encoder->EmitFrames();
    runner->RunTasks();
    first_frame_ns.push_back(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    if (frames_out != 1) {
      state.SkipWithError("no frame out");
      return;
    }
  }
  state.counters["first_request_served"] = first_request_served / static_cast<double>(state.iterations());
  bench::reportLatency(state, first_frame_ns, "first_frame_");
}

// Where a session's first frames go: the x264 open (prepared, then waited
// for), then the first three pictures one at a time.
void BM_SessionOpenAndFirstFrames720p(benchmark::State& state) {
  auto pictures = MakePictures(1280, 720, 3);
  std::vector<int64_t> open_ns, first_ns, second_ns, third_ns;
  for (auto _ : state) {
    std::unique_ptr<platform::CompressionSession> session;
    platform::CompressionSession::create(1280, 720, platform::kCodecTypeH264, nullptr,
                                         [](void*, int32_t, uint32_t, platform::SampleBuffer*) {}, &session);
    session->setProperty(platform::kCompressionPropertyKey_AverageBitRate, kBitrate);
    session->setProperty(platform::kCompressionPropertyKey_ExpectedFrameRate, 30);
    session->setProperty(platform::kCompressionPropertyKey_MaxKeyFrameInterval, kKeyInterval);
    auto buffer = platform::PixelBuffer::create(1280, 720, platform::PixelFormat::k420v);
    auto lap = [](std::chrono::steady_clock::time_point* t) {
      const auto now = std::chrono::steady_clock::now();
      const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *t).count();
      *t = now;
      return ns;
    };
    auto t = std::chrono::steady_clock::now();
    session->prepareToEncodeFrames();
    session->completeFrames(platform::MediaTime());
    open_ns.push_back(lap(&t));
    std::vector<int64_t>* laps[] = {&first_ns, &second_ns, &third_ns};
    for (int i = 0; i < 3; ++i) {
      CopyInto(pictures[i], buffer.get());
      t = std::chrono::steady_clock::now();
      session->encodeFrame(buffer, platform::MediaTime::make(i, 30), platform::MediaTime(), nullptr, nullptr, nullptr);
      session->completeFrames(platform::MediaTime());
      laps[i]->push_back(lap(&t));
    }
  }
  bench::reportLatency(state, open_ns, "open_");
  bench::reportLatency(state, first_ns, "frame1_");
  bench::reportLatency(state, second_ns, "frame2_");
  bench::reportLatency(state, third_ns, "frame3_");
}

void BM_PeerGStreamer720p(benchmark::State& state) {
  auto pictures = MakePictures(1280, 720, kDistinct);
  for (auto _ : state) {
    UdpDrain drain;
    const std::string command =
        "gst-launch-1.0 -q fdsrc fd=0 blocksize=1382400 ! rawvideoparse width=1280 height=720 format=nv12 "
        "framerate=30/1 ! x264enc speed-preset=veryfast tune=zerolatency bitrate=" + std::to_string(kBitrate / 1000) +
        " vbv-buf-capacity=1000 key-int-max=" + std::to_string(kKeyInterval) +
        " ! video/x-h264,profile=main ! rtph264pay mtu=1400 ! udpsink host=127.0.0.1 port=" + std::to_string(drain.port()) +
        " > /dev/null 2>&1";
    const double cpu = RunPeer(command, pictures);
    g_results.gstreamer = std::min(g_results.gstreamer, cpu);
    state.counters["cpu_s"] = cpu;
    state.counters["bytes_out"] = static_cast<double>(drain.bytes());
  }
}

void BM_PeerFfmpegCli720p(benchmark::State& state) {
  auto pictures = MakePictures(1280, 720, kDistinct);
  for (auto _ : state) {
    UdpDrain drain;
    const std::string command =
        "ffmpeg -v error -re -f rawvideo -pix_fmt nv12 -s 1280x720 -r 30 -i - -c:v libx264 -preset veryfast "
        "-tune zerolatency -profile:v main -bf 0 -b:v 3M -maxrate 3M -bufsize 3M -g " + std::to_string(kKeyInterval) +
        " -f rtp rtp://127.0.0.1:" + std::to_string(drain.port()) + "?pkt_size=1400 > /dev/null 2>&1";
    const double cpu = RunPeer(command, pictures);
    g_results.ffmpeg = std::min(g_results.ffmpeg, cpu);
    state.counters["cpu_s"] = cpu;
    state.counters["bytes_out"] = static_cast<double>(drain.bytes());
  }
}

void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) {
  }
  const double best = std::min(g_results.gstreamer, g_results.ffmpeg);
  state.counters["ours_min_cpu_s"] = g_results.ours;
  state.counters["gstreamer_min_cpu_s"] = g_results.gstreamer;
  state.counters["ffmpeg_min_cpu_s"] = g_results.ffmpeg;
  state.counters["best_peer_min_cpu_s"] = best;
  state.counters["ours_over_best"] = best > 0 ? g_results.ours / best : 0;
  state.counters["ours_over_gstreamer"] = g_results.gstreamer > 0 ? g_results.ours / g_results.gstreamer : 0;
  state.counters["ours_over_ffmpeg"] = g_results.ffmpeg > 0 ? g_results.ours / g_results.ffmpeg : 0;
}

BENCHMARK(BM_PeakMemory1080p)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionAloneEncodeTime720p)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionOpenAndFirstFrames720p)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstFrameAfterSetup720p)->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursCastSender720p)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerGStreamer720p)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerFfmpegCli720p)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ratios)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
