// The transport on a real UDP socket against the stand-in receiver (an
// independent implementation of the receiving side in tests/receiver/):
// frames go out encrypted and paced, the receiver reassembles and decrypts
// them and answers with its RTCP, and lost packets come back through NACKs
// and kick-starts. Real time: each test streams about two seconds.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "media/cast/net/test/loopback_session.h"
#include "media/cast/net/test/run_until.h"
#include "net/ip_endpoint.h"
#include "tests/receiver/receiver_harness.h"
#include "tests/support/run_command.h"

namespace media {
namespace cast {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether `program` is an executable on PATH.
bool Installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// tshark capturing UDP of one port on loopback into a file, for as long as
// it lives.
class TsharkCapture {
 public:
  // tshark loads every dissector before it captures: about ten seconds on
  // two busy cores, and more beside a parallel test run. A capture that has
  // not begun by then is not going to.
  static constexpr int kReadySeconds = 120;

  // Starts the capture and returns once packets sent from now on are
  // captured; false with `error` saying why (tshark's own words) when it
  // could not begin.
  bool Start(uint16_t port, const std::string& path, std::string* error) {
    path_ = path;
    // A throwaway socket whose port the capture also covers: probes sent to
    // it show when packets are really being captured.
    probe_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in probe = {};
    probe.sin_family = AF_INET;
    probe.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(probe);
    if (probe_fd_ < 0 || bind(probe_fd_, reinterpret_cast<sockaddr*>(&probe), sizeof(probe)) != 0 ||
        getsockname(probe_fd_, reinterpret_cast<sockaddr*>(&probe), &length) != 0) {
      *error = std::string("probe socket: ") + strerror(errno);
      return false;
    }
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
      *error = std::string("pipe: ") + strerror(errno);
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out_pipe[1], 1);
      dup2(out_pipe[1], 2);
      const std::string filter =
          "udp port " + std::to_string(port) + " or udp port " + std::to_string(ntohs(probe.sin_port));
      execlp("tshark", "tshark", "-l", "-i", "lo", "-f", filter.c_str(), "-P", "-w", path.c_str(), nullptr);
      _exit(127);
    }
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
    // tshark prints every packet; it is read only while waiting for a
    // probe, and room for the whole stream's lines keeps it from blocking.
    fcntl(out_fd_, F_SETPIPE_SZ, 1 << 20);
    if (pid_ < 0) {
      *error = std::string("fork: ") + strerror(errno);
      return false;
    }
    probe_ = probe;
    capturing_ = WaitForProbe(36);
    if (!capturing_) *error = output_;
    return capturing_;
  }

  // Sends probes of `length` bytes until tshark prints one: it prints in
  // capture order, so everything sent before that probe is in the capture.
  // Each wait uses its own length, so a late print of an earlier probe does
  // not count. False when tshark ended, or printed none within the time.
  bool WaitForProbe(size_t length) {
    const std::string probe(length, 'p');
    // "<source port> → <probe port> Len=<length>": no packet of the stream
    // goes to the probe's port.
    const std::string printed =
        " " + std::to_string(ntohs(probe_.sin_port)) + " Len=" + std::to_string(length) + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReadySeconds);
    char buf[512];
    struct pollfd pfd = {out_fd_, POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
      // A probe sent before the capture began is lost: another follows
      // whenever tshark has been quiet for a moment.
      sendto(probe_fd_, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&probe_), sizeof(probe_));
      while (poll(&pfd, 1, 200) > 0) {
        const ssize_t n = read(out_fd_, buf, sizeof(buf));
        if (n <= 0) {
          output_ += "\n(tshark ended)";
          return false;
        }
        output_.append(buf, static_cast<size_t>(n));
        if (output_.find(printed) != std::string::npos) return true;
      }
    }
    output_ += "\n(no probe printed in " + std::to_string(kReadySeconds) + " s)";
    return false;
  }

  // Ends the capture once everything sent so far is in it; false when that
  // could not be made sure of (output() says why).
  bool Stop() {
    const bool complete = capturing_ && WaitForProbe(44);
    capturing_ = false;
    if (pid_ > 0) {
      kill(pid_, SIGINT);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (out_fd_ >= 0) close(out_fd_);
    if (probe_fd_ >= 0) close(probe_fd_);
    out_fd_ = probe_fd_ = -1;
    return complete;
  }
  ~TsharkCapture() { Stop(); }

  const std::string& output() const { return output_; }

  // tshark's decoding of the capture with the port's traffic as RTP.
  std::string Decode(uint16_t port, const std::string& arguments) const {
    const std::string command = "tshark -r " + path_ + " -d udp.port==" + std::to_string(port) + ",rtp " +
                                arguments + " 2>/dev/null";
    return test_support::RunCommand(command);
  }

 private:
  pid_t pid_ = -1;
  bool capturing_ = false;  // a probe was seen, and the capture not stopped
  struct sockaddr_in probe_ = {};
  std::string output_;
  int out_fd_ = -1;
  int probe_fd_ = -1;
  std::string path_;
};

