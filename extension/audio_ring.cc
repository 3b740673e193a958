/*
 * Carries interleaved PCM frames from one writing thread to one reading thread without a lock. The
 * read and write positions are running frame counts that only grow; their remainder by the
 * capacity picks the place in the byte buffer. Each write also leaves an anchor with its first
 * frame's index, its host time and the drop total so far. Reading follows these anchors to give a
 * block its time and the sound lost before it.
 */
#include "extension/audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>

std::unique_ptr<AudioRing> AudioRing::create(const platform::AudioStreamFormat& format) {
  // A rate that gives no sensible size (not a number, not positive, absurdly
  // high) gives no ring.
  const double frames = std::ceil(kDefaultCapacitySeconds * format.sample_rate);
  // Negated so that NaN, which fails both comparisons, is refused as well; the upper bound keeps
  // the cast below in range.
  if (!(frames >= 1 && frames <= 1 << 24)) return nullptr;
  return create(format, static_cast<uint32_t>(frames));
}

std::unique_ptr<AudioRing> AudioRing::create(const platform::AudioStreamFormat& format,
                                             uint32_t capacityFrames) {
  if (format.format_id != platform::kAudioFormatLinearPCM || format.isNonInterleaved() ||
      format.bytes_per_frame == 0 || format.channels_per_frame == 0 || format.sample_rate <= 0 ||
      capacityFrames == 0) {
    return nullptr;
  }
  return std::unique_ptr<AudioRing>(new AudioRing(format, capacityFrames, format.bytes_per_frame));
}

AudioRing::AudioRing(const platform::AudioStreamFormat& format, uint32_t capacity,
                     uint32_t frameBytes)
    : format_(format),
      capacity_(capacity),
      frame_bytes_(frameBytes),
      bytes_(static_cast<size_t>(capacity) * frameBytes) {}

bool AudioRing::write(const uint8_t* data, uint32_t frames, uint64_t hostTimeOfFirstFrame) {
  const uint64_t w = write_.load(std::memory_order_relaxed);
  const uint64_t r = read_.load(std::memory_order_acquire);
  // A buffer goes in whole or not at all. With a capacity of 24000 and 23552 frames unread,
  // another 1024 would make 24576 and is refused.
  if (frames == 0 || w - r + frames > capacity_) return false;
  const uint32_t at = static_cast<uint32_t>(w % capacity_);
  const uint32_t first = std::min(frames, capacity_ - at);
  std::memcpy(&bytes_[static_cast<size_t>(at) * frame_bytes_], data,
              static_cast<size_t>(first) * frame_bytes_);
  // The part past the end continues at the start: at 23552 of 24000, 448 of 1024 frames fit and
  // 576 wrap.
  if (first < frames) {
    std::memcpy(bytes_.data(), data + static_cast<size_t>(first) * frame_bytes_,
                static_cast<size_t>(frames - first) * frame_bytes_);
  }
  const uint64_t a = anchors_written_.load(std::memory_order_relaxed);
  anchor_index_[a % kAnchors].store(w, std::memory_order_relaxed);
  anchor_time_[a % kAnchors].store(hostTimeOfFirstFrame, std::memory_order_relaxed);
  anchor_dropped_[a % kAnchors].store(dropped_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Published before the write position; otherwise the reader could see new frames without their
  // anchor and time them from an older one.
  anchors_written_.store(a + 1, std::memory_order_release);
  write_.store(w + frames, std::memory_order_release);
  return true;
}

// Called on the writing side, the only one that changes the total. The reader gets the new total
// with the anchor of the next successful write.
void AudioRing::noteDropped(uint64_t frames) {
  if (frames == 0) return;
  dropped_.store(dropped_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

uint64_t AudioRing::droppedNotPassedOn() const {
  return dropped_.load(std::memory_order_acquire) - dropped_passed_on_;
}

uint64_t AudioRing::readable() const {
  return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

// Anchors stay as they are: the next read walks past them and still reports drops noted in the
// skipped stretch. The skipped frames themselves are not in that figure, so the caller counts
// them.
void AudioRing::skip(uint64_t frames) {
  const uint64_t r = read_.load(std::memory_order_relaxed);
  read_.store(r + std::min(frames, readable()), std::memory_order_release);
}

bool AudioRing::read(uint8_t* out, uint32_t frames, uint64_t* firstFrameIndex,
                     uint64_t* hostTime, uint64_t* droppedBefore) {
  const uint64_t r = read_.load(std::memory_order_relaxed);
  if (readable() < frames) return false;
  // Follow the anchors up to the block's first frame. Anchors older than the
  // producer's last kAnchors buffers have been overwritten; start from the
  // oldest still there.
  const uint64_t written = anchors_written_.load(std::memory_order_acquire);
  if (written > kAnchors && anchors_read_ < written - kAnchors) anchors_read_ = written - kAnchors;
  while (anchors_read_ < written) {
    const size_t slot = anchors_read_ % kAnchors;
    const uint64_t index = anchor_index_[slot].load(std::memory_order_relaxed);
    // This anchor starts inside or after the block, so it waits, and a drop noted there is
    // reported by a later read.
    if (index > r) break;
    current_anchor_ = {index, anchor_time_[slot].load(std::memory_order_relaxed),
                       anchor_dropped_[slot].load(std::memory_order_relaxed)};
    ++anchors_read_;
  }
  // The totals only grow, so an anchor lost to overwriting loses no drop:
  // the next one carries it.
  const uint64_t dropped = std::max(current_anchor_.dropped, dropped_passed_on_);
  // Hands out only the rise since the last read: totals of 1024, then 3072, give 1024 and 2048.
  if (droppedBefore != nullptr) *droppedBefore = dropped - dropped_passed_on_;
  dropped_passed_on_ = dropped;
  // An anchor time of 0 means unknown and stays 0. Otherwise a block 480 frames past its anchor at
  // 48000 Hz is 10,000,000 ns later.
  if (hostTime != nullptr) {
    *hostTime = current_anchor_.host_time == 0
                    ? 0
                    : current_anchor_.host_time +
                          static_cast<uint64_t>(static_cast<double>(r - current_anchor_.index) *
                                                1e9 / format_.sample_rate);
  }
  if (firstFrameIndex != nullptr) *firstFrameIndex = r;
  const uint32_t at = static_cast<uint32_t>(r % capacity_);
  const uint32_t first = std::min(frames, capacity_ - at);
  std::memcpy(out, &bytes_[static_cast<size_t>(at) * frame_bytes_],
              static_cast<size_t>(first) * frame_bytes_);
  if (first < frames) {
    std::memcpy(out + static_cast<size_t>(first) * frame_bytes_, bytes_.data(),
                static_cast<size_t>(frames - first) * frame_bytes_);
  }
  // Released only after the copy, so the writer cannot reuse the space while it is being read.
  read_.store(r + frames, std::memory_order_release);
  return true;
}
