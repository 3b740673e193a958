/*
 * Runs a sender-side RTCP session against packets made by the receiver's builder or written byte
 * by byte. The fixture joins the two: outgoing RTCP lands in a recording sender, incoming packets
 * go through Deliver, and the session's callbacks append to vectors that the tests inspect. Time
 * comes from a manual clock, so round trips can be checked to the millisecond. The static checks,
 * the NTP conversion and the drift smoother are tested without the fixture.
 */
#include "media/cast/net/rtcp/rtcp.h"

#include <string>
#include <vector>

#include "base/bind.h"
#include "base/logging.h"
#include "base/time/simple_test_tick_clock.h"
#include "gtest/gtest.h"
#include "media/cast/net/rtcp/rtcp_builder.h"
#include "media/cast/net/rtcp/rtcp_utility.h"

namespace media {
namespace cast {
namespace {

constexpr uint32_t kSenderSsrc = 0x10000001;
constexpr uint32_t kReceiverSsrc = 0x10000002;

// Collects what the session sends.
class RecordingPacedSender : public PacedPacketSender {
 public:
  // Media packets are dropped but reported as sent, because these tests look at RTCP alone.
  bool SendPackets(const SendPacketVector&) override { return true; }
  bool ResendPackets(const SendPacketVector&, const DedupInfo&) override { return true; }
  bool SendRtcpPacket(uint32_t, PacketRef packet) override {
    rtcp.push_back(packet->data);
    return true;
  }
  void CancelSendingPacket(const PacketKey&) override {}
  std::vector<Packet> rtcp;
};

// Writes RTCP packets by hand for the cases the builder never makes.
class PacketWriter {
 public:
  // Returns the writer itself, so a whole packet reads as one chain of calls in wire order.
  PacketWriter& U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  // High byte first, as on the wire: 0x0102 is stored as 01 02. U32 builds on this the same way.
  PacketWriter& U16(uint16_t v) { return U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v)); }
  PacketWriter& U32(uint32_t v) { return U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v)); }
  // A header whose length field says `words` 32-bit words follow.
  PacketWriter& Header(uint8_t count, uint8_t type, uint16_t words) { return U8(0x80 | count).U8(type).U16(words); }
  // The reference is into the writer, so a chain on a temporary must be copied into a Packet, as
  // the tests do; a reference kept past the statement would dangle.
  const Packet& bytes() const { return bytes_; }

 private:
  Packet bytes_;
};

class RtcpTest : public testing::Test {
 protected:
  // The callbacks hold a bare pointer to the fixture, which works because the fixture owns the
  // session. The session speaks as kSenderSsrc and listens to kReceiverSsrc, while the builder
  // plays the other end.
  RtcpTest()
      : rtcp_(base::Bind([](RtcpTest* t, const RtcpCastMessage& m) { t->cast_messages_.push_back(m); },
                         base::Unretained(this)),
              base::Bind([](RtcpTest* t, base::TimeDelta rtt) { t->rtts_.push_back(rtt); }, base::Unretained(this)),
              base::Bind([](RtcpTest* t, const RtcpReceiverLogMessage& log) { t->logs_.push_back(log); },
                         base::Unretained(this)),
              &clock_, &paced_sender_, kSenderSsrc, kReceiverSsrc),
        receiver_builder_(kReceiverSsrc) {
    // A fixed start makes runs repeatable. It corresponds to 3908988800 NTP seconds, which still
    // fits in 32 bits.
    clock_.SetNowTicks(base::TimeTicks::UnixEpoch() + base::TimeDelta::FromSeconds(1700000000));
  }

  // The result says whether the session took the packet as its own, not whether it parsed: several
  // malformed packets below still return true.
  bool Deliver(const Packet& p) { return rtcp_.IncomingRtcpPacket(p.data(), p.size()); }
  bool Deliver(PacketRef p) { return Deliver(p->data); }

  // Takes 8 bits because that is all the wire carries; the session expands the id on arrival.
  RtcpCastMessage Ack(uint8_t frame_id) {
    RtcpCastMessage message(kSenderSsrc);
    message.ack_frame_id = frame_id;
    return message;
  }

