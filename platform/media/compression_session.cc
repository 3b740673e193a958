#include "platform/media/compression_session.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/media/block_buffer.h"
#include "platform/media/format_description.h"

extern "C" {
#include <x264.h>
}

namespace platform {

const char kCompressionPropertyKey_AllowFrameReordering[] = "AllowFrameReordering";
const char kCompressionPropertyKey_AverageBitRate[] = "AverageBitRate";
const char kCompressionPropertyKey_ColorPrimaries[] = "ColorPrimaries";
const char kCompressionPropertyKey_DataRateLimits[] = "DataRateLimits";
const char kCompressionPropertyKey_ExpectedFrameRate[] = "ExpectedFrameRate";
const char kCompressionPropertyKey_MaxFrameDelayCount[] = "MaxFrameDelayCount";
const char kCompressionPropertyKey_MaxKeyFrameInterval[] = "MaxKeyFrameInterval";
const char kCompressionPropertyKey_MaxKeyFrameIntervalDuration[] = "MaxKeyFrameIntervalDuration";
const char kCompressionPropertyKey_ProfileLevel[] = "ProfileLevel";
const char kCompressionPropertyKey_Quality[] = "Quality";
const char kCompressionPropertyKey_RealTime[] = "RealTime";
const char kCompressionPropertyKey_TransferFunction[] = "TransferFunction";
const char kCompressionPropertyKey_YCbCrMatrix[] = "YCbCrMatrix";
const char kEncodeFrameOptionKey_ForceKeyFrame[] = "ForceKeyFrame";
const char kProfileLevel_H264_Baseline_AutoLevel[] = "H264_Baseline_AutoLevel";
const char kProfileLevel_H264_Main_AutoLevel[] = "H264_Main_AutoLevel";
const char kProfileLevel_H264_Extended_AutoLevel[] = "H264_Extended_AutoLevel";
const char kProfileLevel_H264_High_AutoLevel[] = "H264_High_AutoLevel";
const char kEncoderSpecification_EnableHardwareAcceleratedVideoEncoder[] =
    "EnableHardwareAcceleratedVideoEncoder";
const char kPixelBufferPixelFormatTypeKey[] = "PixelFormatType";
const char kBufferPropagatedAttachmentsKey[] = "PropagatedAttachments";

namespace {

// What the owner asked for; read by the worker when it opens or
// reconfigures the encoder.
struct Settings {
  std::string profile = "main";
  bool allow_reordering = false;
  int keyint = 0;
  double keyint_seconds = 0;
  double quality = 0.5;
  int bitrate = 0;      // bits per second; 0 leaves the preset's CRF
  int limit_bytes = 0;  // data-rate limit: bytes ...
  double limit_seconds = 0;  // ... per this many seconds
  int fps = 30;
  bool bt709 = false;
};

// A picture to encode, or (no picture) a request to open the encoder.
struct Job {
  std::shared_ptr<PixelBuffer> picture;
  MediaTime pts;
  MediaTime duration;
  bool force_key = false;
  void* context = nullptr;
};

int CspOf(PixelFormat f) {
  switch (f) {
    case PixelFormat::k420v:
    case PixelFormat::k420f:
      return X264_CSP_NV12;
    case PixelFormat::kI420:
      return X264_CSP_I420;
    case PixelFormat::kBGRA:
      return X264_CSP_NONE;
  }
  return X264_CSP_NONE;
}

// True when 4-byte NAL lengths cover the n bytes exactly.
bool LengthsCover(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (n - i >= 4) {
    size_t len = (size_t(p[i]) << 24) | (size_t(p[i + 1]) << 16) | (size_t(p[i + 2]) << 8) | p[i + 3];
    i += 4;
    if (len > n - i) return false;
    i += len;
  }
  return i == n;
}

}  // namespace

const char* CompressionSession::PresetForQuality(double quality) {
  if (quality < 0.25) return "ultrafast";
  if (quality < 0.5) return "superfast";
  if (quality < 0.75) return "veryfast";
  return "faster";
}

class CompressionSession::Impl {
 public:
  Impl(int width, int height, PixelFormat pool_format, OutputCallback output)
      : width_(width), height_(height), pool_format_(pool_format), output_(std::move(output)),
        pool_(PixelBufferPool::create(width, height, pool_format, kFramesInFlight)) {
    worker_ = std::thread([this] {
      // x264's own threads, started from here, take this name too: a
      // profile then tells the encoder from the thread that made it.
      pthread_setname_np(pthread_self(), "bt.encoder");
      Run();
    });
  }

