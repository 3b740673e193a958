/*
 * Slices incoming audio buses into fixed-size frames, encodes each and reports the outcome to
 * MAIN. AudioEncoder picks an implementation by codec, and once that is initialised it turns its
 * calls into AUDIO tasks. There ImplBase does the slicing, numbering and timing, and for each
 * frame calls its subclass in a fixed order: transfer until the frame is full, encode, reset the
 * input. The fill position, clock and buffers change only in those tasks after construction, so
 * they need no lock. MAIN reads only the status and frame size, both settled by the constructors.
 */
#include "media/cast/sender/audio_encoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/bind_helpers.h"
#include "base/logging.h"
#include "media/cast/sender/internal/missing_sound_tracker.h"
#include "platform/audio/adts_writer.h"

namespace media {
namespace cast {

namespace {

const char kFile[] = "../../media/cast/sender/audio_encoder";
tracked_objects::Location Here(const char* function) {
  return tracked_objects::Location(function, kFile, 0, nullptr);
}

constexpr int kAacSamplesPerFrame = 1024;
constexpr int kPcmFramesPerSecond = 100;

// Whole microseconds, rounded down: 1024 samples at 48000 Hz give 21333. A rate of zero or less
// gives a zero duration, which the ImplBase constructor turns into an invalid configuration.
base::TimeDelta FrameDuration(int samples_per_frame, int rate) {
  if (rate <= 0) return base::TimeDelta();
  return base::TimeDelta::FromMicroseconds(int64_t{samples_per_frame} * 1000000 / rate);
}

}  // namespace

// The shared implementation: cuts buses into frames and numbers them.
class AudioEncoder::ImplBase : public base::RefCountedThreadSafe<AudioEncoder::ImplBase> {
 public:
  ImplBase(const scoped_refptr<CastEnvironment>& cast_environment, Codec codec, int num_channels,
           int sampling_rate, int samples_per_frame, const FrameEncodedCallback& callback)
      : cast_environment_(cast_environment), codec_(codec), num_channels_(num_channels),
        sampling_rate_(sampling_rate), samples_per_frame_(samples_per_frame), callback_(callback),
        frame_duration_(FrameDuration(samples_per_frame, sampling_rate)) {
    // The product is taken in 64 bits so that large arguments cannot wrap below the limit. With
    // 1024 samples a frame, 9 channels make 9216 and pass the limit of 9600, while 10 make 10240
    // and are refused.
    if (num_channels_ <= 0 || samples_per_frame_ <= 0 ||
        int64_t{num_channels_} * samples_per_frame_ > kMaxSamplesTimesChannelsPerFrame ||
        frame_duration_.is_zero()) {
      status_ = STATUS_INVALID_CONFIGURATION;
    }
  }

  OperationalStatus InitializationResult() const { return status_; }
  int samples_per_frame() const { return samples_per_frame_; }

