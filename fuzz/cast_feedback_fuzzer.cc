// Receiver feedback past the transport into the frame senders: a video
// sender (with an encoder that answers at once) and an audio sender (16-bit
// PCM) over a real transport sender, in virtual time, fed a script of
// frames, clock steps and RTCP from the receiver: cast feedback with any
// acknowledged id and NACK list, report blocks with any round-trip fields,
// and raw datagrams. Whatever the receiver says, a sender never counts a
// frame as acknowledged that it has not sent, its playout delay stays
// between its bounds, and the bit rate asked of the encoder stays between
// the configured minimum and maximum.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/bind.h"
#include "base/logging.h"
#include "base/time/simple_test_tick_clock.h"
#include "fuzz/fuzz_support.h"
#include "media/cast/net/cast_transport_sender_impl.h"
#include "media/cast/net/rtcp/rtcp_builder.h"
#include "media/cast/sender/audio_sender.h"
#include "media/cast/sender/video_sender.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

using fuzz::Require;

namespace {

using namespace media::cast;

constexpr uint32_t kAudioSsrc = 11;
constexpr uint32_t kVideoSsrc = 13;
constexpr int kMinBitrate = 300000;
constexpr int kMaxBitrate = 2000000;
constexpr int64_t kMinDelayMs = 100;
constexpr int64_t kMaxDelayMs = 400;

class CountingPacketSender : public PacketSender {
 public:
  bool SendPacket(PacketRef packet, const base::Closure&) override {
    bytes += static_cast<int64_t>(packet->data.size());
    return true;
  }
  int64_t GetBytesSent() override { return bytes; }
  int64_t bytes = 0;
};

// Encodes at once: every frame becomes a small encoded frame on the next
// task, numbered in order, a key frame when asked.
class InstantEncoder : public VideoEncoder {
 public:
  explicit InstantEncoder(std::vector<int>* bitrates) : bitrates_(bitrates) {}
  bool EncodeVideoFrame(const scoped_refptr<media::VideoFrame>& frame, const base::TimeTicks& reference_time,
                        const FrameEncodedCallback& callback) override {
    auto encoded = std::make_unique<SenderEncodedFrame>();
    encoded->frame_id = next_id_;
    encoded->dependency = next_id_ == 0 || key_ ? EncodedFrame::kKey : EncodedFrame::kDependent;
    encoded->referenced_frame_id = encoded->dependency == EncodedFrame::kKey ? next_id_ : next_id_ - 1;
    encoded->reference_time = reference_time;
    encoded->rtp_timestamp = static_cast<uint32_t>(frame->timestamp().InMicroseconds() * 9 / 100);
    encoded->data.assign(1500 + (next_id_ % 7) * 400, 'v');
    ++next_id_;
    key_ = false;
    callback.Run(std::move(encoded));
    return true;
  }
  void SetBitRate(int rate) override { bitrates_->push_back(rate); }
  void GenerateKeyFrame() override { key_ = true; }
  void LatestFrameIdToReference(uint32_t) override {}
  scoped_ptr<VideoFrameFactory> CreateVideoFrameFactory() override { return nullptr; }
  void EmitFrames() override {}

