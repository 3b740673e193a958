#include "media/cast/net/pacing/paced_sender.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/time/simple_test_tick_clock.h"
#include "gtest/gtest.h"
#include "media/cast/logging/logging_impl.h"
#include "media/cast/logging/simple_event_subscriber.h"
#include "media/cast/net/test/recording_packet_sender.h"
#include "media/cast/test/fake_single_thread_task_runner.h"

namespace media {
namespace cast {
namespace {

constexpr uint32_t kAudioSsrc = 0x1000;
constexpr uint32_t kVideoSsrc = 0x1002;

// The SSRC and packet id (bytes 14-15) of each packet sent, as "ssrc:id".
std::vector<std::string> SentKeys(const test::RecordingPacketSender& sender) {
  std::vector<std::string> out;
  for (const auto& p : sender.sent) {
    const auto& d = p->data;
    const uint32_t ssrc = static_cast<uint32_t>(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11];
    out.push_back(std::to_string(ssrc) + ":" + std::to_string(d[14] << 8 | d[15]));
  }
  return out;
}

class PacedSenderTest : public testing::Test {
 protected:
  PacedSenderTest()
      : task_runner_(new test::FakeSingleThreadTaskRunner(&clock_)),
        pacer_(10, 20, &clock_, &logging_, &transport_, task_runner_) {
    clock_.Advance(base::TimeDelta::FromSeconds(1));
    logging_.AddRawEventSubscriber(&subscriber_);
    pacer_.RegisterAudioSsrc(kAudioSsrc);
    pacer_.RegisterPrioritySsrc(kAudioSsrc);
    pacer_.RegisterVideoSsrc(kVideoSsrc);
  }
  ~PacedSenderTest() override { logging_.RemoveRawEventSubscriber(&subscriber_); }

  // `count` packets of one frame of `ssrc` with reference time `frame_ms`.
  SendPacketVector Frame(uint32_t ssrc, int64_t frame_ms, int count, uint16_t first_id = 0) {
    SendPacketVector packets;
    const base::TimeTicks reference = base::TimeTicks() + base::TimeDelta::FromMilliseconds(frame_ms);
    for (int i = 0; i < count; ++i) {
      const uint16_t id = static_cast<uint16_t>(first_id + i);
      Packet bytes(100, 0);
      bytes[8] = static_cast<uint8_t>(ssrc >> 24);
      bytes[9] = static_cast<uint8_t>(ssrc >> 16);
      bytes[10] = static_cast<uint8_t>(ssrc >> 8);
      bytes[11] = static_cast<uint8_t>(ssrc);
      bytes[14] = static_cast<uint8_t>(id >> 8);
      bytes[15] = static_cast<uint8_t>(id);
      packets.emplace_back(PacedPacketSender::MakePacketKey(reference, ssrc, id), MakePacketRef(bytes));
    }
    return packets;
  }

  int CountEvents(CastLoggingEvent type) {
    std::vector<PacketEvent> events;
    subscriber_.GetPacketEventsAndReset(&events);
    packet_events_.insert(packet_events_.end(), events.begin(), events.end());
    int n = 0;
    for (const auto& e : packet_events_) n += e.type == type;
    return n;
  }

