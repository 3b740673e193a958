// The transport on a real UDP socket against the stand-in receiver (an
// independent implementation of the receiving side in tests/receiver/):
// frames go out encrypted and paced, the receiver reassembles and decrypts
// them and answers with its RTCP, and lost packets come back through NACKs
// and kick-starts. Real time: each test streams about two seconds.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/message_loop/message_loop.h"
#include "base/time/default_tick_clock.h"
#include "gtest/gtest.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/net/cast_transport_sender_impl.h"
#include "media/cast/net/test/run_until.h"
#include "net/ip_endpoint.h"
#include "tests/receiver/receiver_harness.h"

namespace media {
namespace cast {
namespace {

using beamtide::testing::MediaStream;
using beamtide::testing::ReceiverHarness;
using beamtide::testing::ReceiverOptions;

constexpr uint32_t kAudioSsrc = 0x2001;
constexpr uint32_t kVideoSsrc = 0x2003;  // two apart, as the session picks them
constexpr int kAudioPayloadType = 127;
constexpr int kVideoPayloadType = 96;

std::vector<uint8_t> Bytes16(uint8_t seed) {
  std::vector<uint8_t> out(16);
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(seed * 17 + i * 31);
  return out;
}

std::string AsString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// tshark capturing UDP of one port on loopback into a file, for as long as
// it lives. Skips the test when capturing is not permitted here.
class TsharkCapture {
 public:
  bool Start(uint16_t port, const std::string& path, std::string* error) {
    path_ = path;
    // A throwaway socket whose port the capture also covers: probes sent to
    // it show when packets are really being captured.
    probe_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in probe = {};
    probe.sin_family = AF_INET;
    probe.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(probe);
    if (bind(probe_fd_, reinterpret_cast<sockaddr*>(&probe), sizeof(probe)) != 0 ||
        getsockname(probe_fd_, reinterpret_cast<sockaddr*>(&probe), &length) != 0) {
      return false;
    }
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out_pipe[1], 1);
      dup2(out_pipe[1], 2);
      close(out_pipe[0]);
      const std::string filter =
          "udp port " + std::to_string(port) + " or udp port " + std::to_string(ntohs(probe.sin_port));
      execlp("tshark", "tshark", "-l", "-i", "lo", "-f", filter.c_str(), "-P", "-w", path.c_str(), nullptr);
      _exit(127);
    }
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
    // Probe until tshark prints a probe packet: capturing has begun.
    probe_ = probe;
    if (WaitForProbe(50, 36)) return true;
    *error = output_;
    return false;
  }

  // Sends probes of `length` bytes until tshark prints one: it prints in
  // capture order, so everything sent before that probe is in the capture.
  // Each wait uses its own length, so a late print of an earlier probe does
  // not count.
  bool WaitForProbe(int attempts, size_t length) {
    const std::string probe(length, 'p');
    const std::string printed = "Len=" + std::to_string(length) + "\n";
    char buf[512];
    struct pollfd pfd = {out_fd_, POLLIN, 0};
    for (int attempt = 0; attempt < attempts; ++attempt) {
      sendto(probe_fd_, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&probe_), sizeof(probe_));
      while (poll(&pfd, 1, 200) > 0) {
        const ssize_t n = read(out_fd_, buf, sizeof(buf));
        if (n <= 0) return false;
        output_.append(buf, static_cast<size_t>(n));
        if (output_.find(printed) != std::string::npos) return true;
      }
    }
    return false;
  }

  void Stop() {
    if (pid_ > 0) WaitForProbe(50, 44);
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (probe_fd_ >= 0) close(probe_fd_);
    out_fd_ = probe_fd_ = -1;
  }
  ~TsharkCapture() { Stop(); }

  // tshark's decoding of the capture with the port's traffic as RTP.
  std::string Decode(uint16_t port, const std::string& arguments) const {
    const std::string command = "tshark -r " + path_ + " -d udp.port==" + std::to_string(port) + ",rtp " +
                                arguments + " 2>/dev/null";
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
      pclose(f);
    }
    return out;
  }

 private:
  pid_t pid_ = -1;
  struct sockaddr_in probe_ = {};
  std::string output_;
  int out_fd_ = -1;
  int probe_fd_ = -1;
  std::string path_;
};

// One media stream as the frame sender would drive it: frames at a fixed
// cadence, acknowledged frames released, and the newest unacknowledged frame
// kick-started while acknowledgements stall.
struct StreamDriver {
  uint32_t ssrc = 0;
  bool video = false;
  int frames_to_send = 0;
  base::TimeDelta interval;
  size_t frame_size = 0;
  std::vector<std::string> sent;  // plaintext of each frame, by frame id
  uint32_t next_frame_id = 0;
  int64_t last_acked = -1;
  base::TimeTicks last_progress;
};

