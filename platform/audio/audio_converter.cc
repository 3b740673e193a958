/*
 * Chooses the converter for a pair of formats and describes float planar PCM. create accepts
 * linear PCM input only; it checks the AAC limits itself, but leaves PCM to PCM to
 * PcmConverter::Create, whose null result becomes an unsupported format.
 */
#include "platform/audio/audio_converter.h"

#include "platform/audio/internal/aac_converter.h"
#include "platform/audio/internal/pcm_converter.h"

namespace platform {

AudioStreamFormat AudioStreamFormat::FloatPlanar(double rate, uint32_t channels) {
  AudioStreamFormat f;
  f.sample_rate = rate;
  f.format_id = kAudioFormatLinearPCM;
  f.format_flags = kAudioFormatFlagsFloatPlanar;
  // Sizes are per buffer, and each channel has its own, so a frame is one 4-byte float at any
  // channel count.
  f.bytes_per_packet = 4;
  f.frames_per_packet = 1;
  f.bytes_per_frame = 4;
  f.channels_per_frame = channels;
  f.bits_per_channel = 32;
  return f;
}

int32_t AudioConverter::create(const AudioStreamFormat& input, const AudioStreamFormat& output,
                               std::unique_ptr<AudioConverter>* out) {
  // Cleared first, so a refusal leaves the caller with null and not an earlier converter.
  out->reset();
  if (input.format_id != kAudioFormatLinearPCM) return kAudioErrorUnsupportedFormat;
  if (output.format_id == kAudioFormatMPEG4AAC) {
    // The AAC encoder takes float planar input at the output's rate and
    // channel count, 1 to 8 channels.
    if ((input.format_flags & kAudioFormatFlagsFloatPlanar) != kAudioFormatFlagsFloatPlanar ||
        input.bits_per_channel != 32 || input.channels_per_frame < 1 ||
        input.channels_per_frame > 8 || input.sample_rate < 8000 || input.sample_rate > 96000 ||
        (output.channels_per_frame && output.channels_per_frame != input.channels_per_frame) ||
        (output.sample_rate > 0 && output.sample_rate != input.sample_rate)) {
      // A zero rate or channel count in the output counts as unset and passes; one that is set
      // must equal the input's.
      return kAudioErrorUnsupportedFormat;
    }
    out->reset(new AacConverter(input, output));
    return kAudioOk;
  }
  if (output.format_id == kAudioFormatLinearPCM) {
    std::unique_ptr<PcmConverter> pcm = PcmConverter::Create(input, output);
    if (!pcm) return kAudioErrorUnsupportedFormat;
    *out = std::move(pcm);
    return kAudioOk;
  }
  return kAudioErrorUnsupportedFormat;
}

}  // namespace platform
