/*
 * Serialises RTCP packets in network byte order straight into a 1500-byte buffer. A build call
 * allocates the buffer, appends blocks and trims it to what was written. A block's length is
 * unknown when its header goes out, so a pointer to that field is kept and filled in when the next
 * header starts or the packet finishes. The writer, the packet and that pointer are shared by the
 * methods and live for one build, so builds cannot overlap. Loss fields and log events are cut to
 * the space left.
 */
#include "media/cast/net/rtcp/rtcp_builder.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "base/logging.h"
#include "media/cast/net/rtcp/rtcp_utility.h"

namespace media {
namespace cast {

namespace {

constexpr size_t kMaxIpPacketSize = 1500;
constexpr size_t kRtcpMaxCastLossFields = 100;
// A frame entry stores its event count minus one in a byte, so 256 is the largest count it can
// express.
constexpr size_t kRtcpMaxReceiverLogMessages = 256;
constexpr int64_t kMaxEventTimeOffsetMs = 4095;  // 12 bits
// Bytes ahead of a frame's events: 4 of RTP timestamp, 1 of event count and 3 of base time.
constexpr size_t kRtcpReceiverFrameLogSize = 8;
constexpr size_t kRtcpReceiverEventLogSize = 4;

}  // namespace

RtcpBuilder::RtcpBuilder(uint32_t sending_ssrc) : ssrc_(sending_ssrc), ptr_of_length_(nullptr) {}
RtcpBuilder::~RtcpBuilder() = default;

// Closes the open block, if there is one. For a sender report the writer stands 28 bytes in and
// the field at byte 2, so 28 - 2 - 2 = 24 bytes are stored as 6. The division is exact because the
// blocks written here are whole words.
void RtcpBuilder::PatchLengthField() {
  if (!ptr_of_length_) return;
  // Length in 32-bit words minus one: the bytes after the 4-byte header.
  const size_t length = static_cast<size_t>(writer_->ptr() - ptr_of_length_ - 2);
  base::BigEndianWriter patcher(ptr_of_length_, 2);
  patcher.WriteU16(static_cast<uint16_t>(length / 4));
  ptr_of_length_ = nullptr;
}

// Closing the previous block first lets blocks be chained into a compound packet, since that block
// ends where this header begins.
void RtcpBuilder::AddRtcpHeader(uint8_t payload, uint8_t format_or_count) {
  PatchLengthField();
  writer_->WriteU8(0x80 | (format_or_count & 0x1F));
  writer_->WriteU8(payload);
  ptr_of_length_ = writer_->ptr();
  writer_->WriteU16(0xDEAD);  // the length, filled in later
}

// The writer points into the packet's own storage, so the vector must not be reallocated until
// Finish drops the writer.
void RtcpBuilder::Start() {
  packet_ = MakePacketRef(Packet(kMaxIpPacketSize));
  writer_ = std::make_unique<base::BigEndianWriter>(reinterpret_cast<char*>(packet_->data.data()),
                                                    kMaxIpPacketSize);
}

// Patching and trimming both read the writer, so they come before its reset.
PacketRef RtcpBuilder::Finish() {
  PatchLengthField();
  packet_->data.resize(kMaxIpPacketSize - writer_->remaining());
  writer_.reset();
  PacketRef ret = packet_;
  packet_ = nullptr;
  return ret;
}

// Null parts are left out, and with all four null the result is an empty packet. The log goes last
// because it takes whatever room the others leave.
PacketRef RtcpBuilder::BuildRtcpFromReceiver(const RtcpReportBlock* report_block,
                                             const RtcpReceiverReferenceTimeReport* rrtr,
                                             const RtcpCastMessage* cast_message,
                                             const ReceiverRtcpEvents* rtcp_events, base::TimeDelta target_delay) {
  Start();
  if (report_block) AddRR(report_block);
  if (rrtr) AddRrtr(rrtr);
  if (cast_message) AddCast(cast_message, target_delay);
  if (rtcp_events) AddReceiverLog(*rtcp_events);
  return Finish();
}

PacketRef RtcpBuilder::BuildRtcpFromSender(const RtcpSenderInfo& sender_info) {
  Start();
  AddSR(sender_info);
  return Finish();
}

void RtcpBuilder::AddRR(const RtcpReportBlock* report_block) {
  AddRtcpHeader(kPacketTypeReceiverReport, report_block ? 1 : 0);
  writer_->WriteU32(ssrc_);
  if (report_block) AddReportBlocks(*report_block);
}

void RtcpBuilder::AddReportBlocks(const RtcpReportBlock& report_block) {
  writer_->WriteU32(report_block.media_ssrc);
  writer_->WriteU8(report_block.fraction_lost);
  // Only the low 24 bits are sent, high byte first: 0x012345 becomes 01 23 45.
  writer_->WriteU8(static_cast<uint8_t>(report_block.cumulative_lost >> 16));
  writer_->WriteU8(static_cast<uint8_t>(report_block.cumulative_lost >> 8));
  writer_->WriteU8(static_cast<uint8_t>(report_block.cumulative_lost));
  writer_->WriteU32(report_block.extended_high_sequence_number);
  writer_->WriteU32(report_block.jitter);
  writer_->WriteU32(report_block.last_sr);
  writer_->WriteU32(report_block.delay_since_last_sr);
}

void RtcpBuilder::AddRrtr(const RtcpReceiverReferenceTimeReport* rrtr) {
  AddRtcpHeader(kPacketTypeXr, 0);
  writer_->WriteU32(ssrc_);
  writer_->WriteU8(kRtcpReceiverReferenceTimeBlock);
  writer_->WriteU8(0);  // reserved
  writer_->WriteU16(2);  // block length in words
  writer_->WriteU32(rrtr->ntp_seconds);
  writer_->WriteU32(rrtr->ntp_fraction);
}

void RtcpBuilder::AddCast(const RtcpCastMessage* cast, base::TimeDelta target_delay) {
  AddRtcpHeader(kPacketTypePayloadSpecific, kRtcpCastFeedbackFormat);
  writer_->WriteU32(ssrc_);
  writer_->WriteU32(cast->media_ssrc);
  writer_->WriteU32(kCast);
  // Only the low 8 bits travel: frame 257 goes out as 1 and the reader has to expand it.
  writer_->WriteU8(static_cast<uint8_t>(cast->ack_frame_id));
  char* cast_loss_field_pos = writer_->ptr();
  writer_->WriteU8(0);  // the number of loss fields, filled in below
  writer_->WriteU16(static_cast<uint16_t>(target_delay.InMilliseconds()));

  size_t number_of_loss_fields = 0;
  // A field takes 4 bytes, so this bound keeps the loops below inside the buffer. After a report
  // block and a reference time 1428 bytes remain, room for 357 fields, and the cap of 100 decides.
  const size_t max_number_of_loss_fields = std::min<size_t>(kRtcpMaxCastLossFields, writer_->remaining() / 4);
  std::ostringstream nack_text;
  for (auto frame_it = cast->missing_frames_and_packets.begin();
       frame_it != cast->missing_frames_and_packets.end() && number_of_loss_fields < max_number_of_loss_fields;
       ++frame_it) {
    if (frame_it->second.empty()) {
      // The whole frame is missing.
      writer_->WriteU8(frame_it->first);
      writer_->WriteU16(kRtcpCastAllPacketsLost);
      writer_->WriteU8(0);
      nack_text << static_cast<int>(frame_it->first) << ":65535, ";
      ++number_of_loss_fields;
      continue;
    }
    auto packet_it = frame_it->second.begin();
    // The count byte must never promise more fields than the packet holds.
    while (packet_it != frame_it->second.end() && number_of_loss_fields < max_number_of_loss_fields) {
      const uint16_t packet_id = *packet_it;
      // A field names one packet; its bitmask the next 8 that are missing.
      writer_->WriteU8(frame_it->first);
      writer_->WriteU16(packet_id);
      nack_text << static_cast<int>(frame_it->first) << ":" << packet_id << ", ";
      uint8_t bitmask = 0;
      ++packet_it;
      while (packet_it != frame_it->second.end()) {
        // The set is sorted, so the distance is positive. After packet 10, packets 11 and 13 give
        // shifts 0 and 2 and a mask of 0x05, while 19 gives 8 and starts a field of its own.
        const int shift = static_cast<uint16_t>(*packet_it - packet_id) - 1;
        if (shift < 0 || shift > 7) break;
        nack_text << static_cast<int>(frame_it->first) << ":" << *packet_it << ", ";
        bitmask |= static_cast<uint8_t>(1 << shift);
        ++packet_it;
      }
      writer_->WriteU8(bitmask);
      ++number_of_loss_fields;
    }
  }
  VLOG(1) << "SSRC: " << cast->media_ssrc << ", ACK: " << cast->ack_frame_id << ", NACK: " << nack_text.str();
  *cast_loss_field_pos = static_cast<char>(number_of_loss_fields);
}

void RtcpBuilder::AddSR(const RtcpSenderInfo& sender_info) {
  AddRtcpHeader(kPacketTypeSenderReport, 0);
  writer_->WriteU32(ssrc_);
  writer_->WriteU32(sender_info.ntp_seconds);
  writer_->WriteU32(sender_info.ntp_fraction);
  writer_->WriteU32(sender_info.rtp_timestamp);
  writer_->WriteU32(sender_info.send_packet_count);
  writer_->WriteU32(static_cast<uint32_t>(sender_info.send_octet_count));
}

void RtcpBuilder::AddReceiverLog(const ReceiverRtcpEvents& rtcp_events) {
  // Events by frame, the newest frames (by their latest event) first.
  std::map<uint32_t, std::vector<RtcpEvent>> by_frame;
  std::vector<uint32_t> frame_order;  // newest first
  for (auto it = rtcp_events.rbegin(); it != rtcp_events.rend(); ++it) {
    auto& events = by_frame[it->first];
    // An empty list marks the first sight of a frame, so a frame enters the order once, placed by
    // its last entry in the input.
    if (events.empty()) frame_order.push_back(it->first);
    events.push_back(it->second);
  }
  if (frame_order.empty()) return;
  // Header (4) + SSRC (4) + name (4) must fit with at least one frame entry.
  if (writer_->remaining() < 12 + kRtcpReceiverFrameLogSize + kRtcpReceiverEventLogSize) return;

  AddRtcpHeader(kPacketTypeApplicationDefined, kReceiverLogSubtype);
  writer_->WriteU32(ssrc_);
  writer_->WriteU32(kCast);
  size_t number_of_frames = 0;
  size_t total_messages = 0;
  for (uint32_t rtp_timestamp : frame_order) {
    std::vector<RtcpEvent>& events = by_frame[rtp_timestamp];
    // Newest first, so that a cut drops the oldest events. Events with equal times were gathered
    // in reverse and are written in reverse, so a stable sort restores their input order.
    std::stable_sort(events.begin(), events.end(),
                     [](const RtcpEvent& a, const RtcpEvent& b) { return a.timestamp > b.timestamp; });
    // The newest events within 12 bits of milliseconds of the newest.
    size_t count = 0;
    while (count < events.size() && count < kRtcpMaxReceiverLogMessages &&
           (events.front().timestamp - events[count].timestamp).InMilliseconds() <= kMaxEventTimeOffsetMs) {
      ++count;
    }
    // Without this check count could become 0 below, and count - 1 would wrap.
    if (writer_->remaining() < kRtcpReceiverFrameLogSize + kRtcpReceiverEventLogSize) break;
    count = std::min(count, (writer_->remaining() - kRtcpReceiverFrameLogSize) / kRtcpReceiverEventLogSize);
    // Taken after the final cut, so the first event written has offset 0 and the others at most
    // 4095.
    const base::TimeTicks base_time = events[count - 1].timestamp;  // the oldest sent
    const int64_t base_ms = (base_time - base::TimeTicks()).InMilliseconds();
    writer_->WriteU32(rtp_timestamp);
    writer_->WriteU8(static_cast<uint8_t>(count - 1));
    // The low 24 bits of the milliseconds, which repeat about every 4.7 hours.
    writer_->WriteU8(static_cast<uint8_t>(base_ms >> 16));
    writer_->WriteU8(static_cast<uint8_t>(base_ms >> 8));
    writer_->WriteU8(static_cast<uint8_t>(base_ms));
    // Oldest to newest; comparing before the decrement lets the unsigned index stop at 0.
    for (size_t i = count; i-- > 0;) {
      const RtcpEvent& event = events[i];
      if (event.type == PACKET_RECEIVED) {
        writer_->WriteU16(event.packet_id);
      } else {
        // A negative delay travels in two's complement: -5 ms becomes 0xFFFB.
        writer_->WriteU16(static_cast<uint16_t>(static_cast<int16_t>(event.delay_delta.InMilliseconds())));
      }
      const auto offset = static_cast<uint16_t>((event.timestamp - base_time).InMilliseconds());
      writer_->WriteU16(static_cast<uint16_t>(ConvertEventTypeToWireFormat(event.type) << 12 | (offset & 0xFFF)));
    }
    ++number_of_frames;
    total_messages += count;
  }
  VLOG(3) << "number of frames: " << number_of_frames;
  VLOG(3) << "total messages to send: " << total_messages;
}

}  // namespace cast
}  // namespace media
