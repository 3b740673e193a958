/*
 * Pulls float planar PCM from a callback, gathers it into blocks of 1024 frames and has libavcodec
 * turn each block into one AAC-LC packet. Open() runs from the property getters and from
 * fillComplexBuffer, and sets up one context, one frame and one packet that the later calls reuse.
 * fillComplexBuffer tops up the shared frame, EncodePending encodes it, and the bytes are laid
 * back to back in the caller's single output buffer. A bit rate has to be set before the first
 * call that opens the codec, because it is read only there.
 */
#include "platform/audio/internal/aac_converter.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

namespace platform {

namespace {
// What the encoder uses when no bit rate is set: 64 kbit/s a channel.
constexpr uint32_t kDefaultBitRatePerChannel = 64000;

// NaN is tested first because both comparisons are false for it, so it would reach the last return
// unchanged. Infinities are caught by the clamps and become 1 or -1.
float Sanitize(float v) {
  if (std::isnan(v)) return 0.0f;
  if (v > 1.0f) return 1.0f;
  if (v < -1.0f) return -1.0f;
  return v;
}
}  // namespace

AacConverter::AacConverter(const AudioStreamFormat& input, const AudioStreamFormat& output)
    : input_(input), output_(output) {}

AacConverter::~AacConverter() { Close(); }

// The FFmpeg free functions accept a null pointer and null the one they free, so this works on a
// half-built state and may run twice. A null context_ is also how Open() knows that the codec is
// closed.
void AacConverter::Close() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
  pending_ = 0;
}

int32_t AacConverter::setEncodeBitRate(uint32_t bits_per_second) {
  if (context_) return kAudioErrorBadProperty;  // the codec is already open
  bit_rate_ = bits_per_second;
  return kAudioOk;
}

int32_t AacConverter::setPrimeMethod(PrimeMethod) { return kAudioOk; }

int32_t AacConverter::Open() {
  if (context_) return kAudioOk;
  // A failed open is remembered, so later calls return the error at once and do not repeat the
  // attempt.
  if (open_failed_) return kAudioErrorEncoder;
  open_failed_ = true;  // until proven otherwise
  // The library's statistics lines at close would go to standard error.
  if (av_log_get_level() > AV_LOG_ERROR) av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = AacEncoderCodec();
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (!context_ || !frame_ || !packet_) {
    Close();
    return kAudioErrorEncoder;
  }
  const int channels = static_cast<int>(input_.channels_per_frame);
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context_->sample_rate = static_cast<int>(input_.sample_rate);
  av_channel_layout_default(&context_->ch_layout, channels);
  // The rate covers all channels together: stereo with no rate set gets 64000 * 2 = 128000 bit/s.
  // Zero stands for "not set".
  context_->bit_rate = bit_rate_ ? bit_rate_ : kDefaultBitRatePerChannel * channels;
  context_->profile = FF_PROFILE_AAC_LOW;
  context_->flags |= AV_CODEC_FLAG_BITEXACT;
  // One tick is one sample, so the pts of successive blocks are 0, 1024, 2048 and so on.
  context_->time_base = AVRational{1, context_->sample_rate};
  // Everything else here counts in blocks of kFramesPerPacket, so an encoder that wants another
  // frame size is refused.
  if (avcodec_open2(context_, codec, nullptr) < 0 ||
      context_->frame_size != static_cast<int>(kFramesPerPacket)) {
    Close();
    return kAudioErrorEncoder;
  }
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->nb_samples = kFramesPerPacket;
  frame_->sample_rate = context_->sample_rate;
  // The buffer size is worked out from the format, sample count and layout, so these have to be
  // set before the planes are allocated.
  if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 ||
      av_frame_get_buffer(frame_, 0) < 0) {
    Close();
    return kAudioErrorEncoder;
  }
  // Prime with one silent frame so that each later frame gives one packet.
  for (int ch = 0; ch < channels; ++ch) {
    std::memset(frame_->data[ch], 0, sizeof(float) * kFramesPerPacket);
  }
  pending_ = kFramesPerPacket;
  std::vector<uint8_t> none;
  // The encoder is expected to keep this frame back, which EncodePending reports as success with
  // an empty packet.
  if (EncodePending(&none) != kAudioOk) {
    Close();
    return kAudioErrorEncoder;
  }
  open_failed_ = false;
  return kAudioOk;
}

// kAudioOk with an empty packet means that the encoder took the frame but has nothing to give yet.
// Open() accepts that while priming; fillComplexBuffer treats it as an error.
int32_t AacConverter::EncodePending(std::vector<uint8_t>* packet) {
  packet->clear();
  if (av_frame_make_writable(frame_) < 0) return kAudioErrorEncoder;
  frame_->pts = next_pts_;
  next_pts_ += kFramesPerPacket;
  // Cleared before the send, so that the next fill starts at sample 0 even if the encoder refuses
  // this block.
  pending_ = 0;
  if (avcodec_send_frame(context_, frame_) < 0) return kAudioErrorEncoder;
  int r = avcodec_receive_packet(context_, packet_);
  if (r == AVERROR(EAGAIN)) return kAudioOk;  // only while priming
  if (r < 0) return kAudioErrorEncoder;
  packet->assign(packet_->data, packet_->data + packet_->size);
  av_packet_unref(packet_);
  return kAudioOk;
}