class CastTransportLoopbackTest : public testing::Test {
 protected:
  void StartReceiver(const std::vector<std::string>& faults = {}) {
    ReceiverOptions options;
    options.faults = faults;
    MediaStream audio = MediaStream::of("audio", kAudioSsrc, kAudioSsrc + 1);
    audio.aesKey = Bytes16(1);
    audio.aesIvMask = Bytes16(2);
    MediaStream video = MediaStream::of("video", kVideoSsrc, kVideoSsrc + 1);
    video.aesKey = Bytes16(3);
    video.aesIvMask = Bytes16(4);
    options.streams = {audio, video};
    std::string error;
    receiver_ = ReceiverHarness::start(options, &error);
    ASSERT_TRUE(receiver_) << error;
  }

  void StartTransport() {
    net::IPAddressNumber address;
    ASSERT_TRUE(net::ParseIPLiteralToNumber(receiver_->host(), &address));
    transport_ = CastTransportSender::Create(
        nullptr, &clock_, net::IPEndPoint(), net::IPEndPoint(address, receiver_->mediaPort()),
        scoped_ptr<base::DictionaryValue>(),
        base::Bind([](std::vector<CastTransportStatus>* s, CastTransportStatus st) { s->push_back(st); },
                   &statuses_),
        BulkRawEventsCallback(), base::TimeDelta::FromSeconds(1), PacketReceiverCallback(),
        loop_.task_runner());
    Initialize(&audio_, kAudioSsrc, false, 1, kAudioPayloadType);
    Initialize(&video_, kVideoSsrc, true, 3, kVideoPayloadType);
    EXPECT_EQ((std::vector<CastTransportStatus>{TRANSPORT_AUDIO_INITIALIZED, TRANSPORT_AUDIO_INITIALIZED,
                                                TRANSPORT_VIDEO_INITIALIZED}),
              statuses_);
  }

  void Initialize(StreamDriver* stream, uint32_t ssrc, bool video, uint8_t key_seed, int payload_type) {
    stream->ssrc = ssrc;
    stream->video = video;
    CastTransportRtpConfig config;
    config.ssrc = ssrc;
    config.feedback_ssrc = ssrc + 1;
    config.rtp_payload_type = payload_type;
    config.aes_key = AsString(Bytes16(key_seed));
    config.aes_iv_mask = AsString(Bytes16(key_seed + 1));
    const RtcpCastMessageCallback on_feedback =
        base::Bind([](CastTransportLoopbackTest* t, StreamDriver* s,
                      const RtcpCastMessage& message) { t->OnFeedback(s, message); },
                   base::Unretained(this), stream);
    if (video) {
      transport_->InitializeVideo(config, on_feedback, RtcpRttCallback());
    } else {
      transport_->InitializeAudio(config, on_feedback, RtcpRttCallback());
    }
  }

  void OnFeedback(StreamDriver* stream, const RtcpCastMessage& message) {
    const int64_t acked = message.ack_frame_id;
    if (acked >= static_cast<int64_t>(stream->next_frame_id) || acked <= stream->last_acked) return;
    std::vector<uint32_t> released;
    for (int64_t id = stream->last_acked + 1; id <= acked; ++id) released.push_back(static_cast<uint32_t>(id));
    stream->last_acked = acked;
    stream->last_progress = clock_.NowTicks();
    transport_->CancelSendingFrames(stream->ssrc, released);
  }

  // Sends the stream's next frame, a sender report now and then, and
  // re-arms itself until all frames are out; then keeps kick-starting until
  // the last one is acknowledged.
  void Tick(StreamDriver* stream) {
    const base::TimeTicks now = clock_.NowTicks();
    if (static_cast<int>(stream->next_frame_id) < stream->frames_to_send) {
      EncodedFrame frame;
      frame.frame_id = stream->next_frame_id++;
      frame.referenced_frame_id = frame.frame_id;
      frame.dependency = EncodedFrame::kKey;
      frame.rtp_timestamp = frame.frame_id * (stream->video ? 3000 : 960);
      frame.reference_time = now;
      frame.data.resize(stream->frame_size + (frame.frame_id % 7) * 101);
      for (char& c : frame.data) c = static_cast<char>(random_());
      if (frame.frame_id == 0) frame.new_playout_delay_ms = 400;
      stream->sent.push_back(frame.data);
      transport_->InsertFrame(stream->ssrc, frame);
      if (frame.frame_id % 10 == 0) transport_->SendSenderReport(stream->ssrc, now, frame.rtp_timestamp);
    } else if (stream->last_acked + 1 < static_cast<int64_t>(stream->next_frame_id) &&
               now - stream->last_progress > base::TimeDelta::FromMilliseconds(100)) {
      // No progress: make the receiver answer about the newest frame.
      transport_->ResendFrameForKickstart(stream->ssrc, stream->next_frame_id - 1);
      stream->last_progress = now;
    }
    loop_.task_runner()->PostDelayedTask(
        FROM_HERE, base::Bind([](CastTransportLoopbackTest* t, StreamDriver* s) { t->Tick(s); },
                              base::Unretained(this), stream),
        stream->interval);
  }