  ~Impl() {
    Invalidate();
    if (encoder_) x264_encoder_close(encoder_);
  }

  int32_t SetProperty(const std::string& key, const MediaValue& value) {
    std::lock_guard<std::mutex> l(mutex_);
    if (invalidated_) return kMediaErrorInvalidated;
    double d = 0;
    int64_t i = 0;
    bool b = false;
    if (key == kCompressionPropertyKey_ProfileLevel && value.string()) {
      const std::string& s = *value.string();
      if (s == kProfileLevel_H264_Baseline_AutoLevel) settings_.profile = "baseline";
      else if (s == kProfileLevel_H264_Main_AutoLevel) settings_.profile = "main";
      else if (s == kProfileLevel_H264_High_AutoLevel) settings_.profile = "high";
      else return kMediaErrorUnsupported;  // no extended profile in x264
    } else if (key == kCompressionPropertyKey_RealTime && value.getBool(&b)) {
      // Always real time: zero latency, no lookahead.
    } else if (key == kCompressionPropertyKey_AllowFrameReordering && value.getBool(&b)) {
      settings_.allow_reordering = b;
    } else if (key == kCompressionPropertyKey_MaxKeyFrameInterval && value.getInt(&i)) {
      settings_.keyint = i > 0 ? static_cast<int>(i) : 0;
    } else if (key == kCompressionPropertyKey_MaxKeyFrameIntervalDuration && value.getDouble(&d)) {
      settings_.keyint_seconds = d > 0 ? d : 0;
    } else if (key == kCompressionPropertyKey_Quality && value.getDouble(&d)) {
      if (d < 0 || d > 1) return kMediaErrorInvalidArgument;
      settings_.quality = d;
    } else if (key == kCompressionPropertyKey_AverageBitRate && value.getInt(&i)) {
      if (i < 0) return kMediaErrorInvalidArgument;
      settings_.bitrate = static_cast<int>(i);
      rate_changed_ = true;
    } else if (key == kCompressionPropertyKey_DataRateLimits && value.array() &&
               value.array()->size() == 2) {
      int64_t bytes = 0;
      double seconds = 0;
      if (!(*value.array())[0].getInt(&bytes) || !(*value.array())[1].getDouble(&seconds) ||
          bytes < 0 || seconds <= 0) {
        return kMediaErrorInvalidArgument;
      }
      settings_.limit_bytes = static_cast<int>(bytes);
      settings_.limit_seconds = seconds;
      rate_changed_ = true;
    } else if (key == kCompressionPropertyKey_ExpectedFrameRate && value.getInt(&i)) {
      if (i <= 0) return kMediaErrorInvalidArgument;
      settings_.fps = static_cast<int>(i);
    } else if ((key == kCompressionPropertyKey_ColorPrimaries ||
                key == kCompressionPropertyKey_TransferFunction ||
                key == kCompressionPropertyKey_YCbCrMatrix) &&
               value.string()) {
      if (*value.string() != kColorITU_R_709_2) return kMediaErrorUnsupported;
      settings_.bt709 = true;
    } else if (key == kCompressionPropertyKey_MaxFrameDelayCount && value.getInt(&i)) {
      // Zero latency delays no frame whatever the count.
    } else {
      return kMediaErrorUnsupported;
    }
    return kMediaOk;
  }