class CastTransportLoopbackTest : public testing::Test {
 protected:
  // The bound of every wait for the stream: it ends as soon as what it waits
  // for holds, and is generous for a sanitizer build on two busy cores
  // beside a Python receiver.
  static base::TimeDelta Wait() { return base::TimeDelta::FromSeconds(60); }

  void StartReceiver(const std::vector<std::string>& faults = {}) {
    std::string error;
    ASSERT_TRUE(session_.StartReceiver(faults, &error)) << error;
    receiver_ = session_.receiver();
  }

  // Two seconds of 30 fps video (about 3 Mbit/s) and 50 fps audio, unless
  // fewer frames are asked for.
  void StartTransport(int video_frames = 60, int audio_frames = 100) {
    ASSERT_TRUE(session_.StartTransport(&clock_, loop_.task_runner(), video_frames, audio_frames));
    EXPECT_EQ((std::vector<CastTransportStatus>{TRANSPORT_AUDIO_INITIALIZED, TRANSPORT_VIDEO_INITIALIZED}),
              session_.statuses());
    session_.Start();
  }

  bool AllAcknowledged() { return session_.AllAcknowledged(); }
  std::string Progress() {
    return "audio acked " + std::to_string(session_.audio().last_acked()) + ", video acked " +
           std::to_string(session_.video().last_acked());
  }

  // Every frame the receiver wrote decrypts to the bytes sent, in order.
  void ExpectReceivedAsSent(const char* kind, const test::FrameDriver& stream) {
    SCOPED_TRACE(kind);
    const nlohmann::json summary = receiver_->mediaStream(kind);
    ASSERT_FALSE(summary.is_null());
    EXPECT_EQ(stream.frames(), summary["frames_complete"].get<int>());
    EXPECT_EQ(stream.frames(), summary["frames_decrypted"].get<int>());
    const std::string expected = stream.Concatenated();
    const std::string written = ReadFile(receiver_->mediaOutputPath(kind));
    EXPECT_EQ(expected.size(), written.size());
    EXPECT_TRUE(expected == written) << "the decrypted frames differ from what was sent";
  }

  base::MessageLoopForIO loop_;
  base::DefaultTickClock clock_;
  test::LoopbackSession session_;
  beamtide::testing::ReceiverHarness* receiver_ = nullptr;
};

TEST_F(CastTransportLoopbackTest, FramesArriveDecryptedAndAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver());
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, Wait())) << Progress();
  ExpectReceivedAsSent("audio", session_.audio());
  ExpectReceivedAsSent("video", session_.video());
  const nlohmann::json summary = receiver_->mediaSummary();
  EXPECT_EQ(0, summary["malformed"].get<int>());
  EXPECT_EQ(0, summary["unknown_ssrc"].get<int>());
  EXPECT_GT(receiver_->mediaStream("video")["sender_reports"].get<int>(), 0);
}

class CastTransportLossTest : public CastTransportLoopbackTest, public testing::WithParamInterface<int> {};

TEST_P(CastTransportLossTest, EveryFrameCompletesThroughNacks) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtp-drop=" + std::to_string(GetParam()) + ",seed=7"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport());
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, Wait())) << Progress();
  ExpectReceivedAsSent("audio", session_.audio());
  ExpectReceivedAsSent("video", session_.video());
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
  ASSERT_NO_FATAL_FAILURE(StartTransport(30, 50));
  // A second of sending without a word back.
  const base::TimeTicks start = clock_.NowTicks();
  ASSERT_TRUE(test::RunUntil([&] { return clock_.NowTicks() - start > base::TimeDelta::FromSeconds(1); }));
  EXPECT_EQ(-1, session_.video().last_acked());
  ASSERT_TRUE(receiver_->clearFault("rtcp-silent"));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, Wait())) << Progress();
  ExpectReceivedAsSent("video", session_.video());
}

