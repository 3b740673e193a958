/*
 * Turns a producer's PCM into session buffers through a pull-style converter. Each enqueue call
 * parks its input in two members, then asks the converter to fill session buffers until the input
 * is used up; a callback hands the parked input over. Sample counts for input and output run on
 * across calls, so a jump in the input's stamps can be noticed and the output numbered without
 * gaps. Losses are reported to the session in output frames.
 */
#include "kit/remote_display/remote_display_audio_input.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "kit/base/logger.h"
#include "kit/remote_display/remote_display_configuration.h"

std::unique_ptr<LYRRemoteDisplayAudioInput> LYRRemoteDisplayAudioInput::create(
    std::weak_ptr<LYRRemoteDisplaySession> session, const platform::AudioStreamFormat& format) {
  if (format.format_id != platform::kAudioFormatLinearPCM) {
    std::string id;
    // Takes the four-character code apart from the high byte down, so it reads in its usual order.
    for (int shift = 24; shift >= 0; shift -= 8) {
      id.push_back(static_cast<char>((format.format_id >> shift) & 0xFF));
    }
    throw std::invalid_argument("Input format must be linar PCM: mFormatID=" + id);
  }
  auto strong = session.lock();
  if (!strong) return nullptr;
  auto audio = strong->configuration()->audioStreamDescriptor();
  platform::AudioStreamFormat output =
      platform::AudioStreamFormat::FloatPlanar(audio->sampleRate(), audio->channels());
  std::unique_ptr<platform::AudioConverter> converter;
  int32_t status = platform::AudioConverter::create(format, output, &converter);
  if (status != platform::kAudioOk || !converter) {
    LYR_LOG("AudioConverterNew failed: %d", status);
    return nullptr;
  }
  // Priming concerns only sample rate conversion, so equal rates leave the converter as it was
  // made.
  if (format.sample_rate != output.sample_rate) {
    status = converter->setPrimeMethod(platform::AudioConverter::PrimeMethod::kNone);
    if (status != platform::kAudioOk) {
      LYR_LOG("AudioConverterSetProperty(kAudioConverterPrimeMethod, kConverterPrimeMethod_None) "
              "failed: %d",
              status);
      return nullptr;
    }
  }
  return std::unique_ptr<LYRRemoteDisplayAudioInput>(
      new LYRRemoteDisplayAudioInput(std::move(session), format, output, std::move(converter)));
}

LYRRemoteDisplayAudioInput::LYRRemoteDisplayAudioInput(
    std::weak_ptr<LYRRemoteDisplaySession> session, const platform::AudioStreamFormat& input,
    const platform::AudioStreamFormat& output, std::unique_ptr<platform::AudioConverter> converter)
    : session_(std::move(session)),
      input_(input),
      output_(output),
      converter_(std::move(converter)),
      host_ticks_per_frame_(static_cast<uint64_t>(std::llround(1e9 / output.sample_rate))) {}

void LYRRemoteDisplayAudioInput::reset() {
  converter_->reset();
  next_expected_input_sample_time_ = 0;
  next_output_sample_time_ = 0;
}

void LYRRemoteDisplayAudioInput::reportDroppedAudio(uint64_t frames) {
  if (frames == 0) return;
  std::shared_ptr<LYRRemoteDisplaySession> session = session_.lock();
  if (!session) return;
  // From 44100 to 48000 Hz, 100 dropped frames make 108.84: 108 are reported and 0.84 is carried.
  // The next 100 bring the sum to 109.69, so 109 are reported.
  dropped_carry_ += static_cast<double>(frames) * output_.sample_rate / input_.sample_rate;
  // The cap keeps the cast to 32 bits valid; anything above it stays in the carry for a later
  // report.
  const double whole = std::floor(std::min(dropped_carry_, double{std::numeric_limits<uint32_t>::max()}));
  dropped_carry_ -= whole;
  if (whole >= 1) session->reportDroppedAudio(static_cast<uint32_t>(whole));
}

