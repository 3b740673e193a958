// The desktop's side of a shared screen, for the tests: a PipeWire video
// node that drives itself at a steady rate and shows numbered frames, as a
// compositor's screen-sharing stream would. Prints "node ID" on standard
// output once the node exists, then runs until killed, or until the frame
// periods given to --end-after have passed (it then leaves PipeWire and
// exits 0, as a compositor that quits), or until PipeWire goes away.
//
// The picture (W × H, block size bs = W / 20): a background of grey 60, a
// marker square of grey 200 at (0, 0), the frame number in 16 blocks from
// (2 bs, bs), most significant first (white = 1, black = 0), and a pure red
// square at (2 bs, 3 bs). Options:
//   --size WxH          the picture's size (default 1280x720)
//   --format NAME       BGRx (default), RGBA or xRGB; I420 is offered only
//                       (a format the client does not read: no stream follows)
//   --stride-pad N      bytes of padding after each row (default 0)
//   --fps N             frames a second (default 30)
//   --dmabuf            buffers go out as DMA-BUF (memory the node makes)
//   --cursor            the pointer as metadata: a 16 × 16 white square
//                       with its hot spot at the picture's centre
//   --resize-after N WxH  after N frames, the picture changes size
//   --end-after N       after N frame periods, the node goes away
//   --still             a still screen: one frame, then none (a compositor
//                       sends frames only when the screen changes)
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Producer {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* timer = nullptr;

  int width = 1280, height = 720;
  uint32_t format = SPA_VIDEO_FORMAT_BGRx;
  int stride_pad = 0;
  int fps = 30;
  bool dmabuf = false;
  bool cursor = false;
  long resize_after = -1;
  int resize_width = 0, resize_height = 0;
  long end_after = -1;
  bool still = false;

  // The negotiated picture.
  int cur_width = 0, cur_height = 0;
  bool announced = false;
  uint32_t frame = 0;
  uint32_t ticks = 0;  // frame periods passed

  int Stride() const { return cur_width * 4 + stride_pad; }
};

bool ParseSize(const char* text, int* w, int* h) { return std::sscanf(text, "%dx%d", w, h) == 2; }

const spa_pod* FormatParam(spa_pod_builder* b, const Producer& p, int w, int h) {
  spa_rectangle size{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  spa_fraction variable{0, 1}, most{static_cast<uint32_t>(p.fps), 1};
  spa_pod_frame f;
  spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                      SPA_FORMAT_VIDEO_format, SPA_POD_Id(p.format),
                      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
                      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
                      SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_Fraction(&most), 0);
  if (p.dmabuf) {
    spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
    spa_pod_builder_long(b, 0);  // linear
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f));
}

void Pixel(const Producer& p, uint8_t* at, uint8_t r, uint8_t g, uint8_t bl) {
  switch (p.format) {
    case SPA_VIDEO_FORMAT_RGBA: at[0] = r, at[1] = g, at[2] = bl, at[3] = 255; break;
    case SPA_VIDEO_FORMAT_xRGB: at[0] = 255, at[1] = r, at[2] = g, at[3] = bl; break;
    default: at[0] = bl, at[1] = g, at[2] = r, at[3] = 255; break;
  }
}

void Fill(const Producer& p, uint8_t* base, int stride, int x, int y, int w, int h, uint8_t r,
          uint8_t g, uint8_t b) {
  for (int row = y; row < y + h && row < p.cur_height; ++row) {
    for (int col = x; col < x + w && col < p.cur_width; ++col) {
      Pixel(p, base + static_cast<size_t>(row) * stride + col * 4, r, g, b);
    }
  }
}

void Draw(const Producer& p, uint8_t* base, uint32_t number) {
  const int stride = p.Stride();
  Fill(p, base, stride, 0, 0, p.cur_width, p.cur_height, 60, 60, 60);
  const int bs = p.cur_width / 20;
  Fill(p, base, stride, 0, 0, bs, bs, 200, 200, 200);
  for (int bit = 0; bit < 16; ++bit) {
    const uint8_t v = ((number >> (15 - bit)) & 1) ? 255 : 0;
    Fill(p, base, stride, 2 * bs + bit * bs, bs, bs, bs, v, v, v);
  }
  Fill(p, base, stride, 2 * bs, 3 * bs, bs, bs, 255, 0, 0);
}