// Rate and channel count are taken from the input, whatever output format was asked for, since
// nothing here resamples or mixes.
int32_t AacConverter::currentOutputStreamDescription(AudioStreamFormat* format) {
  int32_t status = Open();
  if (status != kAudioOk) return status;
  output_.sample_rate = input_.sample_rate;
  output_.format_id = kAudioFormatMPEG4AAC;
  output_.format_flags = 0;
  output_.bytes_per_packet = 0;  // variable
  output_.frames_per_packet = kFramesPerPacket;
  output_.bytes_per_frame = 0;
  output_.channels_per_frame = input_.channels_per_frame;
  output_.bits_per_channel = 0;
  *format = output_;
  return kAudioOk;
}

// The upper bound for one packet, so stereo gives 768 * 2 = 1536 bytes. An output buffer for
// several packets needs that much for each.
int32_t AacConverter::maximumOutputPacketSize(uint32_t* size) {
  int32_t status = Open();
  if (status != kAudioOk) return status;
  *size = kMaxBytesPerChannel * input_.channels_per_frame;
  return kAudioOk;
}

int32_t AacConverter::compressionMagicCookie(std::vector<uint8_t>* cookie) {
  int32_t status = Open();
  if (status != kAudioOk) return status;
  // The extradata holds the AudioSpecificConfig that a decoder needs, and its shortest form is two
  // bytes.
  if (!context_->extradata || context_->extradata_size < 2) return kAudioErrorEncoder;
  cookie->assign(context_->extradata, context_->extradata + context_->extradata_size);
  return kAudioOk;
}

// On entry *packets is the number wanted, on return the number written, also when an error ends
// the call early.
int32_t AacConverter::fillComplexBuffer(const InputCallback& input, uint32_t* packets,
                                        AudioBufferList* output,
                                        AudioPacketDescription* descriptions) {
  const uint32_t wanted = *packets;
  *packets = 0;
  int32_t status = Open();
  if (status != kAudioOk) return status;
  if (!output || output->size() != 1 || !output->front().data) return kAudioErrorBadBuffer;
  const uint32_t capacity = output->front().byte_size;
  uint32_t written = 0;
  const uint32_t channels = input_.channels_per_frame;
  for (uint32_t produced = 0; produced < wanted;) {
    while (pending_ < kFramesPerPacket) {
      uint32_t asked = kFramesPerPacket - pending_;
      AudioBufferList data(channels);
      int32_t in_status = input(&asked, &data);
      // When input runs dry, the finished packets are still reported and the partial block stays
      // in frame_. If 600 frames came in, the next call asks for the missing 424.
      if (in_status != kAudioOk || asked == 0) {
        output->front().byte_size = written;
        return in_status != kAudioOk ? in_status : kAudioNoMoreInputNow;
      }
      // The callback may not hand more than it was asked for, nor buffers
      // that do not hold what it claims.
      if (asked > kFramesPerPacket - pending_ || data.size() != channels) return kAudioErrorBadBuffer;
      for (uint32_t ch = 0; ch < channels; ++ch) {
        if (!data[ch].data || data[ch].byte_size < asked * sizeof(float)) return kAudioErrorBadBuffer;
        const float* src = static_cast<const float*>(data[ch].data);
        // Writing continues at pending_, so several short callbacks can build up one block.
        float* dst = reinterpret_cast<float*>(frame_->data[ch]) + pending_;
        for (uint32_t i = 0; i < asked; ++i) dst[i] = Sanitize(src[i]);
      }
      pending_ += asked;
    }
    std::vector<uint8_t> packet;
    if (EncodePending(&packet) != kAudioOk || packet.empty()) return kAudioErrorEncoder;
    if (written + packet.size() > capacity) return kAudioErrorBadBuffer;
    std::memcpy(static_cast<uint8_t*>(output->front().data) + written, packet.data(), packet.size());
    // Offsets count bytes from the start of the output buffer: packets of 300 and 350 bytes start
    // at 0 and 300. The array needs room for as many entries as packets were asked for.
    if (descriptions) {
      descriptions[produced].start_offset = written;
      descriptions[produced].variable_frames_in_packet = 0;
      descriptions[produced].data_byte_size = static_cast<uint32_t>(packet.size());
    }
    written += static_cast<uint32_t>(packet.size());
    ++produced;
    *packets = produced;
  }
  output->front().byte_size = written;
  return kAudioOk;
}

// Forgets a partly filled block only. The codec stays open and next_pts_ runs on, so timestamps
// keep rising.
int32_t AacConverter::reset() {
  pending_ = 0;
  return kAudioOk;
}

}  // namespace platform
