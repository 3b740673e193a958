/*
 * Plays one media file in real time: a thread decodes it, holds each picture and audio block until
 * its moment on the monotonic clock, then pushes pictures to the outputs and audio through the
 * tap. create only probes the file for its best streams, and Run opens it again for its own use.
 * play fixes start_host_, the host time at which item time is zero, and stop wakes the thread and
 * joins it. The mix, the outputs and stop_ are shared between threads under mutex_.
 */
#include "platform/avplayer/player_item.h"

#include <algorithm>
#include <chrono>
#include <ctime>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace platform {

// The monotonic clock does not jump when the wall clock is set, so the waits computed from it stay
// right.
double HostSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

namespace {

// The FFmpeg functions want the address of a pointer so that they can null it; the by-value
// parameter gives them a local copy for that.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Null stands for any failure, and Run then skips that stream, so a file whose sound cannot be
// decoded can still show its pictures.
std::unique_ptr<AVCodecContext, CodecCloser> OpenDecoder(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return nullptr;
  std::unique_ptr<AVCodecContext, CodecCloser> c(avcodec_alloc_context3(codec));
  if (!c || avcodec_parameters_to_context(c.get(), stream->codecpar) < 0 ||
      avcodec_open2(c.get(), codec, nullptr) < 0) {
    return nullptr;
  }
  return c;
}

}  // namespace

std::shared_ptr<PlayerItem> PlayerItem::create(const std::string& path, std::string* error) {
  AVFormatContext* raw = nullptr;
  // On failure avformat_open_input cleans up after itself, so ownership goes to the unique_ptr
  // only after success.
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    if (error) *error = "cannot open " + path;
    return nullptr;
  }
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) {
    if (error) *error = "no stream information in " + path;
    return nullptr;
  }
  std::vector<Track> tracks;
  for (int kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
    const int index = av_find_best_stream(format.get(), static_cast<AVMediaType>(kind), -1, -1,
                                          nullptr, 0);
    if (index < 0) continue;
    Track t;
    // IDs are the stream index plus one, so stream 0 is track 1. Run subtracts the one again, and
    // RenderAudio can use 0 for "no audio track".
    t.assetTrack.trackID = index + 1;
    t.assetTrack.mediaType = kind == AVMEDIA_TYPE_VIDEO ? kMediaTypeVideo : kMediaTypeAudio;
    tracks.push_back(t);
  }
  if (tracks.empty()) {
    if (error) *error = "neither sound nor pictures in " + path;
    return nullptr;
  }
  return std::shared_ptr<PlayerItem>(new PlayerItem(path, std::move(tracks)));
}

PlayerItem::PlayerItem(std::string path, std::vector<Track> tracks)
    : path_(std::move(path)), tracks_(std::move(tracks)) {}

PlayerItem::~PlayerItem() { stop(); }

void PlayerItem::setTrackEnabled(int32_t trackID, bool enabled) {
  for (auto& t : tracks_) {
    if (t.assetTrack.trackID == trackID) t.enabled = enabled;
  }
}

std::shared_ptr<const PlayerItem::AudioMix> PlayerItem::audioMix() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mix_;
}

void PlayerItem::setAudioMix(std::shared_ptr<const AudioMix> mix) {
  std::lock_guard<std::mutex> lock(mutex_);
  mix_ = std::move(mix);
}

void PlayerItem::addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
  if (!output) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A duplicate is ignored, so each picture reaches an output once.
  if (std::find(outputs_.begin(), outputs_.end(), output) != outputs_.end()) return;
  outputs_.push_back(output);
  // An output added during playback gets the running start time at once; before play() it gets
  // none, as play() hands it out.
  if (thread_.joinable() && !finished_) output->setPlaybackStart(start_host_);
}

void PlayerItem::removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(outputs_.begin(), outputs_.end(), output);
  if (it == outputs_.end()) return;
  (*it)->setPlaybackStart(-1);
  outputs_.erase(it);
}

std::vector<std::shared_ptr<PlayerItemVideoOutput>> PlayerItem::outputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outputs_;
}

void PlayerItem::play() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The thread stays joinable after Run returns, until stop() joins it, so a second play() is
  // ignored even at the end of the file.
  if (thread_.joinable()) return;
  // Set before the thread exists, so WaitUntil can read it there without taking the lock.
  start_host_ = HostSeconds();
  for (auto& o : outputs_) o->setPlaybackStart(start_host_);
  thread_ = std::thread([this] { Run(); });
}

void PlayerItem::stop() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the waiter's test
    // and its sleep. The lock has to end before the join, because Run takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  // A thread cannot join itself, so a call from the playback thread skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  finished_ = true;
}