void AddCursor(const Producer& p, spa_buffer* buffer) {
  auto* c = static_cast<spa_meta_cursor*>(
      spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
  if (c == nullptr) return;
  c->id = 1;
  c->flags = 0;
  c->position.x = p.cur_width / 2;
  c->position.y = p.cur_height / 2;
  c->hotspot.x = 0;
  c->hotspot.y = 0;
  c->bitmap_offset = sizeof(spa_meta_cursor);
  auto* bitmap = SPA_PTROFF(c, c->bitmap_offset, spa_meta_bitmap);
  bitmap->format = SPA_VIDEO_FORMAT_RGBA;
  bitmap->size.width = 16;
  bitmap->size.height = 16;
  bitmap->stride = 16 * 4;
  bitmap->offset = sizeof(spa_meta_bitmap);
  std::memset(SPA_PTROFF(bitmap, bitmap->offset, uint8_t), 255, 16 * 16 * 4);
}

void OnProcess(void* data) {
  auto* p = static_cast<Producer*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(p->stream);
  if (b == nullptr) return;
  spa_buffer* buffer = b->buffer;
  spa_data& d = buffer->datas[0];
  const size_t needed = static_cast<size_t>(p->Stride()) * p->cur_height;
  if (d.data != nullptr && d.maxsize >= needed) {
    Draw(*p, static_cast<uint8_t*>(d.data), p->frame);
    d.chunk->offset = 0;
    d.chunk->stride = p->Stride();
    d.chunk->size = static_cast<uint32_t>(needed);
    if (p->cursor) AddCursor(*p, buffer);
    ++p->frame;
  }
  pw_stream_queue_buffer(p->stream, b);
}

void OnTimer(void* data, uint64_t) {
  auto* p = static_cast<Producer*>(data);
  ++p->ticks;
  if (p->end_after >= 0 && p->ticks > static_cast<uint32_t>(p->end_after)) {
    pw_main_loop_quit(p->loop);
    return;
  }
  if (p->resize_after >= 0 && p->frame >= static_cast<uint32_t>(p->resize_after)) {
    p->resize_after = -1;
    uint8_t bytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const spa_pod* params[1] = {FormatParam(&b, *p, p->resize_width, p->resize_height)};
    pw_stream_update_params(p->stream, params, 1);
    return;
  }
  if (p->still && p->frame >= 1) return;  // nothing changed: nothing to send
  pw_stream_trigger_process(p->stream);
}

void OnState(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* p = static_cast<Producer*>(data);
  // An error, or the connection to PipeWire gone (PipeWire died): the
  // compositor's stream is over.
  if (state == PW_STREAM_STATE_ERROR ||
      (state == PW_STREAM_STATE_UNCONNECTED && error != nullptr)) {
    std::fprintf(stderr, "screen_producer: %s\n", error ? error : "stream error");
    pw_main_loop_quit(p->loop);
  }
  if (!p->announced && state >= PW_STREAM_STATE_PAUSED) {
    p->announced = true;
    std::printf("node %u\n", pw_stream_get_node_id(p->stream));
    std::fflush(stdout);
  }
  pw_loop* loop = pw_main_loop_get_loop(p->loop);
  if (state == PW_STREAM_STATE_STREAMING) {
    timespec period{0, 1'000'000'000L / p->fps};
    pw_loop_update_timer(loop, p->timer, &period, &period, false);
  } else {
    pw_loop_update_timer(loop, p->timer, nullptr, nullptr, false);
  }
}

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
  auto* p = static_cast<Producer*>(data);
  if (id != SPA_PARAM_Format || param == nullptr) return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  p->cur_width = static_cast<int>(info.size.width);
  p->cur_height = static_cast<int>(info.size.height);
  const int size = p->Stride() * p->cur_height;
  uint8_t bytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
  const spa_pod* params[3];
  uint32_t n = 0;
  params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
      SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(size),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(p->Stride()),
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(p->dmabuf ? (1 << SPA_DATA_DmaBuf) : (1 << SPA_DATA_MemFd))));
  params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  if (p->cursor) {
    params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_Int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 16 * 16 * 4)));
  }
  pw_stream_update_params(p->stream, params, n);
}

