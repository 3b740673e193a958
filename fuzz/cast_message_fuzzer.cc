// The cast record decoder on arbitrary frame bodies: decoding never fails
// other than by saying so, and a decoded record encodes to bytes that decode
// to a record with the same encoding (nothing is lost or invented between a
// receiver's bytes and what the device manager routes).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/channel/cast_channel.h"
#include "kit/channel/cast_message_codec.h"
#include "fuzz/fuzz_support.h"
#include "kit/base/logger.h"

using fuzz::Require;

namespace {

// Counts what a channel is handed, so routing runs on every record.
class CountingChannel : public LYRCastChannel {
 public:
  CountingChannel() : LYRCastChannel("urn:x-cast:com.example.fuzz") {}
  size_t texts = 0;
  size_t binaries = 0;

 protected:
  void didReceiveTextMessage(const std::string& message) override { texts += message.size() + 1; }
  void didReceiveBinaryMessage(const std::vector<uint8_t>& message) override {
    binaries += message.size() + 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InstallDiscardingLogger();
  static auto channel = std::make_shared<CountingChannel>();

  auto decoded = LYRDecodeCastMessage(data, size);
  if (!decoded) return 0;
  const std::vector<uint8_t> encoded = LYREncodeCastMessage(*decoded);
  auto again = LYRDecodeCastMessage(encoded.data(), encoded.size());
  Require(again.has_value());
  Require(LYREncodeCastMessage(*again) == encoded);
  Require(again->payload_utf8() == decoded->payload_utf8());
  Require(again->payload_binary() == decoded->payload_binary());
  Require(again->payload_type() == decoded->payload_type());
  channel->receiveMessage(*again);
  return 0;
}
