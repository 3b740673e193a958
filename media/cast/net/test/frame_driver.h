// Drives one stream of a transport the way a frame sender does, for tests
// and benchmarks against a real receiver: frames of random bytes at a fixed
// cadence, a sender report every tenth frame, acknowledged frames released,
// and the newest unacknowledged frame kick-started while acknowledgements
// stall. Runs on the transport's task runner; owned by the test.
#ifndef MEDIA_CAST_NET_TEST_FRAME_DRIVER_H_
#define MEDIA_CAST_NET_TEST_FRAME_DRIVER_H_

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/location.h"
#include "base/memory/weak_ptr.h"
#include "base/single_thread_task_runner.h"
#include "base/time/tick_clock.h"
#include "media/cast/net/cast_transport_sender.h"

namespace media {
namespace cast {
namespace test {

class FrameDriver {
 public:
  struct Options {
    uint32_t ssrc = 0;
    bool video = false;
    int frames = 0;
    base::TimeDelta interval;
    size_t frame_size = 0;  // frames vary by up to 6 × 101 bytes above it
    uint32_t seed = 1;
  };

  FrameDriver(CastTransportSender* transport, base::TickClock* clock,
              scoped_refptr<base::SingleThreadTaskRunner> task_runner, const Options& options)
      : transport_(transport),
        clock_(clock),
        task_runner_(std::move(task_runner)),
        options_(options),
        weak_factory_(this) {
    // All frames are made up front, so a benchmark measures the transport
    // and not the making of test data.
    std::mt19937 random(options.seed);
    for (int id = 0; id < options.frames; ++id) {
      std::string data(options.frame_size + (id % 7) * 101, '\0');
      for (char& c : data) c = static_cast<char>(random());
      sent_.push_back(std::move(data));
    }
  }

  // The feedback callback to give InitializeAudio / InitializeVideo.
  RtcpCastMessageCallback FeedbackCallback() {
    return base::Bind(&FrameDriver::OnFeedback, weak_factory_.GetWeakPtr());
  }

  void Start() {
    last_progress_ = clock_->NowTicks();
    Tick();
  }

  bool AllAcknowledged() const { return last_acked_ + 1 == options_.frames; }
  int64_t last_acked() const { return last_acked_; }
  const std::vector<std::string>& sent() const { return sent_; }
  int frames() const { return options_.frames; }
  std::string Concatenated() const {
    std::string all;
    for (const std::string& frame : sent_) all += frame;
    return all;
  }

 private:
  void OnFeedback(const RtcpCastMessage& message) {
    const int64_t acked = message.ack_frame_id;
    if (acked >= static_cast<int64_t>(next_frame_id_) || acked <= last_acked_) return;
    std::vector<uint32_t> released;
    for (int64_t id = last_acked_ + 1; id <= acked; ++id) released.push_back(static_cast<uint32_t>(id));
    last_acked_ = acked;
    last_progress_ = clock_->NowTicks();
    transport_->CancelSendingFrames(options_.ssrc, released);
  }

  void Tick() {
    const base::TimeTicks now = clock_->NowTicks();
    if (static_cast<int>(next_frame_id_) < options_.frames) {
      EncodedFrame frame;
      frame.frame_id = next_frame_id_++;
      frame.referenced_frame_id = frame.frame_id;
      frame.dependency = EncodedFrame::kKey;
      frame.rtp_timestamp = frame.frame_id * (options_.video ? 3000 : 960);
      frame.reference_time = now;
      frame.data = sent_[frame.frame_id];
      if (frame.frame_id == 0) frame.new_playout_delay_ms = 400;
      transport_->InsertFrame(options_.ssrc, frame);
      if (frame.frame_id % 10 == 0) transport_->SendSenderReport(options_.ssrc, now, frame.rtp_timestamp);
    } else if (!AllAcknowledged() && now - last_progress_ > base::TimeDelta::FromMilliseconds(100)) {
      // No progress: make the receiver answer about the newest frame.
      transport_->ResendFrameForKickstart(options_.ssrc, next_frame_id_ - 1);
      last_progress_ = now;
    }
    if (AllAcknowledged()) return;
    task_runner_->PostDelayedTask(FROM_HERE, base::Bind(&FrameDriver::Tick, weak_factory_.GetWeakPtr()),
                                  options_.interval);
  }

  CastTransportSender* const transport_;
  base::TickClock* const clock_;
  const scoped_refptr<base::SingleThreadTaskRunner> task_runner_;
  const Options options_;
  std::vector<std::string> sent_;  // plaintext of each frame, by frame id
  uint32_t next_frame_id_ = 0;
  int64_t last_acked_ = -1;
  base::TimeTicks last_progress_;
  base::WeakPtrFactory<FrameDriver> weak_factory_;
};

}  // namespace test
}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_TEST_FRAME_DRIVER_H_
