/*
 * Receives a shared screen from PipeWire and passes converted pictures to a sink, driven by
 * callbacks once Connect has added the listeners and offered formats. An agreed format leads to
 * FormatChanged, which builds the converter and pool that Deliver needs and replies with the
 * buffers and metadata wanted. Each process event then hands the newest buffer to Deliver, which
 * updates the pointer, paces, converts and stamps the picture. The callbacks share the format,
 * converter, pool and pointer without a lock, as they run on the loop's own thread.
 */
#include "platform/replaykit/internal/portal_stream.h"

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/replaykit/internal/portal_session.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::replaykit::internal {
namespace {

// Cursor bitmaps up to this size travel with the frames.
constexpr int kCursorMax = 256;

// DMA-BUF frames are mapped here, once per buffer, for reading.
struct Mapping {
  void* address = MAP_FAILED;
  size_t length = 0;
};

}  // namespace

// A rate of zero or less becomes 30, which also keeps Deliver's division by fps_ defined.
PortalStream::PortalStream(int frames_per_second, uint32_t cursor_mode,
                           const SampleSource::Sink* sink, CaptureEnd* end)
    : fps_(frames_per_second > 0 ? frames_per_second : 30),
      cursor_mode_(cursor_mode),
      sink_(sink),
      end_(end),
      link_(end, PipeWireLink::Role::kStream, kPipeWireGone) {}

PortalStream::~PortalStream() {
  if (stream_ != nullptr) pw_stream_destroy(stream_);
  if (registry_ != nullptr) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  sws_freeContext(convert_);
}

// Ids of other globals are ignored. The end is marked as a consequence because the node can also
// vanish when PipeWire itself goes down.
void PortalStream::OnGlobalRemove(void* data, uint32_t id) {
  auto* s = static_cast<PortalStream*>(data);
  if (id == s->node_) s->End(kDesktopStopped, CaptureEnd::Kind::kConsequence);
}

void PortalStream::OnStreamState(void* data, pw_stream_state, pw_stream_state state,
                                 const char* error) {
  auto* s = static_cast<PortalStream*>(data);
  if (state == PW_STREAM_STATE_ERROR) {
    s->End("the screen's stream failed: " + std::string(error ? error : "unknown error"));
  } else if (state == PW_STREAM_STATE_UNCONNECTED) {
    s->End("the screen's stream ended");
  }
}

void PortalStream::OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* s = static_cast<PortalStream*>(data);
  if (id == SPA_PARAM_Format && param != nullptr) s->FormatChanged(param);
}

void PortalStream::FormatChanged(const spa_pod* param) {
  const FormatReading reading = ReadStreamFormat(param);
  switch (reading.kind) {
    case FormatReading::Kind::kNotVideo:
      return;
    case FormatReading::Kind::kUnreadable:
      End("the desktop offered a screen format we cannot read");
      return;
    case FormatReading::Kind::kReadable:
      break;
  }
  const StreamFormat& f = reading.format;
  // The converter and pool depend on size and layout alone. A change in anything else keeps both,
  // but the parameters below are still sent again.
  if (f.width != format_.width || f.height != format_.height || f.layout != format_.layout) {
    sws_freeContext(convert_);
    // The picture's size (even, as 4:2:0 needs) and its conversion.
    const int w = f.width & ~1, h = f.height & ~1;
    // Both sides have the same size, so nothing is scaled: a 1367 × 769 screen loses its last
    // column and row and becomes 1366 × 768. If this fails, Deliver drops frames while convert_ is
    // null.
    convert_ = sws_getContext(w, h, f.layout, w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr,
                              nullptr);
    if (convert_ != nullptr) {
      const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
      // Full range on both sides, with neutral brightness, contrast and saturation (1 << 16 is 1.0
      // in fixed point). Without this call swscale would write limited-range BT.601.
      sws_setColorspaceDetails(convert_, bt709, 1, bt709, 1, 0, 1 << 16, 1 << 16);
    }
    pool_ = PixelBufferPool::create(w, h, PixelFormat::k420f);
  }
  format_ = f;

  uint8_t bytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
  // A mask with one bit per memory type. A format agreed for DMA-BUF accepts nothing else; any
  // other format also takes shared memory or a plain pointer.
  const uint32_t data_types =
      f.dmabuf ? (1u << SPA_DATA_DmaBuf)
               : ((1u << SPA_DATA_MemFd) | (1u << SPA_DATA_MemPtr) | (1u << SPA_DATA_DmaBuf));
  const spa_pod* params[3];
  // The cursor metadata must stay last in the array: leaving it out is done by passing a count of
  // 2, though its entry is built either way.
  uint32_t count = cursor_mode_ == PortalSession::kCursorMetadata ? 3 : 2;
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(static_cast<int>(data_types))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(static_cast<int>(CursorMetaSize(kCursorMax, kCursorMax)),
                               static_cast<int>(CursorMetaSize(1, 1)),
                               static_cast<int>(CursorMetaSize(kCursorMax, kCursorMax)))));
  pw_stream_update_params(stream_, params, count);
}