  // AUDIO thread.
  //
  // The RTP clock counts the samples that came, so it stays continuous
  // through any jitter in the buses' capture times; sound that never came
  // (told of, or judged from capture times running ahead of the samples) is
  // skipped on it in whole frames at the next frame boundary, so no
  // buffered sound is thrown away and timestamps stay on the frame grid.
  void EncodeAudio(std::unique_ptr<AudioBus> audio_bus, const base::TimeTicks& recorded_time) {
    // Missing sound lies before this bus, so the clock must be told before any of the bus's
    // samples are added. Afterwards the fill position would no longer show whether a frame was
    // already under way.
    Skip(missing_sound_.OnBus(recorded_time, audio_bus->frames()));
    // The recorded time belongs to the bus's first sample, but the frame may have begun in an
    // earlier bus, so the time of what is already buffered is subtracted. With 480 of 1024 samples
    // buffered at 48 kHz that is 480 x 21333 / 1024 = 9999 us.
    frame_capture_time_ =
        recorded_time - base::TimeDelta::FromMicroseconds(FillDurationMicros(buffer_fill_end_));

    int src_pos = 0;
    // One bus may finish several frames or none. With 960 of 1024 samples buffered, a 480-sample
    // bus gives 64 to complete the frame, and the remaining 416 start the next one. An empty bus
    // adds nothing here, though the tracker has seen it.
    while (src_pos < audio_bus->frames()) {
      const base::TimeTicks start = base::TimeTicks::Now();
      const int num_samples_to_xfer =
          std::min(samples_per_frame_ - buffer_fill_end_, audio_bus->frames() - src_pos);
      TransferSamplesIntoBuffer(audio_bus.get(), src_pos, buffer_fill_end_, num_samples_to_xfer);
      src_pos += num_samples_to_xfer;
      buffer_fill_end_ += num_samples_to_xfer;
      // The transfer took the smaller of the free space and the rest of the bus, so a frame that
      // is still short means the bus is used up.
      if (buffer_fill_end_ < samples_per_frame_) break;

      scoped_ptr<SenderEncodedFrame> audio_frame(new SenderEncodedFrame());
      audio_frame->dependency = EncodedFrame::kKey;
      audio_frame->frame_id = frame_id_;
      audio_frame->referenced_frame_id = frame_id_;
      audio_frame->rtp_timestamp = static_cast<uint32_t>(frame_start_sample_);
      audio_frame->reference_time = frame_capture_time_;
      const bool encoded = EncodeFromFilledBuffer(&audio_frame->data);
      // However it ended, the bus's memory must no longer be referenced: the
      // caller's bus dies when this task returns.
      ResetInputAfterEncode();
      if (encoded) {
        // The share of the frame's playing time spent on the last transfer and the encode. A value
        // above 1 means encoding took longer than the sound lasts.
        audio_frame->deadline_utilization =
            (base::TimeTicks::Now() - start).InSecondsF() / frame_duration_.InSecondsF();
      } else {
        // The samples went in and nothing came out: report them as lost, so
        // the sender's count of samples in the encoder falls back.
        audio_frame.reset();
      }
      // No sample is ever discarded here: the count of skipped samples is 0.
      cast_environment_->PostTask(CastEnvironment::MAIN, Here("EncodeAudio"),
                                  base::Bind(callback_, base::Passed(std::move(audio_frame)), 0));
      buffer_fill_end_ = 0;
      // Failed frames use up an id and their stretch of the RTP clock too, so the next good frame
      // keeps its true position.
      ++frame_id_;
      // If two missing frames were noted while the frame at 0 was filling, the next one starts at
      // 0 + 1024 + 2048 = 3072.
      frame_start_sample_ += samples_per_frame_ + pending_skip_;
      pending_skip_ = 0;
      // Serves further frames starting within this same bus; the next bus derives the time afresh.
      frame_capture_time_ += frame_duration_;
    }
  }

  // AUDIO thread: `num_samples` of sound were dropped before the next bus.
  void SkipDroppedAudio(int num_samples) { Skip(missing_sound_.OnDropped(num_samples)); }

 protected:
  // The destructor is protected so that only the reference count can delete the object; the
  // count's base class needs this access to do so.
  friend class base::RefCountedThreadSafe<ImplBase>;
  virtual ~ImplBase() = default;

  // Offsets and counts are in samples per channel. EncodeAudio passes at least one sample and
  // never more than the frame has room for. An implementation may keep pointers into the bus
  // instead of copying, but only until ResetInputAfterEncode.
  virtual void TransferSamplesIntoBuffer(const AudioBus* audio_bus, int source_offset,
                                         int buffer_fill_offset, int num_samples) = 0;
  // Called only with a full frame. On false the frame holding `out` is discarded.
  virtual bool EncodeFromFilledBuffer(std::string* out) = 0;
  virtual void ResetInputAfterEncode() {}

  // Multiplies before dividing, so that rounding costs less than a microsecond. The divisor is
  // nonzero because a configuration with no samples per frame never gets an encode task.
  int64_t FillDurationMicros(int samples) const {
    int64_t product;
    if (__builtin_mul_overflow(int64_t{samples}, frame_duration_.InMicroseconds(), &product)) {
      product = std::numeric_limits<int64_t>::max();
    }
    return product / samples_per_frame_;
  }

  const scoped_refptr<CastEnvironment> cast_environment_;
  const Codec codec_;
  const int num_channels_;
  const int sampling_rate_;
  const int samples_per_frame_;
  const FrameEncodedCallback callback_;
  // Still uninitialised after the base constructor means the basic parameters were accepted; the
  // subclass constructor then settles the final value. It must not change later, since MAIN reads
  // it without a lock.
  OperationalStatus status_ = STATUS_UNINITIALIZED;
  const base::TimeDelta frame_duration_;

 private:
  // Skips `samples` on the RTP clock: at once when no frame is being
  // filled, else when the one being filled is complete (its first samples
  // came before the missing sound).
  void Skip(int64_t samples) {
    pending_skip_ += samples;
    if (buffer_fill_end_ == 0) {
      frame_start_sample_ += pending_skip_;
      pending_skip_ = 0;
    }
  }