  bool AllAcknowledged() {
    return audio_.last_acked + 1 == audio_.frames_to_send && video_.last_acked + 1 == video_.frames_to_send;
  }

  // Two seconds of 30 fps video (about 3 Mbit/s) and 50 fps audio.
  void Stream(int video_frames = 60, int audio_frames = 100) {
    video_.frames_to_send = video_frames;
    video_.interval = base::TimeDelta::FromMilliseconds(33);
    video_.frame_size = 12000;
    audio_.frames_to_send = audio_frames;
    audio_.interval = base::TimeDelta::FromMilliseconds(20);
    audio_.frame_size = 300;
    audio_.last_progress = video_.last_progress = clock_.NowTicks();
    Tick(&audio_);
    Tick(&video_);
  }

  // Every frame the receiver wrote decrypts to the bytes sent, in order.
  void ExpectReceivedAsSent(const char* kind, const StreamDriver& stream) {
    SCOPED_TRACE(kind);
    const nlohmann::json summary = receiver_->mediaStream(kind);
    ASSERT_FALSE(summary.is_null());
    EXPECT_EQ(stream.frames_to_send, summary["frames_complete"].get<int>());
    EXPECT_EQ(stream.frames_to_send, summary["frames_decrypted"].get<int>());
    std::string expected;
    for (const std::string& frame : stream.sent) expected += frame;
    const std::string written = ReadFile(receiver_->mediaOutputPath(kind));
    EXPECT_EQ(expected.size(), written.size());
    EXPECT_TRUE(expected == written) << "the decrypted frames differ from what was sent";
  }

  base::MessageLoopForIO loop_;
  base::DefaultTickClock clock_;
  std::mt19937 random_{12345};
  std::unique_ptr<ReceiverHarness> receiver_;
  scoped_ptr<CastTransportSender> transport_;
  std::vector<CastTransportStatus> statuses_;
  StreamDriver audio_;
  StreamDriver video_;
};

TEST_F(CastTransportLoopbackTest, FramesArriveDecryptedAndAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver());
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream();
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); })) << "audio acked " << audio_.last_acked
                                                                   << ", video acked " << video_.last_acked;
  ExpectReceivedAsSent("audio", audio_);
  ExpectReceivedAsSent("video", video_);
  const nlohmann::json summary = receiver_->mediaSummary();
  EXPECT_EQ(0, summary["malformed"].get<int>());
  EXPECT_EQ(0, summary["unknown_ssrc"].get<int>());
  EXPECT_GT(receiver_->mediaStream("video")["sender_reports"].get<int>(), 0);
}

class CastTransportLossTest : public CastTransportLoopbackTest, public testing::WithParamInterface<int> {};

TEST_P(CastTransportLossTest, EveryFrameCompletesThroughNacks) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtp-drop=" + std::to_string(GetParam()) + ",seed=7"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream();
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, base::TimeDelta::FromSeconds(30)))
      << "audio acked " << audio_.last_acked << ", video acked " << video_.last_acked;
  ExpectReceivedAsSent("audio", audio_);
  ExpectReceivedAsSent("video", video_);
  const nlohmann::json video = receiver_->mediaStream("video");
  EXPECT_GT(video["packets_dropped"].get<int>(), 0);
  EXPECT_GT(video["retransmissions_seen"].get<int>(), 0);
}

INSTANTIATE_TEST_SUITE_P(SeededLoss, CastTransportLossTest, testing::Values(10, 30),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Percent";
                         });

TEST_F(CastTransportLoopbackTest, KeepsRunningThroughRtcpSilenceAndRecovers) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtcp-silent"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream(30, 50);
  // A second of sending without a word back.
  const base::TimeTicks start = clock_.NowTicks();
  ASSERT_TRUE(test::RunUntil([&] { return clock_.NowTicks() - start > base::TimeDelta::FromSeconds(1); }));
  EXPECT_EQ(-1, video_.last_acked);
  ASSERT_TRUE(receiver_->clearFault("rtcp-silent"));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }))
      << "audio acked " << audio_.last_acked << ", video acked " << video_.last_acked;
  ExpectReceivedAsSent("video", video_);
}

