/*
 * Negotiates raw video formats with a screen stream and locates pictures in its buffers.
 * BuildFormatOffers and AvFormatOf work from the same layout table, so a pixel format that is
 * offered can also be read back. ReadStreamFormat takes the agreed format and bounds its size, and
 * FindPicture then checks a buffer's chunk against a width and height. No state is kept between
 * calls.
 */
#include "platform/replaykit/internal/portal_frame_format.h"

#include <spa/param/video/format-utils.h>

namespace platform::replaykit::internal {
namespace {

// Pairs SPA's name for a byte order with FFmpeg's; the x in one and the 0 in the other both mark
// an unused byte.
struct PixelLayout {
  uint32_t spa;
  AVPixelFormat av;
};
// The packed 4-byte layouts desktops share screens in, in our order of
// preference.
constexpr PixelLayout kLayouts[] = {
    {SPA_VIDEO_FORMAT_BGRx, AV_PIX_FMT_BGR0}, {SPA_VIDEO_FORMAT_BGRA, AV_PIX_FMT_BGRA},
    {SPA_VIDEO_FORMAT_RGBx, AV_PIX_FMT_RGB0}, {SPA_VIDEO_FORMAT_RGBA, AV_PIX_FMT_RGBA},
    {SPA_VIDEO_FORMAT_xRGB, AV_PIX_FMT_0RGB}, {SPA_VIDEO_FORMAT_ARGB, AV_PIX_FMT_ARGB},
    {SPA_VIDEO_FORMAT_xBGR, AV_PIX_FMT_0BGR}, {SPA_VIDEO_FORMAT_ABGR, AV_PIX_FMT_ABGR},
};

// Sizes past this are no screen (and would overflow the conversion's
// arithmetic); below 2 there is no 4:2:0 picture.
constexpr uint32_t kMinSide = 2;
constexpr uint32_t kMaxSide = 16384;

}  // namespace

AVPixelFormat AvFormatOf(uint32_t spa_format) {
  for (const PixelLayout& l : kLayouts) {
    if (l.spa == spa_format) return l.av;
  }
  return AV_PIX_FMT_NONE;
}

int BuildFormatOffers(spa_pod_builder* b, int frames_per_second, const spa_pod* offers[2]) {
  // A rate of zero or below becomes 30, which also keeps the cast from turning a negative into a
  // huge number.
  const uint32_t fps = static_cast<uint32_t>(frames_per_second > 0 ? frames_per_second : 30);
  for (int with_modifier = 1; with_modifier >= 0; --with_modifier) {
    spa_pod_frame f;
    spa_pod_builder_push_object(b, &f, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
    spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
    spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_format, 0);
    spa_pod_frame choice;
    spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
    spa_pod_builder_id(b, kLayouts[0].spa);  // the default, then every choice
    for (const PixelLayout& l : kLayouts) spa_pod_builder_id(b, l.spa);
    spa_pod_builder_pop(b, &choice);
    if (with_modifier) {
      // Mandatory means that a format without a modifier cannot match this offer, so plain memory
      // is left to the second one.
      spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
      spa_pod_builder_long(b, 0);  // the linear layout
    }
    spa_rectangle def{1280, 720}, min{kMinSide, kMinSide}, max{kMaxSide, kMaxSide};
    // The range starts at 0/1 because SPA writes a variable frame rate that way; a higher minimum
    // would turn such streams down.
    spa_fraction rate{fps, 1}, none{0, 1}, most{1000, 1};
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max), 0);
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&rate, &none, &most), 0);
    spa_pod_builder_add(b, SPA_FORMAT_VIDEO_maxFramerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&rate, &none, &most), 0);
    offers[1 - with_modifier] = static_cast<const spa_pod*>(spa_pod_builder_pop(b, &f));
    // The pop gives null once the builder has run out of room. After a return of 0 the caller must
    // not use offers, even if the first entry was filled.
    if (offers[1 - with_modifier] == nullptr) return 0;
  }
  return 2;
}

FormatReading ReadStreamFormat(const spa_pod* param) {
  FormatReading reading;
  uint32_t media_type = 0, media_subtype = 0;
  if (param == nullptr || spa_format_parse(param, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return reading;
  }
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return reading;
  // From here on it is raw video, so a failed check below reports kUnreadable and not kNotVideo.
  reading.kind = FormatReading::Kind::kUnreadable;
  const AVPixelFormat av = AvFormatOf(info.format);
  // The sides are compared while still unsigned: 0x80000000 would turn negative as an int and slip
  // under the upper limit.
  if (av == AV_PIX_FMT_NONE || info.size.width < kMinSide || info.size.height < kMinSide ||
      info.size.width > kMaxSide || info.size.height > kMaxSide) {
    return reading;
  }
  reading.kind = FormatReading::Kind::kReadable;
  reading.format.width = static_cast<int>(info.size.width);
  reading.format.height = static_cast<int>(info.size.height);
  reading.format.layout = av;
  // The property's presence decides, not its value, because the linear modifier is itself 0.
  reading.format.dmabuf = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
  return reading;
}

std::optional<PictureWindow> FindPicture(uint32_t offset, int32_t stride, uint32_t maxsize,
                                         size_t length, int width, int height) {
  if (width <= 0 || height <= 0) return std::nullopt;
  const int64_t row = int64_t{width} * 4;
  PictureWindow window;
  window.stride = stride != 0 ? stride : row;
  // The offset wraps at maxsize, so 4200 in a buffer of 4100 means 100. With a maxsize of 0 the
  // divisor is 1, which gives offset 0 and avoids a division by zero.
  window.offset = offset % (maxsize == 0 ? 1 : maxsize);
  // A stride below one row, negative ones included, is refused first, so the unsigned cast never
  // sees a negative. The last row needs its pixels but not its padding: 10 rows of 400 bytes at
  // stride 512 need 9 × 512 + 400 = 5008 bytes.
  if (window.stride < row ||
      window.offset + static_cast<uint64_t>(window.stride) * static_cast<uint64_t>(height - 1) +
              static_cast<uint64_t>(row) > length) {
    return std::nullopt;
  }
  return window;
}

}  // namespace platform::replaykit::internal