 private:
  std::vector<int>* const bitrates_;
  uint32_t next_id_ = 0;
  bool key_ = false;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() << 8 | U8()); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) << 16 | U16(); }
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What must hold for a sender, whatever the feedback.
void Check(const FrameSender& sender) {
  if (sender.has_sent_frame()) {
    Require(static_cast<int32_t>(sender.latest_acked_frame_id() - sender.last_sent_frame_id()) <= 0);
    Require(sender.GetUnacknowledgedFrameCount() >= 0);
  }
  Require(sender.target_playout_delay() >= base::TimeDelta::FromMilliseconds(kMinDelayMs));
  Require(sender.target_playout_delay() <= base::TimeDelta::FromMilliseconds(kMaxDelayMs));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    logging::SetMinLogLevel(logging::LOG_FATAL);
    return true;
  }();
  (void)quiet;
  base::SimpleTestTickClock clock;
  clock.Advance(base::TimeDelta::FromSeconds(1000));
  scoped_refptr<test::FakeSingleThreadTaskRunner> runner(new test::FakeSingleThreadTaskRunner(&clock));
  auto env_clock = std::make_unique<base::SimpleTestTickClock>();
  base::SimpleTestTickClock* const env_now = env_clock.get();
  env_now->SetNowTicks(clock.NowTicks());
  scoped_refptr<CastEnvironment> env = new CastEnvironment(std::move(env_clock), runner, runner, nullptr);
  CountingPacketSender packets;
  CastTransportSenderImpl transport(nullptr, &clock, net::IPEndPoint(), net::IPEndPoint(), nullptr,
                                    CastTransportStatusCallback(), BulkRawEventsCallback(),
                                    base::TimeDelta::FromSeconds(1), runner, PacketReceiverCallback(), &packets);

  VideoSenderConfig video;
  video.ssrc = kVideoSsrc;
  video.receiver_ssrc = kVideoSsrc + 1;
  video.codec = CODEC_VIDEO_H264;
  video.min_bitrate = kMinBitrate;
  video.max_bitrate = kMaxBitrate;
  video.start_bitrate = kMaxBitrate;
  video.min_playout_delay = base::TimeDelta::FromMilliseconds(kMinDelayMs);
  video.max_playout_delay = base::TimeDelta::FromMilliseconds(kMaxDelayMs);
  std::vector<int> bitrates;
  auto video_sender = std::make_unique<VideoSender>(
      env, video, base::Bind([](OperationalStatus) {}), std::make_unique<InstantEncoder>(&bitrates), &transport,
      base::Bind([](base::TimeDelta) {}));
  AudioSenderConfig audio;
  audio.ssrc = kAudioSsrc;
  audio.receiver_ssrc = kAudioSsrc + 1;
  audio.codec = CODEC_AUDIO_PCM16;
  audio.frequency = 48000;
  audio.channels = 1;
  audio.min_playout_delay = base::TimeDelta::FromMilliseconds(kMinDelayMs);
  audio.max_playout_delay = base::TimeDelta::FromMilliseconds(kMaxDelayMs);
  auto audio_sender = std::make_unique<AudioSender>(env, audio, base::Bind([](OperationalStatus) {}), &transport);
  runner->RunTasks();

  const base::TimeTicks origin = clock.NowTicks();
  Reader in(data, size);
  for (int step = 0; step < 400 && !in.empty(); ++step) {
    const uint8_t op = in.U8();
    const bool to_audio = op & 0x80;
    const uint32_t ssrc = to_audio ? kAudioSsrc : kVideoSsrc;
    switch (op & 0x07) {
      case 0:
      case 1: {  // media, captured now
        const base::TimeDelta at = clock.NowTicks() - origin;
        if (to_audio) {
          auto bus = media::AudioBus::Create(1, 480);
          bus->Zero();
          audio_sender->InsertAudio(std::move(bus), clock.NowTicks());
        } else {
          video_sender->InsertRawVideoFrame(
              media::VideoFrame::WrapCVPixelBuffer(
                  platform::PixelBuffer::create(16, 16, platform::PixelFormat::k420v), at),
              clock.NowTicks());
        }
        break;
      }
      case 2: {  // time passes
        const base::TimeDelta step_time = base::TimeDelta::FromMilliseconds(in.U8() + 1);
        clock.Advance(step_time);
        env_now->SetNowTicks(clock.NowTicks());
        break;
      }
      case 3: {  // cast feedback: acknowledged id, NACKs, target delay
        RtcpCastMessage message(ssrc);
        message.ack_frame_id = in.U8();
        const int frames = in.U8() % 6;
        for (int f = 0; f < frames; ++f) {
          const uint8_t frame_id = in.U8();
          const int ids = in.U8() % 4;
          for (int p = 0; p < ids; ++p) message.missing_frames_and_packets[frame_id].insert(in.U16());
          if (ids == 0) message.missing_frames_and_packets[frame_id].insert(kRtcpCastAllPacketsLost);
        }
        const PacketRef packet = RtcpBuilder(ssrc + 1).BuildRtcpFromReceiver(
            nullptr, nullptr, &message, nullptr, base::TimeDelta::FromMilliseconds(in.U16()));
        transport.PacketReceiverForTesting().Run(std::make_unique<Packet>(packet->data));
        break;
      }
      case 4: {  // a report block: round-trip fields of any value
        RtcpReportBlock block;
        block.media_ssrc = ssrc;
        block.last_sr = in.U32();
        block.delay_since_last_sr = in.U32();
        RtcpReceiverReferenceTimeReport rrtr;
        rrtr.ntp_seconds = in.U32();
        rrtr.ntp_fraction = in.U32();
        const PacketRef packet = RtcpBuilder(ssrc + 1).BuildRtcpFromReceiver(&block, &rrtr, nullptr, nullptr,
                                                                            base::TimeDelta());
        transport.PacketReceiverForTesting().Run(std::make_unique<Packet>(packet->data));
        break;
      }
      case 5: {  // a sender report answered at once, for a real round trip
        transport.SendSenderReport(ssrc, clock.NowTicks(), 0);
        break;
      }
      default: {  // raw bytes
        const std::vector<uint8_t> raw = in.Bytes(in.U8());
        transport.PacketReceiverForTesting().Run(std::make_unique<Packet>(raw.begin(), raw.end()));
        break;
      }
    }
    runner->RunTasks();
    Check(*video_sender);
    Check(*audio_sender);
  }
  for (int rate : bitrates) Require(rate >= kMinBitrate && rate <= kMaxBitrate);
  // Teardown with timers pending, as the session does it.
  video_sender.reset();
  audio_sender.reset();
  runner->RunTasks();
  return 0;
}
