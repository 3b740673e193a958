/*
 * Checks VideoProcessor's geometry as numbers and both its paths on whole pictures. Synthetic
 * sources go through process with a fake session, and the tests look at the output planes
 * directly: single pixels for bars and turns, PSNR between the two paths, and byte equality with a
 * reference built step by step. The helpers view a buffer's planes without copying, so a buffer
 * must stay alive while its Plane is in use. Output sizes are read from the returned buffer and
 * not assumed from the session's resolution.
 */
#include "extension/video_processor.h"

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "platform/video/range.h"
#include "platform/video/testing/resampler_reference.h"
#include "platform/video/rotation.h"
#include "platform/video/testing/testing_images.h"

namespace {

using platform::PixelBuffer;
using platform::PixelFormat;
using platform::video::Plane;

Plane LumaOf(const PixelBuffer& b) {
  return {b.planeBaseAddress(0), b.planeWidth(0), b.planeHeight(0),
          static_cast<ptrdiff_t>(b.planeBytesPerRow(0)), 1};
}
Plane ChromaOf(const PixelBuffer& b) {
  return {b.planeBaseAddress(1), b.planeWidth(1), b.planeHeight(1),
          static_cast<ptrdiff_t>(b.planeBytesPerRow(1)), 2};
}

// A full-range source: mid grey with a white block in its top-left
// quarter (so every turn can be told apart) and neutral chroma.
std::shared_ptr<PixelBuffer> MarkedSource(int w, int h, PixelFormat format = PixelFormat::k420f) {
  auto b = PixelBuffer::create(w, h, format);
  Plane y = LumaOf(*b);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      // The block spans 1/16 to 3/16 of each side, so its centre lies at 1/8, the 0.125 sampled by
      // the turn test. For a height of 844 it covers rows 52 to 157.
      bool marker = r >= h / 16 && r < h * 3 / 16 && c >= w / 16 && c < w * 3 / 16;
      y.row(r)[c] = marker ? 255 : 128;
    }
  }
  Plane uv = ChromaOf(*b);
  for (int r = 0; r < uv.height; ++r) {
    for (int c = 0; c < uv.width * 2; ++c) uv.row(r)[c] = 128;
  }
  return b;
}

std::shared_ptr<FakeRemoteDisplaySession> SessionAt(int resolution) {
  auto c = LYRRemoteDisplayConfiguration::create();
  c->videoStreamDescriptor()->setResolution(resolution);
  return std::make_shared<FakeRemoteDisplaySession>(c);
}

TEST(VideoProcessorTest, GeometryOfThePortraitPhoneScreen) {
  auto g = VideoProcessor::GeometryFor(1170, 2532, 1280, 720, 1);
  EXPECT_EQ(g.a, 1280);
  EXPECT_EQ(g.b, 720);
  EXPECT_DOUBLE_EQ(g.scale, 720.0 / 2532);
  EXPECT_EQ(g.scaledWidth, 332);
  EXPECT_EQ(g.scaledHeight, 720);
  EXPECT_NEAR(g.translateX, (1280 - 1170 * 720.0 / 2532) / 2, 1e-9);  // about 473.6
  EXPECT_DOUBLE_EQ(g.translateY, 0);

  auto sideways = VideoProcessor::GeometryFor(1170, 2532, 1280, 720, 6);
  EXPECT_EQ(sideways.a, 720);
  EXPECT_EQ(sideways.b, 1280);
  // The quarter turn swaps the extent first: 720 / 1170 is about 0.615 and 1280 / 2532 about
  // 0.506, so the second ratio now limits the picture.
  EXPECT_DOUBLE_EQ(sideways.scale, std::min(720.0 / 1170, 1280.0 / 2532));
  for (int o : {0, 2, 4, 5, 7, 9, -1}) {
    SCOPED_TRACE(o);
    EXPECT_EQ(VideoProcessor::GeometryFor(1170, 2532, 1280, 720, o).orientation, 1)
        << "unknown orientations are upright";
    EXPECT_GT(VideoProcessor::GeometryFor(1170, 2532, 1280, 720, o).scale, 0);
  }
  EXPECT_EQ(VideoProcessor::KernelForFilter("lanczos5"),
            platform::video::ResamplingKernel::kLanczos5);
  EXPECT_EQ(VideoProcessor::KernelForFilter(""), platform::video::ResamplingKernel::kTriangle);
  EXPECT_EQ(VideoProcessor::KernelForFilter("bicubic"), platform::video::ResamplingKernel::kTriangle);
}

