/*
 * Fits one NV12 picture into another with its aspect ratio kept, black bars around it and
 * video-range output. LetterboxRect picks the rectangle; transfer then copies the planes directly
 * when the size already matches, or scales with libswscale through a scratch buffer. The scaler
 * context and the scratch buffer persist between calls, so calls on one session must not overlap.
 */
#include "platform/video/pixel_transfer.h"

#include "platform/video/range.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace platform::video {

Rect LetterboxRect(int srcW, int srcH, int dstW, int dstH) {
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return {};
  Rect r;
  // Compare srcW/srcH with dstW/dstH in integers.
  if (static_cast<int64_t>(srcW) * dstH >= static_cast<int64_t>(dstW) * srcH) {
    r.width = dstW;
    r.height = static_cast<int>(static_cast<int64_t>(dstW) * srcH / srcW);
  } else {
    r.height = dstH;
    r.width = static_cast<int>(static_cast<int64_t>(dstH) * srcW / srcH);
  }
  // One chroma pair covers 2x2 luma pixels, so sizes are rounded down to even numbers. The minimum
  // of 2 keeps very thin pictures visible, and the limit to the destination comes last so that it
  // wins.
  r.width = std::max(2, r.width & ~1);
  r.height = std::max(2, r.height & ~1);
  r.width = std::min(r.width, dstW & ~1);
  r.height = std::min(r.height, dstH & ~1);
  // Offsets are even for the same reason. 1920x1080 into 1440x1080 gives 1440x810, and the top bar
  // of 135 becomes 134, leaving 136 below.
  r.x = ((dstW - r.width) / 2) & ~1;
  r.y = ((dstH - r.height) / 2) & ~1;
  return r;
}

PixelTransferSession::~PixelTransferSession() { invalidate(); }

void PixelTransferSession::invalidate() {
  sws_freeContext(context_);
  context_ = nullptr;
}

bool PixelTransferSession::transfer(const NV12Image& src, bool srcFullRange,
                                    const NV12Image& dst) {
  if (!src.y.valid() || !src.uv.valid() || !dst.y.valid() || !dst.uv.valid() ||
      src.uv.bytesPerElement != 2 || dst.uv.bytesPerElement != 2 ||
      src.uv.width < (src.width() + 1) / 2 || src.uv.height < (src.height() + 1) / 2 ||
      dst.uv.width < (dst.width() + 1) / 2 || dst.uv.height < (dst.height() + 1) / 2 ||
      dst.width() < 2 || dst.height() < 2) {
    return false;
  }
  Rect r = LetterboxRect(src.width(), src.height(), dst.width(), dst.height());
  if (r.width <= 0) return false;
  static constexpr uint8_t kBlack[2] = {16, 16};
  static constexpr uint8_t kNeutral[2] = {128, 128};
  if (r.width == src.width() && r.height == src.height()) {
    // Nothing to scale. The library's unscaled shortcut would skip the range
    // conversion, so the planes are copied here.
    FillPlane(dst.y, kBlack);
    FillPlane(dst.uv, kNeutral);
    Plane y = dst.y;
    y.data = dst.y.row(r.y) + r.x;
    y.width = r.width;
    y.height = r.height;
    Plane uv = dst.uv;
    // Chroma has half the rows but the same byte offset: r.x / 2 pairs of 2 bytes are r.x bytes,
    // as r.x is even.
    uv.data = dst.uv.row(r.y / 2) + r.x;
    uv.width = r.width / 2;
    uv.height = r.height / 2;
    Plane in_uv = src.uv;
    in_uv.width = uv.width;
    in_uv.height = uv.height;
    return srcFullRange ? CopyFullToVideoRange(src.y, y, false) &&
                              CopyFullToVideoRange(in_uv, uv, true)
                        : CopyPlane(src.y, y) && CopyPlane(in_uv, uv);
  }
  // Reuses the context while the sizes stay the same and otherwise frees it and returns another,
  // so the result must replace context_.
  context_ = sws_getCachedContext(context_, src.width(), src.height(), AV_PIX_FMT_NV12, r.width,
                                  r.height, AV_PIX_FMT_NV12, SWS_AREA, nullptr, nullptr, nullptr);
  if (context_ == nullptr) return false;
  const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
  // Set on each call because the source range can change while the context is reused. Both sides
  // use the same matrix; output is always video range, and 1 << 16 is 1.0 in fixed point.
  sws_setColorspaceDetails(context_, coefficients, srcFullRange ? 1 : 0, coefficients, 0, 0,
                           1 << 16, 1 << 16);

  FillPlane(dst.y, kBlack);
  FillPlane(dst.uv, kNeutral);

  // The scaler writes whole vectors past the end of each row, so it draws
  // into a padded scratch picture that is then copied into the rectangle;
  // written straight into the destination it would paint over the bar.
  const int stride = (r.width + 63) & ~63;
  // A width of 1000 gets a stride of 1024. The rows are luma, half as many for chroma, and two
  // spare ones that take writes past the last row.
  scratch_.resize(static_cast<size_t>(stride) * static_cast<size_t>(r.height + r.height / 2 + 2));
  uint8_t* scratch_y = scratch_.data();
  uint8_t* scratch_uv = scratch_y + static_cast<size_t>(stride) * static_cast<size_t>(r.height);
  const uint8_t* in[4] = {src.y.data, src.uv.data, nullptr, nullptr};
  const int in_stride[4] = {static_cast<int>(src.y.rowBytes), static_cast<int>(src.uv.rowBytes),
                            0, 0};
  uint8_t* out[4] = {scratch_y, scratch_uv, nullptr, nullptr};
  const int out_stride[4] = {stride, stride, 0, 0};
  // On failure here the destination has already been painted black.
  if (sws_scale(context_, in, in_stride, 0, src.height(), out, out_stride) != r.height) {
    return false;
  }
  for (int y = 0; y < r.height; ++y) {
    std::memcpy(dst.y.row(r.y + y) + r.x, scratch_y + static_cast<ptrdiff_t>(y) * stride,
                static_cast<size_t>(r.width));
  }
  // Each chroma row is r.width bytes: half as many pairs, two bytes each.
  for (int y = 0; y < r.height / 2; ++y) {
    std::memcpy(dst.uv.row(r.y / 2 + y) + r.x, scratch_uv + static_cast<ptrdiff_t>(y) * stride,
                static_cast<size_t>(r.width));
  }
  return true;
}

}  // namespace platform::video
