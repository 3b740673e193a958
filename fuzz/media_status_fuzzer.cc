// The media channel's message path on arbitrary text payloads, with a media
// status in place and a request of every kind outstanding: whatever the
// receiver sends, nothing stops the process, each request ends at most once,
// the status's queue index agrees with its items, and every command the
// channel can still send is written as JSON.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "kit/channel/testing/fake_channel_host.h"
#include "kit/media/media_control_channel.h"

using fuzz::Require;

namespace {

struct Reports : LYRMediaControlChannelDelegate {
  void mediaControlChannelDidCompleteLoadWithSessionID(LYRMediaControlChannel&,
                                                       int64_t) override {
    ++loads;
  }
  void mediaControlChannelDidFailToLoadMediaWithError(
      LYRMediaControlChannel&, const std::shared_ptr<LYRError>& error) override {
    Require(error != nullptr);
    ++loads;
  }
  void mediaControlChannelRequestDidCompleteWithID(LYRMediaControlChannel&,
                                                   int64_t requestID) override {
    ++ended[requestID];
  }
  void mediaControlChannelRequestDidFailWithID(LYRMediaControlChannel&, int64_t requestID,
                                               const std::shared_ptr<LYRError>& error) override {
    Require(error != nullptr);
    ++ended[requestID];
  }
  int loads = 0;
  std::map<int64_t, int> ended;
};

// A playing status with media, a queue and a text-track style.
constexpr const char kStatus[] =
    R"({"type":"MEDIA_STATUS","requestId":1,"status":[{"mediaSessionId":1,
    "playerState":"PLAYING","playbackRate":1,"currentTime":3,"supportedMediaCommands":15,
    "volume":{"level":0.5,"muted":false},"currentItemId":1,"repeatMode":"REPEAT_OFF",
    "media":{"contentId":"a","streamType":"BUFFERED","duration":60,
    "metadata":{"metadataType":3,"title":"T","trackNumber":2},
    "tracks":[{"trackId":1,"type":"TEXT","subtype":"CAPTIONS","language":"en"}],
    "textTrackStyle":{"fontScale":1.5,"windowColor":"#FF0000FF"}},
    "items":[{"itemId":1,"autoplay":true,"media":{"contentId":"a"}},{"itemId":2}]}]})";

void Deliver(LYRMediaControlChannel& channel, const std::string& text) {
  LYRPBCastMessage record;
  record.set_payload_type(LYRPBCastMessage::String);
  record.set_payload_utf8(text);
  channel.receiveMessage(record);
}

void CheckStatus(const LYRMediaControlChannel& channel) {
  const auto& status = channel.mediaStatus();
  if (!status) return;
  for (size_t i = 0; i < status->queueItemCount(); ++i) {
    uint64_t id = status->queueItemAtIndex(i).itemID();
    Require(id != 0);
    Require(status->queueItemWithItemID(id) != nullptr);
  }
  Require(status->queueIndexForItemID(0) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();

  auto host = std::make_shared<FakeChannelHost>();
  auto reports = std::make_shared<Reports>();
  double now = 100;
  auto channel = LYRMediaControlChannel::create([&now] { return now; });
  channel->setDeviceManager(host);
  channel->setDelegate(reports);
  channel->connect();  // request 1: the channel's own status request
  Deliver(*channel, kStatus);
  // Ids 2 to 9, one per kind: small ids are what a fuzzer finds first.
  LYRMediaInformation media("b", kLYRMediaStreamTypeLive, {}, {}, 10, {});
  channel->loadMedia(media);
  channel->pause();
  channel->seekToTimeInterval(5, 1);
  channel->setStreamVolume(0.5f);
  channel->queueInsertItem(LYRMediaQueueItem(media, true, 0, 0, {}, {}), 2);
  channel->queueRemoveItemWithID(2);
  channel->queueJumpToItemWithID(2);
  channel->setActiveTrackIDs(LYRJSONValue::array({1}));

  const std::string text(reinterpret_cast<const char*>(data), size);
  Deliver(*channel, text);
  CheckStatus(*channel);
  now += 2;
  double position = channel->approximateStreamPosition();
  Require(position == position);  // never NaN
  Deliver(*channel, text);  // the same reply again ends nothing new
  CheckStatus(*channel);

  Require(reports->loads <= 1);
  for (const auto& [id, count] : reports->ended) Require(count <= 1);

  // Whatever the status now holds, the commands built from it are written
  // (unless the receiver's own JSON could not be: a number beyond the double
  // range reads as infinity and can never be sent back).
  auto parsed = LYRJSONUtils::parseJSON(text);
  const bool writable = !parsed || LYRJSONUtils::writeJSON(*parsed).has_value();
  if (channel->mediaStatus()) {
    Require(channel->play() != kLYRInvalidRequestID);
    Require(channel->requestStatus() != kLYRInvalidRequestID);
    std::vector<LYRMediaQueueItem> items = channel->mediaStatus()->queueItems();
    if (writable && !items.empty()) {
      Require(channel->queueUpdateItems(items) != kLYRInvalidRequestID);
    }
  }
  channel->disconnect();
  return 0;
}