  int32_t Encode(const std::shared_ptr<PixelBuffer>& picture, MediaTime pts, MediaTime duration,
                 const MediaValue* properties, void* context, uint32_t* info_flags) {
    if (info_flags) *info_flags = kEncodeInfo_Asynchronous;
    if (!picture || picture->width() != width_ || picture->height() != height_ ||
        CspOf(picture->format()) == X264_CSP_NONE) {
      return kMediaErrorInvalidArgument;
    }
    Job job;
    job.picture = picture;
    job.pts = pts;
    job.duration = duration;
    job.context = context;
    if (properties) {
      const MediaValue* force = properties->find(kEncodeFrameOptionKey_ForceKeyFrame);
      bool b = false;
      job.force_key = force && force->getBool(&b) && b;
    }
    std::lock_guard<std::mutex> l(mutex_);
    if (invalidated_) return kMediaErrorInvalidated;
    queue_.push_back(std::move(job));
    work_.notify_one();
    return kMediaOk;
  }

  int32_t Prepare() {
    std::lock_guard<std::mutex> l(mutex_);
    if (invalidated_) return kMediaErrorInvalidated;
    queue_.push_back(Job());
    work_.notify_one();
    return kMediaOk;
  }

  int32_t CompleteFrames() {
    if (std::this_thread::get_id() == worker_.get_id()) return kMediaOk;  // from the callback
    std::unique_lock<std::mutex> l(mutex_);
    idle_.wait(l, [this] { return invalidated_ || (queue_.empty() && !running_); });
    return invalidated_ ? kMediaErrorInvalidated : kMediaOk;
  }

  void Invalidate() {
    {
      std::lock_guard<std::mutex> l(mutex_);
      invalidated_ = true;
      queue_.clear();
      work_.notify_all();
      idle_.notify_all();
    }
    if (!worker_.joinable()) return;
    if (std::this_thread::get_id() == worker_.get_id()) {
      // Invalidated from its own callback: the loop ends after this call.
      worker_.detach();
      return;
    }
    worker_.join();
  }

  std::shared_ptr<PixelBufferPool> pool() const { return pool_; }

