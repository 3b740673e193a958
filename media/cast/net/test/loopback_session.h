// A transport on a real UDP socket towards the stand-in receiver
// (tests/receiver/), with one audio and one video stream driven like the
// frame senders drive them. Shared by the loopback tests and the transport
// benchmark. Lives on the test's thread, whose IO message loop runs the
// transport.
#ifndef MEDIA_CAST_NET_TEST_LOOPBACK_SESSION_H_
#define MEDIA_CAST_NET_TEST_LOOPBACK_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bind.h"
#include "base/single_thread_task_runner.h"
#include "base/time/tick_clock.h"
#include "base/values.h"
#include "media/cast/net/cast_transport_sender.h"
#include "media/cast/net/test/frame_driver.h"
#include "net/ip_endpoint.h"
#include "tests/receiver/receiver_harness.h"

namespace media {
namespace cast {
namespace test {

class LoopbackSession {
 public:
  static constexpr uint32_t kAudioSsrc = 0x2001;
  static constexpr uint32_t kVideoSsrc = 0x2003;  // two apart, as the session picks them
  static constexpr int kAudioPayloadType = 127;
  static constexpr int kVideoPayloadType = 96;

  static std::string Key(uint8_t seed) {
    std::string out(16, '\0');
    for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(seed * 17 + i * 31);
    return out;
  }

  // Starts the receiver with both streams configured; false with the reason.
  bool StartReceiver(const std::vector<std::string>& faults, std::string* error) {
    beamtide::testing::ReceiverOptions options;
    options.faults = faults;
    auto stream = [](const char* kind, uint32_t ssrc, uint8_t key_seed) {
      beamtide::testing::MediaStream s = beamtide::testing::MediaStream::of(kind, ssrc, ssrc + 1);
      const std::string key = Key(key_seed);
      const std::string mask = Key(key_seed + 1);
      s.aesKey.assign(key.begin(), key.end());
      s.aesIvMask.assign(mask.begin(), mask.end());
      return s;
    };
    options.streams = {stream("audio", kAudioSsrc, 1), stream("video", kVideoSsrc, 3)};
    receiver_ = beamtide::testing::ReceiverHarness::start(options, error);
    return receiver_ != nullptr;
  }

  // The transport towards the receiver, with both streams initialised and
  // driven at the given cadence (not started yet).
  bool StartTransport(base::TickClock* clock, const scoped_refptr<base::SingleThreadTaskRunner>& task_runner,
                      int video_frames, int audio_frames, int speedup = 1) {
    net::IPAddressNumber address;
    if (!net::ParseIPLiteralToNumber(receiver_->host(), &address)) return false;
    transport_ = CastTransportSender::Create(
        nullptr, clock, net::IPEndPoint(), net::IPEndPoint(address, receiver_->mediaPort()),
        scoped_ptr<base::DictionaryValue>(),
        base::Bind([](std::vector<CastTransportStatus>* s, CastTransportStatus st) { s->push_back(st); },
                   &statuses_),
        BulkRawEventsCallback(), base::TimeDelta::FromSeconds(1), PacketReceiverCallback(), task_runner);
    FrameDriver::Options audio;
    audio.ssrc = kAudioSsrc;
    audio.frames = audio_frames;
    audio.interval = base::TimeDelta::FromMilliseconds(20) / speedup;
    audio.frame_size = 300;  // about 128 kbit/s
    audio.seed = 1;
    FrameDriver::Options video = audio;
    video.ssrc = kVideoSsrc;
    video.video = true;
    video.frames = video_frames;
    video.interval = base::TimeDelta::FromMilliseconds(33) / speedup;
    video.frame_size = 12000;  // about 3 Mbit/s at 30 fps
    video.seed = 2;
    audio_ = std::make_unique<FrameDriver>(transport_.get(), clock, task_runner, audio);
    video_ = std::make_unique<FrameDriver>(transport_.get(), clock, task_runner, video);
    transport_->InitializeAudio(Config(kAudioSsrc, 1, kAudioPayloadType), audio_->FeedbackCallback(),
                                RtcpRttCallback());
    transport_->InitializeVideo(Config(kVideoSsrc, 3, kVideoPayloadType), video_->FeedbackCallback(),
                                RtcpRttCallback());
    return true;
  }

  void Start() {
    audio_->Start();
    video_->Start();
  }

  bool AllAcknowledged() const { return audio_->AllAcknowledged() && video_->AllAcknowledged(); }

  beamtide::testing::ReceiverHarness* receiver() { return receiver_.get(); }
  CastTransportSender* transport() { return transport_.get(); }
  FrameDriver& audio() { return *audio_; }
  FrameDriver& video() { return *video_; }
  const std::vector<CastTransportStatus>& statuses() const { return statuses_; }

 private:
  static CastTransportRtpConfig Config(uint32_t ssrc, uint8_t key_seed, int payload_type) {
    CastTransportRtpConfig config;
    config.ssrc = ssrc;
    config.feedback_ssrc = ssrc + 1;
    config.rtp_payload_type = payload_type;
    config.aes_key = Key(key_seed);
    config.aes_iv_mask = Key(key_seed + 1);
    return config;
  }

  std::unique_ptr<beamtide::testing::ReceiverHarness> receiver_;
  std::vector<CastTransportStatus> statuses_;
  scoped_ptr<CastTransportSender> transport_;
  // After the transport: they hold pointers to it and are destroyed first.
  std::unique_ptr<FrameDriver> audio_;
  std::unique_ptr<FrameDriver> video_;
};

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_TEST_LOOPBACK_SESSION_H_
