#ifndef PLATFORM_REPLAYKIT_INTERNAL_PORTAL_FRAME_FORMAT_H_
#define PLATFORM_REPLAYKIT_INTERNAL_PORTAL_FRAME_FORMAT_H_

#include <spa/pod/builder.h>
#include <spa/pod/pod.h>

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace platform::replaykit::internal {

// What the screen stream and we agree on, and where a picture lies in the
// buffer it came in: pure functions over the stream's format records and a
// buffer's chunk, with no PipeWire connection behind them, so every rule
// here is checked by a table.

// The conversion's input layout for a stream's pixel format; NONE for one
// we do not read (only the packed 4-byte layouts desktops share screens in).
AVPixelFormat AvFormatOf(uint32_t spa_format);

// Our two format offers into `b`: DMA-BUF with the linear layout (which we
// can map for reading), then plain memory; any of our pixel formats, any
// size, any rate up to 1000 (a faster desktop is thinned out as frames
// arrive). Returns the number written to `offers` (2), or 0 when `b` is too
// small.
int BuildFormatOffers(spa_pod_builder* b, int frames_per_second, const spa_pod* offers[2]);

// The format the stream settled on.
struct StreamFormat {
  int width = 0;
  int height = 0;
  AVPixelFormat layout = AV_PIX_FMT_NONE;
  bool dmabuf = false;  // its buffers are DMA-BUF (a modifier was agreed)
};
struct FormatReading {
  enum class Kind {
    kNotVideo,    // not a raw video format: no concern of ours, ignored
    kUnreadable,  // raw video we cannot read (pixel format, size)
    kReadable,
  };
  Kind kind = Kind::kNotVideo;
  StreamFormat format;
};
// Reads a Format param the stream announced (another program's record:
// anything out of bounds is unreadable, never trusted).
FormatReading ReadStreamFormat(const spa_pod* param);

// Where one picture of `width` × `height` 4-byte pixels lies in a buffer of
// `length` readable bytes, from its chunk's `offset` and `stride` (0: rows
// packed) and the buffer's `maxsize`. nullopt when any row would lie
// outside the buffer (the producer is another program: a wrong stride or
// offset is dropped, never read past).
struct PictureWindow {
  uint64_t offset = 0;
  int64_t stride = 0;
};
std::optional<PictureWindow> FindPicture(uint32_t offset, int32_t stride, uint32_t maxsize,
                                         size_t length, int width, int height);

}  // namespace platform::replaykit::internal

#endif  // PLATFORM_REPLAYKIT_INTERNAL_PORTAL_FRAME_FORMAT_H_
