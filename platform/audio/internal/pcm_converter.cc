/*
 * Converts linear PCM between sample types, layouts, rates and channel counts with libswresample.
 * Create maps both descriptions to library sample formats and opens the resampler, so its caller
 * gets an opened converter or null. fillComplexBuffer first takes what the resampler still holds,
 * then pulls input in amounts estimated from the rate ratio until the request is met or input
 * ends. Planes checks the buffer lists of both sides and turns them into the plane pointers the
 * library wants.
 */
#include "platform/audio/internal/pcm_converter.h"

#include <cmath>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace platform {

namespace {

// The libswresample sample format of a PCM description, or NONE.
AVSampleFormat SampleFormat(const AudioStreamFormat& f) {
  // The limit of 32 channels also matches the size of the no_input array in fillComplexBuffer, and
  // the lower rate limit keeps the cast to int in Open() from giving 0.
  if (f.format_id != kAudioFormatLinearPCM || (f.format_flags & kAudioFormatFlagIsBigEndian) ||
      f.channels_per_frame == 0 || f.channels_per_frame > 32 || f.sample_rate < 1 ||
      f.sample_rate > 768000) {
    return AV_SAMPLE_FMT_NONE;
  }
  const bool planar = f.isNonInterleaved();
  if (f.format_flags & kAudioFormatFlagIsFloat) {
    if (f.bits_per_channel == 32) return planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    if (f.bits_per_channel == 64) return planar ? AV_SAMPLE_FMT_DBLP : AV_SAMPLE_FMT_DBL;
    return AV_SAMPLE_FMT_NONE;
  }
  if (f.format_flags & kAudioFormatFlagIsSignedInteger) {
    if (f.bits_per_channel == 16) return planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
    if (f.bits_per_channel == 32) return planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
    return AV_SAMPLE_FMT_NONE;
  }
  // With neither flag set the samples are unsigned, and 8 bits is the only unsigned width that
  // libswresample has a format for.
  if (f.bits_per_channel == 8) return planar ? AV_SAMPLE_FMT_U8P : AV_SAMPLE_FMT_U8;
  return AV_SAMPLE_FMT_NONE;
}

uint32_t BytesPerSample(const AudioStreamFormat& f) { return f.bits_per_channel / 8; }

}  // namespace

std::unique_ptr<PcmConverter> PcmConverter::Create(const AudioStreamFormat& input,
                                                   const AudioStreamFormat& output) {
  AVSampleFormat in = SampleFormat(input), out = SampleFormat(output);
  if (in == AV_SAMPLE_FMT_NONE || out == AV_SAMPLE_FMT_NONE) return nullptr;
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<PcmConverter> converter(new PcmConverter(input, output, in, out));
  if (converter->Open() != kAudioOk) return nullptr;
  return converter;
}

PcmConverter::PcmConverter(const AudioStreamFormat& input, const AudioStreamFormat& output,
                           int in_fmt, int out_fmt)
    : input_(input), output_(output), in_fmt_(in_fmt), out_fmt_(out_fmt) {}

PcmConverter::~PcmConverter() { swr_free(&swr_); }

// Frees the old context before building a new one, so the same code serves Create and reset().
int32_t PcmConverter::Open() {
  swr_free(&swr_);
  AVChannelLayout in_layout, out_layout;
  // The descriptions carry only channel counts, so each side gets the library's default layout for
  // its count, such as stereo for 2. These layouts decide how channels are mixed when the counts
  // differ.
  av_channel_layout_default(&in_layout, static_cast<int>(input_.channels_per_frame));
  av_channel_layout_default(&out_layout, static_cast<int>(output_.channels_per_frame));
  int r = swr_alloc_set_opts2(&swr_, &out_layout, static_cast<AVSampleFormat>(out_fmt_),
                              static_cast<int>(output_.sample_rate), &in_layout,
                              static_cast<AVSampleFormat>(in_fmt_),
                              static_cast<int>(input_.sample_rate), 0, nullptr);
  // The context has its own copies of the layouts by now, so the local ones can go before
  // swr_init.
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (r < 0 || swr_init(swr_) < 0) {
    // This leaves swr_ null, which is what fillComplexBuffer tests after a reset() that failed.
    swr_free(&swr_);
    return kAudioErrorUnsupportedFormat;
  }
  return kAudioOk;
}

// PCM has no bit rate to choose, so setting one is an error, while a prime method is accepted and
// ignored.
int32_t PcmConverter::setEncodeBitRate(uint32_t) { return kAudioErrorBadProperty; }
int32_t PcmConverter::setPrimeMethod(PrimeMethod) { return kAudioOk; }

int32_t PcmConverter::currentOutputStreamDescription(AudioStreamFormat* format) {
  *format = output_;
  return kAudioOk;
}

