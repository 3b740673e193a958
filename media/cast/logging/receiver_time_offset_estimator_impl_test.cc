#include "media/cast/logging/receiver_time_offset_estimator_impl.h"

#include <gtest/gtest.h>

#include "media/cast/logging/logging_impl.h"

namespace media {
namespace cast {
namespace {

base::TimeTicks At(int ms) {
  return base::TimeTicks() + base::TimeDelta::FromMilliseconds(1000000 + ms);
}
base::TimeDelta Ms(int ms) { return base::TimeDelta::FromMilliseconds(ms); }

class ReceiverTimeOffsetEstimatorImplTest : public ::testing::Test {
 protected:
  ReceiverTimeOffsetEstimatorImplTest() { logging_.AddRawEventSubscriber(&estimator_); }
  ~ReceiverTimeOffsetEstimatorImplTest() override { logging_.RemoveRawEventSubscriber(&estimator_); }

  // A packet sent here at `sent` and received there at `received`.
  void Packet(uint32_t rtp, uint16_t id, int sent, int received) {
    logging_.InsertPacketEvent(At(sent), PACKET_SENT_TO_NETWORK, VIDEO_EVENT, rtp, 0, id, id, 100);
    logging_.InsertPacketEvent(At(received), PACKET_RECEIVED, VIDEO_EVENT, rtp, 0, id, id, 100);
  }
  // An acknowledgement sent there at `sent` and received here at `received`.
  void Ack(uint32_t rtp, int sent, int received) {
    logging_.InsertFrameEvent(At(sent), FRAME_ACK_SENT, VIDEO_EVENT, rtp, 0);
    logging_.InsertFrameEvent(At(received), FRAME_ACK_RECEIVED, VIDEO_EVENT, rtp, 0);
  }

  LoggingImpl logging_;
  ReceiverTimeOffsetEstimatorImpl estimator_;
};

TEST_F(ReceiverTimeOffsetEstimatorImplTest, NeedsBothDirections) {
  base::TimeDelta lower, upper;
  EXPECT_FALSE(estimator_.GetReceiverOffsetBounds(&lower, &upper));
  Packet(1, 0, 0, 40);
  EXPECT_FALSE(estimator_.GetReceiverOffsetBounds(&lower, &upper));
  // The receiver's clock is 30 ms ahead; each direction takes 10 ms.
  Ack(1, 60, 40);
  ASSERT_TRUE(estimator_.GetReceiverOffsetBounds(&lower, &upper));
  EXPECT_EQ(Ms(20), lower);
  EXPECT_EQ(Ms(40), upper);
}

TEST_F(ReceiverTimeOffsetEstimatorImplTest, SmallerDeltaWinsLargerOneCreepsUp) {
  Ack(1, 100, 0);  // lower bound -(-100) = 100
  Packet(1, 0, 0, 40);
  Packet(2, 0, 0, 30);
  base::TimeDelta lower, upper;
  ASSERT_TRUE(estimator_.GetReceiverOffsetBounds(&lower, &upper));
  EXPECT_EQ(Ms(30), upper);
  Packet(3, 0, 0, 530);
  ASSERT_TRUE(estimator_.GetReceiverOffsetBounds(&lower, &upper));
  EXPECT_EQ(Ms(31), upper);
}

TEST_F(ReceiverTimeOffsetEstimatorImplTest, UnansweredEventsAreBounded) {
  // Far more unanswered packets than the map holds; the oldest fall out, so
  // a late answer to the very first one no longer pairs.
  for (uint32_t rtp = 1; rtp <= 600; ++rtp) {
    logging_.InsertPacketEvent(At(0), PACKET_SENT_TO_NETWORK, VIDEO_EVENT, rtp, 0, 0, 0, 100);
  }
  logging_.InsertPacketEvent(At(5), PACKET_RECEIVED, VIDEO_EVENT, 1, 0, 0, 0, 100);
  Ack(1, 10, 0);
  base::TimeDelta lower, upper;
  EXPECT_FALSE(estimator_.GetReceiverOffsetBounds(&lower, &upper));
  logging_.InsertPacketEvent(At(7), PACKET_RECEIVED, VIDEO_EVENT, 600, 0, 0, 0, 100);
  ASSERT_TRUE(estimator_.GetReceiverOffsetBounds(&lower, &upper));
  EXPECT_EQ(Ms(7), upper);
}

}  // namespace
}  // namespace cast
}  // namespace media