// Sleeps until start_host_ + itemTime and returns false once a stop was asked for. With a start at
// 100.0 s, item time 2.5 s is due at 102.5 s, so at 101.0 s the wait is 1.5 s. A time already past
// means no wait, so late work is done at once and not dropped.
bool PlayerItem::WaitUntil(double itemTime) {
  const double wait = start_host_ + itemTime - HostSeconds();
  std::unique_lock<std::mutex> lock(mutex_);
  if (wait > 0) {
    stop_cv_.wait_for(lock, std::chrono::duration<double>(wait), [&] { return stop_; });
  }
  return !stop_;
}

// Looked up for each audio block, so a new mix takes effect with the next one. The returned
// reference keeps the tap alive after the lock is gone, even if the mix is replaced meanwhile.
std::shared_ptr<AudioProcessingTap> PlayerItem::TapFor(int32_t trackID) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!mix_) return nullptr;
  for (const auto& p : mix_->inputParameters) {
    if (p.trackID == trackID) return p.audioTapProcessor;
  }
  return nullptr;
}

void PlayerItem::UnprepareTap() {
  if (prepared_tap_) prepared_tap_->unprepare();
  prepared_tap_.reset();
}

void PlayerItem::RenderAudio(const float* const* channels, uint32_t channelCount, uint32_t frames,
                             double itemTime, double rate, bool startOfStream) {
  int32_t audioTrack = 0;
  bool enabled = false;
  for (const auto& t : tracks_) {
    if (t.assetTrack.mediaType == kMediaTypeAudio) {
      audioTrack = t.assetTrack.trackID;
      enabled = t.enabled;
    }
  }
  auto tap = enabled ? TapFor(audioTrack) : nullptr;
  // Covers a tap that was added, removed or replaced, and a track that was switched off: the old
  // tap is unprepared before the new one is prepared. A new tap gets the start-of-stream flag even
  // in the middle of the file.
  if (tap != prepared_tap_) {
    UnprepareTap();
    if (tap) {
      tap->prepare(kAudioQuantum, AudioStreamFormat::FloatPlanar(rate, channelCount));
      prepared_tap_ = tap;
      startOfStream = true;
    }
  }
  if (!tap) return;  // played as it is, on no device
  // The render buffers: what the tap leaves in them is what would play.
  std::vector<std::vector<float>> storage(channelCount, std::vector<float>(frames));
  // The buffers start as zeros. The track's audio is passed separately in the source and gets here
  // only if the tap copies it, normally with getSourceAudio.
  AudioBufferList list(channelCount);
  for (uint32_t c = 0; c < channelCount; ++c) {
    list[c] = {1, static_cast<uint32_t>(frames * sizeof(float)), storage[c].data()};
  }
  AudioProcessingTap::Source source{channels, channelCount, frames,
                                    startOfStream ? kAudioProcessingTapFlagStartOfStream : 0u,
                                    itemTime, rate};
  uint32_t out = 0;
  tap->process(source, list, &out);
}

