#ifndef EXTENSION_AUDIO_RING_H_
#define EXTENSION_AUDIO_RING_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/audio_stream_format.h"

// The app sound between its producer (ReplayKit's buffers, any size) and the
// consumer that hands on fixed 1024-frame blocks: a single-producer
// single-consumer ring of interleaved frames in one format, with the host
// time of each written buffer's first frame so that every block can carry
// the time it was captured.
//
// Exactly one producer thread writes and one consumer thread reads; the two
// indices are atomics (release on publish, acquire on read), so neither side
// takes a lock. Frame indices count from the ring's start and never wrap
// (64 bits); the consumer may drop the oldest frames, the producer never
// overwrites unread ones (a buffer that does not fit is refused whole).
// Sound the producer drops is noted where it fell, so that the consumer
// learns of it at the same point of the stream.
class AudioRing {
 public:
  // The feed keeps at most a quarter of a second; as much again takes the
  // buffers that arrive while the consumer is late by up to that much, so
  // the newest sound is never the one refused while the oldest is still
  // kept. At 48 kHz, 16-bit stereo: 24,000 frames, 96 KB.
  static constexpr double kDefaultCapacitySeconds = 0.5;

  // nullptr for a format that is not interleaved linear PCM with whole
  // bytes per frame. The first form holds kDefaultCapacitySeconds at the
  // format's rate.
  static std::unique_ptr<AudioRing> create(const platform::AudioStreamFormat& format);
  static std::unique_ptr<AudioRing> create(const platform::AudioStreamFormat& format,
                                           uint32_t capacityFrames);

  const platform::AudioStreamFormat& format() const { return format_; }
  uint32_t capacity() const { return capacity_; }
  uint32_t bytesPerFrame() const { return frame_bytes_; }

  // Producer. false (nothing written) when the buffer does not fit whole.
  bool write(const uint8_t* data, uint32_t frames, uint64_t hostTimeOfFirstFrame);
  // Producer: `frames` frames of sound were dropped after those written so
  // far.
  void noteDropped(uint64_t frames);

  // Consumer.
  uint64_t readable() const;
  // Index of the next frame to read.
  uint64_t readIndex() const { return read_.load(std::memory_order_relaxed); }
  // Copies `frames` frames into `out`; false when fewer are readable.
  // `hostTime` gets the capture time of the first frame (extrapolated from
  // the buffer it came in at the stream's rate), 0 when unknown.
  // `droppedBefore` gets the frames noted dropped before the first frame
  // that no earlier read passed on (a drop that fell inside the block
  // before comes with this one).
  bool read(uint8_t* out, uint32_t frames, uint64_t* firstFrameIndex, uint64_t* hostTime,
            uint64_t* droppedBefore = nullptr);
  // Drops the oldest `frames` readable frames (at most all of them).
  void skip(uint64_t frames);
  // Frames noted dropped that no read has passed on yet, wherever they fell.
  uint64_t droppedNotPassedOn() const;

 private:
  AudioRing(const platform::AudioStreamFormat& format, uint32_t capacity, uint32_t frameBytes);

  // Where one written buffer started: its frame index, host time and the
  // frames noted dropped before it since the ring began.
  struct Anchor {
    uint64_t index = 0;
    uint64_t host_time = 0;
    uint64_t dropped = 0;
  };
  static constexpr size_t kAnchors = 1024;

  const platform::AudioStreamFormat format_;
  const uint32_t capacity_;
  const uint32_t frame_bytes_;
  std::vector<uint8_t> bytes_;
  // Slots may be rewritten while the consumer reads an old one far behind;
  // atomics keep that benign (a torn pair only misplaces one time stamp).
  std::array<std::atomic<uint64_t>, kAnchors> anchor_index_{};
  std::array<std::atomic<uint64_t>, kAnchors> anchor_time_{};
  std::array<std::atomic<uint64_t>, kAnchors> anchor_dropped_{};
  // Published by the producer after the frames and their anchor are in.
  std::atomic<uint64_t> write_{0};
  std::atomic<uint64_t> anchors_written_{0};
  // Frames noted dropped since the ring began; moved by the producer only.
  std::atomic<uint64_t> dropped_{0};
  // Moved by the consumer only.
  std::atomic<uint64_t> read_{0};
  uint64_t anchors_read_ = 0;       // consumer's
  Anchor current_anchor_;           // consumer's
  uint64_t dropped_passed_on_ = 0;  // consumer's
};

#endif  // EXTENSION_AUDIO_RING_H_
