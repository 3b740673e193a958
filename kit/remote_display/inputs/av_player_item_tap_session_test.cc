// A player item's tone and pictures through both taps and a real session to
// the stand-in receiver on loopback, decoded and compared with the file.
#include <gtest/gtest.h>

#include "kit/remote_display/inputs/av_player_item_audio_tap.h"
#include "kit/remote_display/inputs/av_player_item_video_tap.h"
#include "kit/remote_display/remote_display_session_impl.h"
#include "kit/remote_display/inputs/testing/media_file.h"
#include "kit/remote_display/testing/session_against_receiver.h"
#include "platform/runloop/testing/run_until.h"

namespace {

using platform::PlayerItem;

class PlayerItemSessionTest : public SessionAgainstReceiverTest {};

TEST_F(PlayerItemSessionTest, TheItemsToneAndPicturesArriveAtTheReceiver) {
  // Long enough for a saturated machine, where the sender drops most
  // pictures of a short burst; the item stops once the receiver has what
  // is checked (every picture of the bars is the same).
  TestMediaFile file("tap-session",
                     "-f lavfi -i smptebars=size=848x480:rate=30 "
                     "-f lavfi -i sine=frequency=1000:sample_rate=48000",
                     "-ac 2 -c:v mpeg4 -q:v 2 -c:a pcm_f32le", 30);
  ASSERT_FALSE(file.path().empty());
  ASSERT_NO_FATAL_FAILURE(StartReceiver(true, true, 480));
  auto session = LYRRemoteDisplaySessionFerriteImpl::create(config_);
  ASSERT_NE(session, nullptr);
  auto item = PlayerItem::create(file.path(), nullptr);
  ASSERT_NE(item, nullptr);
  auto audio = LYRAVPlayerItemAudioTap::create(session);
  auto video = LYRAVPlayerItemVideoTap::create(session);
  for (const auto& t : item->tracks()) {
    if (t.assetTrack.mediaType == PlayerItem::kMediaTypeAudio) {
      audio->setPlayerItem(item, std::make_shared<PlayerItem::AssetTrack>(t.assetTrack));
    }
  }
  video->setPlayerItem(item);
  item->play();
  // A few pictures to compare, and more than half a second of sound.
  auto has = [this](const char* kind, int frames) {
    const nlohmann::json stream = receiver_->mediaStream(kind, false);
    return stream.is_object() && stream["frames_complete"].get<int>() >= frames;
  };
  auto enough = [&] { return has("video", 3) && has("audio", 30); };
  int turns = 0;
  // The receiver is asked about every tenth turn of the loop (200 ms).
  platform::runLoopUntil([&] { return item->finished() || (++turns % 10 == 0 && enough()); }, 60);
  item->stop();
  // What left before the stop may still be on its way.
  EXPECT_TRUE(receiver_->waitForMedia(
      "video", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 3; }))
      << receiver_->mediaSummary(false).dump();
  EXPECT_TRUE(receiver_->waitForMedia(
      "audio", [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 30; }))
      << receiver_->mediaSummary(false).dump();
  audio.reset();
  video.reset();
  session.reset();

  const int w = 848, h = 480;
  auto want = session_testing::LastDecodedLuma(file.path(), w, h);
  ASSERT_EQ(want.size(), size_t(w * h));
  const double psnr = session_testing::ReceivedLumaPSNR(*receiver_, want, w, h);
  RecordProperty("psnr", std::to_string(psnr));
  EXPECT_GT(psnr, 30);

  auto sound = session_testing::DecodedSound(*receiver_);
  ASSERT_GT(sound.size(), 48000u / 2);
  EXPECT_NEAR(session_testing::ToneFrequency(sound, 48000), 1000, 10);
}

}  // namespace
