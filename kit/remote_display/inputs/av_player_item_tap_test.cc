// The player-item taps against a session that keeps what it gets.
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "kit/base/testing/log_capture.h"
#include "kit/remote_display/inputs/av_player_item_audio_tap.h"
#include "kit/remote_display/inputs/av_player_item_video_tap.h"
#include "kit/remote_display/testing/fake_remote_display_session.h"
#include "kit/remote_display/inputs/testing/media_file.h"
#include "platform/runloop/testing/run_until.h"

namespace {

using platform::PlayerItem;

// Copies the first track of the given type, or returns null if the item has none. Each call makes
// a new object, and the audio tap compares tracks by pointer, so a test that wants the same track
// again must keep the result.
std::shared_ptr<const PlayerItem::AssetTrack> TrackOf(const PlayerItem& item, const char* type) {
  for (const auto& t : item.tracks()) {
    if (t.assetTrack.mediaType == type) return std::make_shared<PlayerItem::AssetTrack>(t.assetTrack);
  }
  return nullptr;
}

class PlayerItemTapTest : public ::testing::Test {
 protected:
  // The fixture owns the session, so a test can drop this pointer to play a session that has gone
  // away.
  std::shared_ptr<FakeRemoteDisplaySession> session_ = std::make_shared<FakeRemoteDisplaySession>();
  LogCapture log_;
};

// Stereo float at 48000 Hz equals the session's format, so prepare makes no converter and the
// session gets the item's buffers directly.
TEST_F(PlayerItemTapTest, SoundInTheSessionsFormatGoesStraightToItsCopyPath) {
  TestMediaFile file("tap-stereo", "-f lavfi -i sine=frequency=1000:sample_rate=48000",
                     "-ac 2 -c:a pcm_f32le", 0.4);
  ASSERT_FALSE(file.path().empty());
  std::string error;
  auto item = PlayerItem::create(file.path(), &error);
  ASSERT_NE(item, nullptr) << error;
  auto tap = LYRAVPlayerItemAudioTap::create(session_);
  ASSERT_NE(tap, nullptr);
  auto track = TrackOf(*item, PlayerItem::kMediaTypeAudio);
  tap->setPlayerItem(item, track);
  EXPECT_TRUE(log_.contains("Installed audio tap."));
  EXPECT_EQ(tap->playerItem(), item);
  EXPECT_EQ(tap->assetTrack(), track);
  // Emptied so that the next check can only see a message from the second call.
  log_.clear();
  tap->setPlayerItem(item, track);  // the same: nothing happens
  EXPECT_FALSE(log_.contains("Installed audio tap."));

  item->play();
  ASSERT_TRUE(platform::runLoopUntil([&] { return item->finished(); }, 10));
  EXPECT_FALSE(tap->impl().hasConverter());
  {
    auto copied = session_->copied_audio_frames;
    // 0.4 s at 48000 Hz is 19200 frames; the tolerance accepts 18100 to 20300.
    EXPECT_NEAR(double(copied), 0.4 * 48000, 1100);
  }
  // Prepared: 400 ms; unprepared at the end: the configuration's again.
  EXPECT_EQ(session_->target_delays, (std::vector<int32_t>{400, 100}));
  // Sample times count the frames handed over; host times move on.
  const auto& pts = session_->copied_audio_pts;
  ASSERT_GE(pts.size(), 2u);
  EXPECT_EQ(pts[0].sampleTime, 0);
  EXPECT_EQ(pts[1].sampleTime, PlayerItem::kAudioQuantum);
  // The sample time and host time bits together.
  EXPECT_EQ(pts[0].flags, 3u);
  EXPECT_GT(pts[1].hostTime, pts[0].hostTime);

  tap->reset();
  EXPECT_EQ(item->audioMix(), nullptr);
  EXPECT_EQ(tap->playerItem(), nullptr);
}

// Drives process through a hand-made tap, without an item, so the test can look at the very memory
// the callback leaves behind.
TEST_F(PlayerItemTapTest, TheItemsOwnBuffersAreLeftSilent) {
  auto impl = LYRAVPlayerItemAudioTapImpl::create(session_);
  platform::AudioProcessingTapCallbacks callbacks;
  callbacks.process = [impl](platform::AudioProcessingTap& tap, uint32_t frames, uint32_t flags,
                             platform::AudioBufferList& buffers, uint32_t* out, uint32_t* outFlags) {
    impl->process(tap, frames, flags, buffers, out, outFlags);
  };
  auto tap = platform::AudioProcessingTap::create(callbacks, 0, nullptr);
  // The session's own format, so no converter stands between process and the session.
  impl->prepare(platform::AudioStreamFormat::FloatPlanar(48000, 2));
  // The outputs start at 1, so zeros at the end prove that they were written.
  std::vector<float> left(256, 0.5f), right(256, -0.5f), outL(256, 1), outR(256, 1);
  const float* channels[2] = {left.data(), right.data()};
  // One buffer for each channel: 256 frames of 4-byte floats are 1024 bytes.
  platform::AudioBufferList buffers{{1, 1024, outL.data()}, {1, 1024, outR.data()}};
  platform::AudioProcessingTap::Source source{channels, 2, 256, 0, 0, 48000};
  uint32_t frames = 0;
  tap->process(source, buffers, &frames);
  EXPECT_EQ(frames, 256u);
  // Seeing 0.5 here and zeros below shows that the session got the sound before it was blanked.
  EXPECT_EQ(session_->copied_first_samples, (std::vector<float>{0.5f}));
  EXPECT_TRUE(std::all_of(outL.begin(), outL.end(), [](float v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(outR.begin(), outR.end(), [](float v) { return v == 0; }));
}

// Mono 16-bit sound at 44100 Hz differs from the session's format in several fields, so prepare
// has to create a converter.
TEST_F(PlayerItemTapTest, OtherFormatsAreConvertedIntoPooledBuffers) {
  TestMediaFile file("tap-mono", "-f lavfi -i sine=frequency=500:sample_rate=44100",
                     "-c:a pcm_s16le", 0.4);
  ASSERT_FALSE(file.path().empty());
  auto item = PlayerItem::create(file.path(), nullptr);
  ASSERT_NE(item, nullptr);
  auto tap = LYRAVPlayerItemAudioTap::create(session_);
  tap->setPlayerItem(item, TrackOf(*item, PlayerItem::kMediaTypeAudio));
  bool converting = false;
  item->play();
  ASSERT_TRUE(platform::runLoopUntil([&] {
    // Looked at on each turn while the item plays, because unprepare drops the converter at the
    // end.
    converting = converting || tap->impl().hasConverter();
    return item->finished();
  }, 10));
  // Nothing took the direct path; the sound is found in takeAudio instead.
  EXPECT_EQ(session_->copied_audio_frames, 0u);
  auto audio = session_->takeAudio();
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio[0].bus->channels(), 2) << "the session's channels";
}

TEST_F(PlayerItemTapTest, AGoneSessionResetsTheTap) {
  TestMediaFile file("tap-gone", "-f lavfi -i sine=frequency=500:sample_rate=48000",
                     "-ac 2 -c:a pcm_f32le", 0.2);
  auto item = PlayerItem::create(file.path(), nullptr);
  ASSERT_NE(item, nullptr);
  auto tap = LYRAVPlayerItemAudioTap::create(session_);
  tap->setPlayerItem(item, TrackOf(*item, PlayerItem::kMediaTypeAudio));
  // The audio tap holds the session weakly, so this ends it while the mix is still on the item.
  // The first callback to notice then resets the tap, and the item plays on to its end.
  session_.reset();
  item->play();
  ASSERT_TRUE(platform::runLoopUntil([&] { return item->finished(); }, 10));
  EXPECT_EQ(item->audioMix(), nullptr);
  EXPECT_EQ(tap->playerItem(), nullptr);
  // Without a session nothing is installed.
  auto again = PlayerItem::create(file.path(), nullptr);
  tap->setPlayerItem(again, TrackOf(*again, PlayerItem::kMediaTypeAudio));
  EXPECT_EQ(again->audioMix(), nullptr);
}

TEST_F(PlayerItemTapTest, VideoTapTakesPicturesOnlyFromItemsWithVideo) {
  TestMediaFile sound("tap-sound-only", "-f lavfi -i sine=sample_rate=48000", "-c:a pcm_s16le", 0.2);
  auto soundOnly = PlayerItem::create(sound.path(), nullptr);
  ASSERT_NE(soundOnly, nullptr);
  auto video = LYRAVPlayerItemVideoTap::create(session_);
  video->setPlayerItem(soundOnly);
  // An item without an enabled video track is turned away before it is stored, so no output is
  // added to it.
  EXPECT_FALSE(video->hasOutput());
  EXPECT_EQ(video->playerItem(), nullptr);
  EXPECT_TRUE(soundOnly->outputs().empty());

  TestMediaFile pictures("tap-pictures", "-f lavfi -i color=c=blue:size=848x480:rate=30",
                         "-c:v mpeg4", 0.5);
  auto item = PlayerItem::create(pictures.path(), nullptr);
  ASSERT_NE(item, nullptr);
  video->setPlayerItem(item);
  EXPECT_TRUE(video->hasOutput());
  EXPECT_EQ(item->outputs().size(), 1u);
  item->play();
  ASSERT_TRUE(platform::runLoopUntil([&] { return item->finished(); }, 10));
  // The predicate is never true, so this just keeps the loop turning until its 0.1 limit, time for
  // a last timer tick.
  platform::runLoopUntil([] { return false; }, 0.1);
  auto frames = session_->takeFrames();
  // Half a second at 30 pictures a second holds 15; asking for 5 leaves room for a slow machine.
  EXPECT_GE(frames.size(), 5u);
  // The timestamps are the host times of the timer ticks, so they must rise strictly.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].pts, frames[i - 1].pts);
  video->reset();
  EXPECT_TRUE(item->outputs().empty());
}

}  // namespace