 private:
  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> l(mutex_);
        work_.wait(l, [this] { return invalidated_ || !queue_.empty(); });
        if (invalidated_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
      }
      Process(job);
      {
        std::lock_guard<std::mutex> l(mutex_);
        running_ = false;
        idle_.notify_all();
      }
    }
  }

  // Worker thread.
  bool Open(int csp, bool full_range) {
    Settings s;
    {
      std::lock_guard<std::mutex> l(mutex_);
      s = settings_;
      rate_changed_ = false;
    }
    x264_param_t p;
    if (x264_param_default_preset(&p, PresetForQuality(s.quality), "zerolatency") < 0) return false;
    p.i_log_level = X264_LOG_ERROR;
    p.i_width = width_;
    p.i_height = height_;
    p.i_csp = csp;
    p.i_bframe = 0;  // never reorder: a receiver decodes in sending order
    p.b_vfr_input = 0;
    p.i_fps_num = s.fps;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = s.fps;
    int keyint = s.keyint;
    if (s.keyint_seconds > 0) {
      int by_time = static_cast<int>(s.keyint_seconds * s.fps);
      if (by_time < 1) by_time = 1;
      if (keyint == 0 || by_time < keyint) keyint = by_time;
    }
    if (keyint > 0) {
      p.i_keyint_max = keyint;
      p.i_keyint_min = keyint < 2 ? 1 : keyint / 2 + 1;
    }
    p.b_repeat_headers = 0;
    p.b_annexb = 0;
    ApplyRate(s, applied_scale_, &p);
    p.vui.b_fullrange = full_range ? 1 : 0;
    if (s.bt709) {
      p.vui.i_colorprim = 1;
      p.vui.i_transfer = 1;
      p.vui.i_colmatrix = 1;
    }
    if (x264_param_apply_profile(&p, s.profile.c_str()) < 0) return false;
    // Zero latency: no look-ahead, frames out in the order they came.
    p.rc.i_lookahead = 0;
    p.i_sync_lookahead = 0;
    // x264 asks for transparent huge pages on every buffer of 2 MiB or
    // more, and most of those are written only in part (each thread's
    // output buffer is sized for the worst possible frame), so with huge
    // pages each touched 2 MiB is resident whole: 40 MiB against 22 for
    // 720p with 8 threads, 63 against 43 for 1080p. The process goes
    // without them (a per-process setting, kept by its children).
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    encoder_ = x264_encoder_open(&p);
    if (!encoder_) return false;
    param_ = p;
    csp_ = csp;
    full_range_ = full_range;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(encoder_, &nals, &count) < 0) return false;
    std::vector<std::vector<uint8_t>> sets;
    for (int k = 0; k < count; ++k) {
      if (nals[k].i_type != NAL_SPS && nals[k].i_type != NAL_PPS) continue;
      // Without start codes each payload starts with its 4-byte length.
      sets.emplace_back(nals[k].p_payload + 4, nals[k].p_payload + nals[k].i_payload);
    }
    if (sets.size() != 2) return false;
    format_ = std::make_shared<FormatDescription>(kCodecTypeH264, width_, height_, std::move(sets), 4);
    return true;
  }

  // `scale` (at most 1) is the expected frame interval over the measured
  // one: x264 runs at a constant frame rate and budgets each frame at rate /
  // expected fps, so frames that come faster get proportionally less.
  static void ApplyRate(const Settings& s, double scale, x264_param_t* p) {
    if (s.bitrate <= 0) return;
    p->rc.i_rc_method = X264_RC_ABR;
    const int average = static_cast<int>(s.bitrate * scale / 1000);
    p->rc.i_bitrate = average > 0 ? average : 1;
    // x264 changes the bit rate of a running encoder only when a VBV was on
    // from the start, so there always is one: the data-rate limit, or one
    // second at the average rate.
    int kbps = p->rc.i_bitrate;
    double seconds = 1.0;
    if (s.limit_bytes > 0 && s.limit_seconds > 0) {
      kbps = static_cast<int>(s.limit_bytes * 8.0 * scale / s.limit_seconds / 1000);
      seconds = s.limit_seconds;
    }
    if (kbps < 1) kbps = 1;
    p->rc.i_vbv_max_bitrate = kbps;
    p->rc.i_vbv_buffer_size = static_cast<int>(kbps * seconds) > 0 ? static_cast<int>(kbps * seconds) : 1;
  }

  // Follows the interval between the callers' presentation times (a moving
  // average that starts at the first interval measured, so frames coming
  // faster than expected are charged their share from the second frame on)
  // and returns the rate scale it calls for. Repeated, reordered or missing
  // times leave the average alone; a pause counts as at most one second.
  double MeasureInterval(const MediaTime& pts, int fps) {
    const double expected = 1.0 / (fps > 0 ? fps : 30);
    if (interval_ <= 0) interval_ = expected;
    if (pts.isValid()) {
      const int64_t us = pts.valueInTimescale(1000000);
      int64_t step = 0;
      if (have_last_pts_ && !__builtin_sub_overflow(us, last_pts_us_, &step) && step > 0) {
        const double seconds = step > 1000000 ? 1.0 : step / 1e6;
        interval_ = interval_measured_ ? interval_ + (seconds - interval_) / kIntervalSmoothing : seconds;
        interval_measured_ = true;
      }
      if (!have_last_pts_ || step > 0 || step < -1000000) last_pts_us_ = us;
      have_last_pts_ = true;
    }
    return interval_ >= expected ? 1.0 : interval_ / expected;
  }

  // Applies a new rate from the owner, or the scale that the measured frame
  // interval calls for. The rate is a ceiling: a scale below the applied one
  // is taken as soon as it is measurably lower (kRescaleDown), so the
  // encoder never runs on over the budget; one above it only once it moved
  // by kRescaleUp, so a jittery interval does not reconfigure at every frame.
  void Reconfigure(double scale) {
    Settings s;
    {
      std::lock_guard<std::mutex> l(mutex_);
      const bool rescale = scale < applied_scale_ * (1 - kRescaleDown) || scale > applied_scale_ * (1 + kRescaleUp);
      if (!rate_changed_ && !rescale) return;
      rate_changed_ = false;
      s = settings_;
    }
    x264_param_t p = param_;
    ApplyRate(s, scale, &p);
    if (x264_encoder_reconfig(encoder_, &p) == 0) {
      param_ = p;
      applied_scale_ = scale;
    }
  }

  // Opens x264 for pictures of this colour space and range; a failure
  // leaves no encoder (the next picture tries again).
  bool OpenFor(int csp, bool full_range) {
    if (Open(csp, full_range)) return true;
    if (encoder_) x264_encoder_close(encoder_);
    encoder_ = nullptr;
    return false;
  }

  void Process(Job& job) {
    if (!job.picture) {
      if (!encoder_) OpenFor(CspOf(pool_format_), pool_format_ == PixelFormat::k420f);
      return;
    }
    PixelBuffer& picture = *job.picture;
    const int csp = CspOf(picture.format());
    const bool full_range = picture.format() == PixelFormat::k420f;
    if (encoder_ && next_pts_ == 0 && (csp != csp_ || full_range != full_range_)) {
      // Opened ahead for the pool's format, but the first picture decides.
      x264_encoder_close(encoder_);
      encoder_ = nullptr;
    }
    if (!encoder_ && !OpenFor(csp, full_range)) {
      output_(job.context, kMediaErrorEncodeFailed, 0, nullptr);
      return;
    }
    if (csp != csp_) {
      output_(job.context, kMediaErrorInvalidArgument, 0, nullptr);
      return;
    }
    Reconfigure(MeasureInterval(job.pts, param_.i_fps_num));
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = csp;
    in.img.i_plane = static_cast<int>(picture.planeCount());
    for (size_t k = 0; k < picture.planeCount(); ++k) {
      in.img.plane[k] = picture.planeBaseAddress(k);
      in.img.i_stride[k] = static_cast<int>(picture.planeBytesPerRow(k));
    }
    in.i_type = job.force_key ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // A counter, not the caller's time: x264's rate control wants strictly
    // increasing times, and callers may repeat or reorder theirs.
    in.i_pts = next_pts_++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int bytes = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
    if (bytes < 0) {
      output_(job.context, kMediaErrorEncodeFailed, 0, nullptr);
      return;
    }
    if (bytes == 0) {
      output_(job.context, kMediaOk, kEncodeInfo_Asynchronous | kEncodeInfo_FrameDropped, nullptr);
      return;
    }
    // x264 writes a picture's NAL units one after another into its own
    // buffer, which stays untouched until the next picture: the sample lends
    // those bytes for the callback instead of copying them. Parameter sets
    // never come here (they are not repeated), only in the description.
    const uint8_t* begin = count > 0 ? nals[0].p_payload : nullptr;
    size_t length = 0;
    for (int k = 0; begin && k < count; ++k) {
      if (nals[k].i_type == NAL_SPS || nals[k].i_type == NAL_PPS || nals[k].p_payload != begin + length) {
        begin = nullptr;
        break;
      }
      length += static_cast<size_t>(nals[k].i_payload);
    }
    if (!begin || length == 0 || !LengthsCover(begin, length)) {
      output_(job.context, kMediaErrorEncodeFailed, 0, nullptr);
      return;
    }
    SampleBuffer sample(BlockBuffer::referencing(begin, length), format_, job.pts, job.duration);
    if (!out.b_keyframe) {
      MediaValue* attachments = sample.sampleAttachmentsArray(true);
      (*(*attachments->array())[0].dictionary())[kSampleAttachmentNotSync] = true;
    }
    output_(job.context, kMediaOk, kEncodeInfo_Asynchronous, &sample);
  }

  const int width_;
  const int height_;
  const PixelFormat pool_format_;
  const OutputCallback output_;
  const std::shared_ptr<PixelBufferPool> pool_;

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<Job> queue_;
  bool running_ = false;
  bool invalidated_ = false;
  Settings settings_;
  bool rate_changed_ = false;

  // Worker thread only.
  x264_t* encoder_ = nullptr;
  x264_param_t param_{};
  int csp_ = X264_CSP_NONE;
  bool full_range_ = false;
  int64_t next_pts_ = 0;  // also: no picture was encoded while it is 0
  // The pool's pictures: one being written, one waiting for the encoder and
  // one being encoded (x264 copies it in and lets it go). A caller that
  // asks while three are out gets none and drops that frame: the encoder is
  // behind, and queueing would only add delay and memory.
  static constexpr size_t kFramesInFlight = 3;
  // The measured frame interval in seconds (0 until the first frame), the
  // caller's last presentation time, and the rate scale x264 runs with.
  static constexpr double kIntervalSmoothing = 8;
  static constexpr double kRescaleDown = 0.002;
  static constexpr double kRescaleUp = 0.05;
  double interval_ = 0;
  bool interval_measured_ = false;
  bool have_last_pts_ = false;
  int64_t last_pts_us_ = 0;
  double applied_scale_ = 1.0;
  std::shared_ptr<FormatDescription> format_;

  std::thread worker_;
};