  RtcpReceiverReferenceTimeReport Rrtr(base::TimeTicks t) {
    RtcpReceiverReferenceTimeReport rrtr;
    ConvertTimeTicksToNtp(t, &rrtr.ntp_seconds, &rrtr.ntp_fraction);
    return rrtr;
  }

  // The clock and the paced sender are declared ahead of rtcp_, which is given their addresses, so
  // they are built before it and destroyed after it.
  base::SimpleTestTickClock clock_;
  RecordingPacedSender paced_sender_;
  Rtcp rtcp_;
  RtcpBuilder receiver_builder_;
  std::vector<RtcpCastMessage> cast_messages_;
  std::vector<base::TimeDelta> rtts_;
  std::vector<RtcpReceiverLogMessage> logs_;
};

TEST(RtcpStaticTest, IsRtcpPacket) {
  struct Case {
    const char* name;
    size_t length;
    uint8_t second_byte;
    bool rtcp;
  };
  // The cases sit on both sides of each limit: 7 and 8 bytes, types 193 and 194, types 210 and
  // 211.
  const Case cases[] = {
      {"seven bytes", 7, 200, false}, {"eight bytes of SR", 8, 200, true}, {"lowest type", 8, 194, true},
      {"highest type", 8, 210, true}, {"below the range", 8, 193, false},  {"above the range", 8, 211, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first byte stays 0, so the expected answers do not depend on the version bits.
    Packet p(c.length, 0);
    p[1] = c.second_byte;
    EXPECT_EQ(c.rtcp, Rtcp::IsRtcpPacket(p.data(), p.size()));
  }
  const Packet sr = {0x80, 200, 0, 6, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(0x01020304u, Rtcp::GetSsrcOfSender(sr.data(), sr.size()));
  // The SSRC fills bytes 4 to 7, so with 7 bytes it is incomplete and the answer is 0.
  EXPECT_EQ(0u, Rtcp::GetSsrcOfSender(sr.data(), 7));
}

// A global, because the log handler is a plain function pointer and cannot capture a local
// counter.
int g_invalid_rtcp_lines = 0;
bool CountInvalidRtcpLines(int, const char*, int, size_t, const std::string& line) {
  if (line.find("Invalid RTCP packet received.") != std::string::npos) ++g_invalid_rtcp_lines;
  // Returning true marks the line as handled, which keeps the flood out of the test output.
  return true;
}

TEST(RtcpStaticTest, AFloodOfShortDatagramsLogsOnceASecond) {
  const logging::LogMessageHandlerFunction previous = logging::GetLogMessageHandler();
  logging::SetLogMessageHandler(&CountInvalidRtcpLines);
  const Packet tiny(3, 0);
  for (int i = 0; i < 1000; ++i) Rtcp::IsRtcpPacket(tiny.data(), tiny.size());
  // Restored before the check, so that later messages reach the usual handler again.
  logging::SetLogMessageHandler(previous);
  // Zero passes as well as one, so the test holds even if an earlier short packet has already used
  // up the second's line.
  EXPECT_LE(g_invalid_rtcp_lines, 1);
}

TEST(RtcpStaticTest, NtpConversion) {
  const base::TimeTicks t = base::TimeTicks::UnixEpoch() + base::TimeDelta::FromMicroseconds(1000000000500000);
  uint32_t seconds = 0;
  uint32_t fraction = 0;
  ConvertTimeTicksToNtp(t, &seconds, &fraction);
  // NTP counts from 1900, which is 2208988800 s before the Unix epoch: 1000000000 + 2208988800 =
  // 3208988800.
  EXPECT_EQ(3208988800u, seconds);
  // Half a second in units of 1/2^32 s is 2^31.
  EXPECT_EQ(2147483648u, fraction);
  EXPECT_EQ(t, ConvertNtpToTimeTicks(seconds, fraction));
  // The fraction rounds up to whole microseconds.
  EXPECT_EQ(t + base::TimeDelta::FromMicroseconds(1), ConvertNtpToTimeTicks(seconds, fraction + 1));
}

TEST_F(RtcpTest, SenderReportBytes) {
  // The octet count is larger than 32 bits on purpose: only its low half fits the report, so 2^32
  // + 5 must appear as 5.
  rtcp_.SendRtcpFromRtpSender(clock_.NowTicks(), 0xAABBCCDD, 7, (1ull << 32) + 5);
  ASSERT_EQ(1u, paced_sender_.rtcp.size());
  const Packet& p = paced_sender_.rtcp[0];
  // A 4-byte header and six 32-bit words, which is also why the expected length field is 6.
  ASSERT_EQ(28u, p.size());
  uint32_t seconds = 0;
  uint32_t fraction = 0;
  ConvertTimeTicksToNtp(clock_.NowTicks(), &seconds, &fraction);
  const Packet expected = PacketWriter()
                              .Header(0, 200, 6)
                              .U32(kSenderSsrc)
                              .U32(seconds)
                              .U32(fraction)
                              .U32(0xAABBCCDD)
                              .U32(7)
                              .U32(5)
                              .bytes();
  EXPECT_EQ(expected, p);
}

TEST_F(RtcpTest, RoundTripFromDelaySinceLastReport) {
  struct Case {
    const char* name;
    int64_t sender_delay_us;
    int64_t rtt_ms;
  };
  // The round trip is the time since the report was sent minus the receiver's 1.5 s. The first
  // case leaves 100 ms; the second leaves 0.5 ms, which is raised to 1 ms.
  const Case cases[] = {
      {"1.6 s out, 1.5 s at the receiver", 1600000, 100},
      {"floor of 1 ms", 1500500, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtts_.clear();
    const base::TimeTicks sent = clock_.NowTicks();
    rtcp_.SendRtcpFromRtpSender(sent, 0, 0, 0);
    uint32_t seconds = 0;
    uint32_t fraction = 0;
    ConvertTimeTicksToNtp(sent, &seconds, &fraction);
    // This one step stands for the whole trip, the receiver's holding time included.
    clock_.Advance(base::TimeDelta::FromMicroseconds(c.sender_delay_us));
    RtcpReportBlock block;
    block.media_ssrc = kSenderSsrc;
    // The middle 32 bits of the NTP time: the low half of the seconds and the high half of the
    // fraction. The session has to recognise its own report by this value.
    block.last_sr = (seconds << 16) | (fraction >> 16);
    // The unit is 1/65536 s, so 0x18000 = 98304 gives 1.5 s.
    block.delay_since_last_sr = 0x00018000;  // 1.5 s
    EXPECT_TRUE(Deliver(receiver_builder_.BuildRtcpFromReceiver(&block, nullptr, nullptr, nullptr,
                                                                base::TimeDelta())));
    ASSERT_EQ(1u, rtts_.size());
    EXPECT_EQ(c.rtt_ms, rtts_[0].InMilliseconds());
    EXPECT_EQ(rtts_[0], rtcp_.current_round_trip_time());
  }
  // A report nobody sent, or one older than 10 s, gives nothing.
  rtts_.clear();
  RtcpReportBlock unknown;
  unknown.media_ssrc = kSenderSsrc;
  unknown.last_sr = 12345;
  Deliver(receiver_builder_.BuildRtcpFromReceiver(&unknown, nullptr, nullptr, nullptr, base::TimeDelta()));
  EXPECT_TRUE(rtts_.empty());
}

TEST_F(RtcpTest, AckFrameIdExpansion) {
  struct Step {
    uint8_t wire;
    uint32_t expanded;
  };
  // Starting from 253: forward across the 8-bit wrap, then an old id.
  for (uint8_t id : {0, 100, 200, 253}) rtcp_.ExpandFrameId(id);
  // The steps share one session, so their order matters. After 257, wire value 250 could mean 250
  // or 506, and the nearer 250 is expected; 2 then reads as 256 + 2 = 258.
  const Step steps[] = {{254, 254}, {255, 255}, {0, 256}, {1, 257}, {250, 250}, {2, 258}};
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.wire));
    const RtcpCastMessage ack = Ack(s.wire);
    Deliver(receiver_builder_.BuildRtcpFromReceiver(nullptr, nullptr, &ack, nullptr, base::TimeDelta()));
    ASSERT_FALSE(cast_messages_.empty());
    EXPECT_EQ(s.expanded, cast_messages_.back().ack_frame_id);
  }
}