TEST_F(CastTransportLoopbackTest, MalformedRtcpFromTheReceiverIsDroppedWithoutHarm) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtcp-malformed=truncated"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport(15, 25));
  const base::TimeTicks start = clock_.NowTicks();
  ASSERT_TRUE(test::RunUntil([&] { return clock_.NowTicks() - start > base::TimeDelta::FromMilliseconds(800); }));
  EXPECT_EQ(-1, session_.video().last_acked()) << "nothing in a malformed packet is trusted";
  ASSERT_TRUE(receiver_->clearFault("rtcp-malformed"));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, Wait())) << Progress();
}

TEST_F(CastTransportLoopbackTest, ReceiverClockSteppingBackDoesNotStallTheStream) {
  // Every reference time after the first is 600 ms behind the newest: the
  // clock-offset estimate ignores them, but their acknowledgements count.
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rrtr-past=600"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport(30, 50));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, Wait())) << Progress();
  ExpectReceivedAsSent("video", session_.video());
}

TEST_F(CastTransportLoopbackTest, DuplicatedNacksUnderLossStillComplete) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver({"rtp-drop=20,seed=3", "nack-duplicate=4"}));
  ASSERT_NO_FATAL_FAILURE(StartTransport(30, 50));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, Wait())) << Progress();
  ExpectReceivedAsSent("video", session_.video());
  const nlohmann::json video = receiver_->mediaStream("video");
  // No resend storm. (The exact one-per-round-trip rule is checked on a
  // manual clock; here the round trip is a fraction of a millisecond, so a
  // slow machine may see copies of a NACK more than a round trip apart.)
  EXPECT_LE(video["retransmissions_seen"].get<int>(), 8 * video["packets_dropped"].get<int>() + 50);
}

TEST_F(CastTransportLoopbackTest, RtcpFromAWrongSsrcOrPortIsIgnored) {
  struct Case {
    const char* fault;
  };
  for (const Case c : {Case{"rtcp-wrong-ssrc"}, Case{"rtcp-wrong-port"}}) {
    SCOPED_TRACE(c.fault);
    test::LoopbackSession session;
    std::string error;
    ASSERT_TRUE(session.StartReceiver({c.fault}, &error)) << error;
    ASSERT_TRUE(session.StartTransport(&clock_, loop_.task_runner(), 10, 10));
    session.Start();
    // The receiver gets everything and answers every frame; its feedback
    // goes unheard.
    auto answered = [&](const char* kind) {
      const nlohmann::json s = session.receiver()->mediaStream(kind, /*frames=*/false);
      return s.is_object() && s["frames_complete"] == 10 && s["last_ack_frame_id"] == 9;
    };
    ASSERT_TRUE(test::RunUntil([&] { return answered("video") && answered("audio"); }, Wait(),
                               base::TimeDelta::FromMilliseconds(50)));
    EXPECT_EQ(-1, session.video().last_acked());
    EXPECT_EQ(-1, session.audio().last_acked());
  }
}

TEST_F(CastTransportLoopbackTest, TsharkDecodesWellFormedRtp) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver());
  const std::string pcap = receiver_->mediaDir() + "/capture.pcap";
  // Where tshark is installed (as in CI) the check must run: a capture
  // that cannot start fails the test.
  if (!Installed("tshark")) GTEST_SKIP() << "tshark is not installed";
  TsharkCapture capture;
  std::string error;
  ASSERT_TRUE(capture.Start(receiver_->mediaPort(), pcap, &error)) << "cannot capture on lo: " << error;
  ASSERT_NO_FATAL_FAILURE(StartTransport(30, 50));
  ASSERT_TRUE(test::RunUntil([&] { return AllAcknowledged(); }, Wait())) << Progress();
  ASSERT_TRUE(capture.Stop()) << "the capture may miss the last packets: " << capture.output();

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
  ASSERT_TRUE(streams.count(test::LoopbackSession::kAudioSsrc) && streams.count(test::LoopbackSession::kVideoSsrc));
  EXPECT_EQ(2u, test::LoopbackSession::kVideoSsrc - test::LoopbackSession::kAudioSsrc);
  EXPECT_EQ(test::LoopbackSession::kAudioPayloadType, streams[test::LoopbackSession::kAudioSsrc].payload_type);
  EXPECT_EQ(test::LoopbackSession::kVideoPayloadType, streams[test::LoopbackSession::kVideoSsrc].payload_type);
  for (auto& [ssrc, seen] : streams) {
    SCOPED_TRACE(ssrc);
    EXPECT_EQ(0, seen.sequence_errors);
    EXPECT_EQ(ssrc == test::LoopbackSession::kAudioSsrc ? 50u : 30u, seen.markers_by_frame.size()) << "first " << seen.markers_by_frame.begin()->first << " last " << seen.markers_by_frame.rbegin()->first;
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