// DMA-BUF buffers: memory of our own, handed out as such (no GPU here).
void OnAddBuffer(void* data, pw_buffer* b) {
  auto* p = static_cast<Producer*>(data);
  if (!p->dmabuf) return;
  spa_data& d = b->buffer->datas[0];
  const size_t size = static_cast<size_t>(p->Stride()) * p->cur_height;
  const int fd = memfd_create("screen-producer", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return;
  d.type = SPA_DATA_DmaBuf;
  d.flags = SPA_DATA_FLAG_READWRITE;
  d.fd = fd;
  d.mapoffset = 0;
  d.maxsize = static_cast<uint32_t>(size);
  d.data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
}

void OnRemoveBuffer(void* data, pw_buffer* b) {
  auto* p = static_cast<Producer*>(data);
  if (!p->dmabuf) return;
  spa_data& d = b->buffer->datas[0];
  if (d.data != nullptr) munmap(d.data, d.maxsize);
  if (d.fd >= 0) close(static_cast<int>(d.fd));
  d.data = nullptr;
  d.fd = -1;
}

}  // namespace

int main(int argc, char** argv) {
  Producer p;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "screen_producer: %s needs a value\n", arg.c_str());
        std::exit(64);
      }
      return argv[++i];
    };
    if (arg == "--size") {
      if (!ParseSize(next(), &p.width, &p.height)) return 64;
    } else if (arg == "--format") {
      const std::string f = next();
      p.format = f == "RGBA"   ? SPA_VIDEO_FORMAT_RGBA
                 : f == "xRGB" ? SPA_VIDEO_FORMAT_xRGB
                 : f == "I420" ? SPA_VIDEO_FORMAT_I420  // offered, never drawn
                               : SPA_VIDEO_FORMAT_BGRx;
    } else if (arg == "--stride-pad") {
      p.stride_pad = std::atoi(next());
    } else if (arg == "--fps") {
      p.fps = std::max(1, std::atoi(next()));
    } else if (arg == "--dmabuf") {
      p.dmabuf = true;
    } else if (arg == "--cursor") {
      p.cursor = true;
    } else if (arg == "--resize-after") {
      p.resize_after = std::atol(next());
      if (!ParseSize(next(), &p.resize_width, &p.resize_height)) return 64;
    } else if (arg == "--still") {
      p.still = true;
    } else if (arg == "--end-after") {
      p.end_after = std::atol(next());
    } else {
      std::fprintf(stderr, "screen_producer: unknown option %s\n", arg.c_str());
      return 64;
    }
  }
  pw_init(&argc, &argv);
  p.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(p.loop);
  p.timer = pw_loop_add_timer(loop, OnTimer, &p);
  p.stream = pw_stream_new_simple(
      loop, "beamtide test screen",
      pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                        PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr),
      [] {
        static pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = OnState;
        events.param_changed = OnParamChanged;
        events.add_buffer = OnAddBuffer;
        events.remove_buffer = OnRemoveBuffer;
        events.process = OnProcess;
        return &events;
      }(),
      &p);
  uint8_t bytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
  const spa_pod* params[1] = {FormatParam(&b, p, p.width, p.height)};
  auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS |
                                            (p.dmabuf ? PW_STREAM_FLAG_ALLOC_BUFFERS : 0));
  if (pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
    std::fprintf(stderr, "screen_producer: cannot connect to PipeWire\n");
    return 1;
  }
  pw_main_loop_run(p.loop);
  pw_stream_destroy(p.stream);
  pw_main_loop_destroy(p.loop);
  pw_deinit();
  return 0;
}