// With no earlier id to compare against, 0 must not be taken for a wrap to 256.
TEST_F(RtcpTest, FirstAckOfZeroIsFrameZero) { EXPECT_EQ(0u, rtcp_.ExpandFrameId(0)); }

TEST_F(RtcpTest, LossFieldsExpandTheirBitmask) {
  // The 6 words are two SSRCs, the identifier, the word with ack, count and delay, and two loss
  // fields. In mask 0x05 bits 0 and 2 are set, and bit n stands for packet 10 + n + 1, hence 11
  // and 13.
  const Packet packet = PacketWriter()
                            .Header(15, 206, 6)
                            .U32(kReceiverSsrc)
                            .U32(kSenderSsrc)
                            .U32(kCast)
                            .U8(5)  // ack
                            .U8(2)  // loss fields
                            .U16(100)
                            .U8(7).U16(10).U8(0x05)  // 10, 11, 13
                            .U8(8).U16(0xFFFF).U8(0xFF)  // the whole frame
                            .bytes();
  EXPECT_TRUE(Deliver(packet));
  ASSERT_EQ(1u, cast_messages_.size());
  const RtcpCastMessage& m = cast_messages_[0];
  EXPECT_EQ(100, m.target_delay_ms);
  EXPECT_EQ((PacketIdSet{10, 11, 13}), m.missing_frames_and_packets.at(7));
  // The mask of 0xFF must be ignored here; applied to 0xFFFF it would add packet ids that wrap
  // round to 0 and up.
  EXPECT_EQ((PacketIdSet{0xFFFF}), m.missing_frames_and_packets.at(8));
}

