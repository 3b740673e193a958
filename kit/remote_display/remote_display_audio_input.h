#pragma once

#include <cstdint>
#include <memory>

#include "kit/remote_display/remote_display_session.h"
#include "platform/audio/audio_converter.h"
#include "platform/audio/audio_stream_format.h"

// The kit's audio front end: takes linear PCM in whatever layout and rate
// the producer has (interleaved integers or floats, planar floats) and
// converts it, straight into the session's pooled buffers, to the session's
// non-interleaved float at the stream's rate; then enqueues those buffers
// with output time stamps whose host time follows the input's.
//
// Used on one thread (the handler's audio consumer queue); owned by its
// creator. Holds the session weakly: once the session is gone every call
// resets the converter and drops the audio.
class LYRRemoteDisplayAudioInput {
 public:
  // nullptr (after a log line) when the converter cannot be made; a format
  // other than linear PCM throws std::invalid_argument
  // "Input format must be linar PCM: mFormatID=xxxx".
  static std::unique_ptr<LYRRemoteDisplayAudioInput> create(
      std::weak_ptr<LYRRemoteDisplaySession> session, const platform::AudioStreamFormat& format);

  std::shared_ptr<LYRRemoteDisplaySession> session() const { return session_.lock(); }
  const platform::AudioStreamFormat& format() const { return input_; }
  const platform::AudioStreamFormat& outputFormat() const { return output_; }

  // Converts and enqueues `frames` frames laid out as format() says. When
  // the session's pool is empty before the converter took them, they are
  // dropped and reported to the session as dropped sound.
  void enqueueAudioBuffer(const platform::AudioBufferList& buffers, uint32_t frames,
                          const LYRAudioTimeStamp& pts);
  // The producer dropped `frames` frames (at the input's rate) after those
  // it last enqueued, and goes on after the gap: the session is told of as
  // many frames at its own rate (fractions carried to the next report), in
  // order with the audio.
  void reportDroppedAudio(uint64_t frames);
  // Drops what the converter holds; both sample counts start again at 0.
  void reset();

 private:
  LYRRemoteDisplayAudioInput(std::weak_ptr<LYRRemoteDisplaySession> session,
                             const platform::AudioStreamFormat& input,
                             const platform::AudioStreamFormat& output,
                             std::unique_ptr<platform::AudioConverter> converter);

  std::weak_ptr<LYRRemoteDisplaySession> session_;
  platform::AudioStreamFormat input_;
  platform::AudioStreamFormat output_;
  std::unique_ptr<platform::AudioConverter> converter_;
  // Host-clock nanoseconds per output frame, rounded.
  uint64_t host_ticks_per_frame_;
  double next_expected_input_sample_time_ = 0;
  double next_output_sample_time_ = 0;
  // Dropped output frames not yet reported: the fraction of a frame that
  // the rate conversion left over.
  double dropped_carry_ = 0;
  // The input of the current call, handed to the converter once.
  const platform::AudioBufferList* pending_input_ = nullptr;
  uint32_t pending_frames_ = 0;
};