  // Samples per channel already in the current frame; between buses it is always below
  // samples_per_frame_.
  int buffer_fill_end_ = 0;
  uint32_t frame_id_ = 0;
  // The first sample of the frame being filled on the RTP clock (the RTP
  // timestamp is its low 32 bits), and samples still to skip once that
  // frame is complete.
  int64_t frame_start_sample_ = 0;
  // Zero whenever no frame is being filled.
  int64_t pending_skip_ = 0;
  // Member initialisers run before the constructor body can refuse a bad configuration, so values
  // of zero or less are replaced by 1 here.
  internal::MissingSoundTracker missing_sound_{sampling_rate_ > 0 ? sampling_rate_ : 1,
                                               samples_per_frame_ > 0 ? samples_per_frame_ : 1};
  base::TimeTicks frame_capture_time_;
};

namespace {

// AAC-LC through the platform converter, each frame one ADTS frame.
class AacImpl : public AudioEncoder::ImplBase {
 public:
  AacImpl(const scoped_refptr<CastEnvironment>& cast_environment, int num_channels, int sampling_rate,
          int bitrate, const AudioEncoder::FrameEncodedCallback& callback,
          const AudioEncoder::ConverterFactory& factory)
      : ImplBase(cast_environment, CODEC_AUDIO_AAC, num_channels, sampling_rate, kAacSamplesPerFrame,
                 callback) {
    // The base class has already refused the parameters, so no converter is made from them.
    if (status_ != STATUS_UNINITIALIZED) return;
    status_ = Initialize(sampling_rate, bitrate, factory) ? STATUS_INITIALIZED : STATUS_INVALID_CONFIGURATION;
  }

 private:
  ~AacImpl() override = default;

  // The bit rate is set before the output format and packet size are read, so that both describe
  // the converter as it will run. A failure part way leaves the input buses null, which the
  // resulting status keeps from being used, as no encode task is posted.
  bool Initialize(int sampling_rate, int bitrate, const AudioEncoder::ConverterFactory& factory) {
    const platform::AudioStreamFormat input_format =
        platform::AudioStreamFormat::FloatPlanar(sampling_rate, static_cast<uint32_t>(num_channels_));
    platform::AudioStreamFormat output_format;
    output_format.sample_rate = sampling_rate;
    output_format.format_id = platform::kAudioFormatMPEG4AAC;
    output_format.channels_per_frame = static_cast<uint32_t>(num_channels_);
    if (factory(input_format, output_format, &converter_) != 0 || !converter_) return false;
    // A bit rate of zero or less leaves the converter's own choice in place.
    if (bitrate > 0 && converter_->setEncodeBitRate(static_cast<uint32_t>(bitrate)) != 0) return false;
    if (converter_->currentOutputStreamDescription(&output_format) != 0) return false;
    max_access_unit_size_ = output_format.bytes_per_packet;
    // A packet size of 0 in the format gives no fixed size, so the converter is asked for its
    // upper bound. If that is 0 as well, initialisation fails, as there would be no room for
    // output.
    if (max_access_unit_size_ == 0 && converter_->maximumOutputPacketSize(&max_access_unit_size_) != 0) {
      return false;
    }
    if (max_access_unit_size_ == 0) return false;
    access_unit_buffer_.resize(max_access_unit_size_);
    std::vector<uint8_t> cookie;
    if (converter_->compressionMagicCookie(&cookie) != 0) return false;
    // The writer's bytes go to whatever string output_ points at. Outside EncodeFromFilledBuffer
    // it is null, and the callback then reports that it took nothing. Capturing `this` is sound
    // because file_ belongs to this object and is destroyed before output_.
    if (platform::AdtsWriter::create(output_format,
                                     [this](const uint8_t* data, size_t size) {
                                       if (!output_) return size_t{0};
                                       output_->append(reinterpret_cast<const char*>(data), size);
                                       return size;
                                     },
                                     &file_) != 0 ||
        file_->setMagicCookie(cookie) != 0) {
      return false;
    }
    // input_buffer_ owns memory for frames pieced together from several transfers. input_bus_ owns
    // no samples: it is the view the converter reads through, pointing at either that memory or
    // the caller's bus.
    input_buffer_ = AudioBus::Create(num_channels_, kAacSamplesPerFrame);
    input_bus_ = AudioBus::CreateWrapper(num_channels_);
    input_bus_->set_frames(kAacSamplesPerFrame);
    ResetInputAfterEncode();
    return true;
  }