TEST_F(CastTransportLoopbackTest, MalformedRtcpFromTheReceiverIsDroppedWithoutHarm) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtcp-malformed=truncated"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream(15, 25);
  const base::TimeTicks start = clock_.NowTicks();
  ASSERT_TRUE(test::RunUntil([&] { return clock_.NowTicks() - start > base::TimeDelta::FromMilliseconds(800); }));
  EXPECT_EQ(-1, video_.last_acked) << "nothing in a malformed packet is trusted";
  ASSERT_TRUE(receiver_->clearFault("rtcp-malformed"));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }));
}

TEST_F(CastTransportLoopbackTest, TsharkDecodesWellFormedRtp) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver());
  const std::string pcap = receiver_->mediaDir() + "/capture.pcap";
  TsharkCapture capture;
  std::string error;
  if (!capture.Start(receiver_->mediaPort(), pcap, &error)) GTEST_SKIP() << "cannot capture on lo: " << error;
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  Stream(30, 50);
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }));
  capture.Stop();

  const uint16_t port = receiver_->mediaPort();
  std::istringstream rows(capture.Decode(
      port, "-Y udp.dstport==" + std::to_string(port) +
                " -T fields -e rtp.ssrc -e rtp.p_type -e rtp.marker -e rtp.seq -e rtp.timestamp -e udp.length"));
  struct Seen {
    int payload_type = -1;
    int packets = 0;
    int last_seq = -1;
    int sequence_errors = 0;
    std::map<uint32_t, std::pair<int, int>> markers_by_frame;  // timestamp -> (markers, marked is last)
  };
  std::map<uint32_t, Seen> streams;
  std::map<std::pair<uint32_t, uint32_t>, int> max_seq;
  std::vector<std::tuple<uint32_t, uint32_t, int, int>> marked;
  std::string line;
  int rtcp_rows = 0;
  while (std::getline(rows, line)) {
    std::istringstream fields(line);
    std::string ssrc_text;
    int payload_type = 0;
    int marker = 0;
    int seq = 0;
    uint32_t timestamp = 0;
    int udp_length = 0;
    if (!(fields >> ssrc_text >> payload_type >> marker >> seq >> timestamp >> udp_length)) {
      ++rtcp_rows;  // our sender reports, which do not decode as RTP fields
      continue;
    }
    const auto ssrc = static_cast<uint32_t>(std::stoul(ssrc_text, nullptr, 16));
    Seen& seen = streams[ssrc];
    seen.payload_type = payload_type;
    ++seen.packets;
    if (seen.last_seq >= 0 && seq != ((seen.last_seq + 1) & 0xFFFF)) ++seen.sequence_errors;
    seen.last_seq = seq;
    EXPECT_LE(udp_length - 8, 1471) << "datagram too large";
    auto key = std::make_pair(ssrc, timestamp);
    max_seq[key] = std::max(max_seq[key], seq);
    if (marker) marked.emplace_back(ssrc, timestamp, seq, 0);
    seen.markers_by_frame[timestamp].first += marker;
  }
  ASSERT_EQ(2u, streams.size());
  ASSERT_TRUE(streams.count(kAudioSsrc) && streams.count(kVideoSsrc));
  EXPECT_EQ(2u, kVideoSsrc - kAudioSsrc);
  EXPECT_EQ(kAudioPayloadType, streams[kAudioSsrc].payload_type);
  EXPECT_EQ(kVideoPayloadType, streams[kVideoSsrc].payload_type);
  for (auto& [ssrc, seen] : streams) {
    SCOPED_TRACE(ssrc);
    EXPECT_EQ(0, seen.sequence_errors);
    EXPECT_EQ(ssrc == kAudioSsrc ? 50u : 30u, seen.markers_by_frame.size()) << "first " << seen.markers_by_frame.begin()->first << " last " << seen.markers_by_frame.rbegin()->first;
    for (const auto& [timestamp, counts] : seen.markers_by_frame) EXPECT_EQ(1, counts.first) << timestamp;
  }
  for (const auto& [ssrc, timestamp, seq, unused] : marked) {
    EXPECT_EQ(max_seq[std::make_pair(ssrc, timestamp)], seq) << "the marker is on the frame's last packet";
  }
  // tshark's own stream analysis finds no problem either.
  const std::string analysis = capture.Decode(port, "-q -z rtp,streams");
  EXPECT_NE(std::string::npos, analysis.find("RTP Streams")) << analysis;
  EXPECT_EQ(std::string::npos, analysis.find(" X")) << analysis;
}

}  // namespace
}  // namespace cast
}  // namespace media
