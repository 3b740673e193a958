/*
 * Copies the root window of an X display at a steady pace and delivers it as NV12 samples. start()
 * opens the display in a Capture, then starts a thread that executes Run(); each tick there grabs
 * an image, converts it into a pooled buffer and passes it to the sink with its capture time. The
 * thread works on the Capture by reference, so it must be in place before the thread starts and be
 * freed only after it stops.
 */
#include "platform/replaykit/x11_screen_source.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/media/pixel_buffer_pool.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::replaykit {

// Owns what one capture holds. Open() can fail halfway, so the fields' empty defaults tell the
// destructor what there is to release.
struct X11ScreenSource::Capture {
  xcb_connection_t* connection = nullptr;
  std::string display_name;  // for the person
  xcb_window_t root = 0;
  int width = 0;
  int height = 0;
  bool shm = false;
  int shm_id = -1;
  uint8_t* shm_data = nullptr;
  xcb_shm_seg_t segment = 0;
  SwsContext* convert = nullptr;

  // The segment is detached while the connection is still there to carry the request, so the
  // disconnect comes last.
  ~Capture() {
    sws_freeContext(convert);
    if (shm && connection != nullptr) xcb_shm_detach(connection, segment);
    if (shm_data != nullptr) shmdt(shm_data);
    if (shm_id >= 0) shmctl(shm_id, IPC_RMID, nullptr);
    if (connection != nullptr) xcb_disconnect(connection);
  }

  bool Open(const std::string& display, std::string* error) {
    int screen_number = 0;
    const char* name = display.empty() ? nullptr : display.c_str();
    // Checked first because display_name is built from the same variable below, and a std::string
    // cannot be made from null.
    if (name == nullptr && std::getenv("DISPLAY") == nullptr) {
      *error = "no display: $DISPLAY is not set";
      return false;
    }
    connection = xcb_connect(name, &screen_number);
    display_name = name != nullptr ? name : std::getenv("DISPLAY");
    // xcb_connect does not return null on failure; the error is read from the connection, which
    // still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
      *error = "cannot open display " + display_name;
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // For a display such as ":0.1" screen_number is 1, so the iterator advances once; rem reaches
    // 0 when the list is too short.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) {
      *error = "the display has no such screen";
      return false;
    }
    root = it.data->root;
    // Rounded down to even, since NV12 has one chroma sample for each 2 × 2 pixels: a width of
    // 1367 becomes 1366.
    width = it.data->width_in_pixels & ~1;
    height = it.data->height_in_pixels & ~1;
    // Grab() and the converter both count on 4 bytes a pixel.
    if (it.data->root_depth != 24 && it.data->root_depth != 32) {
      *error = "the display's depth is " + std::to_string(it.data->root_depth) + ", not 24 or 32";
      return false;
    }
    auto* version = xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr);
    if (version != nullptr) {
      std::free(version);
      shm_id = shmget(IPC_PRIVATE, static_cast<size_t>(width) * height * 4, IPC_CREAT | 0600);
      last_shm_id = shm_id;
      if (shm_id >= 0) {
        void* at = shmat(shm_id, nullptr, 0);
        // shmat reports failure as -1, turned into null here so that the tests on shm_data hold.
        shm_data = at == reinterpret_cast<void*>(-1) ? nullptr : static_cast<uint8_t*>(at);
        if (shm_data != nullptr) {
          segment = xcb_generate_id(connection);
          xcb_void_cookie_t c = xcb_shm_attach_checked(connection, segment,
                                                       static_cast<uint32_t>(shmid_of_data()), 0);
          // Waits for the server's answer, so the segment is marked for removal only once the
          // server has attached it or refused. On a refusal shm stays false and Grab() uses plain
          // image requests.
          xcb_generic_error_t* e = xcb_request_check(connection, c);
          shm = e == nullptr;
          std::free(e);
        }
        // Marked for removal now: it goes when both sides have detached.
        shmctl(shm_id, IPC_RMID, nullptr);
        // Keeps the destructor from removing the segment a second time.
        shm_id = -1;
      }
    }
    convert = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_NV12,
                             SWS_POINT, nullptr, nullptr, nullptr);
    if (convert == nullptr) {
      *error = "cannot convert the screen's pixels";
      return false;
    }
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Source and destination are both full range (the 1 after each table); brightness 0 and 1 <<
    // 16, which is 1.0 in 16.16 fixed point, leave contrast and saturation unchanged.
    sws_setColorspaceDetails(convert, bt709, 1, bt709, 1, 0, 1 << 16, 1 << 16);
    return true;
  }

  int shmid_of_data() const { return last_shm_id; }
  int last_shm_id = -1;

  // One screen image as BGRX rows (4 bytes a pixel); nullptr on failure.
  // `owned` keeps a reply alive when shared memory is not used.
  const uint8_t* Grab(xcb_get_image_reply_t** owned) {
    *owned = nullptr;
    if (shm) {
      auto* reply = xcb_shm_get_image_reply(
          connection,
          xcb_shm_get_image(connection, root, 0, 0, static_cast<uint16_t>(width),
                            static_cast<uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
          nullptr);
      if (reply == nullptr) return nullptr;
      std::free(reply);
      // The next grab overwrites this memory, so the caller has to finish converting before it
      // calls again.
      return shm_data;
    }
    auto* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0,
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (reply == nullptr) return nullptr;
    // The converter reads width * 4 bytes for every row, so a shorter reply would be read past its
    // end. At 1366 × 768 that takes 4,196,352 bytes.
    if (xcb_get_image_data_length(reply) < width * height * 4) {
      std::free(reply);
      return nullptr;
    }
    *owned = reply;
    return xcb_get_image_data(reply);
  }
};

