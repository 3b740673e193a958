/*
 * Wraps a caller's audio callbacks and runs them over blocks of track audio. prepare and unprepare
 * flip one flag and call out only when it changes, and process lends its source to getSourceAudio
 * for the length of a single callback. The mutex guards prepared_ but not source_, so process and
 * getSourceAudio have to run on one thread, one block at a time.
 */
#include "platform/avplayer/audio_processing_tap.h"

#include <algorithm>
#include <cstring>

namespace platform {

std::shared_ptr<AudioProcessingTap> AudioProcessingTap::create(AudioProcessingTapCallbacks callbacks,
                                                               uint32_t flags,
                                                               AudioTapStatus* status) {
  if (!callbacks.process) {
    if (status) *status = kAudioTapErrorInvalidArgument;
    return nullptr;
  }
  if (status) *status = kAudioTapOk;
  return std::shared_ptr<AudioProcessingTap>(new AudioProcessingTap(std::move(callbacks), flags));
}

AudioProcessingTap::~AudioProcessingTap() {
  // The tap gives up its own reference to the storage here, so storage() is null while the
  // callback runs.
  if (callbacks_.finalize) callbacks_.finalize(std::move(callbacks_.storage));
}

bool AudioProcessingTap::isPrepared() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prepared_;
}

void AudioProcessingTap::prepare(uint32_t maxFrames, const AudioStreamFormat& format) {
  {
    // The lock ends before the callback, which may therefore call isPrepared() without deadlock;
    // it already sees true.
    std::lock_guard<std::mutex> lock(mutex_);
    if (prepared_) return;
    prepared_ = true;
  }
  if (callbacks_.prepare) callbacks_.prepare(*this, maxFrames, format);
}

void AudioProcessingTap::unprepare() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!prepared_) return;
    prepared_ = false;
  }
  if (callbacks_.unprepare) callbacks_.unprepare(*this);
}

void AudioProcessingTap::process(const Source& source, AudioBufferList& buffers,
                                 uint32_t* framesOut) {
  source_ = &source;
  uint32_t frames = 0, flags = 0;
  callbacks_.process(*this, source.frames, source.flags, buffers, &frames, &flags);
  source_ = nullptr;
  if (framesOut) *framesOut = frames;
}

AudioTapStatus AudioProcessingTap::getSourceAudio(uint32_t frames, AudioBufferList& buffers,
                                                  uint32_t* flagsOut, AudioTimeRange* timeRangeOut,
                                                  uint32_t* framesOut) {
  if (source_ == nullptr) return kAudioTapErrorNotPrepared;
  const Source& s = *source_;
  // A request for 1024 frames of a 512-frame source copies 512, and framesOut and the time range
  // report that shorter length.
  const uint32_t n = std::min(frames, s.frames);
  if (buffers.size() < s.channelCount) return kAudioTapErrorInvalidArgument;
  for (uint32_t c = 0; c < s.channelCount; ++c) {
    if (buffers[c].data == nullptr || buffers[c].byte_size < n * sizeof(float)) {
      return kAudioTapErrorInvalidArgument;
    }
    std::memcpy(buffers[c].data, s.channels[c], n * sizeof(float));
    buffers[c].byte_size = n * sizeof(float);
  }
  if (flagsOut) *flagsOut = s.flags;
  if (timeRangeOut) {
    *timeRangeOut = {s.itemTime, n / s.sampleRate, true, n > 0};
  }
  if (framesOut) *framesOut = n;
  return kAudioTapOk;
}

}  // namespace platform
