/*
 * Drives LoggingImpl through its insert methods and checks what a SimpleEventSubscriber has
 * collected. The tests cover the mapping of arguments to event fields, repeated registration, and
 * the reading of packet fields from raw bytes. Each test removes its subscribers at the end,
 * because they are declared after the logger and so are destroyed before it.
 */
#include "media/cast/logging/logging_impl.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/cast/logging/simple_event_subscriber.h"

namespace media {
namespace cast {
namespace {

// At(0) would equal the null TimeTicks, so the tests start at 1.
base::TimeTicks At(int ms) { return base::TimeTicks() + base::TimeDelta::FromMilliseconds(ms); }

TEST(LoggingImplTest, InsertsBuildEventsWithDefaultsElsewhere) {
  LoggingImpl logging;
  SimpleEventSubscriber subscriber;
  logging.AddRawEventSubscriber(&subscriber);

  logging.InsertFrameEvent(At(1), FRAME_CAPTURE_BEGIN, VIDEO_EVENT, 90, 7);
  logging.InsertCapturedVideoFrameEvent(At(2), 90, 1280, 720);
  logging.InsertEncodedFrameEvent(At(3), FRAME_ENCODED, AUDIO_EVENT, 480, 8, 1234, true, 64000,
                                  0.25, 0.5);
  // The negative delay shows that the sign survives the trip to the subscriber.
  logging.InsertFrameEventWithDelay(At(4), FRAME_PLAYOUT, VIDEO_EVENT, 90, 7,
                                    base::TimeDelta::FromMilliseconds(-3));
  logging.InsertPacketEvent(At(5), PACKET_SENT_TO_NETWORK, VIDEO_EVENT, 90, 7, 2, 3, 1400);

  std::vector<FrameEvent> frames;
  subscriber.GetFrameEventsAndReset(&frames);
  // ASSERT stops the test here on a wrong count, since the lines below index up to frames[3]. The
  // fifth insert is a packet event and is collected separately.
  ASSERT_EQ(4u, frames.size());
  EXPECT_EQ(FRAME_CAPTURE_BEGIN, frames[0].type);
  EXPECT_EQ(7u, frames[0].frame_id);
  EXPECT_EQ(0u, frames[0].size);
  // This insert takes no utilization, so the default of -1.0 must show, which differs from a
  // measured 0.
  EXPECT_EQ(-1.0, frames[0].encoder_cpu_utilization);

  EXPECT_EQ(FRAME_CAPTURE_END, frames[1].type);
  EXPECT_EQ(VIDEO_EVENT, frames[1].media_type);
  EXPECT_EQ(kFrameIdUnknown, frames[1].frame_id);
  EXPECT_EQ(1280, frames[1].width);
  EXPECT_EQ(720, frames[1].height);

  EXPECT_EQ(AUDIO_EVENT, frames[2].media_type);
  EXPECT_EQ(1234u, frames[2].size);
  EXPECT_TRUE(frames[2].key_frame);
  EXPECT_EQ(64000, frames[2].target_bitrate);
  // 0.25 and 0.5 are exact in binary, so comparing doubles with EXPECT_EQ works.
  EXPECT_EQ(0.25, frames[2].encoder_cpu_utilization);
  EXPECT_EQ(0.5, frames[2].idealized_bitrate_utilization);

  EXPECT_EQ(base::TimeDelta::FromMilliseconds(-3), frames[3].delay_delta);
  EXPECT_EQ(At(4), frames[3].timestamp);

  std::vector<PacketEvent> packets;
  subscriber.GetPacketEventsAndReset(&packets);
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(2, packets[0].packet_id);
  EXPECT_EQ(3, packets[0].max_packet_id);
  EXPECT_EQ(1400u, packets[0].size);

  // Taking the events leaves empty lists.
  subscriber.GetFrameEventsAndReset(&frames);
  subscriber.GetPacketEventsAndReset(&packets);
  // The vector went in holding four events, so this also proves that the getter replaces the
  // caller's old contents instead of appending to them.
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(packets.empty());
  logging.RemoveRawEventSubscriber(&subscriber);
}

TEST(LoggingImplTest, SubscriberAddedTwiceHearsTwiceAndOneRemovalRemovesBoth) {
  LoggingImpl logging;
  SimpleEventSubscriber twice, once;
  logging.AddRawEventSubscriber(&twice);
  logging.AddRawEventSubscriber(&once);
  // The two registrations lie on either side of the other subscriber, so the single removal below
  // has to find entries that are not adjacent.
  logging.AddRawEventSubscriber(&twice);
  logging.InsertFrameEvent(At(1), FRAME_ENCODED, VIDEO_EVENT, 1, 1);

  std::vector<FrameEvent> events;
  twice.GetFrameEventsAndReset(&events);
  EXPECT_EQ(2u, events.size());
  once.GetFrameEventsAndReset(&events);
  EXPECT_EQ(1u, events.size());

  logging.RemoveRawEventSubscriber(&twice);
  logging.InsertFrameEvent(At(2), FRAME_ENCODED, VIDEO_EVENT, 2, 2);
  twice.GetFrameEventsAndReset(&events);
  EXPECT_TRUE(events.empty());
  once.GetFrameEventsAndReset(&events);
  EXPECT_EQ(1u, events.size());
  logging.RemoveRawEventSubscriber(&once);
}

TEST(LoggingImplTest, SinglePacketEventReadsTheCastHeader) {
  LoggingImpl logging;
  SimpleEventSubscriber subscriber;
  logging.AddRawEventSubscriber(&subscriber);

  // The header bytes set below all differ, so a wrong offset or byte order would change the
  // expected values: bytes 14 and 15 must read as 0x0102, high byte first.
  std::vector<uint8_t> packet(1000, 0);
  packet[4] = 0x12, packet[5] = 0x34, packet[6] = 0x56, packet[7] = 0x78;  // RTP timestamp
  packet[14] = 0x01, packet[15] = 0x02;                                    // packet id
  packet[16] = 0x03, packet[17] = 0x04;                                    // max packet id
  logging.InsertSinglePacketEvent(At(1), PACKET_RETRANSMITTED, AUDIO_EVENT, packet);
  // Too short to hold the header: not logged, not read past its end.
  std::vector<uint8_t> runt(17, 0xFF);
  // The max packet id occupies bytes 16 and 17, so 18 bytes are needed and 17 is the longest
  // packet that is still too short.
  logging.InsertSinglePacketEvent(At(2), PACKET_RETRANSMITTED, AUDIO_EVENT, runt);

  std::vector<PacketEvent> packets;
  subscriber.GetPacketEventsAndReset(&packets);
  // Exactly one event also proves that the short packet was dropped.
  ASSERT_EQ(1u, packets.size());
  EXPECT_EQ(0x12345678u, packets[0].rtp_timestamp);
  EXPECT_EQ(0x0102, packets[0].packet_id);
  EXPECT_EQ(0x0304, packets[0].max_packet_id);
  // The size is that of the whole packet, header included.
  EXPECT_EQ(1000u, packets[0].size);
  EXPECT_EQ(kFrameIdUnknown, packets[0].frame_id);
  EXPECT_EQ(PACKET_RETRANSMITTED, packets[0].type);
  EXPECT_EQ(AUDIO_EVENT, packets[0].media_type);
  logging.RemoveRawEventSubscriber(&subscriber);
}

}  // namespace
}  // namespace cast
}  // namespace media