// A rate of zero or less becomes 30, which also keeps the division in Run() defined.
X11ScreenSource::X11ScreenSource(int framesPerSecond, std::string display)
    : fps_(framesPerSecond > 0 ? framesPerSecond : 30), display_(std::move(display)) {}

X11ScreenSource::~X11ScreenSource() { stop(); }

std::string X11ScreenSource::description() const {
  if (!capture_) return "the X11 screen";
  return "the X11 screen (" + std::to_string(capture_->width) + "x" +
         std::to_string(capture_->height) + (capture_->shm ? ", shared memory" : "") + ")";
}

bool X11ScreenSource::start(Sink sink, std::string* error) {
  auto capture = std::make_unique<Capture>();
  std::string why;
  if (!capture->Open(display_, &why)) {
    if (error != nullptr) *error = why;
    return false;
  }
  // Stored only after Open() succeeded, and before the thread starts, because Run() dereferences
  // it at once.
  capture_ = std::move(capture);
  thread_.start("x11-screen", [this, sink = std::move(sink)] { Run(sink); });
  return true;
}

void X11ScreenSource::stop() {
  // Thread first: Run() still uses the capture until it ends.
  thread_.stop();
  capture_.reset();
}

void X11ScreenSource::Run(const Sink& sink) {
  Capture& c = *capture_;
  auto pool = PixelBufferPool::create(c.width, c.height, PixelFormat::k420f);
  // The period is whole nanoseconds: 30 frames a second gives 33,333,333.
  thread_.runPaced(std::chrono::nanoseconds(1'000'000'000 / fps_), [&](uint64_t) {
    // Taken before the grab, so the time spent copying and converting does not shift the
    // presentation time.
    const uint64_t captured = HostTimeNow();
    xcb_get_image_reply_t* owned = nullptr;
    const uint8_t* pixels = c.Grab(&owned);
    if (pixels == nullptr) {
      if (!xcb_connection_has_error(c.connection)) return true;  // a frame missed
      // The X server went away (it quit, or dropped us): the broadcast has
      // no screen left and must not go on without pictures.
      if (!thread_.stopping()) ended("the X server went away (display " + c.display_name + ")", true);
      return false;
    }
    auto buffer = pool ? pool->createPixelBuffer() : nullptr;
    if (buffer) {
      buffer->lockBaseAddress();
      const uint8_t* in[4] = {pixels};
      int in_stride[4] = {c.width * 4};
      uint8_t* out[4] = {buffer->planeBaseAddress(0), buffer->planeBaseAddress(1)};
      int out_stride[4] = {static_cast<int>(buffer->planeBytesPerRow(0)),
                           static_cast<int>(buffer->planeBytesPerRow(1))};
      sws_scale(c.convert, in, in_stride, 0, c.height, out, out_stride);
      buffer->unlockBaseAddress();
    }
    // Only now, since without shared memory pixels points into this reply; with it, owned is null
    // and free does nothing.
    std::free(owned);
    // Without a buffer this frame is dropped and the capture goes on.
    if (!buffer) return true;
    auto sample = std::make_shared<BroadcastSample>();
    sample->imageBuffer = std::move(buffer);
    sample->presentationTime = HostTimeSeconds(captured);
    sink(std::move(sample));
    return true;
  });
}

}  // namespace platform::replaykit
