/*
 * Exercises the RTP send path by pushing frames through a real pacer into a recording packet
 * sender, then reading the recorded datagrams back with the parser. A manual clock drives time, so
 * resends and dedupe windows are exact. Most cases send frames, drop what was recorded, advance
 * the clock, make a request, and compare the packets that left as "frame:packet" strings. The last
 * two tests use the packet storage and the parser directly, without a sender.
 */
#include "media/cast/net/rtp/rtp_sender.h"

#include <string>
#include <vector>

#include "base/time/simple_test_tick_clock.h"
#include "gtest/gtest.h"
#include "media/cast/net/rtp/rtp_defines.h"
#include "media/cast/net/rtp/rtp_parser.h"
#include "media/cast/net/test/recording_packet_sender.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

namespace media {
namespace cast {
namespace {

constexpr uint32_t kSsrc = 0x12345678;
constexpr int kPayloadType = 96;

class RtpSenderTest : public testing::Test {
 protected:
  RtpSenderTest()
      : task_runner_(new test::FakeSingleThreadTaskRunner(&clock_)),
        // Bursts large enough that a frame leaves at once.
        pacer_(1000, 1000, &clock_, nullptr, &transport_, task_runner_),
        sender_(task_runner_, &pacer_) {
    // The manual clock starts at the null time; moving it on keeps reference times taken from it
    // from being null TimeTicks.
    clock_.Advance(base::TimeDelta::FromSeconds(1));
    CastTransportRtpConfig config;
    config.ssrc = kSsrc;
    config.rtp_payload_type = kPayloadType;
    sender_.Initialize(config);
  }

  EncodedFrame Frame(uint32_t frame_id, size_t size, uint16_t playout_delay = 0) {
    EncodedFrame frame;
    frame.dependency = frame_id == 0 ? EncodedFrame::kKey : EncodedFrame::kDependent;
    frame.frame_id = frame_id;
    // Frame 0 refers to itself, since 0 - 1 would wrap to the largest uint32_t.
    frame.referenced_frame_id = frame_id == 0 ? 0 : frame_id - 1;
    frame.rtp_timestamp = 90 * frame_id;
    // The id shifts the time by that many milliseconds, so frames built without advancing the
    // clock still differ: frames 1 and 3 are 2 ms apart.
    frame.reference_time = clock_.NowTicks() + base::TimeDelta::FromMilliseconds(frame_id);
    frame.new_playout_delay_ms = playout_delay;
    frame.data.resize(size);
    // Byte i holds i modulo 256, which lets a test tell from a payload byte where in the frame it
    // came from.
    for (size_t i = 0; i < size; ++i) frame.data[i] = static_cast<char>(i);
    return frame;
  }

  RtpCastHeader Parse(const Packet& p) {
    RtpCastHeader header;
    // ASSERT_TRUE needs a void function, so a packet that fails to parse is only recorded as a
    // failure here and the header is returned regardless.
    EXPECT_TRUE(RtpParser::ParsePacket(p.data(), p.size(), &header));
    return header;
  }

  // "frame:packet" of every packet sent since the last call.
  std::vector<std::string> TakeSent() {
    std::vector<std::string> out;
    for (const PacketRef& p : transport_.sent) {
      // The frame id is read from the wire, which carries only its low 8 bits (0x1234 travels as
      // 0x34), so tests that compare these strings need ids below 256.
      RtpCastHeader h = Parse(p->data);
      out.push_back(std::to_string(h.frame_id) + ":" + std::to_string(h.packet_id));
    }
    // Clears the packets but not the recorder's byte total, which runs on over the whole test.
    transport_.sent.clear();
    return out;
  }

  // Puts a resend well clear of the previous send. The kickstart test shows why: a repeat 50 ms
  // after the last one is dropped by its 100 ms window.
  void AdvanceForResend() { clock_.Advance(base::TimeDelta::FromSeconds(1)); }

