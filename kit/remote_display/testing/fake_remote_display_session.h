/*
 * Lets a test drive a producer without a real sender and then look at what it delivered. The
 * producer draws a pixel buffer or a pooled audio buffer, fills it and enqueues it; the enqueue
 * calls append to vectors under one mutex, and the test empties the main three with the take
 * calls. Sound has two routes with separate records: pooled buffers give up their bus, while
 * copied buffer lists leave only a frame total, time stamps and first samples.
 */
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kit/remote_display/audio_bus_pool.h"
#include "kit/remote_display/remote_display_audio_buffer.h"
#include "kit/remote_display/remote_display_configuration.h"
#include "kit/remote_display/remote_display_session.h"

// A session that keeps what producers give it: video frames with their
// times, and audio as buses with their time stamps. Pixel buffers are fresh
// video-range NV12 of the configuration's size; audio comes from a real
// pool. Thread-safe, like the session it stands for.
class FakeRemoteDisplaySession : public LYRRemoteDisplaySession {
 public:
  struct Frame {
    std::shared_ptr<platform::PixelBuffer> buffer;
    double pts;
  };
  struct Audio {
    std::unique_ptr<media::AudioBus> bus;
    LYRAudioTimeStamp pts;
  };
  // Dropped sound reported after the first `after_buses` buses ever taken.
  struct Dropped {
    // A report that comes after three buses were enqueued and before the fourth is stored with 3
    // here, which places the gap in the sound.
    uint64_t after_buses;
    uint32_t frames;
  };

  explicit FakeRemoteDisplaySession(std::shared_ptr<LYRRemoteDisplayConfiguration> c =
                                        LYRRemoteDisplayConfiguration::create(),
                                    int audioBuses = 57)
      : configuration_(std::move(c)), pool_(AudioBusPool::create(2, audioBuses)) {}

  std::shared_ptr<platform::PixelBuffer> createPixelBuffer() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the refusal check, so the total includes attempts that return null.
    ++pixel_buffers_made;
    if (refuse_pixel_buffers) return nullptr;
    auto v = configuration_->videoStreamDescriptor();
    return platform::PixelBuffer::create(static_cast<int>(v->width()),
                                         static_cast<int>(v->height()), platform::PixelFormat::k420v);
  }
  std::unique_ptr<LYRRemoteDisplayAudioBuffer> newAudioBuffer() override {
    return LYRRemoteDisplayAudioBufferFerriteImpl::create(
        pool_->take(), AudioBusPool::kFramesPerBus,
        configuration_->audioStreamDescriptor()->sampleRate());
  }
  void enqueueVideoFrame(std::shared_ptr<platform::PixelBuffer> buffer, double pts) override {
    std::lock_guard<std::mutex> lock(mutex_);
    frames.push_back({std::move(buffer), pts});
  }
  void enqueueAudioBuffer(const platform::AudioBufferList& buffers, uint32_t count,
                          const LYRAudioTimeStamp& pts) override {
    std::lock_guard<std::mutex> lock(mutex_);
    copied_audio_frames += count;
    copied_audio_pts.push_back(pts);
    // A call without samples still adds its time stamp but no first sample, so the two lists match
    // by index only while every call carries data.
    if (!buffers.empty() && buffers[0].data && count > 0) {
      copied_first_samples.push_back(static_cast<const float*>(buffers[0].data)[0]);
    }
  }
  void enqueueAudioBuffer(LYRRemoteDisplayAudioBuffer& buffer, const LYRAudioTimeStamp& pts) override {
    auto* ours = dynamic_cast<LYRRemoteDisplayAudioBufferFerriteImpl*>(&buffer);
    // A buffer of another class, or one with no frames, leaves no record and does not advance the
    // bus count.
    if (ours == nullptr || ours->frameLength() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // reset() gives up the buffer's bus, which the record then owns.
    audio.push_back({ours->reset(), pts});
    // Not lowered by takeAudio(), so drop positions stay counted from the session's start.
    ++buses_taken_;
  }
  void reportDroppedAudio(uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.push_back({buses_taken_, count});
  }
  std::shared_ptr<LYRRemoteDisplayConfiguration> configuration() const override {
    return configuration_;
  }
  int32_t targetDelay() const override { return configuration_->targetDelay(); }
  void setTargetDelay(int32_t milliseconds) override {
    // Only recorded; targetDelay() goes on answering from the configuration.
    std::lock_guard<std::mutex> lock(mutex_);
    target_delays.push_back(milliseconds);
  }

  std::vector<Frame> takeFrames() {
    // Moving the vector out leaves the member empty, so each call returns what came since the one
    // before.
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(frames);
  }
  std::vector<Audio> takeAudio() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(audio);
  }
  std::vector<Dropped> takeDropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(dropped);
  }
  const std::shared_ptr<AudioBusPool>& pool() const { return pool_; }

  // Guarded by mutex_ (read them through take*() while producers run).
  std::vector<Frame> frames;
  std::vector<Audio> audio;
  std::vector<Dropped> dropped;
  int pixel_buffers_made = 0;
  // What came through the copying audio path, and every target delay set.
  uint64_t copied_audio_frames = 0;
  std::vector<LYRAudioTimeStamp> copied_audio_pts;
  std::vector<float> copied_first_samples;
  std::vector<int32_t> target_delays;
  bool refuse_pixel_buffers = false;

 private:
  std::mutex mutex_;
  uint64_t buses_taken_ = 0;
  std::shared_ptr<LYRRemoteDisplayConfiguration> configuration_;
  std::shared_ptr<AudioBusPool> pool_;
};