  void TransferSamplesIntoBuffer(const AudioBus* audio_bus, int source_offset, int buffer_fill_offset,
                                 int num_samples) override {
    // A whole frame at a 16-byte aligned offset is read where it lies.
    if (num_samples == kAacSamplesPerFrame && source_offset % 4 == 0) {
      // A transfer of 1024 samples can only begin at fill offset 0, so no copied samples are
      // bypassed. Offset 64 qualifies, being 256 bytes in; offset 2 is only 8 bytes in and takes
      // the copy below.
      for (int ch = 0; ch < audio_bus->channels(); ++ch) {
        input_bus_->SetChannelData(ch, const_cast<float*>(audio_bus->channel(ch) + source_offset));
      }
      return;
    }
    // input_bus_ already points at input_buffer_ here, because it was reset after the previous
    // encode.
    audio_bus->CopyPartialFramesTo(source_offset, num_samples, buffer_fill_offset, input_buffer_.get());
  }

  // Without this, a following frame built by copying would land in input_buffer_ while the
  // converter still read from the earlier bus.
  void ResetInputAfterEncode() override {
    for (int ch = 0; ch < input_buffer_->channels(); ++ch) {
      input_bus_->SetChannelData(ch, input_buffer_->channel(ch));
    }
  }

  // The converter pulls the frame through the input callback and leaves one access unit in
  // access_unit_buffer_; the ADTS writer then adds its header and appends both to `out` through
  // output_.
  bool EncodeFromFilledBuffer(std::string* out) override {
    platform::AudioBufferList output = {
        {static_cast<uint32_t>(num_channels_), max_access_unit_size_, access_unit_buffer_.data()}};
    platform::AudioPacketDescription description;
    // Passed in as the number of packets wanted, and read back as the number produced.
    uint32_t packets = 1;
    bool given = false;
    auto input = [this, &given](uint32_t* io_packets, platform::AudioBufferList* data) -> int32_t {
      // The frame is handed over once and never more than it holds.
      if (given) {
        *io_packets = 0;
        // Ends the pull for this call only: `given` is local, so the next frame is offered afresh.
        return platform::kAudioNoMoreInputNow;
      }
      given = true;
      *io_packets = std::min<uint32_t>(*io_packets, kAacSamplesPerFrame);
      // The input format is planar, so each channel gets its own single-channel buffer; 1024
      // floats make 4096 bytes. The loop stops at the shorter of the converter's list and the
      // channel count.
      for (size_t ch = 0; ch < data->size() && ch < size_t(num_channels_); ++ch) {
        (*data)[ch].channels = 1;
        (*data)[ch].byte_size = *io_packets * sizeof(float);
        (*data)[ch].data = input_bus_->channel(static_cast<int>(ch));
      }
      return platform::kAudioOk;
    };
    const int32_t status = converter_->fillComplexBuffer(input, &packets, &output, &description);
    // Success without a packet also counts as a failure, since the caller needs one result for
    // each frame cut.
    if (status != 0 || packets == 0) return false;
    out->reserve(description.data_byte_size + platform::AdtsWriter::kHeaderSize);
    output_ = out;
    uint32_t written = 0;
    const int32_t write_status = file_->writePackets(&description, 1, access_unit_buffer_.data(),
                                                     output[0].byte_size, &written);
    output_ = nullptr;
    // The writer may have appended part of its output before failing, so the string is emptied.
    if (write_status != 0 || written == 0) {
      out->clear();
      return false;
    }
    access_units_written_ += written;
    return true;
  }

  std::unique_ptr<AudioBus> input_buffer_;
  std::unique_ptr<AudioBus> input_bus_;
  // Set only while the ADTS writer writes into it.
  std::string* output_ = nullptr;
  uint32_t max_access_unit_size_ = 0;
  std::vector<uint8_t> access_unit_buffer_;
  std::unique_ptr<platform::AudioConverter> converter_;
  std::unique_ptr<platform::AdtsWriter> file_;
  int64_t access_units_written_ = 0;
};

// 16-bit big-endian PCM in 10 ms frames.
class PcmImpl : public AudioEncoder::ImplBase {
 public:
  // The frame length is rounded down: 44100 Hz gives 441 samples and 11025 Hz gives 110. Rates
  // below 100 Hz give 0, which the base class refuses.
  PcmImpl(const scoped_refptr<CastEnvironment>& cast_environment, int num_channels, int sampling_rate,
          const AudioEncoder::FrameEncodedCallback& callback)
      : ImplBase(cast_environment, CODEC_AUDIO_PCM16, num_channels, sampling_rate,
                 sampling_rate / kPcmFramesPerSecond, callback) {
    if (status_ != STATUS_UNINITIALIZED) return;
    // Interleaved values for one frame: 2 channels of 441 samples make 882 values, or 1764 bytes
    // encoded. The size stays fixed, since every encode sends the whole buffer.
    buffer_.resize(size_t(num_channels) * samples_per_frame_);
    status_ = STATUS_INITIALIZED;
  }