int32_t CompressionSession::create(int width, int height, uint32_t codec_type,
                                   const MediaValue* source_attributes, OutputCallback output,
                                   std::unique_ptr<CompressionSession>* out) {
  out->reset();
  if (codec_type != kCodecTypeH264 || !output) return kMediaErrorUnsupported;
  // x264 needs even sizes for 4:2:0.
  if (width < 2 || height < 2 || width > PixelBuffer::kMaxDimension ||
      height > PixelBuffer::kMaxDimension || (width & 1) || (height & 1)) {
    return kMediaErrorInvalidArgument;
  }
  PixelFormat pool_format = PixelFormat::k420v;
  if (source_attributes) {
    const MediaValue* formats = source_attributes->find(kPixelBufferPixelFormatTypeKey);
    if (formats && formats->array() && !formats->array()->empty()) {
      int64_t f = 0;
      if (!(*formats->array())[0].getInt(&f) ||
          CspOf(static_cast<PixelFormat>(static_cast<uint32_t>(f))) == X264_CSP_NONE) {
        return kMediaErrorUnsupported;
      }
      pool_format = static_cast<PixelFormat>(static_cast<uint32_t>(f));
    }
  }
  std::unique_ptr<CompressionSession> session(new CompressionSession());
  session->impl_ = std::make_unique<Impl>(width, height, pool_format, std::move(output));
  if (!session->impl_->pool()) return kMediaErrorAllocationFailed;
  *out = std::move(session);
  return kMediaOk;
}

CompressionSession::CompressionSession() = default;
CompressionSession::~CompressionSession() = default;

int32_t CompressionSession::setProperty(const std::string& key, const MediaValue& value) {
  return impl_ ? impl_->SetProperty(key, value) : kMediaErrorInvalidated;
}

int32_t CompressionSession::encodeFrame(const std::shared_ptr<PixelBuffer>& picture,
                                        MediaTime presentation_time, MediaTime duration,
                                        const MediaValue* frame_properties, void* frame_context,
                                        uint32_t* info_flags) {
  return impl_ ? impl_->Encode(picture, presentation_time, duration, frame_properties,
                               frame_context, info_flags)
               : kMediaErrorInvalidated;
}

int32_t CompressionSession::prepareToEncodeFrames() {
  return impl_ ? impl_->Prepare() : kMediaErrorInvalidated;
}

std::shared_ptr<PixelBufferPool> CompressionSession::pixelBufferPool() {
  return impl_ ? impl_->pool() : nullptr;
}

int32_t CompressionSession::completeFrames(MediaTime) {
  return impl_ ? impl_->CompleteFrames() : kMediaErrorInvalidated;
}

void CompressionSession::invalidate() {
  if (impl_) impl_->Invalidate();
}

}  // namespace platform
