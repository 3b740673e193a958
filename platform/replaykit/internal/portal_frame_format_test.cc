/*
 * Checks the format and buffer rules with tables of cases, without a PipeWire connection. Build
 * writes a format as a desktop would fix it; one test reads that record back with
 * ReadStreamFormat, and another intersects it with our offers through SPA's own filter. The last
 * test feeds chunk values straight to FindPicture. Each case is named through SCOPED_TRACE, so a
 * failure tells which row it came from.
 */
#include "platform/replaykit/internal/portal_frame_format.h"

#include <spa/param/video/format-utils.h>
#include <spa/pod/filter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace platform::replaykit::internal {
namespace {

// A format as a desktop fixes it: one pixel layout, one size, a modifier
// when its buffers are DMA-BUF.
struct Fixed {
  // The defaults describe a readable format, 1280 × 720 BGRx in memory, so a case names only the
  // fields in which it differs.
  uint32_t media_type = SPA_MEDIA_TYPE_video;
  uint32_t media_subtype = SPA_MEDIA_SUBTYPE_raw;
  uint32_t format = SPA_VIDEO_FORMAT_BGRx;
  uint32_t width = 1280;
  uint32_t height = 720;
  bool modifier = false;
};

// Writes one fixed value for each property, where our offers hold choices. The returned pod points
// into the builder's bytes, so it is valid only as long as they are. The rate of 0/1 with a
// maximum of 60/1 is how a stream of variable rate describes itself.
const spa_pod* Build(spa_pod_builder* b, const Fixed& f) {
  spa_rectangle size{f.width, f.height};
  spa_fraction rate{0, 1}, most{60, 1};
  spa_pod_frame frame;
  spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(f.media_type), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(f.media_subtype), SPA_FORMAT_VIDEO_format, SPA_POD_Id(f.format),
                      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
                      SPA_POD_Fraction(&most), 0);
  if (f.modifier) {
    // Written only on request, since its mere presence makes ReadStreamFormat report DMA-BUF.
    spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
    spa_pod_builder_long(b, 0);
  }
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
}

