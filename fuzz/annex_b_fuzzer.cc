// Feeds arbitrary compressed samples (any NAL length size, any chunking, any
// length values) to the H.264 encoder's Annex B conversion: it must either
// convert the whole sample without reading past it or refuse it with an
// empty result, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/cast/sender/h264_vt_encoder.h"
#include "platform/media/format_description.h"
#include "platform/media/sample_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const int kLengthSizes[] = {1, 2, 3, 4};
  const int length_size = kLengthSizes[data[0] & 3];
  const bool keyframe = data[0] & 4;
  const size_t chunk = 1 + data[1] % 64;  // split the bytes into chunks of this size
  data += 2;
  size -= 2;
  std::vector<std::vector<uint8_t>> chunks;
  for (size_t pos = 0; pos < size; pos += chunk) {
    chunks.emplace_back(data + pos, data + std::min(size, pos + chunk));
  }
  auto format = std::make_shared<platform::FormatDescription>(
      platform::kCodecTypeH264, 64, 48, std::vector<std::vector<uint8_t>>{{0x67, 1, 2}, {0x68, 3}}, length_size);
  platform::SampleBuffer sample(std::make_shared<platform::BlockBuffer>(std::move(chunks)), format,
                                platform::MediaTime(), platform::MediaTime());
  std::string out;
  const bool ok = media::cast::H264VideoToolboxEncoder::CopySampleBufferToAnnexBBuffer(&sample, keyframe, &out);
  if (!ok && !out.empty()) abort();
  // Each NAL unit trades its length field for a 3-byte start code; key
  // frames add the two sets behind 4-byte start codes.
  if (ok && out.size() > 3 * size + 13) abort();
  return 0;
}
