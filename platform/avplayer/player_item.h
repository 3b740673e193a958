#ifndef PLATFORM_AVPLAYER_PLAYER_ITEM_H_
#define PLATFORM_AVPLAYER_PLAYER_ITEM_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/avplayer/audio_processing_tap.h"
#include "platform/avplayer/player_item_video_output.h"

namespace platform {

// A local media file played in real time: its first audio and first video
// track are decoded on the item's own thread and paced by the host clock
// from play(). The sound goes through the tap of the audio mix's input
// parameters for its track, in quanta of kAudioQuantum frames, and is then
// discarded (no sound device here); pictures go to every attached video
// output when their time comes. The owner's thread calls the methods; the
// playback thread calls the tap and the outputs.
class PlayerItem {
 public:
  static constexpr uint32_t kAudioQuantum = 1024;

  // 'vide' or 'soun' tracks of the file.
  struct AssetTrack {
    int32_t trackID = 0;
    std::string mediaType;
  };
  struct Track {
    AssetTrack assetTrack;
    bool enabled = true;
  };
  struct AudioMixInputParameters {
    int32_t trackID = 0;
    std::shared_ptr<AudioProcessingTap> audioTapProcessor;
  };
  struct AudioMix {
    std::vector<AudioMixInputParameters> inputParameters;
  };

  static constexpr const char kMediaTypeVideo[] = "vide";
  static constexpr const char kMediaTypeAudio[] = "soun";

  // nullptr with `error` set when the file cannot be opened or has neither
  // sound nor pictures.
  static std::shared_ptr<PlayerItem> create(const std::string& path, std::string* error);
  ~PlayerItem();

  const std::vector<Track>& tracks() const { return tracks_; }
  void setTrackEnabled(int32_t trackID, bool enabled);

  std::shared_ptr<const AudioMix> audioMix() const;
  // Takes effect at the next quantum; a tap that leaves the mix is
  // unprepared first.
  void setAudioMix(std::shared_ptr<const AudioMix> mix);

  void addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
  void removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
  std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs() const;

  // Plays from the start, once; stop() (or the destructor) ends it early.
  void play();
  void stop();
  // True once the whole file was played or playback was stopped.
  bool finished() const { return finished_.load(); }

 private:
  struct Media;
  PlayerItem(std::string path, std::vector<Track> tracks);
  void Run();
  // Waits until host time start + itemTime; false when stopped meanwhile.
  bool WaitUntil(double itemTime);
  void RenderAudio(const float* const* channels, uint32_t channelCount, uint32_t frames,
                   double itemTime, double rate, bool startOfStream);
  std::shared_ptr<AudioProcessingTap> TapFor(int32_t trackID) const;
  void UnprepareTap();

  const std::string path_;
  std::vector<Track> tracks_;
  mutable std::mutex mutex_;
  std::shared_ptr<const AudioMix> mix_;                            // guarded by mutex_
  std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs_;   // guarded by mutex_
  std::condition_variable stop_cv_;
  bool stop_ = false;  // guarded by mutex_
  double start_host_ = 0;
  std::atomic<bool> finished_{false};
  std::thread thread_;
  // Playback thread: the tap currently prepared.
  std::shared_ptr<AudioProcessingTap> prepared_tap_;
};

// Host-clock (monotonic) seconds.
double HostSeconds();

}  // namespace platform

#endif  // PLATFORM_AVPLAYER_PLAYER_ITEM_H_