TEST_F(RtcpTest, BuilderNacksRoundTrip) {
  RtcpCastMessage message = Ack(9);
  // An empty set goes out as the id 0xFFFF and comes back as a set holding that id, so the two
  // ends do not use the same form.
  message.missing_frames_and_packets[3] = {};  // whole frame
  // Takes three fields: packet 0 with mask 0x82 for 2 and 8, then 9, which is one beyond the
  // mask's reach, then 30 alone.
  message.missing_frames_and_packets[4] = {0, 2, 8, 9, 30};
  Deliver(receiver_builder_.BuildRtcpFromReceiver(nullptr, nullptr, &message, nullptr,
                                                  base::TimeDelta::FromMilliseconds(400)));
  ASSERT_EQ(1u, cast_messages_.size());
  EXPECT_EQ((PacketIdSet{0xFFFF}), cast_messages_[0].missing_frames_and_packets.at(3));
  EXPECT_EQ((PacketIdSet{0, 2, 8, 9, 30}), cast_messages_[0].missing_frames_and_packets.at(4));
  EXPECT_EQ(400, cast_messages_[0].target_delay_ms);
}

TEST_F(RtcpTest, BuilderNeverPromisesMoreLossFieldsThanItWrites) {
  // 300 isolated missing packets: more fields than the packet may carry.
  RtcpCastMessage message = Ack(1);
  // Ids 10 apart lie outside each other's 8-packet mask, so each needs its own field. 300 fields
  // would fit in the 1500 bytes, so it is the cap of 100 that cuts the list.
  for (uint16_t id = 0; id < 300 * 10; id += 10) message.missing_frames_and_packets[2].insert(id);
  Deliver(receiver_builder_.BuildRtcpFromReceiver(nullptr, nullptr, &message, nullptr, base::TimeDelta()));
  ASSERT_EQ(1u, cast_messages_.size());
  // The packet must still parse, which it would not if the count byte exceeded the fields present.
  EXPECT_EQ(100u, cast_messages_[0].missing_frames_and_packets.at(2).size());
}

