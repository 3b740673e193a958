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
  TestMediaFile file("tap-session",
                     "-f lavfi -i smptebars=size=848x480:rate=30 "
                     "-f lavfi -i sine=frequency=1000:sample_rate=48000",
                     "-ac 2 -c:v mpeg4 -q:v 2 -c:a pcm_f32le", 1.5);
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
  ASSERT_TRUE(platform::runLoopUntil([&] { return item->finished(); }, 20));
  // A few pictures are enough to compare (the sender may drop some on a
  // loaded machine); the sound keeps flowing.
  auto some = [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 3; };
  auto enough = [](const nlohmann::json& s) { return s["frames_complete"].get<int>() >= 10; };
  EXPECT_TRUE(receiver_->waitForMedia("video", some)) << receiver_->mediaStream("video", false).dump();
  EXPECT_TRUE(receiver_->waitForMedia("audio", enough));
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