TEST(PortalFrameFormatTest, ReadsWhatTheStreamSettledOn) {
  using Kind = FormatReading::Kind;
  // The layout and dmabuf columns count only in kReadable rows. The widths 16384 and 16385 sit on
  // either side of the upper limit, and 1 lies just below the lower one.
  struct Case {
    const char* name;
    Fixed format;
    Kind kind;
    AVPixelFormat layout;
    bool dmabuf;
  } cases[] = {
      {"BGRx in memory (as GNOME shares)", {}, Kind::kReadable, AV_PIX_FMT_BGR0, false},
      {"RGBA", {.format = SPA_VIDEO_FORMAT_RGBA}, Kind::kReadable, AV_PIX_FMT_RGBA, false},
      {"xRGB as DMA-BUF", {.format = SPA_VIDEO_FORMAT_xRGB, .modifier = true}, Kind::kReadable,
       AV_PIX_FMT_0RGB, true},
      {"ABGR", {.format = SPA_VIDEO_FORMAT_ABGR}, Kind::kReadable, AV_PIX_FMT_ABGR, false},
      {"planar I420", {.format = SPA_VIDEO_FORMAT_I420}, Kind::kUnreadable, AV_PIX_FMT_NONE, false},
      {"one pixel wide", {.width = 1}, Kind::kUnreadable, AV_PIX_FMT_NONE, false},
      {"wider than any screen", {.width = 16385}, Kind::kUnreadable, AV_PIX_FMT_NONE, false},
      {"a size past int", {.width = 0x80000000u}, Kind::kUnreadable, AV_PIX_FMT_NONE, false},
      {"the largest screen", {.width = 16384, .height = 16384}, Kind::kReadable, AV_PIX_FMT_BGR0,
       false},
      {"compressed video", {.media_subtype = SPA_MEDIA_SUBTYPE_h264}, Kind::kNotVideo,
       AV_PIX_FMT_NONE, false},
      {"sound", {.media_type = SPA_MEDIA_TYPE_audio}, Kind::kNotVideo, AV_PIX_FMT_NONE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t bytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const FormatReading r = ReadStreamFormat(Build(&b, c.format));
    EXPECT_EQ(r.kind, c.kind);
    // The reading's format is filled in only for kReadable, so there is nothing more to compare in
    // the other rows.
    if (c.kind != Kind::kReadable) continue;
    EXPECT_EQ(r.format.layout, c.layout);
    EXPECT_EQ(r.format.width, static_cast<int>(c.format.width));
    EXPECT_EQ(r.format.height, static_cast<int>(c.format.height));
    EXPECT_EQ(r.format.dmabuf, c.dmabuf);
  }
  // PipeWire passes a null param when a format is cleared, so null has to read as something to
  // ignore and not as a bad format.
  EXPECT_EQ(ReadStreamFormat(nullptr).kind, Kind::kNotVideo);
}

// Our offers meet what a desktop fixes: DMA-BUF only with the linear
// modifier (the first offer), plain memory with the second, a layout we do
// not read with neither.
TEST(PortalFrameFormatTest, OurOffersMeetTheDesktopsFormats) {
  struct Case {
    const char* name;
    Fixed format;
    bool meets_dmabuf_offer;
    bool meets_memory_offer;
  } cases[] = {
      {"BGRx in memory", {}, false, true},
      {"BGRx as linear DMA-BUF", {.modifier = true}, true, false},
      {"RGBx at 4K", {.format = SPA_VIDEO_FORMAT_RGBx, .width = 3840, .height = 2160}, false, true},
      {"I420", {.format = SPA_VIDEO_FORMAT_I420}, false, false},
  };
  // Both offers point into these bytes, so the array has to outlive the loop that filters against
  // them.
  uint8_t offer_bytes[4096];
  spa_pod_builder ob = SPA_POD_BUILDER_INIT(offer_bytes, sizeof offer_bytes);
  const spa_pod* offers[2];
  // An assertion, not an expectation: after a failure the entries of offers may be unset, and the
  // loop below would read them.
  ASSERT_EQ(BuildFormatOffers(&ob, 30, offers), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t bytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const spa_pod* fixed = Build(&b, c.format);
    const bool expected[2] = {c.meets_dmabuf_offer, c.meets_memory_offer};
    for (int i = 0; i < 2; ++i) {
      uint8_t out[2048];
      spa_pod_builder fb = SPA_POD_BUILDER_INIT(out, sizeof out);
      spa_pod* result = nullptr;
      // The filter returns a negative result when a property has no value in common or when one
      // side lacks a property the other marks mandatory. That is why a linear DMA-BUF format fails
      // the memory offer, which has no modifier at all.
      EXPECT_EQ(spa_pod_filter(&fb, &result, fixed, offers[i]) >= 0, expected[i]) << "offer " << i;
    }
  }
  // A builder too small for them is said, not overrun.
  uint8_t tiny[64];
  // 64 bytes cannot hold even the first offer, so the first pass of the loop already ends with 0.
  spa_pod_builder small = SPA_POD_BUILDER_INIT(tiny, sizeof tiny);
  EXPECT_EQ(BuildFormatOffers(&small, 30, offers), 0);
}

// A picture of 100 × 10 four-byte pixels (rows of 400 bytes) must lie in
// its buffer whatever the chunk says.
TEST(PortalFrameFormatTest, ThePictureMustLieInsideItsBuffer) {
  // Ten packed rows need 9 × 400 + 400 = 4000 bytes. At offset 100 they end exactly at 4100, and
  // at 101 they end one byte past it. The huge stride needs more than 9 × 2147483647 bytes, far
  // beyond the largest 32-bit length, so it is refused only if the sum is done in 64 bits. With no
  // bytes at all the stride becomes 400, and 4000 bytes do not fit in 0.
  struct Case {
    const char* name;
    uint32_t offset;
    int32_t stride;
    uint32_t maxsize;
    size_t length;
    std::optional<PictureWindow> window;
  } cases[] = {
      {"packed rows, stride left out", 0, 0, 4000, 4000, PictureWindow{0, 400}},
      {"exactly filled", 0, 400, 4000, 4000, PictureWindow{0, 400}},
      {"padded rows", 0, 512, 9 * 512 + 400, 9 * 512 + 400, PictureWindow{0, 512}},
      {"padded rows one byte short", 0, 512, 9 * 512 + 399, 9 * 512 + 399, std::nullopt},
      {"an offset into the buffer", 100, 400, 4100, 4100, PictureWindow{100, 400}},
      {"an offset past the end", 101, 400, 4100, 4100, std::nullopt},
      {"an offset wraps around maxsize", 4100 + 100, 400, 4100, 4100, PictureWindow{100, 400}},
      {"a stride shorter than a row", 0, 399, 4000, 4000, std::nullopt},
      {"a negative stride (bottom-up rows)", 3600, -400, 4000, 4000, std::nullopt},
      {"a huge stride", 0, INT32_MAX, UINT32_MAX, UINT32_MAX, std::nullopt},
      {"no bytes at all", 0, 0, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<PictureWindow> w = FindPicture(c.offset, c.stride, c.maxsize, c.length, 100, 10);
    // Stops the test on a mismatch, so that past the next line both windows are known to hold a
    // value and can be dereferenced.
    ASSERT_EQ(w.has_value(), c.window.has_value());
    if (!w) continue;
    EXPECT_EQ(w->offset, c.window->offset);
    EXPECT_EQ(w->stride, c.window->stride);
  }
}

}  // namespace
}  // namespace platform::replaykit::internal