// The size is the one in the output description given to Create; it is not worked out from the
// sample format.
int32_t PcmConverter::maximumOutputPacketSize(uint32_t* size) {
  *size = output_.bytes_per_packet;
  return kAudioOk;
}

int32_t PcmConverter::compressionMagicCookie(std::vector<uint8_t>* cookie) {
  cookie->clear();
  return kAudioOk;
}

// Planar audio has a buffer per channel and a stride of one sample; interleaved audio has one
// buffer and a stride of one whole frame. For interleaved 16-bit stereo the stride is 4, so 100
// frames at offset 50 need 600 bytes and start at byte 200. Surplus buffers in the list are
// ignored.
bool PcmConverter::Planes(const AudioStreamFormat& format, const AudioBufferList& list,
                          uint32_t frames, uint32_t frame_offset, std::vector<uint8_t*>* planes) {
  const bool planar = format.isNonInterleaved();
  const size_t count = planar ? format.channels_per_frame : 1;
  const size_t stride = planar ? BytesPerSample(format) : size_t(BytesPerSample(format)) * format.channels_per_frame;
  if (list.size() < count) return false;
  planes->clear();
  for (size_t i = 0; i < count; ++i) {
    if (!list[i].data || list[i].byte_size < (size_t(frame_offset) + frames) * stride) return false;
    planes->push_back(static_cast<uint8_t*>(list[i].data) + size_t(frame_offset) * stride);
  }
  return true;
}

int32_t PcmConverter::fillComplexBuffer(const InputCallback& input, uint32_t* packets,
                                        AudioBufferList* output, AudioPacketDescription*) {
  const uint32_t wanted = *packets;
  *packets = 0;
  if (!swr_) return kAudioErrorUnsupportedFormat;
  if (!output) return kAudioErrorBadBuffer;
  std::vector<uint8_t*> out_planes;
  // The whole request is checked once, before any input is consumed. The calls in the loop cover
  // the tail of the same range, so their results need no test.
  if (!Planes(output_, *output, wanted, 0, &out_planes)) return kAudioErrorBadBuffer;
  // Non-null empty input drains what libswresample holds without flushing
  // its filter, which a real end of stream would do.
  const uint8_t* no_input[32] = {};
  uint32_t produced = 0;
  int32_t status = kAudioOk;
  while (produced < wanted) {
    Planes(output_, *output, wanted - produced, produced, &out_planes);
    // Output that did not fit into an earlier call waits inside the resampler and has to go out
    // before new input is asked for.
    int n = swr_convert(swr_, out_planes.data(), static_cast<int>(wanted - produced), no_input, 0);
    if (n < 0) {
      status = kAudioErrorEncoder;
      break;
    }
    produced += static_cast<uint32_t>(n);
    if (produced >= wanted) break;
    const double ratio = input_.sample_rate / output_.sample_rate;
    // Rounding up avoids asking for too little: from 48000 to 96000 Hz the ratio is 0.5, so 5
    // missing frames ask for 3. The filter's delay can still make a pass come up short, and then
    // the loop goes round again.
    uint32_t asked = static_cast<uint32_t>(std::ceil((wanted - produced) * ratio));
    if (asked == 0) asked = 1;
    AudioBufferList data(input_.isNonInterleaved() ? input_.channels_per_frame : 1);
    status = input(&asked, &data);
    // Leaving the loop by break, not return, lets the code at the end report the frames already
    // produced.
    if (status != kAudioOk || asked == 0) {
      if (status == kAudioOk) status = kAudioNoMoreInputNow;
      break;
    }
    std::vector<uint8_t*> in_planes;
    if (!Planes(input_, data, asked, 0, &in_planes)) {
      status = kAudioErrorBadBuffer;
      break;
    }
    Planes(output_, *output, wanted - produced, produced, &out_planes);
    n = swr_convert(swr_, out_planes.data(), static_cast<int>(wanted - produced),
                    const_cast<const uint8_t**>(in_planes.data()), static_cast<int>(asked));
    if (n < 0) {
      status = kAudioErrorEncoder;
      break;
    }
    produced += static_cast<uint32_t>(n);
  }
  *packets = produced;
  const size_t frame_bytes = output_.isNonInterleaved() ? BytesPerSample(output_)
                                                        : size_t(BytesPerSample(output_)) * output_.channels_per_frame;
  // On entry byte_size was the room available; now it is cut to the bytes written, also after an
  // error.
  for (auto& b : *output) b.byte_size = static_cast<uint32_t>(produced * frame_bytes);
  return status;
}

// A new context drops the samples and filter history of the old one.
int32_t PcmConverter::reset() { return Open(); }

}  // namespace platform