  // Declaration order matters: the task runner takes the clock's address, the pacer those of the
  // clock and the recorder, and the sender keeps a raw pointer to the pacer. Destruction runs in
  // reverse, so each user goes before what it points to.
  base::SimpleTestTickClock clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> task_runner_;
  test::RecordingPacketSender transport_;
  PacedSender pacer_;
  RtpSender sender_;
};

TEST_F(RtpSenderTest, PacketSizes) {
  struct Case {
    const char* name;
    size_t frame_size;
    uint16_t playout_delay;
    std::vector<size_t> payloads;
  };
  // The expected sizes fit this arithmetic: room is 1471 less the 19 header bytes, 1452; packets =
  // size / room + 1; each payload is size / packets + 1, with the rest in the last. So 1452 bytes
  // give 2 packets of 727 and 725, and 2904 give 3 of 969, 969 and 966. The extension lowers the
  // room to 1448, where 1448 bytes split into 725 and 723.
  const Case cases[] = {
      {"empty frame: nothing", 0, 0, {}},
      {"one byte", 1, 0, {1}},
      {"1451 bytes fit one packet", 1451, 0, {1451}},
      {"1452 bytes split evenly", 1452, 0, {727, 725}},
      {"2904 bytes", 2904, 0, {969, 969, 966}},
      {"2905 bytes", 2905, 0, {969, 969, 967}},
      {"with the extension the payload shrinks by its 4 bytes", 1448, 400, {725, 723}},
      {"with the extension 1447 bytes still fit", 1447, 400, {1447}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transport_.sent.clear();
    sender_.SendFrame(Frame(1, c.frame_size, c.playout_delay));
    ASSERT_EQ(c.payloads.size(), transport_.sent.size());
    for (size_t i = 0; i < c.payloads.size(); ++i) {
      const Packet& p = transport_.sent[i]->data;
      const RtpCastHeader h = Parse(p);
      EXPECT_EQ(c.payloads[i], p.size() - h.header_length);
      EXPECT_LE(p.size(), 1471u) << "no datagram beyond the configured maximum";
      EXPECT_EQ(i, h.packet_id);
      EXPECT_EQ(c.payloads.size() - 1, h.max_packet_id);
      EXPECT_EQ(i + 1 == c.payloads.size(), h.marker);
      EXPECT_EQ(c.playout_delay, h.new_playout_delay_ms);
    }
  }
}

TEST_F(RtpSenderTest, KeyFrameWithPlayoutDelayBytes) {
  EncodedFrame frame = Frame(0, 100, 400);
  frame.frame_id = 0x1234;
  frame.referenced_frame_id = 0x1234;
  frame.rtp_timestamp = 0xA1B2C3D4;
  frame.dependency = EncodedFrame::kKey;
  sender_.SendFrame(frame);
  ASSERT_EQ(1u, transport_.sent.size());
  const Packet& p = transport_.sent[0]->data;
  ASSERT_EQ(123u, p.size());
  // Bytes 2-3 are copied from the packet itself because the starting sequence number is not fixed
  // by the test. The low bits of 0xC1 count one extension, whose value 0x0190 is the 400 ms delay.
  // The 23 header bytes and 100 payload bytes make the 123 checked above.
  const uint8_t expected_head[] = {0x80, 0x80 | kPayloadType, p[2], p[3], 0xA1, 0xB2, 0xC3, 0xD4,
                                   0x12, 0x34, 0x56, 0x78, 0xC1, 0x34, 0x00, 0x00,
                                   0x00, 0x00, 0x34, 0x04, 0x02, 0x01, 0x90};
  EXPECT_EQ(Packet(std::begin(expected_head), std::end(expected_head)), Packet(p.begin(), p.begin() + 23));
  EXPECT_EQ(0, p[23]);
  EXPECT_EQ(99, p[122]);
}

TEST_F(RtpSenderTest, SequenceNumbersRunOnAcrossFramesAndRetransmissions) {
  sender_.SendFrame(Frame(0, 3000));  // 3 packets
  sender_.SendFrame(Frame(1, 10));
  AdvanceForResend();
  MissingFramesAndPacketsMap missing;
  missing[0].insert(1);
  sender_.ResendPackets(missing, false, DedupInfo());
  ASSERT_EQ(5u, transport_.sent.size());
  const uint16_t first = Parse(transport_.sent[0]->data).sequence_number;
  for (size_t i = 0; i < transport_.sent.size(); ++i) {
    // The cast lets the expected number wrap at 65536 as the 16-bit field does. The recorder holds
    // references, not copies, so a resend that renumbered the stored packet in place would also
    // change entry 1 and fail here.
    EXPECT_EQ(static_cast<uint16_t>(first + i), Parse(transport_.sent[i]->data).sequence_number) << i;
  }
  EXPECT_EQ(1, Parse(transport_.sent[4]->data).packet_id);
}

TEST_F(RtpSenderTest, ResendRequests) {
  struct Case {
    const char* name;
    PacketIdSet ids;
    bool cancel_others;
    std::vector<std::string> resent;
  };
  const Case cases[] = {
      {"whole frame", {kRtcpCastAllPacketsLost}, false, {"5:0", "5:1", "5:2", "5:3"}},
      {"last packet", {kRtcpCastLastPacket}, false, {"5:3"}},
      {"first and last", {0, kRtcpCastLastPacket}, false, {"5:0", "5:3"}},
      {"two packets", {1, 2}, true, {"5:1", "5:2"}},
      {"a packet id beyond the frame", {9}, false, {}},
  };
  // 5600 / 1452 + 1 gives 4 packets, so the last-packet marker must resolve to id 3.
  sender_.SendFrame(Frame(5, 4 * 1400));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TakeSent();
    AdvanceForResend();
    MissingFramesAndPacketsMap missing;
    missing[5] = c.ids;
    sender_.ResendPackets(missing, c.cancel_others, DedupInfo());
    EXPECT_EQ(c.resent, TakeSent());
  }
}

TEST_F(RtpSenderTest, CancelNotInListTakesQueuedPacketsOutOfThePacer) {
  // A pacer with small bursts so packets wait in its queue.
  PacedSender slow_pacer(1, 1, &clock_, nullptr, &transport_, task_runner_);
  RtpSender sender(task_runner_, &slow_pacer);
  CastTransportRtpConfig config;
  config.ssrc = kSsrc;
  sender.Initialize(config);
  sender.SendFrame(Frame(7, 5 * 1400));  // 5 packets, 1 leaves
  MissingFramesAndPacketsMap missing;
  // operator[] creates the entry with an empty set, so the frame is listed while none of its
  // packets is requested; with the cancel flag, everything still queued must go.
  missing[7];  // the frame, no packet asked for
  sender.ResendPackets(missing, true, DedupInfo());
  // Gives the pacer time to send anything left in its queue; without this wait the check would
  // pass even if nothing had been cancelled.
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(std::vector<std::string>{"7:0"}, TakeSent());
}

TEST_F(RtpSenderTest, NackAfterAFrameThatStoredNothingFindsTheRightFrame) {
  // Frame 2 is empty (nothing stored). A request for frame 3 must resend
  // frame 3's packets, and one for frame 2 nothing.
  sender_.SendFrame(Frame(1, 100));
  sender_.SendFrame(Frame(2, 0));
  sender_.SendFrame(Frame(3, 200));
  TakeSent();
  AdvanceForResend();
  MissingFramesAndPacketsMap missing;
  missing[2].insert(kRtcpCastAllPacketsLost);
  missing[3].insert(kRtcpCastAllPacketsLost);
  sender_.ResendPackets(missing, false, DedupInfo());
  EXPECT_EQ(std::vector<std::string>{"3:0"}, TakeSent());
}

TEST_F(RtpSenderTest, CancelSendingFramesFreesStorageInAnyOrder) {
  for (uint32_t id = 10; id < 13; ++id) sender_.SendFrame(Frame(id, 10));
  EXPECT_EQ(3u, sender_.storage().GetNumberOfStoredFrames());
  // The middle frame goes first, so releasing must work by id and not only from the oldest end.
  sender_.CancelSendingFrames({11});
  EXPECT_EQ(2u, sender_.storage().GetNumberOfStoredFrames());
  sender_.CancelSendingFrames({10, 99});  // 99 was never stored
  EXPECT_EQ(1u, sender_.storage().GetNumberOfStoredFrames());
  TakeSent();
  AdvanceForResend();
  MissingFramesAndPacketsMap missing;
  // Frame 10 has been released, so asking for it must send nothing, while frame 12 must still be
  // found.
  missing[10].insert(kRtcpCastAllPacketsLost);
  missing[12].insert(kRtcpCastAllPacketsLost);
  sender_.ResendPackets(missing, false, DedupInfo());
  EXPECT_EQ(std::vector<std::string>{"12:0"}, TakeSent());
}

TEST_F(RtpSenderTest, KickstartResendsTheLastPacketOnceWithinTheWindow) {
  sender_.SendFrame(Frame(4, 3000));
  TakeSent();
  AdvanceForResend();
  sender_.ResendFrameForKickstart(4, base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(std::vector<std::string>{"4:2"}, TakeSent());
  clock_.Advance(base::TimeDelta::FromMilliseconds(50));
  sender_.ResendFrameForKickstart(4, base::TimeDelta::FromMilliseconds(100));
  EXPECT_TRUE(TakeSent().empty());
  // The frame's last packet was also the last datagram to leave, so its recorded count equals the
  // running total, first sends included. Frame 5 was never sent and gives 0.
  EXPECT_EQ(transport_.bytes, sender_.GetLastByteSentForFrame(4));
  EXPECT_EQ(0, sender_.GetLastByteSentForFrame(5));
}

TEST(PacketStorageTest, EightBitIdsResolveAgainstTheNewestFrame) {
  PacketStorage storage;
  SendPacketVector one = {{PacedPacketSender::MakePacketKey(base::TimeTicks(), 1, 0), MakePacketRef(Packet(1))}};
  EXPECT_EQ(nullptr, storage.GetFrame8(0));
  storage.StoreFrame(250, one);
  storage.StoreFrame(256 + 3, one);  // across the 8-bit wrap
  uint32_t id = 0;
  // The newest id is 259, whose low byte is 3. Going back (3 - 250) mod 256 = 9 ids gives 250.
  // Looking up 4 below goes back 255 to id 4, which is not stored.
  ASSERT_NE(nullptr, storage.GetFrame8(250 & 0xFF, &id));
  EXPECT_EQ(250u, id);
  ASSERT_NE(nullptr, storage.GetFrame8(3, &id));
  EXPECT_EQ(259u, id);
  EXPECT_EQ(nullptr, storage.GetFrame8(4));
  storage.StoreFrame(251, SendPacketVector());  // empty: ignored
  EXPECT_EQ(2u, storage.GetNumberOfStoredFrames());
  // Frames that fall 256 ids behind the newest are released.
  storage.StoreFrame(250 + 256, one);
  EXPECT_EQ(2u, storage.GetNumberOfStoredFrames());
  ASSERT_NE(nullptr, storage.GetFrame8(250 & 0xFF, &id));
  EXPECT_EQ(506u, id);
}

TEST(RtpParserTest, Table) {
  struct Case {
    const char* name;
    Packet bytes;
    bool ok;
  };
  // Twelve RTP bytes, then flags, frame id 7, packet id 1, max packet id 2 and reference id 6,
  // then one payload byte. The other packets are variations on this one.
  const Packet good = {0x80, 0xE0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x40, 7, 0, 1, 0, 2, 6, 0xAA};
  Packet bad_version = good;
  bad_version[0] = 0x40;
  Packet bad_ids = good;
  bad_ids[15] = 3;  // packet id 3 > max 2
  Packet ext = good;
  ext[12] = 0x41;
  // Offset 19 is the end of the fixed headers, so the extension lands just before the payload byte
  // and the header grows to 23 bytes.
  ext.insert(ext.begin() + 19, {0x04, 0x02, 0x01, 0x90});
  Packet short_ext = good;
  short_ext[12] = 0x41;
  // Leaves one byte after the 19 header bytes, too few for the extension's own two-byte head.
  short_ext.resize(20);
  Packet lying_ext = good;
  lying_ext[12] = 0x42;  // two extensions promised, one byte left
  const Case cases[] = {
      {"well formed", good, true},
      {"with extension", ext, true},
      {"eleven bytes", Packet(good.begin(), good.begin() + 11), false},
      {"RTP header only", Packet(good.begin(), good.begin() + 12), false},
      {"cast header cut short", Packet(good.begin(), good.begin() + 18), false},
      {"version 1", bad_version, false},
      {"packet id beyond max", bad_ids, false},
      {"extension cut short", short_ext, false},
      {"lying extension count", lying_ext, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtpCastHeader h;
    EXPECT_EQ(c.ok, RtpParser::ParsePacket(c.bytes.data(), c.bytes.size(), &h));
  }
  RtpCastHeader h;
  ASSERT_TRUE(RtpParser::ParsePacket(ext.data(), ext.size(), &h));
  EXPECT_EQ(400, h.new_playout_delay_ms);
  EXPECT_EQ(23u, h.header_length);
  EXPECT_EQ(96, h.payload_type);
  EXPECT_TRUE(h.marker);
  uint32_t ssrc = 0;
  // The SSRC fills bytes 8-11, so 11 bytes miss its last one. Twelve are enough here, although
  // ParsePacket rejects that length for lack of a cast header.
  EXPECT_FALSE(RtpParser::ParseSsrc(good.data(), 11, &ssrc));
  EXPECT_TRUE(RtpParser::ParseSsrc(good.data(), 12, &ssrc));
  EXPECT_EQ(3u, ssrc);
}

}  // namespace
}  // namespace cast
}  // namespace media