void PortalStream::OnAddBuffer(void*, pw_buffer* b) {
  spa_data& d = b->buffer->datas[0];
  if (d.type != SPA_DATA_DmaBuf || d.data != nullptr) return;
  auto* map = new Mapping;
  // Mapping starts at file offset 0 because mmap needs a page-aligned offset and mapoffset need
  // not be one. The length therefore includes mapoffset, and Deliver adds it to the address when
  // it reads.
  map->length = d.maxsize + d.mapoffset;
  map->address = mmap(nullptr, map->length, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
  b->user_data = map;
}

void PortalStream::OnRemoveBuffer(void*, pw_buffer* b) {
  auto* map = static_cast<Mapping*>(b->user_data);
  if (map == nullptr) return;
  if (map->address != MAP_FAILED) munmap(map->address, map->length);
  delete map;
  b->user_data = nullptr;
}

void PortalStream::OnProcess(void* data) {
  auto* s = static_cast<PortalStream*>(data);
  // Only the newest frame is worth converting; older ones go back.
  pw_buffer* newest = nullptr;
  while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream_)) {
    if (newest != nullptr) pw_stream_queue_buffer(s->stream_, newest);
    newest = b;
  }
  if (newest == nullptr) return;
  // The buffer goes back only after Deliver returns, since the producer may overwrite it from then
  // on. Deliver's early returns end up here too.
  s->Deliver(newest);
  pw_stream_queue_buffer(s->stream_, newest);
}