  base::SimpleTestTickClock clock_;
  scoped_refptr<test::FakeSingleThreadTaskRunner> task_runner_;
  LoggingImpl logging_;
  SimpleEventSubscriber subscriber_;
  std::vector<PacketEvent> packet_events_;
  test::RecordingPacketSender transport_;
  PacedSender pacer_;
};

TEST_F(PacedSenderTest, FirstBurstSizeFollowsTheQueue) {
  struct Case {
    const char* name;
    int queued;
    size_t first_burst;
  };
  const Case cases[] = {
      {"a third of 90 is capped at the maximum", 90, 20},
      {"a third of 45", 45, 15},
      {"a third of 12 is raised to the target", 12, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::SimpleTestTickClock clock;
    clock.Advance(base::TimeDelta::FromSeconds(1));
    scoped_refptr<test::FakeSingleThreadTaskRunner> runner(new test::FakeSingleThreadTaskRunner(&clock));
    test::RecordingPacketSender transport;
    PacedSender pacer(10, 20, &clock, nullptr, &transport, runner);
    pacer.SendPackets(Frame(kVideoSsrc, 0, c.queued));
    EXPECT_EQ(c.first_burst, transport.sent.size());
  }
}

TEST_F(PacedSenderTest, RaisedBurstLimitHoldsForTwoMoreBursts) {
  // Wanted sizes: burst 1 wants 20 (60 queued), burst 2 13 (40), burst 3 10
  // (20). The limit of a burst is the largest wanted size of it and the two
  // before, so bursts 2 and 3 still send 20.
  pacer_.SendPackets(Frame(kVideoSsrc, 0, 60));
  EXPECT_EQ(20u, transport_.sent.size());
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(40u, transport_.sent.size());
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(60u, transport_.sent.size());
  // Burst 4 wants 10 (30 queued) but is held at burst 2's 13.
  pacer_.SendPackets(Frame(kVideoSsrc, 1, 30));
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(73u, transport_.sent.size());
}

TEST_F(PacedSenderTest, AudioOvertakesQueuedVideoAndKeysOrderEachQueue) {
  pacer_.SendPackets(Frame(kVideoSsrc, 20, 25));  // 10 leave, 15 wait
  pacer_.SendPackets(Frame(kVideoSsrc, 10, 2));   // an older frame's packets sort first
  pacer_.SendPackets(Frame(kAudioSsrc, 30, 1));
  transport_.sent.clear();
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(10));
  const std::vector<std::string> expected = {"4096:0",  "4098:0",  "4098:1",  "4098:10", "4098:11",
                                             "4098:12", "4098:13", "4098:14", "4098:15", "4098:16"};
  EXPECT_EQ(expected, SentKeys(transport_));
}

TEST_F(PacedSenderTest, ResendsWithinTheIntervalAreRejectedAndLogged) {
  const SendPacketVector frame = Frame(kVideoSsrc, 0, 1);
  pacer_.SendPackets(frame);
  DedupInfo dedup;
  dedup.resend_interval = base::TimeDelta::FromMilliseconds(30);
  clock_.Advance(base::TimeDelta::FromMilliseconds(5));
  pacer_.ResendPackets(frame, dedup);
  EXPECT_EQ(1u, transport_.sent.size());
  EXPECT_EQ(1, CountEvents(PACKET_RTX_REJECTED));
  clock_.Advance(base::TimeDelta::FromMilliseconds(25));
  pacer_.ResendPackets(frame, dedup);
  EXPECT_EQ(2u, transport_.sent.size());
  EXPECT_EQ(1, CountEvents(PACKET_RETRANSMITTED));
  EXPECT_EQ(1, CountEvents(PACKET_SENT_TO_NETWORK));
}

TEST_F(PacedSenderTest, VideoStillBehindUnacknowledgedAudioIsNotResent) {
  pacer_.SendPackets(Frame(kAudioSsrc, 0, 1));
  const int64_t audio_mark = transport_.bytes;
  const SendPacketVector video = Frame(kVideoSsrc, 0, 1);
  pacer_.SendPackets(video);
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  DedupInfo dedup;
  dedup.last_byte_acked_for_audio = audio_mark - 1;  // that audio is not acknowledged yet
  pacer_.ResendPackets(video, dedup);
  EXPECT_EQ(2u, transport_.sent.size());
  dedup.last_byte_acked_for_audio = audio_mark;
  pacer_.ResendPackets(video, dedup);
  EXPECT_EQ(3u, transport_.sent.size());
  EXPECT_EQ(audio_mark, pacer_.GetLastByteSentForPacket(Frame(kAudioSsrc, 0, 1)[0].first));
  EXPECT_EQ(0, pacer_.GetLastByteSentForPacket(Frame(kAudioSsrc, 99, 1)[0].first));
}

// A report that waited behind a blocked socket and then left under the
// audio SSRC is no audio the receiver could acknowledge: video sent after it
// is held back only by the audio media before it.
TEST_F(PacedSenderTest, QueuedRtcpIsNoAudioProgress) {
  pacer_.SendPackets(Frame(kAudioSsrc, 0, 1));
  const int64_t audio_mark = transport_.bytes;
  transport_.blocked = true;
  pacer_.SendPackets(Frame(kVideoSsrc, 0, 1));  // meets the full socket
  pacer_.SendRtcpPacket(kAudioSsrc, MakePacketRef(Packet(28, 1)));  // waits in the queue
  transport_.blocked = false;
  transport_.unblock.Run();
  ASSERT_EQ(3u, transport_.sent.size()) << "the queued report left";
  EXPECT_EQ(audio_mark, pacer_.GetLastByteSentForSsrc(kAudioSsrc));
  const SendPacketVector video = Frame(kVideoSsrc, 1, 1);
  pacer_.SendPackets(video);
  clock_.Advance(base::TimeDelta::FromSeconds(1));
  DedupInfo dedup;
  dedup.last_byte_acked_for_audio = audio_mark;  // all audio media arrived
  pacer_.ResendPackets(video, dedup);
  EXPECT_EQ(5u, transport_.sent.size()) << "the video frame is resent";
}

TEST_F(PacedSenderTest, RtcpWaitsWhileBlockedAndTheNewestOfAnSsrcWins) {
  transport_.blocked = true;
  pacer_.SendPackets(Frame(kVideoSsrc, 0, 1));
  ASSERT_EQ(1u, transport_.sent.size());
  pacer_.SendPackets(Frame(kVideoSsrc, 1, 1));
  PacketRef first = MakePacketRef(Packet(28, 1));
  PacketRef second = MakePacketRef(Packet(28, 2));
  pacer_.SendRtcpPacket(kVideoSsrc, first);
  pacer_.SendRtcpPacket(kVideoSsrc, second);
  EXPECT_EQ(1u, transport_.sent.size());
  transport_.blocked = false;
  transport_.unblock.Run();
  ASSERT_EQ(3u, transport_.sent.size());
  EXPECT_EQ(second, transport_.sent[1]) << "RTCP leaves first, and only the newer one";
}

TEST_F(PacedSenderTest, BurstTimerDoesNotSendWhileTheSocketIsBlocked) {
  pacer_.SendPackets(Frame(kVideoSsrc, 0, 30));  // 20 leave, the timer is armed
  transport_.blocked = true;
  pacer_.SendRtcpPacket(kVideoSsrc, MakePacketRef(Packet(28, 1)));  // meets the blocked socket
  const size_t before = transport_.sent.size();
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(20));
  EXPECT_EQ(before, transport_.sent.size()) << "the stale burst timer must wait for the socket";
  transport_.blocked = false;
  transport_.unblock.Run();
  EXPECT_EQ(before + 10, transport_.sent.size());
}

TEST_F(PacedSenderTest, EachBurstLeavesTogetherAndASocketFullAtItsEndBlocks) {
  // 30 packets leave 10 a burst; an RTCP packet in between goes on its own.
  pacer_.SendPackets(Frame(kVideoSsrc, 0, 30));
  EXPECT_EQ(std::vector<size_t>{10}, transport_.bursts);
  pacer_.SendRtcpPacket(kVideoSsrc, MakePacketRef(Packet(28, 1)));
  EXPECT_EQ(std::vector<size_t>{10}, transport_.bursts) << "RTCP is no burst";
  transport_.block_at_burst_end = true;
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ((std::vector<size_t>{10, 10}), transport_.bursts);
  ASSERT_FALSE(transport_.unblock.is_null());
  EXPECT_EQ(21u, transport_.sent.size());

  // Blocked by the burst's end: the rest and new packets wait for the
  // socket, not for the burst timer.
  pacer_.SendPackets(Frame(kVideoSsrc, 40, 3));
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(30));
  EXPECT_EQ(21u, transport_.sent.size()) << "nothing may leave while the socket is full";
  base::Closure unblock = transport_.unblock;
  transport_.unblock = base::Closure();
  unblock.Run();
  EXPECT_EQ(31u, transport_.sent.size());
  EXPECT_EQ((std::vector<size_t>{10, 10, 10}), transport_.bursts);
}

TEST_F(PacedSenderTest, CancelRemovesOnlyQueuedPackets) {
  pacer_.SendPackets(Frame(kVideoSsrc, 0, 22));
  pacer_.CancelSendingPacket(Frame(kVideoSsrc, 0, 1, 21)[0].first);
  pacer_.CancelSendingPacket(Frame(kVideoSsrc, 5, 1, 3)[0].first);  // never queued
  task_runner_->Sleep(base::TimeDelta::FromMilliseconds(30));
  EXPECT_EQ(21u, transport_.sent.size());
}

TEST_F(PacedSenderTest, FullQueuesDropTheOldestVideoAndCountIt) {
  transport_.blocked = true;
  pacer_.SendPackets(Frame(kVideoSsrc, 0, 1));  // blocks the pacer
  for (int frame = 1; frame <= 25; ++frame) pacer_.SendPackets(Frame(kVideoSsrc, frame, 1000));
  pacer_.SendPackets(Frame(kAudioSsrc, 30, 5));
  EXPECT_EQ(PacedSender::kMaxQueuedPackets, pacer_.queued_packets());
  EXPECT_EQ(25 * 1000 + 5 - static_cast<int64_t>(PacedSender::kMaxQueuedPackets), pacer_.dropped_packets());
  transport_.blocked = false;
  transport_.sent.clear();
  transport_.unblock.Run();
  // Audio survived and leaves first; frames 1 to 5 and the first five
  // packets of frame 6 were dropped, so video resumes at frame 6, packet 5.
  const std::vector<std::string> sent = SentKeys(transport_);
  ASSERT_GE(sent.size(), 6u);
  EXPECT_EQ("4096:0", sent[0]);
  EXPECT_EQ("4096:4", sent[4]);
  EXPECT_EQ("4098:5", sent[5]);
}

TEST_F(PacedSenderTest, SendHistoryStaysBoundedWhenTheQueueNeverEmpties) {
  // A minute of 3 Mbit/s video that never drains below a backlog: the
  // history swaps at its hard cap instead of growing.
  pacer_.SendPackets(Frame(kVideoSsrc, 0, 100));
  for (int ms = 0; ms < 60000; ms += 10) {
    if (ms % 33 == 0) pacer_.SendPackets(Frame(kVideoSsrc, ms + 1, 30));
    task_runner_->Sleep(base::TimeDelta::FromMilliseconds(10));
    ASSERT_LE(pacer_.send_history_size(), 2u * 4u * 1000u);
  }
}

// The video's data rate on the wire: from one second after its first packet,
// no one-second window of the times the packets left the socket holds more
// video bytes than the limit, first copies and retransmissions alike,
// however the video comes and however long its bursts take to leave (a busy
// machine lets a burst out milliseconds after the pacer let it go); what
// would go over waits, while audio leaves at once. Where bursts leave at
// once, video within the limit is never held and the limit is used to the
// byte.
TEST_F(PacedSenderTest, VideoKeepsItsDataRateOnTheWireFromItsSecondSecondOn) {
  struct Case {
    const char* name;
    int video_packets_per_10ms;  // 100 bytes each
    bool some_resent;
    int64_t limit;
    // How long each burst takes to leave, in turn (ms).
    std::vector<int> leave_ms;
  };
  const Case cases[] = {
      {"twice the limit", 2, false, 10000, {0}},
      {"twice the limit, some packets sent again", 2, true, 10000, {0}},
      {"within the limit", 1, false, 10000, {0}},
      {"five times the limit, bursts leaving up to 30 ms late", 5, true, 10000, {0, 0, 12, 0, 3, 30, 0, 1, 0, 8, 0, 20}},
      {"within the limit, bursts leaving up to 30 ms late", 1, false, 10000, {0, 0, 12, 0, 3, 30, 0, 1, 0, 8, 0, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::SimpleTestTickClock clock;
    clock.Advance(base::TimeDelta::FromSeconds(1));
    scoped_refptr<test::FakeSingleThreadTaskRunner> runner(new test::FakeSingleThreadTaskRunner(&clock));
    LoggingImpl logging;
    SimpleEventSubscriber subscriber;
    logging.AddRawEventSubscriber(&subscriber);
    test::RecordingPacketSender transport;
    transport.clock = &clock;
    size_t burst = 0;
    transport.burst_leave_time = [&c, &burst] {
      return base::TimeDelta::FromMilliseconds(c.leave_ms[burst++ % c.leave_ms.size()]);
    };
    PacedSender pacer(10, 20, &clock, &logging, &transport, runner);
    pacer.RegisterAudioSsrc(kAudioSsrc);
    pacer.RegisterPrioritySsrc(kAudioSsrc);
    pacer.RegisterVideoSsrc(kVideoSsrc);
    const int64_t kLimit = c.limit;
    pacer.SetVideoRateLimit(kLimit);
    std::vector<base::TimeTicks> audio_queued;
    for (int tick = 0; tick < 400; ++tick) {
      pacer.SendPackets(Frame(kVideoSsrc, tick * 10, c.video_packets_per_10ms));
      if (c.some_resent && tick % 10 == 5) pacer.ResendPackets(Frame(kVideoSsrc, tick * 10 - 50, 1), DedupInfo());
      if (tick % 2 == 0) {
        audio_queued.push_back(clock.NowTicks());
        pacer.SendPackets(Frame(kAudioSsrc, tick * 10, 1));
      }
      runner->Sleep(base::TimeDelta::FromMilliseconds(10));
    }
    // Whatever waits leaves within a second more.
    if (c.video_packets_per_10ms == 1) runner->Sleep(base::TimeDelta::FromSeconds(1));
    std::vector<PacketEvent> events;
    subscriber.GetPacketEventsAndReset(&events);
    logging.RemoveRawEventSubscriber(&subscriber);
    size_t audio = 0;
    for (const PacketEvent& e : events) {
      if (e.media_type == AUDIO_EVENT && e.type == PACKET_SENT_TO_NETWORK) {
        ASSERT_LT(audio, audio_queued.size());
        EXPECT_EQ(audio_queued[audio++], e.timestamp) << "audio is never held";
      }
    }
    // The video as it left: (time, bytes).
    std::vector<std::pair<base::TimeTicks, size_t>> video;
    for (size_t i = 0; i < transport.sent.size(); ++i) {
      const Packet& d = transport.sent[i]->data;
      const uint32_t ssrc = static_cast<uint32_t>(d[8]) << 24 | d[9] << 16 | d[10] << 8 | d[11];
      if (ssrc == kVideoSsrc) video.emplace_back(transport.left_at[i], d.size());
    }
    ASSERT_FALSE(video.empty());
    const base::TimeDelta second = base::TimeDelta::FromSeconds(1);
    const base::TimeTicks start = video.front().first;
    size_t first_second = 0;
    size_t fullest = 0;
    for (size_t begin = 0; begin < video.size(); ++begin) {
      if (video[begin].first - start < second) {
        first_second += video[begin].second;
        continue;
      }
      size_t bytes = 0;
      for (size_t i = begin; i < video.size() && video[i].first - video[begin].first < second; ++i) {
        bytes += video[i].second;
      }
      fullest = std::max(fullest, bytes);
    }
    EXPECT_LE(fullest, size_t(kLimit));
    const bool at_once = c.leave_ms.size() == 1 && c.leave_ms[0] == 0;
    if (c.video_packets_per_10ms == 1) {
      EXPECT_EQ(video.size(), 400u) << "all of it left";
      if (at_once) {
        EXPECT_EQ(video.back().first, start + base::TimeDelta::FromMilliseconds(3990)) << "nothing held";
      }
    } else if (at_once) {
      EXPECT_EQ(fullest, size_t(kLimit)) << "the limit is used";
      EXPECT_GT(first_second, size_t(kLimit)) << "the first second is not limited";
    }
  }
}

// What the video encoder leaves room for: the share of the video's bytes
// that left as retransmissions over the last second. Audio and its resends
// do not count, and a second without resends forgets them.
TEST_F(PacedSenderTest, VideoResendShareCountsTheLastSecondOfVideo) {
  EXPECT_EQ(0, pacer_.VideoResendShare()) << "nothing sent";
  DedupInfo dedup;
  for (int tick = 0; tick < 100; ++tick) {
    pacer_.SendPackets(Frame(kVideoSsrc, tick * 10, 1));
    pacer_.SendPackets(Frame(kAudioSsrc, tick * 10, 1));
    // Every fifth tick one earlier video packet and one audio packet again.
    if (tick % 5 == 4) {
      pacer_.ResendPackets(Frame(kVideoSsrc, tick * 10 - 40, 1), dedup);
      pacer_.ResendPackets(Frame(kAudioSsrc, tick * 10 - 40, 1), dedup);
    }
    task_runner_->Sleep(base::TimeDelta::FromMilliseconds(10));
  }
  // 100 first copies and 20 resends of 100 bytes each.
  EXPECT_NEAR(20.0 / 120, pacer_.VideoResendShare(), 0.01);
  for (int tick = 100; tick < 200; ++tick) {
    pacer_.SendPackets(Frame(kVideoSsrc, tick * 10, 1));
    task_runner_->Sleep(base::TimeDelta::FromMilliseconds(10));
  }
  EXPECT_EQ(0, pacer_.VideoResendShare()) << "a second without resends";
}

}  // namespace
}  // namespace cast
}  // namespace media