 private:
  ~PcmImpl() override = default;

  void TransferSamplesIntoBuffer(const AudioBus* audio_bus, int source_offset, int buffer_fill_offset,
                                 int num_samples) override {
    // The fill offset counts samples per channel, so it is scaled by the channel count: offset 100
    // in stereo starts at value 200.
    audio_bus->ToInterleavedPartial(source_offset, num_samples, sizeof(int16_t),
                                    buffer_.data() + size_t(buffer_fill_offset) * num_channels_);
  }

  bool EncodeFromFilledBuffer(std::string* out) override {
    out->resize(buffer_.size() * sizeof(int16_t));
    for (size_t i = 0; i < buffer_.size(); ++i) {
      // Going through an unsigned type keeps the bit pattern and makes the shift free of sign
      // extension: -32768 becomes 0x8000 and is written as 80 00.
      const uint16_t v = static_cast<uint16_t>(buffer_[i]);
      (*out)[2 * i] = static_cast<char>(v >> 8);
      (*out)[2 * i + 1] = static_cast<char>(v & 0xFF);
    }
    return true;
  }

  std::vector<int16_t> buffer_;
};

}  // namespace

AudioEncoder::AudioEncoder(const scoped_refptr<CastEnvironment>& cast_environment, int num_channels,
                           int sampling_rate, int bitrate, Codec codec,
                           const FrameEncodedCallback& frame_encoded_callback,
                           const ConverterFactory& converter_factory)
    : cast_environment_(cast_environment) {
  switch (codec) {
    case CODEC_AUDIO_AAC:
      impl_ = new AacImpl(cast_environment, num_channels, sampling_rate, bitrate, frame_encoded_callback,
                          converter_factory);
      break;
    case CODEC_AUDIO_PCM16:
      impl_ = new PcmImpl(cast_environment, num_channels, sampling_rate, frame_encoded_callback);
      break;
    // These codecs leave impl_ null, which InitializationResult reports as unsupported. Listing
    // them instead of using a default lets the compiler warn when a new codec is not handled.
    case CODEC_UNKNOWN:
    case CODEC_AUDIO_DEFAULT:
    case CODEC_VIDEO_DEFAULT:
    case CODEC_VIDEO_H264:
      break;
  }
}

AudioEncoder::~AudioEncoder() = default;

OperationalStatus AudioEncoder::InitializationResult() const {
  return impl_ ? impl_->InitializationResult() : STATUS_UNSUPPORTED_CODEC;
}

// Without a working implementation the answer is the largest int, so check the status before
// sizing a buffer from it.
int AudioEncoder::GetSamplesPerFrame() const {
  if (InitializationResult() != STATUS_INITIALIZED) return std::numeric_limits<int>::max();
  return impl_->samples_per_frame();
}

// The task takes over the bus and holds its own reference to the implementation.
void AudioEncoder::InsertAudio(std::unique_ptr<AudioBus> audio_bus, const base::TimeTicks& recorded_time) {
  if (InitializationResult() != STATUS_INITIALIZED) return;
  cast_environment_->PostTask(
      CastEnvironment::AUDIO, Here("InsertAudio"),
      base::Bind(&ImplBase::EncodeAudio, impl_, base::Passed(std::move(audio_bus)), recorded_time));
}

// Goes through the same task queue as InsertAudio, so the drop reaches the tracker between the
// buses it fell between. Counts of zero or less are ignored.
void AudioEncoder::ReportDroppedAudio(int num_samples) {
  if (InitializationResult() != STATUS_INITIALIZED || num_samples <= 0) return;
  cast_environment_->PostTask(CastEnvironment::AUDIO, Here("ReportDroppedAudio"),
                              base::Bind(&ImplBase::SkipDroppedAudio, impl_, num_samples));
}

}  // namespace cast
}  // namespace media