void PortalStream::Deliver(pw_buffer* b) {
  spa_buffer* buffer = b->buffer;
  if (buffer->n_datas < 1 || convert_ == nullptr || !pool_) return;
  // The pointer is updated before the checks on the picture, so a buffer that carries only a move,
  // or a frame dropped by pacing, still counts for the next picture.
  spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
  if (meta != nullptr && cursor_mode_ == PortalSession::kCursorMetadata) {
    cursor_.Update(meta->data, meta->size);
  }
  spa_data& d = buffer->datas[0];
  if (d.chunk == nullptr || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
    return;  // no new picture in this buffer (a pointer move alone)
  }
  const uint8_t* base = static_cast<const uint8_t*>(d.data);
  auto* map = static_cast<Mapping*>(b->user_data);
  if (base == nullptr && map != nullptr && map->address != MAP_FAILED) {
    base = static_cast<const uint8_t*>(map->address) + d.mapoffset;
  }
  if (base == nullptr) return;
  // Pace: a desktop that sends faster than asked is thinned out to the
  // rate asked for on average, frames never closer than half a period; a
  // desktop at that rate loses none to its jitter.
  const uint64_t now = HostTimeNow();
  const uint64_t period = 1'000'000'000ull / static_cast<uint64_t>(fps_);
  // At 30 frames per second the period is 33.3 ms. After a first frame at 100 ms the next is due
  // at 133.3: one at 110 is dropped (126.7 is before 133.3), one at 120 passes, being 20 ms after
  // the last and within half a period of its due time.
  if (last_delivered_ != 0 &&
      (now + period / 2 < next_due_ || now - last_delivered_ < period / 2)) {
    return;
  }
  // The due time moves on from the previous one, not from now, so early frames do not raise the
  // average: after the frame at 120 it is 166.7. After a pause it jumps to now, so missed periods
  // are not made up in a burst.
  next_due_ = last_delivered_ == 0 ? now + period : std::max(next_due_ + period, now);

  const std::optional<PictureWindow> window = FindPicture(
      d.chunk->offset, d.chunk->stride, d.maxsize, d.maxsize, format_.width, format_.height);
  if (!window) return;
  auto out = pool_->createPixelBuffer();
  if (!out) return;
  const bool sync = d.type == SPA_DATA_DmaBuf;
  // Brackets the processor's reads so that they see what the device wrote. No return may come
  // between this start and the matching end below.
  if (sync) {
    dma_buf_sync s{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
    ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &s);  // fails harmlessly on plain memory
  }
  out->lockBaseAddress();
  const uint8_t* in[4] = {base + window->offset};
  int in_stride[4] = {static_cast<int>(window->stride)};
  uint8_t* planes[4] = {out->planeBaseAddress(0), out->planeBaseAddress(1)};
  int out_stride[4] = {static_cast<int>(out->planeBytesPerRow(0)),
                       static_cast<int>(out->planeBytesPerRow(1))};
  sws_scale(convert_, in, in_stride, 0, format_.height & ~1, planes, out_stride);
  cursor_.DrawInto(*out);
  out->unlockBaseAddress();
  if (sync) {
    dma_buf_sync s{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
    ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &s);
  }
  last_delivered_ = now;
  auto sample = std::make_shared<BroadcastSample>();
  sample->imageBuffer = std::move(out);
  sample->presentationTime = HostTimeSeconds(now);
  (*sink_)(std::move(sample));
}

bool PortalStream::Connect(int fd, uint32_t node) {
  node_ = node;
  std::string error;
  if (!link_.Connect(fd, &error)) {
    End("no PipeWire: " + error);
    return false;
  }
  pw_core* core = link_.core();
  registry_ = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  // Static because the listener keeps a pointer to this table, not a copy; the object itself
  // travels as the data argument.
  static const pw_registry_events registry_events = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global_remove = OnGlobalRemove;
    return e;
  }();
  pw_registry_add_listener(registry_, &registry_listener_, &registry_events, this);

  stream_ = pw_stream_new(core, "tidelink screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (stream_ == nullptr) {
    End("no PipeWire: cannot make a stream");
    return false;
  }
  static const pw_stream_events stream_events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = OnStreamState;
    e.param_changed = OnParamChanged;
    e.add_buffer = OnAddBuffer;
    e.remove_buffer = OnRemoveBuffer;
    e.process = OnProcess;
    return e;
  }();
  pw_stream_add_listener(stream_, &stream_listener_, &stream_events, this);

  uint8_t bytes[4096];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
  const spa_pod* offers[2];
  const int count = BuildFormatOffers(&b, fps_, offers);
  // The offers point into the bytes array, which must live until this call returns. MAP_BUFFERS
  // lets PipeWire fill in the data pointer where it can, and OnAddBuffer covers DMA-BUFs left
  // without one. RT_PROCESS is not set, so OnProcess runs on the loop's thread.
  if (count == 0 ||
      pw_stream_connect(stream_, PW_DIRECTION_INPUT, node,
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                     PW_STREAM_FLAG_MAP_BUFFERS),
                        offers, static_cast<uint32_t>(count)) < 0) {
    End("no PipeWire: cannot connect to the screen's stream");
    return false;
  }
  return true;
}

}  // namespace platform::replaykit::internal
