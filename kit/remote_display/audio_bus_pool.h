#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "media/base/audio_bus.h"

// A fixed set of 1024-frame audio buses carved from one allocation, handed
// out last-in first-out and taken back when a PooledAudioBus is destroyed,
// so audio moves through the session without allocating sample memory.
// Shared (std::shared_ptr) by the session and by every bus out on loan, so
// buses may outlive the session. Thread-safe: buses are taken on producer
// threads and returned wherever they are destroyed (IO and audio threads).
class AudioBusPool : public std::enable_shared_from_this<AudioBusPool> {
 public:
  static constexpr int kFramesPerBus = 1024;

  // Enough buses for `depthSeconds` of audio at `sampleRate`, three times
  // over: ceil(depth × rate / 1024) × 3 (57 at 48000 Hz for 0.4 s).
  static int busCountFor(double depthSeconds, double sampleRate);

  static std::shared_ptr<AudioBusPool> create(int channels, int busCount);

  int channels() const { return channels_; }
  int busCount() const { return bus_count_; }
  // Buses currently free.
  int freeCount() const;

  // The most recently returned free bus, or nullptr when none is free.
  std::unique_ptr<media::AudioBus> take();

 private:
  friend class PooledAudioBus;
  AudioBusPool(int channels, int busCount);
  void giveBack(float* start);

  class SpinLock {
   public:
    void lock() {
      while (flag_.test_and_set(std::memory_order_acquire)) {
      }
    }
    void unlock() { flag_.clear(std::memory_order_release); }

   private:
    std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
  };

  const int channels_;
  const int bus_count_;
  std::unique_ptr<float[]> storage_;
  mutable SpinLock lock_;
  std::vector<float*> free_;  // guarded by lock_
};

// A bus whose channels point into one pool bus (channel i at its start +
// i × 1024 floats); destroying it returns that bus to the pool.
class PooledAudioBus : public media::AudioBus {
 public:
  PooledAudioBus(std::shared_ptr<AudioBusPool> pool, float* start);
  ~PooledAudioBus() override;

 private:
  std::shared_ptr<AudioBusPool> pool_;
  float* start_;
};
