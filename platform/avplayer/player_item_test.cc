// A file made by ffmpeg, played in real time through a tap and a video
// output.
#include "platform/avplayer/player_item.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

std::string MakeFile(const std::string& name, const std::string& inputs, const std::string& codecs) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            (name + "-" + std::to_string(getpid()) + ".mkv")).string();
  const std::string command = "ffmpeg -v error -y " + inputs + " -t 0.5 " + codecs + " '" + path + "'";
  return std::system(command.c_str()) == 0 ? path : "";
}

TEST(PlayerItemTest, PlaysSoundThroughTheTapAndPicturesToTheOutput) {
  const std::string path = MakeFile("player-item-2",
                                    "-f lavfi -i color=c=white:size=64x48:rate=10 "
                                    "-f lavfi -i sine=frequency=1000:sample_rate=44100",
                                    "-c:v mpeg4 -c:a pcm_s16le");
  ASSERT_FALSE(path.empty());
  std::string error;
  auto item = PlayerItem::create(path, &error);
  ASSERT_NE(item, nullptr) << error;
  ASSERT_EQ(item->tracks().size(), 2u);
  EXPECT_EQ(item->tracks()[0].assetTrack.mediaType, PlayerItem::kMediaTypeVideo);
  EXPECT_EQ(item->tracks()[1].assetTrack.mediaType, PlayerItem::kMediaTypeAudio);

  struct Seen {
    int prepares = 0, unprepares = 0, starts = 0;
    uint64_t frames = 0;
    AudioStreamFormat format;
    double peak = 0;
  };
  auto seen = std::make_shared<Seen>();
  bool finalized = false;
  AudioProcessingTapCallbacks callbacks;
  callbacks.prepare = [seen](AudioProcessingTap&, uint32_t, const AudioStreamFormat& f) {
    ++seen->prepares;
    seen->format = f;
  };
  callbacks.unprepare = [seen](AudioProcessingTap&) { ++seen->unprepares; };
  callbacks.process = [seen](AudioProcessingTap& tap, uint32_t frames, uint32_t, AudioBufferList& buffers,
                             uint32_t* out, uint32_t*) {
    uint32_t flags = 0;
    AudioTimeRange range;
    ASSERT_EQ(tap.getSourceAudio(frames, buffers, &flags, &range, out), kAudioTapOk);
    EXPECT_TRUE(range.startValid && range.durationValid);
    EXPECT_NEAR(range.start, seen->frames / 44100.0, 1e-9) << "item time follows the frames";
    seen->starts += (flags & kAudioProcessingTapFlagStartOfStream) != 0;
    for (uint32_t i = 0; i < *out; ++i) {
      seen->peak = std::max(seen->peak, std::fabs(double(static_cast<float*>(buffers[0].data)[i])));
    }
    seen->frames += *out;
  };
  callbacks.finalize = [&](std::shared_ptr<void>) { finalized = true; };
  AudioTapStatus status;
  auto tap = AudioProcessingTap::create(callbacks, kAudioProcessingTapCreationFlagPostEffects, &status);
  ASSERT_NE(tap, nullptr);
  auto mix = std::make_shared<PlayerItem::AudioMix>();
  mix->inputParameters.push_back({item->tracks()[1].assetTrack.trackID, tap});
  item->setAudioMix(mix);
  tap.reset();
  mix.reset();
  auto output = PlayerItemVideoOutput::create(PixelFormat::k420v);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(PlayerItemVideoOutput::create(PixelFormat::kBGRA), nullptr);
  item->addOutput(output);
  EXPECT_LT(output->itemTimeForHostTime(HostSeconds()), 0) << "not playing yet";
  item->play();
  // Asked for each picture's own time, the output hands over every picture,
  // in order and none before its time: it keeps up to 8 waiting and the clip
  // has 5, so a consumer that falls behind loses none. The first three are
  // taken one by one, the other two once the item has finished.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto check = [&](const std::shared_ptr<PixelBuffer>& picture, double shown, double want) {
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->format(), PixelFormat::k420v);
    EXPECT_EQ(picture->width(), 64);
    EXPECT_NEAR(picture->planeBaseAddress(0)[0], 235, 2) << "white, video range";
    EXPECT_NEAR(shown, want, 1e-6);
    EXPECT_LE(shown, output->itemTimeForHostTime(HostSeconds())) << "not before its time";
  };
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    // Due at n / 10 s; the next one is not due until a tenth later.
    const double asked = n * 0.1 + 0.01;
    while (!output->hasNewPixelBufferForItemTime(asked)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "picture " << n << " never came";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a consumer's pace
    }
    double shown = -1;
    auto picture = output->copyPixelBufferForItemTime(asked, &shown);
    ASSERT_NO_FATAL_FAILURE(check(picture, shown, n * 0.1));
  }
  while (!item->finished()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "playback never ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // nothing to wait on but polling
  }
  // Asked past both that wait, the output hands over the newest and drops
  // the other.
  double shown = -1;
  auto picture = output->copyPixelBufferForItemTime(10, &shown);
  ASSERT_NO_FATAL_FAILURE(check(picture, shown, 0.4));
  EXPECT_FALSE(output->hasNewPixelBufferForItemTime(10));
  EXPECT_EQ(seen->prepares, 1);
  EXPECT_EQ(seen->unprepares, 1) << "the end of playback unprepares";
  EXPECT_EQ(seen->starts, 1);
  EXPECT_EQ(seen->format.sample_rate, 44100);
  EXPECT_EQ(seen->format.channels_per_frame, 1u);
  EXPECT_NEAR(double(seen->frames), 0.5 * 44100, 1100);
  EXPECT_GT(seen->peak, 0.05) << "the tone came through";
  EXPECT_FALSE(finalized) << "the mix still holds the tap";
  item->setAudioMix(nullptr);
  EXPECT_TRUE(finalized);
  std::filesystem::remove(path);
}

TEST(PlayerItemTest, FilesThatCannotBePlayed) {
  std::string error;
  EXPECT_EQ(PlayerItem::create("/nonexistent/file.mkv", &error), nullptr);
  EXPECT_FALSE(error.empty());
  AudioTapStatus status;
  EXPECT_EQ(AudioProcessingTap::create({}, 0, &status), nullptr);
  EXPECT_EQ(status, kAudioTapErrorInvalidArgument);
}

}  // namespace
}  // namespace platform