// Sources × orientations × resolutions on both paths: bars where the picture
// is not, the picture centred on both axes, and the marker where the turn
// puts it.
TEST(VideoProcessorTest, BarsCentringAndTurnsOnBothPaths) {
  struct Source {
    int w, h;
  } sources[] = {{390, 844}, {640, 360}};  // a portrait phone screen and a landscape one, scaled down
  for (auto path : {VideoProcessor::Path::kResampler, VideoProcessor::Path::kTransfer}) {
    for (const Source& src : sources) {
      auto source = MarkedSource(src.w, src.h);
      for (int resolution : {480, 720, 1080}) {
        auto session = SessionAt(resolution);
        // One processor serves all five orientations, so the state left by one turn must not leak
        // into the next. 0 and 1 share a geometry and reuse the resampler's scratch; going from 1
        // to 3 changes only the orientation and must still rebuild it.
        VideoProcessor video(path, "lanczos3", [] { return true; });
        for (int orientation : {0, 1, 3, 6, 8}) {
          SCOPED_TRACE(std::string(path == VideoProcessor::Path::kResampler ? "resampler" : "transfer") +
                       " " + std::to_string(src.w) + "x" + std::to_string(src.h) + " at " +
                       std::to_string(resolution) + " orientation " + std::to_string(orientation));
          auto out = video.process(*source, orientation, *session);
          ASSERT_NE(out, nullptr);
          ASSERT_EQ(out->format(), PixelFormat::k420v);
          Plane y = LumaOf(*out);
          const int W = y.width, H = y.height;
          const bool quarter = orientation == 6 || orientation == 8;
          // The picture's extent on the destination after the turn.
          const int pw = quarter ? src.h : src.w;
          const int ph = quarter ? src.w : src.h;
          const double s = std::min(static_cast<double>(W) / pw, static_cast<double>(H) / ph);
          const double x0 = (W - pw * s) / 2, y0 = (H - ph * s) / 2;
          const double x1 = x0 + pw * s, y1 = y0 + ph * s;
          // Bars: black in video range, symmetric.
          if (x0 > 4) {
            EXPECT_EQ(y.row(H / 2)[1], 16);
            EXPECT_EQ(y.row(H / 2)[W - 2], 16);
            // Samples about two pixels outside the picture's edges, where a misplaced picture
            // shows first. With x0 = 473.65 and x1 = 806.35 the columns are 471 and 808.
            EXPECT_EQ(y.row(H / 2)[static_cast<int>(x0) - 2], 16);
            EXPECT_EQ(y.row(H / 2)[static_cast<int>(std::ceil(x1)) + 1], 16);
          }
          if (y0 > 4) {
            EXPECT_EQ(y.row(1)[W / 2], 16);
            EXPECT_EQ(y.row(H - 2)[W / 2], 16);
            EXPECT_EQ(y.row(static_cast<int>(y0) - 2)[W / 2], 16);
            EXPECT_EQ(y.row(static_cast<int>(std::ceil(y1)) + 1)[W / 2], 16);
          }
          EXPECT_EQ(ChromaOf(*out).row(ChromaOf(*out).height / 2)[0], 128);
          // The marker (white, 235 in video range) sits in one quarter of
          // the picture: top-left upright, bottom-right upside down,
          // bottom-left after a counter-clockwise quarter (6), top-right
          // after a clockwise one (8).
          auto at = [&](double fx, double fy) {
            return y.row(static_cast<int>(y0 + fy * (y1 - y0)))[static_cast<int>(x0 + fx * (x1 - x0))];
          };
          double mx = 0.125, my = 0.125;
          if (orientation == 3) mx = my = 0.875;
          if (orientation == 6) my = 0.875;
          if (orientation == 8) mx = 0.875;
          // Full-range 255 maps to 235 and 128 to 16 + 128 × 219 / 255, about 126; the margin of 3
          // allows for filtering and rounding.
          EXPECT_NEAR(at(mx, my), 235, 3);
          // The opposite corner tells the two quarter turns apart: what is white for 6 must be
          // grey for 8, and the other way round.
          EXPECT_NEAR(at(1 - mx, 1 - my), 126, 3) << "mid grey elsewhere";
          EXPECT_NEAR(at(mx, 1 - my), 126, 3);
        }
      }
    }
  }
}