void LYRRemoteDisplayAudioInput::enqueueAudioBuffer(const platform::AudioBufferList& buffers,
                                                    uint32_t frames,
                                                    const LYRAudioTimeStamp& pts) {
  std::shared_ptr<LYRRemoteDisplaySession> session = session_.lock();
  if (!session) {
    reset();
    return;
  }
  // Points at the caller's list, which is only borrowed for this call, so each way out below must
  // clear it.
  pending_input_ = &buffers;
  pending_frames_ = frames;
  // Buffers without a valid sample time skip this check. The expected time begins at 0, so a
  // producer whose first stamp is another value causes one reset before any audio is converted.
  if ((pts.flags & LYRAudioTimeStamp::kSampleTimeValid) &&
      pts.sampleTime != next_expected_input_sample_time_) {
    LYR_LOG("Sample time discontinuity detected. Resetting converter.");
    reset();
    next_expected_input_sample_time_ = pts.sampleTime;
  }
  next_expected_input_sample_time_ += frames;

  // Filled in after the discontinuity check, because a reset there sets the output count back to
  // 0.
  LYRAudioTimeStamp out;
  out.sampleTime = next_output_sample_time_;
  out.flags = LYRAudioTimeStamp::kSampleTimeValid;
  if (pts.flags & LYRAudioTimeStamp::kHostTimeValid) {
    out.flags |= LYRAudioTimeStamp::kHostTimeValid;
    out.hostTime = pts.hostTime;
  }

  auto input = [this](uint32_t* packets, platform::AudioBufferList* data) -> int32_t {
    if (pending_input_ == nullptr) {
      *packets = 0;
      // Means nothing more for now, not the end of the stream, so the converter keeps its state
      // for the next call.
      return platform::kAudioNoMoreInputNow;
    }
    data->assign(pending_input_->begin(), pending_input_->end());
    *packets = pending_frames_;
    pending_input_ = nullptr;
    pending_frames_ = 0;
    return platform::kAudioOk;
  };

  int32_t status = platform::kAudioOk;
  // A full buffer returns kAudioOk and another is fetched. When the input runs out the status
  // changes, and the frames made so far are still sent before the loop ends. With a capacity of
  // 480 and equal rates, 1024 frames could leave as 480, 480 and 64.
  do {
    std::unique_ptr<LYRRemoteDisplayAudioBuffer> buffer = session->newAudioBuffer();
    if (!buffer) {
      LYR_LOG("Failed to acquire audio buffer. Dropping audio.");
      // Input the converter has not taken is lost; what it took comes out
      // at the next call.
      const uint32_t lost = pending_input_ != nullptr ? pending_frames_ : 0;
      pending_input_ = nullptr;
      pending_frames_ = 0;
      reportDroppedAudio(lost);
      return;
    }
    // Goes in as the room available and comes back as the number of frames written.
    uint32_t produced = buffer->frameCapacity();
    status = converter_->fillComplexBuffer(input, &produced, buffer->mutableAudioBufferList(),
                                           nullptr);
    if (status != platform::kAudioOk && status != platform::kAudioNoMoreInputNow) {
      LYR_LOG("AudioConverterFillComplexBuffer failed: OSStatus=%d.", status);
      pending_input_ = nullptr;
      return;
    }
    if (produced == 0 && status == platform::kAudioOk) break;  // nothing more will come
    if (produced > 0) {
      // Has to precede the enqueue: until then the buffer's length does not match what the
      // converter wrote.
      buffer->setFrameLength(produced);
      session->enqueueAudioBuffer(*buffer, out);
      next_output_sample_time_ += produced;
      out.sampleTime = next_output_sample_time_;
      if (out.flags & LYRAudioTimeStamp::kHostTimeValid) {
        // After 480 frames at 48000 Hz the next stamp is 480 × 20833 = 9,999,840 ns later. The
        // rounding error does not build up across calls, since each starts from the input's own
        // host time.
        out.hostTime += produced * host_ticks_per_frame_;
      }
    }
  } while (status == platform::kAudioOk);
  pending_input_ = nullptr;
}
