// A transport for sender tests that records every call instead of sending.
#ifndef MEDIA_CAST_TEST_RECORDING_TRANSPORT_H_
#define MEDIA_CAST_TEST_RECORDING_TRANSPORT_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "media/cast/net/cast_transport_sender.h"

namespace media {
namespace cast {
namespace test {

// Stands in for a real transport in sender tests by storing frames, reports, cancellations and
// kickstart requests in public vectors, each in call order, for the test to read directly.
// Initialization keeps the configuration and callbacks of the latest call for each stream, so a
// test can run a stored callback to play the receiver's part. Nothing is locked, so calls and
// reads must not overlap across threads.
class RecordingTransport : public CastTransportSender {
 public:
  struct SenderReport {
    uint32_t ssrc;
    base::TimeTicks time;
    uint32_t rtp_timestamp;
  };

  void InitializeAudio(const CastTransportRtpConfig& config, const RtcpCastMessageCallback& cast,
                       const RtcpRttCallback& rtt) override {
    audio_config = config;
    audio_feedback = cast;
    audio_rtt = rtt;
  }
  void InitializeVideo(const CastTransportRtpConfig& config, const RtcpCastMessageCallback& cast,
                       const RtcpRttCallback& rtt) override {
    video_config = config;
    video_feedback = cast;
    video_rtt = rtt;
  }
  void InsertFrame(uint32_t ssrc, const EncodedFrame& frame) override {
    // The caller keeps its frame, so the record needs its own copy; metadata and payload are
    // copied in two steps, and the finished copy is then moved into the vector.
    EncodedFrame copy;
    frame.CopyMetadataTo(&copy);
    copy.data = frame.data;
    frames.emplace_back(ssrc, std::move(copy));
  }
  void SendSenderReport(uint32_t ssrc, base::TimeTicks now, uint32_t rtp) override {
    reports.push_back({ssrc, now, rtp});
  }
  void CancelSendingFrames(uint32_t ssrc, const std::vector<uint32_t>& ids) override {
    cancelled.emplace_back(ssrc, ids);
  }
  void ResendFrameForKickstart(uint32_t ssrc, uint32_t frame_id) override {
    kickstarts.emplace_back(ssrc, frame_id);
  }
  double VideoResendShare() override { return video_resend_share; }
  // A null callback: no packets can be fed in through this transport.
  PacketReceiverCallback PacketReceiverForTesting() override { return PacketReceiverCallback(); }
  void AddValidSsrc(uint32_t) override {}
  void SendRtcpFromRtpReceiver(uint32_t, uint32_t, const RtcpTimeData&, const RtcpCastMessage*,
                               base::TimeDelta, const ReceiverRtcpEventSubscriberRtcpEvents*,
                               const RtpReceiverStatistics*) override {}

  std::vector<std::pair<uint32_t, EncodedFrame>> frames;
  std::vector<SenderReport> reports;
  // One entry per call, so cancelling frames 4 and 5 together gives a single entry with both ids.
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> cancelled;
  std::vector<std::pair<uint32_t, uint32_t>> kickstarts;
  // What VideoResendShare() answers.
  double video_resend_share = 0;
  CastTransportRtpConfig audio_config, video_config;
  RtcpCastMessageCallback audio_feedback, video_feedback;
  RtcpRttCallback audio_rtt, video_rtt;
};

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_TEST_RECORDING_TRANSPORT_H_