TEST(VideoProcessorTest, BothPathsMakeNearlyThePicture) {
  auto source = MarkedSource(1170, 2532);
  Plane luma = LumaOf(*source);
  // The pattern covers the marker and gives the luma sharp detail; chroma stays neutral, so its
  // limit of 35 can be stricter than the 20 for luma.
  platform::video::testing::PaintTestPattern(luma);
  for (int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    auto session = SessionAt(720);
    VideoProcessor resampler(VideoProcessor::Path::kResampler, "lanczos3", [] { return true; });
    VideoProcessor transfer(VideoProcessor::Path::kTransfer, "", [] { return true; });
    auto a = resampler.process(*source, orientation, *session);
    auto b = transfer.process(*source, orientation, *session);
    ASSERT_TRUE(a && b);
    // The transfer keeps its rectangle on even pixels, so the two pictures
    // can sit up to a pixel apart on the sharp checker bands.
    EXPECT_GT(platform::video::testing::PSNR(LumaOf(*a), LumaOf(*b)), 20);
    EXPECT_GT(platform::video::testing::PSNR(ChromaOf(*a), ChromaOf(*b)), 35);
  }
}

// The resampler path gives the bytes of the separate steps it folds
// together (rows, columns, turn, range copy), luma and chroma, every turn.
TEST(VideoProcessorTest, ResamplerPathMatchesTheSeparateSteps) {
  using platform::video::Rotation;
  using platform::video::testing::OwnedPlane;
  auto session = SessionAt(480);
  // Kept across all cases, so a scratch not rebuilt would show as wrong bytes; the first two cases
  // differ only in orientation.
  VideoProcessor video(VideoProcessor::Path::kResampler, "lanczos3", [] { return true; });
  // Bars beside the picture, and bars above and below it.
  for (auto [w, h, orientation] : {std::tuple{390, 844, 1}, {390, 844, 3}, {390, 844, 6},
                                   {390, 844, 8}, {700, 302, 1}, {700, 302, 6}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " orientation " +
                 std::to_string(orientation));
    auto source = MarkedSource(w, h);
    Plane y = LumaOf(*source), uv = ChromaOf(*source);
    platform::video::testing::PaintTestPattern(y);
    platform::video::testing::PaintTestPattern(uv);
    auto out = video.process(*source, orientation, *session);
    ASSERT_NE(out, nullptr);
    const Plane out_y = LumaOf(*out), out_uv = ChromaOf(*out);
    // The expected picture borrows the production geometry, so this test covers the passes and
    // leaves the scale and shifts to the geometry test.
    const auto g = VideoProcessor::GeometryFor(w, h, out_y.width, out_y.height, orientation);
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(c == 0 ? "luma" : "chroma");
      // e serves twice: as the bytes per element, and as the divisor of the luma shifts, because
      // chroma has two bytes per pair and half the samples on each axis.
      const int e = c + 1;
      const Plane& in = c == 0 ? y : uv;
      const int a = c == 0 ? g.a : g.a / 2, b = c == 0 ? g.b : g.b / 2;
      const uint8_t bg[2] = {static_cast<uint8_t>(c == 0 ? 0 : 128), 128};
      platform::video::reference::ResamplingFilter filter(
          platform::video::ResamplingKernel::kLanczos3, g.scale);
      // The vertical pass comes first, so the intermediate plane keeps the source's width and
      // already has the height b. Swapping the passes would change the rounding and could break
      // the byte comparison.
      OwnedPlane rows(in.width, b, e), scaled(a, b, e);
      ASSERT_TRUE(filter.shearVertical(in, rows.plane, g.translateY / e, bg));
      ASSERT_TRUE(filter.shearHorizontal(rows.plane, scaled.plane, g.translateX / e, bg));
      const bool quarter = orientation == 6 || orientation == 8;
      OwnedPlane turned(quarter ? b : a, quarter ? a : b, e);
      if (orientation == 1) {
        ASSERT_TRUE(platform::video::CopyPlane(scaled.plane, turned.plane));
      } else {
        ASSERT_TRUE(platform::video::RotatePlane(scaled.plane, turned.plane,
                                                 orientation == 6   ? Rotation::k90CounterClockwise
                                                 : orientation == 8 ? Rotation::k90Clockwise
                                                                    : Rotation::k180));
      }
      OwnedPlane want(turned.plane.width, turned.plane.height, e);
      ASSERT_TRUE(platform::video::CopyFullToVideoRange(turned.plane, want.plane, c == 1));
      const Plane& got = c == 0 ? out_y : out_uv;
      for (int r = 0; r < want.plane.height; ++r) {
        // Compares only the bytes of the expected width: row padding, and the extra chroma column
        // of an odd size, lie outside it.
        ASSERT_EQ(0, std::memcmp(want.plane.row(r), got.row(r),
                                 static_cast<size_t>(want.plane.width * e)))
            << "row " << r;
      }
    }
  }
}