void PlayerItem::Run() {
  AVFormatContext* raw = nullptr;
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  if (avformat_open_input(&raw, path_.c_str(), nullptr, nullptr) >= 0) format.reset(raw);
  if (!format || avformat_find_stream_info(format.get(), nullptr) < 0) {
    finished_ = true;
    return;
  }
  // -1 marks a kind of stream that the file does not have; no packet carries that index.
  int video_index = -1, audio_index = -1;
  for (const auto& t : tracks_) {
    (t.assetTrack.mediaType == kMediaTypeVideo ? video_index : audio_index) = t.assetTrack.trackID - 1;
  }
  std::unique_ptr<AVCodecContext, CodecCloser> video, audio;
  if (video_index >= 0) video = OpenDecoder(format->streams[video_index]);
  if (audio_index >= 0) audio = OpenDecoder(format->streams[audio_index]);

  std::unique_ptr<SwrContext, SwrFree> swr;
  int channels = 0, rate = 0;
  if (audio) {
    channels = audio->ch_layout.nb_channels;
    rate = audio->sample_rate;
    SwrContext* s = nullptr;
    // Rate and channel layout are the same on both sides, so this changes only the sample type and
    // makes the audio planar.
    if (channels > 0 && rate > 0 &&
        swr_alloc_set_opts2(&s, &audio->ch_layout, AV_SAMPLE_FMT_FLTP, rate, &audio->ch_layout,
                            audio->sample_fmt, rate, 0, nullptr) == 0 &&
        swr_init(s) == 0) {
      swr.reset(s);
    } else {
      swr_free(&s);
    }
  }
  std::unique_ptr<SwsContext, SwsFree> sws;
  // One queue per channel, since decoded frames need not be kAudioQuantum long. All queues grow
  // and shrink together, so the length of fifo[0] speaks for all.
  std::vector<std::vector<float>> fifo(std::max(channels, 0));
  uint64_t rendered = 0;  // audio frames handed to the tap so far
  bool first_quantum = true;

  // Renders whole quanta and keeps the rest for later; flush also lets a short last block out.
  // With a quantum of 512 and 1300 frames queued, two blocks go out and 276 frames stay. Returns
  // false once playback was stopped.
  auto render_ready = [&](bool flush) {
    while (!fifo.empty() && (fifo[0].size() >= kAudioQuantum || (flush && !fifo[0].empty()))) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kAudioQuantum, fifo[0].size()));
      // Audio time comes from the count of frames rendered, not from packet timestamps: at 48000
      // Hz frame 24000 is due at 0.5 s.
      const double t = static_cast<double>(rendered) / rate;
      if (!WaitUntil(t)) return false;
      std::vector<const float*> ptrs(channels);
      for (int c = 0; c < channels; ++c) ptrs[c] = fifo[c].data();
      RenderAudio(ptrs.data(), channels, n, t, rate, first_quantum);
      first_quantum = false;
      // The pointers in ptrs lead into these queues, so the block may be erased only after
      // RenderAudio is done with it.
      for (auto& ch : fifo) ch.erase(ch.begin(), ch.begin() + n);
      rendered += n;
    }
    return true;
  };

  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  bool running = true;
  // Takes every frame the decoder has ready, which leaves it free to accept the next packet. All
  // waiting happens in here, so the clock also sets the pace at which the file is read.
  auto drain = [&](AVCodecContext* codec, bool is_video) {
    while (running && avcodec_receive_frame(codec, frame.get()) == 0) {
      if (is_video) {
        const AVRational tb = format->streams[video_index]->time_base;
        const int64_t pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame->best_effort_timestamp;
        // With a time base of 1/90000, a pts of 180000 gives 2.0 s.
        const double t = pts * av_q2d(tb);
        auto picture = PixelBuffer::create(frame->width, frame->height, PixelFormat::k420v);
        if (picture) {
          // The call returns the context it was given or frees it and makes another, so ownership
          // is released to it and taken back from the result. A change of size or pixel format in
          // mid-stream is handled this way.
          sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height,
                                         static_cast<AVPixelFormat>(frame->format), frame->width,
                                         frame->height, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr));
          uint8_t* dst[4] = {picture->planeBaseAddress(0), picture->planeBaseAddress(1), nullptr, nullptr};
          int strides[4] = {static_cast<int>(picture->planeBytesPerRow(0)),
                            static_cast<int>(picture->planeBytesPerRow(1)), 0, 0};
          if (sws && sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, strides) > 0) {
            // The picture is converted before the wait, so it is ready to push when its time
            // comes.
            if (!WaitUntil(t)) {
              running = false;
            } else {
              // outputs() returns a copy, so push runs without mutex_ held and outputs may be
              // added or removed meanwhile.
              for (auto& o : outputs()) o->push(picture, t);
            }
          }
        }
      } else if (swr) {
        std::vector<std::vector<float>> out(channels);
        // An upper bound that includes samples still held in the converter; only the first `got`
        // samples of each plane are used.
        const int capacity = swr_get_out_samples(swr.get(), frame->nb_samples);
        std::vector<uint8_t*> planes(channels);
        for (int c = 0; c < channels; ++c) {
          out[c].resize(std::max(capacity, 0));
          planes[c] = reinterpret_cast<uint8_t*>(out[c].data());
        }
        // extended_data reaches all planes, also for layouts with more channels than the fixed
        // data array has room for.
        const int got = swr_convert(swr.get(), planes.data(), capacity,
                                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
        for (int c = 0; c < channels && got > 0; ++c) {
          fifo[c].insert(fifo[c].end(), out[c].begin(), out[c].begin() + got);
        }
        if (!render_ready(false)) running = false;
      }
      av_frame_unref(frame.get());
    }
  };

  while (running && av_read_frame(format.get(), packet.get()) >= 0) {
    if (packet->stream_index == video_index && video) {
      if (avcodec_send_packet(video.get(), packet.get()) == 0) drain(video.get(), true);
    } else if (packet->stream_index == audio_index && audio) {
      if (avcodec_send_packet(audio.get(), packet.get()) == 0) drain(audio.get(), false);
    }
    av_packet_unref(packet.get());
  }
  // A null packet tells a decoder that no more input comes, so it gives out the frames it held
  // back. After a stop there is no one to play them, so this is skipped.
  if (running) {
    if (video) {
      avcodec_send_packet(video.get(), nullptr);
      drain(video.get(), true);
    }
    if (audio) {
      avcodec_send_packet(audio.get(), nullptr);
      drain(audio.get(), false);
      // Only now is it certain that no more audio follows, so the block shorter than a quantum may
      // go out.
      if (running) render_ready(true);
    }
  }
  // Reached after a stop as well, so a prepared tap gets its unprepare on the thread that prepared
  // it.
  UnprepareTap();
  finished_ = true;
}

}  // namespace platform
