// A rendered Qt widget tree, snapshotted by the view frame input, streamed
// by a real session to the stand-in receiver on loopback, and decoded.
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include "kit/remote_display/remote_display_session_impl.h"
#include "kit/remote_display/testing/session_against_receiver.h"
#include "kit/remote_display/inputs/view_video_frame_input.h"
#include "platform/runloop/testing/run_until.h"
#include "platform/view_qt/widget_view.h"

namespace {

QWidget* Block(QWidget* parent, QColor colour, QRect where) {
  auto* w = new QWidget(parent);
  w->setGeometry(where);
  QPalette p = w->palette();
  p.setColor(QPalette::Window, colour);
  w->setPalette(p);
  w->setAutoFillBackground(true);
  return w;
}

class ViewFrameInputQtTest : public SessionAgainstReceiverTest {};

TEST_F(ViewFrameInputQtTest, ARenderedWidgetArrivesInTheDecodedVideo) {
  static int argc = 1;
  static char name[] = "view_video_frame_input_qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);

  // Coloured blocks on grey, wider than the stream's 16:9 so the picture is
  // letterboxed top and bottom.
  QWidget root;
  root.resize(400, 200);
  QPalette p = root.palette();
  p.setColor(QPalette::Window, Qt::gray);
  root.setPalette(p);
  root.setAutoFillBackground(true);
  Block(&root, Qt::red, {0, 0, 200, 100});
  Block(&root, Qt::blue, {200, 100, 200, 100});
  Block(&root, Qt::white, {150, 50, 100, 100});

  ASSERT_NO_FATAL_FAILURE(StartReceiver(false, true, 480));
  auto session = LYRRemoteDisplaySessionFerriteImpl::create(config_);
  ASSERT_NE(session, nullptr);
  auto input = LYRViewVideoFrameInput::create(session);
  ASSERT_NE(input, nullptr);
  auto view = platform::WidgetView::create(&root);
  input->setView(view);
  input->setFrameInterval(2);  // 30 a second on a 60 Hz screen
  // The input keeps drawing frames until the receiver has five, however many
  // a saturated machine drops.
  ASSERT_TRUE(platform::runLoopUntil(
      [&] { return receiver_->mediaStream("video", false)["frames_complete"].get<int>() >= 5; },
      60));
  input->invalidate();

  // What the input drew: the same snapshot, converted by the same pipeline.
  const int w = 848, h = 480;
  auto bgra = platform::PixelBuffer::create(w, h, platform::PixelFormat::kBGRA);
  auto context = platform::BitmapContext::create(bgra->planeBaseAddress(0), w, h, bgra->planeBytesPerRow(0));
  const auto place = LYRViewVideoFrameInput::PlacementFor(400, 200, w, h);
  EXPECT_NEAR(place.ty, (480 - 424) / 2.0, 0.01);
  context->clear();
  context->concatCTM({place.scale, 0, 0, -place.scale, place.tx, h - place.ty});
  ASSERT_TRUE(view->drawHierarchy(*context, false));
  auto expected = platform::PixelBuffer::create(w, h, platform::PixelFormat::k420v);
  ASSERT_TRUE(LYRPixelTransferPipeline::create(platform::FourCC("420v"))->convertBGRABuffer(*bgra, *expected, nullptr));
  std::vector<uint8_t> want(w * h);
  for (int y = 0; y < h; ++y) {
    std::memcpy(&want[y * w], expected->planeBaseAddress(0) + y * expected->planeBytesPerRow(0), w);
  }
  EXPECT_EQ(want[5 * w + 424], 16) << "a black bar on top";
  session.reset();
  const double psnr = session_testing::ReceivedLumaPSNR(*receiver_, want, w, h);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GT(psnr, 30);
}

}  // namespace