TEST(VideoProcessorTest, EveryFrameGetsAFreshBufferAndFailuresSkipTheFrame) {
  auto session = SessionAt(720);
  auto source = MarkedSource(640, 480);
  bool memory = true;
  // An unknown name such as this selects the triangle kernel. The gate captures memory by
  // reference, so the test can open and close it on a live processor.
  VideoProcessor video(VideoProcessor::Path::kResampler, "linear", [&] { return memory; });
  auto first = video.process(*source, 1, *session);
  auto second = video.process(*source, 1, *session);
  ASSERT_TRUE(first && second);
  // Both pointers are still held, so equal addresses could only mean a reused buffer.
  EXPECT_NE(first, second) << "the encoder may still read the first";

  memory = false;
  EXPECT_EQ(video.process(*source, 1, *session), nullptr) << "memory gate closed";
  memory = true;
  EXPECT_EQ(video.process(*MarkedSource(640, 480, PixelFormat::k420v), 1, *session), nullptr)
      << "the resampler takes only full-range screens";
  session->refuse_pixel_buffers = true;
  EXPECT_EQ(video.process(*source, 1, *session), nullptr);
  session->refuse_pixel_buffers = false;

  // After freeMemory the next frame rebuilds everything; a size change too.
  video.freeMemory();
  EXPECT_NE(video.process(*source, 1, *session), nullptr);
  EXPECT_NE(video.process(*MarkedSource(800, 600), 6, *session), nullptr);

  // The transfer path re-creates its rotation target for a new source size.
  VideoProcessor transfer(VideoProcessor::Path::kTransfer, "", nullptr);
  // The target is 480 × 640 here and 2532 × 1170 for the next call. No memory check is given, as
  // transfer does not consult one.
  EXPECT_NE(transfer.process(*MarkedSource(640, 480), 8, *session), nullptr);
  EXPECT_NE(transfer.process(*MarkedSource(1170, 2532), 8, *session), nullptr);
  transfer.invalidate();
  // A processor stays usable after invalidate; the half turn gets a new 1170 × 2532 target.
  EXPECT_NE(transfer.process(*MarkedSource(1170, 2532), 3, *session), nullptr);
}

}  // namespace
