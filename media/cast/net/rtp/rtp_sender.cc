/*
 * Sends one stream's frames and serves resend, cancel and progress requests from what it stored.
 * Initialize builds the packetizer and has to come before SendFrame. The packetizer puts each
 * frame's packets into the storage and the pacer; the later calls look them up in the storage and
 * pass their keys to the pacer. CancelSendingFrames takes frames out again.
 */
#include "media/cast/net/rtp/rtp_sender.h"

#include <algorithm>

#include "base/logging.h"
#include "base/rand_util.h"

namespace media {
namespace cast {

namespace {
// More unacknowledged frames than the frame senders ever keep in flight.
constexpr size_t kStatsLogThreshold = 120;
}  // namespace

RtpSender::RtpSender(const scoped_refptr<base::SingleThreadTaskRunner>& transport_task_runner,
                     PacedSender* transport)
    : transport_(transport), transport_task_runner_(transport_task_runner), weak_factory_(this) {
  // Every stream starts at a random sequence number.
  config_.sequence_number = static_cast<uint16_t>(base::RandInt(0, 65535));
}

RtpSender::~RtpSender() = default;

bool RtpSender::Initialize(const CastTransportRtpConfig& config) {
  config_.ssrc = config.ssrc;
  config_.payload_type = config.rtp_payload_type;
  // The packetizer gets a copy of config_, so later changes to it would not reach it.
  packetizer_ = std::make_unique<RtpPacketizer>(transport_, &storage_, config_);
  return true;
}

bool RtpSender::SendFrame(const EncodedFrame& frame, TransportEncryptionHandler* encryption) {
  if (!packetizer_->SendFrameAsPackets(frame, encryption)) return false;
  // Frames leave through CancelSendingFrames; without it the storage grows to its own limit of
  // 256.
  if (storage_.GetNumberOfStoredFrames() > kStatsLogThreshold) {
    LOG(ERROR) << "Possible bug: Frames are not being actively released from storage.";
  }
  return true;
}

void RtpSender::ResendPackets(const MissingFramesAndPacketsMap& missing_frames_and_packets,
                              bool cancel_packets_not_in_list, const DedupInfo& dedup_info) {
  for (const auto& [frame_id8, packet_ids] : missing_frames_and_packets) {
    SendPacketVector packets_to_resend;
    const bool resend_all = packet_ids.count(kRtcpCastAllPacketsLost) > 0;
    const bool resend_last = packet_ids.count(kRtcpCastLastPacket) > 0;
    const SendPacketVector* stored_packets = storage_.GetFrame8(frame_id8);
    // Already released or never stored: there is nothing to resend.
    if (!stored_packets) continue;

    for (auto it = stored_packets->begin(); it != stored_packets->end(); ++it) {
      const PacketKey& packet_key = it->first;
      const uint16_t packet_id = packet_key.second.second;
      const bool resend = resend_all || packet_ids.count(packet_id) > 0 ||
                          (resend_last && it + 1 == stored_packets->end());
      if (!resend) {
        if (cancel_packets_not_in_list) transport_->CancelSendingPacket(packet_key);
        continue;
      }
      VLOG(3) << "Resend " << static_cast<int>(frame_id8) << ":" << packet_id;
      // Shared with the pacer or the socket: change a copy.
      PacketRef packet_copy = it->second->HasOneRef() ? it->second : MakePacketRef(it->second->data);
      // The packet gets a new RTP sequence number but keeps its frame and packet ids, which tell
      // the receiver what it holds. This has to follow the copy above, as the bytes may have
      // another holder.
      UpdateSequenceNumber(&packet_copy->data);
      packets_to_resend.emplace_back(packet_key, packet_copy);
    }
    transport_->ResendPackets(packets_to_resend, dedup_info);
  }
}

void RtpSender::CancelSendingFrames(const std::vector<uint32_t>& frame_ids) {
  for (uint32_t frame_id : frame_ids) {
    uint32_t resolved = 0;
    const SendPacketVector* stored = storage_.GetFrame8(static_cast<uint8_t>(frame_id), &resolved);
    // The 8-bit lookup can land on another frame with the same low bits, whose packets must not be
    // cancelled. The keys come from the stored list, so cancelling has to precede the release.
    if (stored && resolved == frame_id) {
      for (const auto& entry : *stored) transport_->CancelSendingPacket(entry.first);
    }
    storage_.ReleaseFrame(frame_id);
  }
}

void RtpSender::ResendFrameForKickstart(uint32_t frame_id, base::TimeDelta dedupe_window) {
  MissingFramesAndPacketsMap missing;
  missing[static_cast<uint8_t>(frame_id)].insert(kRtcpCastLastPacket);
  DedupInfo dedup_info;
  dedup_info.resend_interval = dedupe_window;
  // Passing false leaves the frame's other packets alone; only the last one is resent.
  ResendPackets(missing, false, dedup_info);
}

int64_t RtpSender::GetLastByteSentForFrame(uint32_t frame_id) {
  // Only the frame itself counts: an id from the receiver that names a
  // frame never sent (or long released) must not borrow another frame's
  // bytes that share its low 8 bits.
  uint32_t resolved = 0;
  const SendPacketVector* stored = storage_.GetFrame8(static_cast<uint8_t>(frame_id), &resolved);
  if (!stored || stored->empty() || resolved != frame_id) return 0;
  return transport_->GetLastByteSentForPacket(stored->back().first);
}

int64_t RtpSender::GetLastByteSentUpToFrame(uint32_t frame_id) {
  // Without this check an id ahead of the stored frames would match them all in ForEachFrameUpTo
  // and report their bytes as its own.
  if (GetLastByteSentForFrame(frame_id) == 0) return 0;
  int64_t last = 0;
  storage_.ForEachFrameUpTo(frame_id, [&](const SendPacketVector& packets) {
    for (const auto& entry : packets) last = std::max(last, transport_->GetLastByteSentForPacket(entry.first));
  });
  return last;
}

// Bytes 2 and 3 hold the sequence number, high byte first, as BuildCommonRTPheader writes it.
void RtpSender::UpdateSequenceNumber(Packet* packet) {
  const uint16_t sequence_number = packetizer_->NextSequenceNumber();
  (*packet)[2] = static_cast<uint8_t>(sequence_number >> 8);
  (*packet)[3] = static_cast<uint8_t>(sequence_number);
}

}  // namespace cast
}  // namespace media