TEST_F(RtcpTest, MalformedAndForeignPackets) {
  struct Case {
    const char* name;
    Packet bytes;
    bool taken;      // IncomingRtcpPacket's answer
    bool feedback;   // a cast message came out
  };
  // The valid packet from which several cases are derived. Appended to another block, it shows
  // whether parsing went on past that block.
  const Packet ack_psfb =
      PacketWriter().Header(15, 206, 4).U32(kReceiverSsrc).U32(kSenderSsrc).U32(kCast).U8(1).U8(0).U16(10).bytes();
  Packet app_not_cast = PacketWriter().Header(2, 204, 2).U32(kReceiverSsrc).U32(0x41424344).bytes();
  app_not_cast.insert(app_not_cast.end(), ack_psfb.begin(), ack_psfb.end());
  // Has the same length as a real acknowledgement, so the identifier is what sets it apart.
  Packet psfb_other_id =
      PacketWriter().Header(15, 206, 4).U32(kReceiverSsrc).U32(kSenderSsrc).U32(0x41424344).U32(0).bytes();
  psfb_other_id.insert(psfb_other_id.end(), ack_psfb.begin(), ack_psfb.end());
  Packet lying_length = ack_psfb;
  // Byte 3 is the low byte of the length: 40 words claim 164 bytes where 20 exist.
  lying_length[3] = 40;  // more words than the datagram has
  Packet wrong_version = ack_psfb;
  // Changes the version from 2 to 1 and leaves the count of 15 as it was.
  wrong_version[0] = 0x4F;
  // 255 loss fields promised, none present.
  const Packet huge_loss_count =
      PacketWriter().Header(15, 206, 4).U32(kReceiverSsrc).U32(kSenderSsrc).U32(kCast).U8(1).U8(255).U16(10).bytes();
  // A receiver log frame claiming 256 events with room for one.
  const Packet log_overclaims =
      PacketWriter().Header(2, 204, 5).U32(kReceiverSsrc).U32(kCast).U32(90).U32(0xFF000000).U32(0xB000).bytes();
  // The acknowledgement after it must not come out: a wrong block length
  // fails the whole compound packet.
  Packet rrtr_bad_length =
      PacketWriter().Header(0, 207, 4).U32(kReceiverSsrc).U8(4).U8(0).U16(3).U32(1).U32(2).bytes();
  // Puts a valid acknowledgement after the bad block, so feedback would show if parsing had
  // carried on.
  rrtr_bad_length.insert(rrtr_bad_length.end(), ack_psfb.begin(), ack_psfb.end());
  Packet other_ssrc = ack_psfb;
  // Byte 7 ends the SSRC of the packet's sender, making it 0x10000009 instead of the receiver's
  // 0x10000002. The packet is then refused, not merely ignored.
  other_ssrc[7] = 0x09;
  const Case cases[] = {
      {"plain acknowledgement", ack_psfb, true, true},
      {"APP named otherwise fails the whole compound packet", app_not_cast, true, false},
      {"PSFB with another identifier is skipped, the rest used", psfb_other_id, true, true},
      {"length beyond the datagram", lying_length, true, false},
      {"wrong version", wrong_version, true, false},
      {"loss-field count beyond the body", huge_loss_count, true, false},
      {"receiver log with more events than bytes", log_overclaims, true, false},
      {"reference time block of the wrong length", rrtr_bad_length, true, false},
      {"from another SSRC", other_ssrc, false, false},
      {"too short", Packet{0x80, 206, 0}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one session, so feedback from the previous one must not count for the next.
    cast_messages_.clear();
    EXPECT_EQ(c.taken, Deliver(c.bytes));
    EXPECT_EQ(c.feedback, !cast_messages_.empty());
  }
}

TEST_F(RtcpTest, SameReceiverEventIsDeliveredOnce) {
  ReceiverRtcpEvents events;
  RtcpEvent decoded;
  decoded.type = FRAME_DECODED;
  decoded.timestamp = base::TimeTicks() + base::TimeDelta::FromMilliseconds(5000);
  RtcpEvent received;
  received.type = PACKET_RECEIVED;
  received.packet_id = 3;
  // 10 ms before the decoded event, so it becomes the base time of the frame entry and the other
  // event gets offset 10.
  received.timestamp = base::TimeTicks() + base::TimeDelta::FromMilliseconds(4990);
  events.emplace_back(900, received);
  events.emplace_back(900, decoded);
  const PacketRef packet =
      receiver_builder_.BuildRtcpFromReceiver(nullptr, nullptr, nullptr, &events, base::TimeDelta());
  Deliver(packet);
  // The same bytes again, as if the receiver had repeated its events. The single log expected
  // below means a packet with nothing new causes no callback at all.
  Deliver(packet);
  ASSERT_EQ(1u, logs_.size());
  ASSERT_EQ(1u, logs_[0].size());
  const auto& frame = logs_[0].front();
  EXPECT_EQ(900u, frame.rtp_timestamp);
  ASSERT_EQ(2u, frame.event_log_messages.size());
  // The builder writes a frame's events oldest first, so the reception comes before the decoding.
  EXPECT_EQ(PACKET_RECEIVED, frame.event_log_messages.front().type);
  EXPECT_EQ(3, frame.event_log_messages.front().packet_id);
  EXPECT_EQ(received.timestamp, frame.event_log_messages.front().event_timestamp);
  EXPECT_EQ(FRAME_DECODED, frame.event_log_messages.back().type);
  EXPECT_EQ(decoded.timestamp, frame.event_log_messages.back().event_timestamp);
}

TEST_F(RtcpTest, OldReferenceTimeKeepsItsFeedbackButNotItsClock) {
  const base::TimeTicks now = clock_.NowTicks();
  const RtcpReceiverReferenceTimeReport newest = Rrtr(now);
  Deliver(receiver_builder_.BuildRtcpFromReceiver(nullptr, &newest, nullptr, nullptr, base::TimeDelta()));
  // Read before the second packet, as the value that must survive it.
  const base::TimeDelta estimate = rtcp_.clock_offset_estimate();

  // The receiver's clock stepped back 600 ms: its acknowledgement still counts.
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  // now still holds the time before the clock moved, so this report is 600 ms older than the first
  // although it arrives a second later.
  const RtcpReceiverReferenceTimeReport stale = Rrtr(now - base::TimeDelta::FromMilliseconds(600));
  const RtcpCastMessage ack = Ack(4);
  Deliver(receiver_builder_.BuildRtcpFromReceiver(nullptr, &stale, &ack, nullptr, base::TimeDelta()));
  // The first packet carried no feedback, so the one message comes from the packet with the stale
  // time.
  ASSERT_EQ(1u, cast_messages_.size());
  EXPECT_EQ(4u, cast_messages_[0].ack_frame_id);
  EXPECT_EQ(estimate, rtcp_.clock_offset_estimate()) << "the stale reference time must not move the offset";
}

TEST(ClockDriftSmootherTest, WeightsByElapsedTime) {
  ClockDriftSmoother smoother(base::TimeDelta::FromSeconds(30));
  const base::TimeTicks t0 = base::TimeTicks() + base::TimeDelta::FromSeconds(100);
  smoother.Update(t0, base::TimeDelta::FromMilliseconds(100));
  // The first sample is taken as it is, with nothing to average against.
  EXPECT_EQ(100, smoother.Current().InMilliseconds());
  // After 30 s, the same span the smoother was built with, old and new count equally: (100 + 200)
  // / 2 = 150.
  smoother.Update(t0 + base::TimeDelta::FromSeconds(30), base::TimeDelta::FromMilliseconds(200));
  EXPECT_EQ(150, smoother.Current().InMilliseconds());  // weight 1/2
  // A sample from before the last update must be dropped whole, or 900 would pull the value up.
  smoother.Update(t0, base::TimeDelta::FromMilliseconds(900));  // out of order
  EXPECT_EQ(150, smoother.Current().InMilliseconds());
}

}  // namespace
}  // namespace cast
}  // namespace media
