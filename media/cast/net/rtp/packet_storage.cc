/*
 * Files the packets of each frame under its full frame id and finds them again from an 8-bit id.
 * StoreFrame moves the newest id forward and evicts by it; the lookups resolve against that same
 * id, so ReleaseFrame leaves it in place.
 */
#include "media/cast/net/rtp/packet_storage.h"

namespace media {
namespace cast {

namespace {
// Newer modulo 2^32: a positive signed 32-bit difference.
bool IsNewerFrameId(uint32_t a, uint32_t b) { return a != b && static_cast<int32_t>(a - b) > 0; }
}  // namespace

PacketStorage::PacketStorage() = default;
PacketStorage::~PacketStorage() = default;

void PacketStorage::StoreFrame(uint32_t frame_id, const SendPacketVector& packets) {
  if (packets.empty()) return;
  frames_[frame_id] = packets;
  if (!has_newest_ || IsNewerFrameId(frame_id, newest_frame_id_)) {
    newest_frame_id_ = frame_id;
    has_newest_ = true;
  }
  // Release frames that fell out of the 8-bit window behind the newest.
  for (auto it = frames_.begin(); it != frames_.end();) {
    // Unsigned subtraction keeps this right across the 2^32 wrap. With 300 as the newest, 44 goes
    // and 45 stays.
    if (newest_frame_id_ - it->first >= kMaxStoredFrames) {
      it = frames_.erase(it);
    } else {
      ++it;
    }
  }
}

void PacketStorage::ReleaseFrame(uint32_t frame_id) { frames_.erase(frame_id); }

const SendPacketVector* PacketStorage::GetFrame8(uint8_t frame_id_8bit) const {
  uint32_t ignored = 0;
  return GetFrame8(frame_id_8bit, &ignored);
}

const SendPacketVector* PacketStorage::GetFrame8(uint8_t frame_id_8bit, uint32_t* frame_id) const {
  if (!has_newest_) return nullptr;
  // With 261 as the newest, 5 gives 261 itself, 254 is 7 back, and 6 is 255 back, the far end of
  // the window.
  const uint32_t candidate = newest_frame_id_ - static_cast<uint8_t>(newest_frame_id_ - frame_id_8bit);
  auto it = frames_.find(candidate);
  if (it == frames_.end()) return nullptr;
  *frame_id = candidate;
  return &it->second;
}

}  // namespace cast
}  // namespace media
