// Feeds arbitrary bytes to the receiver TXT-record reader as a resolved
// receiver's TXT record: whatever the bytes, it must either make a record
// whose fields are consistent or refuse with a reason, never crash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "kit/discovery/device_txt_record.h"
#include "platform/dnssd/txt_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> wire(data, size);
  LYRDeviceTXTRecord::Result result =
      LYRDeviceTXTRecord::parse("Fuzzed Receiver", "10.0.0.2", 8009, wire);
  if (result.device) {
    if (!result.device->deviceID() || !result.device->deviceVersion()) abort();
    if (!result.device->friendlyName()) abort();
    const int64_t status = result.device->status();
    if (status < -1 || status > 1) abort();
    if (result.device->icons().size() > 1) abort();
    if (!LYRDeviceTXTRecord::isValidUTF8(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(result.device->deviceID()->data()),
            result.device->deviceID()->size()))) {
      abort();
    }
  } else if (result.skipReason.empty()) {
    abort();
  }
  // The dictionary's own round trip: what it keeps serialises and reads back
  // the same.
  const platform::TxtRecord::Dictionary entries = platform::TxtRecord::parse(wire);
  const std::vector<uint8_t> again = platform::TxtRecord::serialize(entries);
  platform::TxtRecord::Dictionary reread = platform::TxtRecord::parse(again);
  for (const auto& [key, value] : entries) {
    if (key.size() + 1 + value.size() > 255) continue;
    auto found = reread.find(key);
    if (found == reread.end() || found->second != value) abort();
  }
  (void)LYRDeviceTXTRecord::integerValue(std::string(data, data + std::min<size_t>(size, 64)));
  return 0;
}
