// Keeps every packet of every frame the receiver has not acknowledged, for
// retransmission. Lives on the transport task runner; owned by its stream's
// RtpSender. Frames are keyed by their full 32-bit id, so a frame that
// stored nothing (empty, or dropped when encryption failed) leaves no slot
// that a lookup could mistake for its neighbour.
#ifndef MEDIA_CAST_NET_RTP_PACKET_STORAGE_H_
#define MEDIA_CAST_NET_RTP_PACKET_STORAGE_H_

#include <cstddef>
#include <cstdint>
#include <map>

#include "media/cast/net/pacing/paced_sender.h"

namespace media {
namespace cast {

class PacketStorage {
 public:
  // An 8-bit frame id names one of at most 256 frames; older ones could not
  // be asked for unambiguously, so storing more releases the oldest.
  static constexpr size_t kMaxStoredFrames = 256;

  PacketStorage();
  virtual ~PacketStorage();
  PacketStorage(const PacketStorage&) = delete;
  PacketStorage& operator=(const PacketStorage&) = delete;

  // An empty list is ignored.
  void StoreFrame(uint32_t frame_id, const SendPacketVector& packets);
  void ReleaseFrame(uint32_t frame_id);

  // The stored frame whose id has these low 8 bits, resolved against the
  // newest frame stored (the window of 256 ids ending there); null when it
  // is not stored.
  const SendPacketVector* GetFrame8(uint8_t frame_id_8bit) const;
  // The same, with the full id it resolved to.
  const SendPacketVector* GetFrame8(uint8_t frame_id_8bit, uint32_t* frame_id) const;

  size_t GetNumberOfStoredFrames() const { return frames_.size(); }

  // Calls `f` with every stored frame whose id is `frame_id` or older
  // (compared modulo 2^32).
  template <typename F>
  void ForEachFrameUpTo(uint32_t frame_id, F f) const {
    for (const auto& [id, packets] : frames_) {
      if (static_cast<int32_t>(id - frame_id) <= 0) f(packets);
    }
  }

 private:
  // Ordered modulo 2^32 relative to the newest id is not what std::map
  // gives; `newest_frame_id_` anchors the lookups instead.
  std::map<uint32_t, SendPacketVector> frames_;
  uint32_t newest_frame_id_ = 0;
  bool has_newest_ = false;
};

}  // namespace cast
}  // namespace media

#endif  // MEDIA_CAST_NET_RTP_PACKET_STORAGE_H_
