/*
 * Lends out fixed-size pieces of one float array as audio buses and gets them back through the bus
 * destructor. The free list of start pointers is the only state that changes, and a spin lock
 * guards it. Each bus on loan holds a shared pointer to the pool, so the array outlives the last
 * bus.
 */
#include "kit/remote_display/audio_bus_pool.h"

#include <cmath>
#include <mutex>

int AudioBusPool::busCountFor(double depthSeconds, double sampleRate) {
  // Rounding up comes before tripling: 0.4 s at 44100 Hz is 17.2 buses, so 18, then 54.
  return static_cast<int>(std::ceil(depthSeconds * sampleRate / kFramesPerBus)) * 3;
}

std::shared_ptr<AudioBusPool> AudioBusPool::create(int channels, int busCount) {
  if (channels < 1 || channels > media::AudioBus::kMaxChannels || busCount < 1) return nullptr;
  return std::shared_ptr<AudioBusPool>(new AudioBusPool(channels, busCount));
}

AudioBusPool::AudioBusPool(int channels, int busCount)
    : channels_(channels),
      bus_count_(busCount),
      storage_(new float[static_cast<size_t>(channels) * kFramesPerBus *
                         static_cast<size_t>(busCount)]()) {
  // At most busCount pointers are ever listed, so giving a bus back never allocates under the
  // lock.
  free_.reserve(static_cast<size_t>(busCount));
  // Listed in storage order, so the first take is the last bus.
  for (int i = 0; i < busCount; ++i) {
    free_.push_back(storage_.get() + static_cast<size_t>(i) * static_cast<size_t>(channels) *
                                         kFramesPerBus);
  }
}

int AudioBusPool::freeCount() const {
  std::lock_guard<SpinLock> lock(lock_);
  return static_cast<int>(free_.size());
}

std::unique_ptr<media::AudioBus> AudioBusPool::take() {
  float* start = nullptr;
  {
    std::lock_guard<SpinLock> lock(lock_);
    if (free_.empty()) return nullptr;
    start = free_.back();
    free_.pop_back();
  }
  // The bus is built after the lock is released, which keeps the spin short for other threads.
  return std::make_unique<PooledAudioBus>(shared_from_this(), start);
}

void AudioBusPool::giveBack(float* start) {
  std::lock_guard<SpinLock> lock(lock_);
  free_.push_back(start);
}

PooledAudioBus::PooledAudioBus(std::shared_ptr<AudioBusPool> pool, float* start)
    : media::AudioBus(pool->channels()), pool_(std::move(pool)), start_(start) {
  for (int c = 0; c < pool_->channels(); ++c) {
    SetChannelData(c, start_ + static_cast<size_t>(c) * AudioBusPool::kFramesPerBus);
  }
  set_frames(AudioBusPool::kFramesPerBus);
}

// The body runs before pool_ is released, so the pool still exists during this call even if this
// was its last owner.
PooledAudioBus::~PooledAudioBus() { pool_->giveBack(start_); }
